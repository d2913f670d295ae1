#pragma once
// The drawing side of the cluster map: a canvas that shows blocks, the caption and the
// progress, and the synchronizer that runs drawing requests on the window's thread.
//
// The map model never draws by itself. Each drawing request is wrapped in a function and
// handed to the synchronizer; the canvas is only touched from inside such a function, so
// a Qt canvas only ever sees the window thread and a terminal canvas only the caller's.

#include "map/MapCategory.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tidewell {

/// One block to draw: where it is in the grid and in pixels, and how it looks.
struct TBlockPaint {
    int Column = 0;
    int Row = 0;
    int Left = 0;  ///< pixel rectangle [Left, Left + Width) x [Top, Top + Height)
    int Top = 0;
    int Width = 0;
    int Height = 0;
    TColor Color = 0;
    std::uint8_t Marker = 0;  ///< 0 for analyses, 1 for the pass; both look the same
    TMapCategory Category = mcFree;
};

/// Something the map can draw on. A block is filled with its colour, with a one-pixel
/// white line (kGridLineColor) along its bottom row and right-hand column; a canvas that
/// is not made of pixels (a terminal) may use the grid position and category instead.
class IMapCanvas {
public:
    virtual ~IMapCanvas() = default;
    /// The picture's size and grid; also called when a canvas is attached to a map that
    /// already has its geometry. Every block is then drawn again.
    virtual void SetGeometry(int width, int height, int blockWidth, int blockHeight, int columns, int rows) = 0;
    virtual void DrawBlock(const TBlockPaint& block) = 0;
    virtual void DrawCaption(const std::u16string& text) = 0;
    /// Progress position 0..100.
    virtual void DrawProgress(int position) = 0;
    /// Called after a batch of DrawBlock calls, so a canvas can show them at once.
    virtual void EndDraw() {}
};

/// Runs drawing requests where the canvas lives. `Synchronize` returns only after the
/// work has run; the window's synchronizer runs it on the window thread (directly when
/// already there), the direct one runs it at once on the calling thread.
class TShowThread {
public:
    virtual ~TShowThread() = default;
    virtual void Synchronize(const std::function<void()>& work) = 0;
};

/// Runs every request at once on the calling thread: for the command line and tests.
class TDirectShowThread final : public TShowThread {
public:
    void Synchronize(const std::function<void()>& work) override { work(); }
};

}  // namespace tidewell
