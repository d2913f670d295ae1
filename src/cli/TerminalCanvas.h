#pragma once
// A canvas that keeps the cluster map as a grid of coloured cells and renders it for a
// terminal with 24-bit colour escapes, two characters per block.

#include "map/MapCanvas.h"

#include <mutex>
#include <string>
#include <vector>

namespace tidewell::cli {

class TTerminalCanvas final : public IMapCanvas {
public:
    void SetGeometry(int width, int height, int blockWidth, int blockHeight, int columns, int rows) override;
    void DrawBlock(const TBlockPaint& block) override;
    void DrawCaption(const std::u16string& text) override;
    void DrawProgress(int position) override;

    /// The map as lines of coloured cells, each line ending in a reset and a newline.
    std::string Render() const;
    int Rows() const;
    std::u16string Caption() const;
    int Progress() const;
    /// The colour last drawn at a cell (0x00BBGGRR), for tests.
    TColor CellColor(int column, int row) const;

private:
    mutable std::mutex FLock;  // blocks are drawn on the worker, rendered on the main thread
    int FColumns = 0;
    int FRows = 0;
    std::vector<TColor> FCells;
    std::u16string FCaption;
    int FProgress = 0;
};

}  // namespace tidewell::cli
