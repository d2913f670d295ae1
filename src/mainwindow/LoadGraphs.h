#pragma once
// The two scrolling load graphs of the automatic page (processor and disk): a green line on
// a black background with a dark grid that scrolls with the line, one sample a second.

#include <QImage>

namespace tidewell {

class TLoadGraphs {
public:
    /// Graphs of width x height pixels (the client area of `cpuusageimg`).
    TLoadGraphs(int width, int height);

    /// Adds one sample (percent) to a graph.
    void DrawCpuGraph(int value) { Draw(FCpu, value); }
    void DrawDiskGraph(int value) { Draw(FDisk, value); }

    const QImage& CpuGraph() const { return FCpu.Graph; }
    const QImage& DiskGraph() const { return FDisk.Graph; }
    int CpuScroll() const { return FCpu.Scroll; }
    int DiskScroll() const { return FDisk.Scroll; }

    /// Pixel row of a value: truncate((100 - v) / 100 * height).
    int YOf(int value) const;

    static constexpr int kGridColor = 5270785;  ///< 0x00BBGGRR: red 1, green 109, blue 80
    static constexpr int kGridFirst = 10;
    static constexpr int kGridStep = 15;
    static constexpr int kStepPixels = 3;
    static constexpr int kMaxScroll = 12;
    static constexpr int kExtra = 20;  ///< the grid and the lines are this much wider

private:
    struct TGraph {
        QImage Lines;  ///< (width + 20) x height
        QImage Graph;  ///< width x height
        int Prev = 0;
        int Scroll = 0;
    };
    void DrawGrid();
    void Draw(TGraph& graph, int value);

    int FWidth;
    int FHeight;
    QImage FGrid;
    QImage FScratch;
    TGraph FCpu;
    TGraph FDisk;
};

}  // namespace tidewell
