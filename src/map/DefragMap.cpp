/*
 * Turns cluster ranges into per-block counts and turns those counts into coloured blocks on a
 * canvas. SetGeometry must come first: until it has built the grid, count changes and drawing
 * calls do nothing. Callers then change counts with the run and file methods and ask separately
 * for a repaint, which picks a category per block and sends requests through Sync to DrawOnCanvas.
 * That step compares each request with the record of what was last drawn and passes on only real
 * changes. A thread that holds drawing collects its requests in FHeld, and they are flushed before
 * anything that must appear after them.
 */
#include "map/DefragMap.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>

namespace tidewell {

namespace {

// Captions longer than this are shortened around the file name.
constexpr std::size_t kCaptionMax = 65;
// Captions of this length or shorter (a drive root) are always shown at once.
constexpr std::size_t kShortCaption = 3;
// A long file name keeps this many characters.
constexpr std::size_t kNameKeep = 58;
// Seven characters, so a shortened caption can reach 65 + 7 = 72.
constexpr std::u16string_view kEllipsis = u"......\\";
// Long captions are accepted at most once per this many seconds.
constexpr double kCaptionInterval = 1.0;

// The order in which the geometry sets the default colours.
constexpr TMapCategory kColorOrder[kMapCategoryCount] = {
    mcFree, mcFrequentlyUsed, mcRarelyUsed, mcFragmented, mcDirectory, mcMovingTo, mcMft, mcMftZone, mcExcluded};

// A steady clock is not moved by changes to the system time, so the caption and hold intervals
// cannot stall or jump.
double SteadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Block-to-cluster products can pass 2^32 - 1 because the total is rounded up to whole blocks; a
// plain cast would wrap to a small cluster number.
std::uint32_t ClampToCluster(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

TDefragMap::TDefragMap(std::uint32_t totalClusters, std::shared_ptr<TShowThread> showThread, TClock clock)
    : FShowThread(std::move(showThread)), FClock(std::move(clock)), FTotalClusters(totalClusters) {
    // FShowThread is kept non-null here and in SetShowThread, so Sync can call it without a check.
    if (!FShowThread) FShowThread = std::make_shared<TDirectShowThread>();
    if (!FClock) FClock = SteadySeconds;
    // Construction counts as the last caption, so a long caption in the first second is dropped.
    FLastCaptionTime = FClock();
    for (int c = 0; c < kMapCategoryCount; ++c) {
        FColors[c].store(kDefaultMapColors[c], std::memory_order_relaxed);
    }
}

TDefragMap::~TDefragMap() = default;

// The pointer is copied under the lock and used after it is released. The copy keeps a replaced
// synchronizer alive until its work is done, and a thread calling SetShowThread never waits for
// drawing to end. The callers' lambdas capture locals by reference, so Synchronize has to finish
// the work before it returns.
void TDefragMap::Sync(const std::function<void()>& work) {
    std::shared_ptr<TShowThread> showThread;
    {
        std::lock_guard<std::mutex> lock(FShowThreadLock);
        showThread = FShowThread;
    }
    showThread->Synchronize(work);
}

void TDefragMap::SetShowThread(std::shared_ptr<TShowThread> showThread) {
    if (!showThread) showThread = std::make_shared<TDirectShowThread>();
    std::lock_guard<std::mutex> lock(FShowThreadLock);
    FShowThread = std::move(showThread);
}

void TDefragMap::AttachCanvas(std::shared_ptr<IMapCanvas> canvas) {
    Sync([&] {
        FCanvas = std::move(canvas);
        // Before SetGeometry there is no record to replay; the canvas is just kept, and
        // SetGeometry sends it the grid later.
        if (!FCanvas || !FReady) return;
        FCanvas->SetGeometry(FWidth, FHeight, FBlockWidth, FBlockHeight, FColumns, FRows);
        for (std::uint32_t block = 0; block < FBlocks; ++block) {
            // Uses the recorded colour, not the current FColors, so a new canvas shows the picture
            // exactly as last drawn, even after a SetColor without a repaint.
            FCanvas->DrawBlock(
                PaintOf(block, FDrawnMarker[block], FDrawnColor[block], static_cast<TMapCategory>(FDrawnCategory[block])));
        }
        FCanvas->EndDraw();
        FCanvas->DrawCaption(CaptionText());
        FCanvas->DrawProgress(Position());
    });
}

void TDefragMap::SetGeometry(int width, int height, int blockWidth, int blockHeight) {
    // The sizes are tested first, so the divisions never see a zero divisor.
    if (width <= 0 || height <= 0 || blockWidth <= 0 || blockHeight <= 0 || width / blockWidth == 0 ||
        height / blockHeight == 0) {
        throw std::invalid_argument("map geometry without a block");
    }
    // Held requests carry block numbers of the old grid, so they go out before the grid changes.
    if (Holding()) FlushHeld();
    FReady = true;
    FWidth = width;
    FHeight = height;
    FBlockWidth = blockWidth;
    FBlockHeight = blockHeight;
    // This overwrites colours set earlier, so custom colours must be set after the geometry.
    for (TMapCategory category : kColorOrder) SetColor(kDefaultMapColors[category], category);
    // Division drops the remainder: 100 pixels in blocks of 8 give 12 columns and leave 4 pixels
    // outside the grid.
    FColumns = width / blockWidth;
    FRows = height / blockHeight;
    FBlocks = static_cast<std::uint32_t>(FColumns) * static_cast<std::uint32_t>(FRows);
    // An empty volume still gets one cluster per block rather than a wrapped figure.
    const std::uint64_t total = FTotalClusters;
    // Rounds up without adding to the total first: 1000 clusters in 300 blocks give 999 / 300 + 1
    // = 4 per block, and the map then covers 1200 clusters.
    FClustersPerBlock = total == 0 ? 1 : static_cast<std::uint32_t>((total - 1) / FBlocks + 1);
    FTotalClusters = static_cast<std::uint64_t>(FClustersPerBlock) * FBlocks;
    // The new arrays start at zero, so files must be added again after a geometry change.
    for (auto& grid : FCounts) {
        grid = std::make_unique<std::atomic<std::int32_t>[]>(FBlocks);
        for (std::uint32_t b = 0; b < FBlocks; ++b) grid[b].store(0, std::memory_order_relaxed);
    }
    Sync([&] {
        FDrawnColor.assign(FBlocks, 0);
        FDrawnMarker.assign(FBlocks, 1);
        FDrawnCategory.assign(FBlocks, mcFree);
        if (FCanvas) {
            FCanvas->SetGeometry(FWidth, FHeight, FBlockWidth, FBlockHeight, FColumns, FRows);
        }
    });
    // Needs the new grid, counts and drawn record in place, since it requests a paint of every
    // block.
    Reset();
}

void TDefragMap::SetColor(TColor color, TMapCategory category) {
    if (!IsMapCategory(category)) return;
    // DrawOnCanvas compares colours as well as markers, so a later repaint with an unchanged
    // marker still shows the new colour.
    FColors[category].store(color, std::memory_order_relaxed);
}

TColor TDefragMap::GetColor(TMapCategory category) const {
    return IsMapCategory(category) ? FColors[category].load(std::memory_order_relaxed) : 0;
}

// Works in 64 bits so that start + count cannot wrap, and cuts the range at the end of the map.
// With 4 clusters per block, start 6 and count 5 end at 11, so first is 1 and last is (11 - 1) / 4
// = 2, inclusive.
bool TDefragMap::BlockRange(std::uint32_t start, std::uint32_t count, std::uint32_t& first, std::uint32_t& last) const {
    if (FBlocks == 0 || count == 0 || start >= FTotalClusters) return false;
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{start} + count, FTotalClusters);
    first = start / FClustersPerBlock;
    last = static_cast<std::uint32_t>((end - 1) / FClustersPerBlock);
    return true;
}

// Walks the run block by block, cutting it at block borders. With 4 clusters per block, start 6
// and count 5 change block 1 by 2 and block 2 by 3.
void TDefragMap::ChangeRun(std::uint32_t start, std::uint32_t count, TMapCategory category, std::int32_t sign) {
    if (FBlocks == 0 || !IsMapCategory(category)) return;
    std::atomic<std::int32_t>* counts = FCounts[category].get();
    std::uint64_t c = start;
    std::uint64_t n = count;
    // Clusters at or beyond the end of the map are ignored.
    if (c >= FTotalClusters) return;
    n = std::min<std::uint64_t>(n, FTotalClusters - c);
    while (n > 0) {
        const std::uint64_t block = c / FClustersPerBlock;
        const std::uint64_t part = std::min<std::uint64_t>(FClustersPerBlock - c % FClustersPerBlock, n);
        auto& cell = counts[block];
        // A separate load and store is enough while a single thread changes counts; two writers at
        // once could lose an update. Nothing stops a count from going below zero.
        cell.store(cell.load(std::memory_order_relaxed) + sign * static_cast<std::int32_t>(part), std::memory_order_relaxed);
        c += part;
        n -= part;
    }
}

void TDefragMap::AddRun(std::uint32_t start, std::uint32_t count, TMapCategory category) { ChangeRun(start, count, category, 1); }

void TDefragMap::RemoveRun(std::uint32_t start, std::uint32_t count, TMapCategory category) {
    ChangeRun(start, count, category, -1);
}

void TDefragMap::AddFile(std::span<const EXTENT> extents, TMapCategory category) {
    for (const EXTENT& extent : extents) AddRun(extent.Lcn, extent.Length, category);
}

// Pass the same extents and category that were added, or the counts of both categories drift from
// the truth.
void TDefragMap::RemoveFile(std::span<const EXTENT> extents, TMapCategory category) {
    for (const EXTENT& extent : extents) RemoveRun(extent.Lcn, extent.Length, category);
}

void TDefragMap::ClearCategory(TMapCategory category) {
    // The count arrays do not exist before SetGeometry.
    if (!IsMapCategory(category) || !FCounts[category]) return;
    for (std::uint32_t b = 0; b < FBlocks; ++b) {
        FCounts[category][b].store(0, std::memory_order_relaxed);
    }
}

// Without a geometry the grid has 0 columns and rows, so every position is refused and callers
// never reach the missing count arrays.
bool TDefragMap::BlockOf(int column, int row, std::uint32_t& block) const {
    if (column < 0 || row < 0 || column >= FColumns || row >= FRows) return false;
    block = static_cast<std::uint32_t>(row) * static_cast<std::uint32_t>(FColumns) + static_cast<std::uint32_t>(column);
    return true;
}

std::int32_t TDefragMap::Count(TMapCategory category, int column, int row) const {
    std::uint32_t block = 0;
    if (!IsMapCategory(category) || !BlockOf(column, row, block)) return 0;
    return FCounts[category][block].load(std::memory_order_relaxed);
}

// The block must lie inside the grid; it is not checked here. A category with no clusters cannot
// win, as below < 0 fails. With 30 clusters below and 4 here, 30 < 32 holds and the category wins;
// with 32 below it does not.
TMapCategory TDefragMap::CategoryOfBlock(std::uint32_t block) const {
    // Each category is weighed only against the one numbered below it; higher numbers first.
    for (int i = kMapCategoryCount - 1; i >= 1; --i) {
        // 64 bits keep 8 * here from overflowing, and the test for 0 <= below passes over a pair
        // whose lower count has gone negative.
        const std::int64_t below = FCounts[i - 1][block].load(std::memory_order_relaxed);
        const std::int64_t here = FCounts[i][block].load(std::memory_order_relaxed);
        if (0 <= below && below < 8 * here) return static_cast<TMapCategory>(i);
    }
    return mcFree;
}

TMapCategory TDefragMap::BlockCategory(int column, int row) const {
    std::uint32_t block = 0;
    if (!BlockOf(column, row, block)) return mcFree;
    return CategoryOfBlock(block);
}

// With 10 columns and blocks of 8 x 8, block 23 is column 3, row 2, at pixel (24, 16).
TBlockPaint TDefragMap::PaintOf(std::uint32_t block, std::uint8_t marker, TColor color, TMapCategory category) const {
    TBlockPaint paint;
    paint.Column = static_cast<int>(block % static_cast<std::uint32_t>(FColumns));
    paint.Row = static_cast<int>(block / static_cast<std::uint32_t>(FColumns));
    paint.Left = paint.Column * FBlockWidth;
    paint.Top = paint.Row * FBlockHeight;
    paint.Width = FBlockWidth;
    paint.Height = FBlockHeight;
    paint.Color = color;
    paint.Marker = marker;
    paint.Category = category;
    return paint;
}

// Runs only inside Sync. The record is updated even without a canvas, so that one attached later
// can be given the current picture.
void TDefragMap::DrawOnCanvas(const TDrawRequest& request, bool& drawn) {
    if (request.Block >= FDrawnMarker.size()) return;  // made before the grid last changed
    // The colour is read when drawing, not when the request was made, so held requests take a
    // colour set in the meantime.
    const TColor color = FColors[request.Category].load(std::memory_order_relaxed);
    if (FDrawnMarker[request.Block] == request.Marker && FDrawnColor[request.Block] == color) {
        return;
    }
    FDrawnMarker[request.Block] = request.Marker;
    FDrawnColor[request.Block] = color;
    FDrawnCategory[request.Block] = request.Category;
    if (FCanvas) {
        FCanvas->DrawBlock(PaintOf(request.Block, request.Marker, color, request.Category));
        drawn = true;
    }
}

// Holds do not nest: the first ReleaseDrawing on this thread ends them.
void TDefragMap::HoldDrawing() {
    FHolder.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool TDefragMap::ReleaseDrawing() {
    if (!Holding()) return false;
    // Flush while still the holder; once FHolder is cleared, another thread may start using FHeld.
    FlushHeld();
    FHolder.store(std::thread::id{}, std::memory_order_relaxed);
    return true;
}

void TDefragMap::Hold(const TDrawRequest& request) {
    // The same request again (the next small file in the same block) would draw nothing.
    if (!FHeld.empty()) {
        // Only the newest request is compared. An older equal one may have been painted over by a
        // request between them, so the repeat is needed.
        const TDrawRequest& last = FHeld.back();
        if (last.Block == request.Block && last.Marker == request.Marker && last.Category == request.Category) return;
    }
    // Age is tested only when a request arrives; there is no timer, so a short batch waits for a
    // flush or the release.
    if (FHeld.empty()) FHeldSince = FClock();
    FHeld.push_back(request);
    // The clock is read every kHeldClockEvery requests: an analysis makes one per file.
    if (FHeld.size() >= kHeldRequests || (FHeld.size() % kHeldClockEvery == 0 && FClock() - FHeldSince >= kHeldSeconds))
        FlushHeld();
}

void TDefragMap::FlushHeld() {
    Draw(FHeld);
    FHeld.clear();  // keeps its capacity for the next batch
}

void TDefragMap::Draw(const std::vector<TDrawRequest>& requests) {
    if (requests.empty()) return;
    // One hand-over per batch: the window thread checks and draws every block of it.
    Sync([&] {
        bool drawn = false;
        for (const TDrawRequest& request : requests) DrawOnCanvas(request, drawn);
        // drawn becomes true only with a canvas attached, so FCanvas is not null here.
        if (drawn) FCanvas->EndDraw();
    });
}

void TDefragMap::PaintRun(std::uint32_t start, std::uint32_t count, std::uint8_t marker, TMapCategory category) {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    if (!FReady || !IsMapCategory(category) || !BlockRange(start, count, first, last)) return;
    if (Holding()) {
        for (std::uint32_t b = first; b <= last; ++b) Hold({b, marker, category});
        return;
    }
    std::vector<TDrawRequest> requests;
    requests.reserve(last - first + 1);
    for (std::uint32_t b = first; b <= last; ++b) requests.push_back({b, marker, category});
    Draw(requests);
}

// Categories are worked out here on the calling thread, so change the counts before asking for the
// repaint.
void TDefragMap::RepaintRun(std::uint32_t start, std::uint32_t count, std::uint8_t marker) {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    if (!FReady || !BlockRange(start, count, first, last)) return;
    if (Holding()) {
        for (std::uint32_t b = first; b <= last; ++b) Hold({b, marker, CategoryOfBlock(b)});
        return;
    }
    std::vector<TDrawRequest> requests;
    requests.reserve(last - first + 1);
    for (std::uint32_t b = first; b <= last; ++b) requests.push_back({b, marker, CategoryOfBlock(b)});
    Draw(requests);
}

void TDefragMap::RepaintFile(std::span<const EXTENT> extents, std::uint8_t marker) {
    if (!FReady) return;
    for (const EXTENT& extent : extents) RepaintRun(extent.Lcn, extent.Length, marker);
}

TColor TDefragMap::DrawnColor(int column, int row) const {
    std::uint32_t block = 0;
    return BlockOf(column, row, block) ? FDrawnColor[block] : 0;
}

std::uint8_t TDefragMap::DrawnMarker(int column, int row) const {
    std::uint32_t block = 0;
    return BlockOf(column, row, block) ? FDrawnMarker[block] : 0;
}

void TDefragMap::Reset() {
    for (int c = 0; c < kMapCategoryCount; ++c) ClearCategory(static_cast<TMapCategory>(c));
    // Otherwise older held blocks would be drawn over the cleared picture later.
    if (Holding()) FlushHeld();
    if (FReady) {
        // Marker 1 everywhere makes the free paint below draw every block.
        Sync([&] { std::fill(FDrawnMarker.begin(), FDrawnMarker.end(), std::uint8_t{1}); });
        std::vector<TDrawRequest> requests;
        requests.reserve(FBlocks);
        for (std::uint32_t b = 0; b < FBlocks; ++b) requests.push_back({b, 0, mcFree});
        Draw(requests);  // at once, like the fill above, even in a hold
    }
    SetProgress(0);
    const std::u16string caption = CaptionText();
    // Three characters, such as "C:\", so SetCaption shows it at once despite the one-second rule.
    if (!caption.empty()) SetCaption(caption.substr(0, 1) + u":\\");
}

void TDefragMap::SetProgress(int position) {
    if (!FReady || position == FPosition.load(std::memory_order_relaxed)) return;
    FPosition.store(position, std::memory_order_relaxed);
    // Keeps the order on the canvas: blocks requested earlier appear before the new progress.
    if (Holding()) FlushHeld();
    Sync([&] {
        if (FCanvas) FCanvas->DrawProgress(position);
    });
}

// A 10-character name keeps the first 55 characters of the text: 55 + 7 + 10 = 72. A 60-character
// name is cut to 58 behind the first three characters: 3 + 7 + 58 = 68. A text without a separator
// counts as one long name.
std::u16string TDefragMap::ShortenCaption(const std::u16string& text) {
    if (text.size() <= kCaptionMax) return text;
    const std::size_t cut = text.find_last_of(u"\\:");
    const std::u16string_view name =
        cut == std::u16string::npos ? std::u16string_view(text) : std::u16string_view(text).substr(cut + 1);
    std::u16string result;
    if (name.size() < kNameKeep) {
        result.append(text, 0, kCaptionMax - name.size());
        result.append(kEllipsis);
        result.append(name);
    } else {
        result.append(text, 0, 3);
        result.append(kEllipsis);
        result.append(name.substr(0, kNameKeep));
    }
    return result;
}

void TDefragMap::SetCaption(const std::u16string& text) {
    if (!FReady) return;
    if (text.size() > kShortCaption) {
        const double now = FClock();
        // A caption that comes too soon is dropped, not kept for later; the caller has to send
        // another.
        if (now - FLastCaptionTime < kCaptionInterval) return;
        FLastCaptionTime = now;
    }
    const std::u16string shown = ShortenCaption(text);
    if (Holding()) FlushHeld();
    {
        // Released before Sync, because AttachCanvas reads the caption through this lock inside
        // its own Sync work.
        std::lock_guard<std::mutex> lock(FCaptionLock);
        FCaptionText = shown;
    }
    Sync([&] {
        if (FCanvas) FCanvas->DrawCaption(shown);
    });
}

std::u16string TDefragMap::CaptionText() const {
    std::lock_guard<std::mutex> lock(FCaptionLock);
    return FCaptionText;
}

// Measures used space in whole blocks (u) and the part taken by directories and frequently used
// files (f), then looks from about f onwards for the window of u + 1 blocks holding the most used
// clusters. The zone starts there and is u blocks long, or up to half as long again where the grid
// has room.
std::pair<std::uint32_t, std::uint32_t> TDefragMap::PlaceZone() {
    if (FBlocks == 0) return {0, 0};
    const std::uint64_t n = FBlocks;
    const std::uint64_t k = FClustersPerBlock;

    // S: used clusters per block, every used category but the MFT zone and moving-to.
    std::vector<std::int64_t> s(n);
    std::int64_t sumUsed = 0;
    std::int64_t sumFront = 0;  // directories and frequently used files
    for (std::uint64_t b = 0; b < n; ++b) {
        for (TMapCategory c : {mcExcluded, mcRarelyUsed, mcDirectory, mcFrequentlyUsed, mcFragmented, mcMft}) {
            s[b] += FCounts[c][b].load(std::memory_order_relaxed);
        }
        sumFront += FCounts[mcDirectory][b].load(std::memory_order_relaxed) +
                    FCounts[mcFrequentlyUsed][b].load(std::memory_order_relaxed);
        sumUsed += s[b];
    }
    // Counts can be negative, and a negative sum cast to unsigned would become huge.
    const std::uint64_t u = static_cast<std::uint64_t>(std::max<std::int64_t>(sumUsed, 0)) / k;
    std::uint64_t f = static_cast<std::uint64_t>(std::max<std::int64_t>(sumFront, 0)) / k;

    // W[j]: used clusters in the U + 1 blocks from j, for every window that fits.
    std::vector<std::int64_t> w;
    if (u <= n - 1) {
        const std::uint64_t lastStart = n - 1 - u;
        w.resize(lastStart + 1);
        std::int64_t window = 0;
        for (std::uint64_t b = 0; b <= u; ++b) window += s[b];
        w[0] = window;
        // Slides the window by one block: the block entering is added and the one leaving is
        // subtracted, so each sum takes constant time.
        for (std::uint64_t j = 1; j <= lastStart; ++j) {
            window += s[j + u] - s[j - 1];
            w[j] = window;
        }
    }

    // Moves the search start a quarter further if there is room. With 1000 blocks, f = 200 gives
    // 290 < 999 and becomes 250; f = 700 gives 1015 and stays.
    if (f * 145 / 100 < n - 1) f = f * 125 / 100;
    std::uint64_t best = f;
    // If f lies past the last window the loop does not run, w is never read and best stays f.
    // Equal windows keep the earliest.
    for (std::uint64_t j = f; j < w.size(); ++j) {
        if (w[j] > w[best]) best = j;
    }

    std::uint64_t z = u;
    // Each test asks for 5% of u more than it grants. With 1000 blocks and u = 200, best = 300
    // gives z = 300, best = 700 gives 280 and best = 740 gives 240.
    if (best + u * 155 / 100 < n - 1) {
        z = u * 150 / 100;
    } else if (best + u * 145 / 100 < n - 1) {
        z = u * 140 / 100;
    } else if (best + u * 125 / 100 < n - 1) {
        z = u * 120 / 100;
    }

    const std::uint32_t start = ClampToCluster(best * k);
    const std::uint32_t end = ClampToCluster((best + z) * k);
    // Show the zone: a flash of moving-to, at once redrawn from the counts.
    if (end > start) {
        PaintRun(start, end - start, 0, mcMovingTo);
        RepaintRun(start, end - start, 0);
    }
    return {start, end};
}

}  // namespace tidewell
