#pragma once
// TDefragMap: the volume as a grid of blocks, with per-block cluster counts by category,
// a colour rule over those counts, a progress position and a one-line caption.
//
// Counts are written by the engine's worker thread and may be read from the window
// thread; they are relaxed atomics. Every drawing request goes through the synchronizer
// (TShowThread) to the attached canvas; the record of what each block was last drawn with
// lives on the canvas's side of that hand-over and is only touched there.

#include "map/Extent.h"
#include "map/MapCanvas.h"
#include "map/MapCategory.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tidewell {

class TDefragMap {
public:
    /// A monotonic clock in seconds, used for the once-a-second rule of long captions.
    using TClock = std::function<double()>;

    /// A map of `totalClusters` clusters, not ready to draw until SetGeometry. Without a
    /// synchronizer, requests run directly on the calling thread; without a clock the
    /// steady clock is used.
    explicit TDefragMap(std::uint32_t totalClusters, std::shared_ptr<TShowThread> showThread = nullptr, TClock clock = {});
    ~TDefragMap();
    TDefragMap(const TDefragMap&) = delete;
    TDefragMap& operator=(const TDefragMap&) = delete;

    /// Attaches (or with nullptr detaches) the canvas, through the synchronizer; the
    /// canvas then receives the geometry, every block as last drawn, the caption and the
    /// progress.
    void AttachCanvas(std::shared_ptr<IMapCanvas> canvas);

    /// Replaces the synchronizer (nullptr: the direct one). Call it on the thread the
    /// canvas lives on, before attaching a canvas there; a request already being handed
    /// over finishes through the old one.
    void SetShowThread(std::shared_ptr<TShowThread> showThread);

    /// Picture of width x height pixels in blocks of blockWidth x blockHeight: sets the
    /// default colours, the grid, the clusters per block (the total is rounded up to a
    /// whole number of blocks), and resets. Throws std::invalid_argument when the grid
    /// would have no block.
    void SetGeometry(int width, int height, int blockWidth, int blockHeight);

    /// Colour of a category. The picture is not redrawn; follow with RepaintRun.
    void SetColor(TColor color, TMapCategory category);
    TColor GetColor(TMapCategory category) const;

    /// Adds to / subtracts from the category's counts the clusters [start, start + count).
    /// Nothing is drawn; clusters beyond the map are ignored.
    void AddRun(std::uint32_t start, std::uint32_t count, TMapCategory category);
    void RemoveRun(std::uint32_t start, std::uint32_t count, TMapCategory category);
    void AddFile(std::span<const EXTENT> extents, TMapCategory category);
    void RemoveFile(std::span<const EXTENT> extents, TMapCategory category);
    /// Zeroes the category's counts in every block.
    void ClearCategory(TMapCategory category);

    /// Keeps the drawing requests the calling thread makes from now on and hands them to
    /// the synchronizer together: at ReleaseDrawing, before that thread draws a caption,
    /// progress or reset, every kHeldRequests requests, and once kHeldSeconds have passed
    /// since the oldest one held (looked at every kHeldClockEvery requests), so that the
    /// map stays live. Each request is made as before (its category read when it is made)
    /// and handed over in order, so the canvas ends up showing the same with far fewer
    /// hand-overs: an analysis paints every file and a pass repaints about ten times per
    /// file moved, and the window's synchronizer makes the worker wait some 50 microseconds
    /// for the window thread at each hand-over.
    /// Other threads' requests are drawn at once. One thread holds at a time.
    void HoldDrawing();
    /// Hands over what is held and stops holding; false when the calling thread held nothing.
    bool ReleaseDrawing();
    static constexpr std::size_t kHeldRequests = 4096;
    static constexpr double kHeldSeconds = 0.04;
    static constexpr std::size_t kHeldClockEvery = 32;

    /// Draws every block the range touches in `category`, whatever the counts.
    void PaintRun(std::uint32_t start, std::uint32_t count, std::uint8_t marker, TMapCategory category);
    /// Draws every block the range touches in the category BlockCategory gives.
    void RepaintRun(std::uint32_t start, std::uint32_t count, std::uint8_t marker);
    void RepaintFile(std::span<const EXTENT> extents, std::uint8_t marker);

    /// The colour rule: for i = 8 down to 1, category i wins as soon as
    /// 0 <= count[i-1] < 8 * count[i]; else the block is free. Outside the grid: free.
    TMapCategory BlockCategory(int column, int row) const;

    /// Clears every count, draws every block as free, progress 0, caption back to the
    /// drive root.
    void Reset();
    /// Progress position 0..100; drawn only when it changes.
    void SetProgress(int position);
    /// The caption line; long texts at most once a second, shortened around the file name.
    void SetCaption(const std::u16string& text);

    /// The zone placement from the block counts: returns [start, end) in clusters and shows
    /// it (painted as mcMovingTo, then at once redrawn from the counts with marker 0).
    std::pair<std::uint32_t, std::uint32_t> PlaceZone();

    // Readers.
    bool Ready() const { return FReady; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int BlockWidth() const { return FBlockWidth; }
    int BlockHeight() const { return FBlockHeight; }
    int Columns() const { return FColumns; }
    int Rows() const { return FRows; }
    std::uint32_t Blocks() const { return FBlocks; }
    std::uint32_t ClustersPerBlock() const { return FClustersPerBlock; }
    /// Clusters covered: blocks x clusters per block once the geometry is set (64-bit, as
    /// the rounded figure of a volume near 2^32 clusters does not fit in 32 bits).
    std::uint64_t TotalClusters() const { return FTotalClusters; }
    /// Clusters of `category` in the block at (column, row); 0 outside the grid.
    std::int32_t Count(TMapCategory category, int column, int row) const;
    int Position() const { return FPosition.load(std::memory_order_relaxed); }
    std::u16string CaptionText() const;
    /// What the block was last drawn with; read these on the synchronizer's thread.
    TColor DrawnColor(int column, int row) const;
    std::uint8_t DrawnMarker(int column, int row) const;

    /// Shortens a caption longer than 65 characters around its file name (the part after
    /// the last backslash or colon): at most 72 characters.
    static std::u16string ShortenCaption(const std::u16string& text);

private:
    struct TDrawRequest {
        std::uint32_t Block;
        std::uint8_t Marker;
        TMapCategory Category;
    };

    bool BlockOf(int column, int row, std::uint32_t& block) const;
    TMapCategory CategoryOfBlock(std::uint32_t block) const;
    void ChangeRun(std::uint32_t start, std::uint32_t count, TMapCategory category, std::int32_t sign);
    /// Blocks [first, last] that a cluster range touches; false when none.
    bool BlockRange(std::uint32_t start, std::uint32_t count, std::uint32_t& first, std::uint32_t& last) const;
    void Draw(const std::vector<TDrawRequest>& requests);
    bool Holding() const { return FHolder.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    /// Appends to the held requests, handing them over when there are enough.
    void Hold(const TDrawRequest& request);
    /// Hands the held requests over; call only on the holding thread.
    void FlushHeld();
    void DrawOnCanvas(const TDrawRequest& request, bool& drawn);
    TBlockPaint PaintOf(std::uint32_t block, std::uint8_t marker, TColor color, TMapCategory category) const;
    void Sync(const std::function<void()>& work);

    mutable std::mutex FShowThreadLock;  // guards the pointer, never held while drawing
    std::shared_ptr<TShowThread> FShowThread;
    TClock FClock;
    std::shared_ptr<IMapCanvas> FCanvas;  // touched only inside Sync

    double FLastCaptionTime = 0;
    bool FReady = false;
    int FWidth = 0;
    int FHeight = 0;
    int FBlockWidth = 0;
    int FBlockHeight = 0;
    std::array<std::atomic<TColor>, kMapCategoryCount> FColors{};
    std::uint64_t FTotalClusters = 0;
    int FRows = 0;
    int FColumns = 0;
    std::uint32_t FBlocks = 0;
    std::uint32_t FClustersPerBlock = 1;
    // FCounts[category][block], block = row * columns + column.
    std::array<std::unique_ptr<std::atomic<std::int32_t>[]>, kMapCategoryCount> FCounts;
    std::vector<TColor> FDrawnColor;           // touched only inside Sync
    std::vector<std::uint8_t> FDrawnMarker;    // touched only inside Sync
    std::vector<std::uint8_t> FDrawnCategory;  // touched only inside Sync
    std::atomic<std::thread::id> FHolder{};
    std::vector<TDrawRequest> FHeld;  // touched only by the holding thread
    double FHeldSince = 0;            // when the oldest request in FHeld was made
    std::atomic<int> FPosition{0};
    mutable std::mutex FCaptionLock;
    std::u16string FCaptionText;
};

/// Holds the map's drawing on the calling thread for its lifetime (TDefragMap::HoldDrawing).
class TDrawingHold {
public:
    explicit TDrawingHold(TDefragMap& map) : FMap(map) { FMap.HoldDrawing(); }
    ~TDrawingHold() { FMap.ReleaseDrawing(); }
    TDrawingHold(const TDrawingHold&) = delete;
    TDrawingHold& operator=(const TDrawingHold&) = delete;

private:
    TDefragMap& FMap;
};

}  // namespace tidewell
