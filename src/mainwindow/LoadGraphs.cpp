/*
 * Draws scrolling load graphs from percent samples. Each sample adds a short segment at the right
 * end of the graph's line picture, combines grid and line into the picture to show, then shifts
 * the line picture left for the next sample. The grid is drawn once and shared, while the scroll
 * offset and previous value belong to each graph.
 */
#include "mainwindow/LoadGraphs.h"

#include <QPainter>

namespace tidewell {

namespace {
QColor FromBgr(int bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }
}  // namespace

TLoadGraphs::TLoadGraphs(int width, int height) : FWidth(width), FHeight(height) {
    const QSize wide(width + kExtra, height);
    FGrid = QImage(wide, QImage::Format_RGB32);
    FScratch = QImage(width, height, QImage::Format_RGB32);
    for (TGraph* g : {&FCpu, &FDisk}) {
        g->Lines = QImage(wide, QImage::Format_RGB32);
        g->Graph = QImage(width, height, QImage::Format_RGB32);
        g->Graph.fill(Qt::black);
    }
    DrawGrid();
}

void TLoadGraphs::DrawGrid() {
    FGrid.fill(Qt::black);
    QPainter p(&FGrid);
    p.setPen(QPen(FromBgr(kGridColor), 1));
    for (int x = kGridFirst; x < FWidth + kExtra; x += kGridStep) p.drawLine(x, 0, x, FHeight - 1);
    for (int y = kGridFirst; y < FHeight; y += kGridStep) p.drawLine(0, y, FWidth + kExtra - 1, y);
    FCpu.Lines.fill(Qt::black);
    FDisk.Lines.fill(Qt::black);
}

// With a height of 41, 25 percent gives 0.75 * 41 = 30.75, so row 30.
int TLoadGraphs::YOf(int value) const { return static_cast<int>((100.0 - value) / 100.0 * FHeight); }

void TLoadGraphs::Draw(TGraph& g, int value) {
    {
        QPainter p(&g.Lines);
        p.setPen(QPen(QColor(0, 255, 0), 1));
        // The segment ends in column FWidth, just outside the shown part; the shift below moves
        // that end to FWidth - 3, where the next segment starts.
        p.drawLine(FWidth - kStepPixels, YOf(g.Prev), FWidth, YOf(value));
    }
    // The grid from the scroll offset, then the line OR-ed over it from that offset on.
    {
        QPainter p(&g.Graph);
        p.drawImage(0, 0, FGrid, g.Scroll, 0, FWidth, FHeight);
    }
    for (int y = 0; y < FHeight; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(g.Lines.constScanLine(y));
        QRgb* out = reinterpret_cast<QRgb*>(g.Graph.scanLine(y));
        for (int x = g.Scroll; x < FWidth; ++x) out[x] |= line[x];
    }
    // Scroll the line picture three pixels to the left.
    {
        QPainter s(&FScratch);
        s.drawImage(0, 0, g.Lines, kStepPixels, 0, FWidth, FHeight);
    }
    g.Lines.fill(Qt::black);
    {
        QPainter p(&g.Lines);
        p.drawImage(0, 0, FScratch);
    }
    // The offset runs 0, 3, 6, 9, 12, 0. The step after 12 would be 15, one whole grid step, so
    // the grid doesn't jump on wrapping.
    g.Scroll = g.Scroll + kStepPixels > kMaxScroll ? 0 : g.Scroll + kStepPixels;
    g.Prev = value;
}

}  // namespace tidewell
