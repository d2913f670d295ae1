/*
 * Keeps the latest colour of each map block in a row-major grid and turns the whole grid into
 * terminal text on request. Drawing calls only store values; nothing reaches a terminal until a
 * caller prints what Render returns. Each method takes the same lock once and calls no other
 * locking method, since the mutex is not recursive. SetGeometry must come before DrawBlock,
 * because a grid without cells ignores every block.
 */
#include "cli/TerminalCanvas.h"

#include <cstdio>

namespace tidewell::cli {

void TTerminalCanvas::SetGeometry(int, int, int, int, int columns, int rows)
{
    std::lock_guard<std::mutex> guard(FLock);
    FColumns = columns > 0 ? columns : 0;
    FRows = rows > 0 ? rows : 0;
    // A new geometry discards all drawn blocks and starts with every cell in the free colour.
    FCells.assign(size_t(FColumns) * size_t(FRows), kDefaultMapColors[mcFree]);
}

void TTerminalCanvas::DrawBlock(const TBlockPaint& block)
{
    std::lock_guard<std::mutex> guard(FLock);
    if (block.Column < 0 || block.Row < 0 || block.Column >= FColumns || block.Row >= FRows)
        return;
    FCells[size_t(block.Row) * size_t(FColumns) + size_t(block.Column)] = block.Color;
}

void TTerminalCanvas::DrawCaption(const std::u16string& text)
{
    std::lock_guard<std::mutex> guard(FLock);
    FCaption = text;
}

void TTerminalCanvas::DrawProgress(int position)
{
    std::lock_guard<std::mutex> guard(FLock);
    FProgress = position;
}

std::string TTerminalCanvas::Render() const
{
    std::lock_guard<std::mutex> guard(FLock);
    std::string out;
    // An estimate only: a cell takes 6 bytes of UTF-8 glyphs plus up to 19 for a colour change,
    // and the string grows if needed.
    out.reserve(size_t(FRows) * size_t(FColumns) * 24);
    char esc[48];
    for (int r = 0; r < FRows; ++r) {
        // No 0x00BBGGRR colour equals this value, so each row's first cell emits its colour, which
        // the reset ending the previous row had cleared. Later cells emit one only on a change.
        TColor last = 0xFFFFFFFF;
        for (int c = 0; c < FColumns; ++c) {
            const TColor color = FCells[size_t(r) * size_t(FColumns) + size_t(c)];
            if (color != last) {
                // Red is the low byte: 0x00FF8000 gives "0;128;255".
                std::snprintf(esc, sizeof(esc), "\x1b[38;2;%u;%u;%um", color & 0xFF, (color >> 8) & 0xFF,
                              (color >> 16) & 0xFF);
                out += esc;
                last = color;
            }
            out += "\u2588\u258C";  // a full block and a left half: the gap draws the grid
        }
        out += "\x1b[0m\n";
    }
    return out;
}

int TTerminalCanvas::Rows() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FRows;
}

std::u16string TTerminalCanvas::Caption() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FCaption;
}

int TTerminalCanvas::Progress() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FProgress;
}

TColor TTerminalCanvas::CellColor(int column, int row) const
{
    std::lock_guard<std::mutex> guard(FLock);
    // Outside the grid the answer is 0, which is also the value of a black cell.
    if (column < 0 || row < 0 || column >= FColumns || row >= FRows)
        return 0;
    return FCells[size_t(row) * size_t(FColumns) + size_t(column)];
}

}  // namespace tidewell::cli
