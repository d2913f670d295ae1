// The defragment pass: moves the work list's files one by one into free runs, keeping the
// free-space structures, the map and the report current. For the optimise methods also the
// zone by volume histogram, the work-list order and the targets of each kind of file.
#include "engine/DefragClass.h"

#include "platform/winapi/WinApi.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <utility>

namespace tidewell {

// Where a file's target run came from, so its clusters can be taken out of the right place.
struct TDefrag::Target {
    RUN_NODE* Node = nullptr;
    int Source = 0;  // 1 free tree, 2 zone tree, 3 before-zone front, 4 after-zone front, 5 before-zone back
    uint32_t Cluster = 0;
};

namespace {
// Every kRebuildEvery files the free-space picture is compared with the volume; when they
// differ, the clusters moves left that the file system now counts free are added to it, or
// it is read again from the bitmap (see Defrag).
constexpr uint32_t kRebuildEvery = 30;
// The zone placement looks at the volume as a histogram of kBuckets buckets: a bucket is
// the volume's size divided by kBucketDivisor clusters, and the zone (rarely used files and
// directories) and the front before it (frequently used files) are measured in buckets,
// each grown by kZoneHeadroomPercent when both still fit below the last bucket.
constexpr int kBuckets = 1000;
constexpr uint64_t kBucketDivisor = 998;
constexpr uint64_t kLastBucket = kBuckets - 1;
constexpr uint64_t kZoneHeadroomPercent = 115;

// value grown by the headroom when it and `other` stay below the last bucket.
uint64_t WithHeadroom(uint64_t value, uint64_t other)
{
    return value * kZoneHeadroomPercent / 100 + other < kLastBucket ? value * kZoneHeadroomPercent / 100 : value;
}

uint32_t PositionOf(const FILE_INFO& f)
{
    return f.Extents.empty() ? 0 : f.Extents.front().Lcn;
}

int64_t Distance(uint32_t a, uint32_t b)
{
    return std::llabs(int64_t(a) - int64_t(b));
}

// A quicksort with the middle element as pivot that stays inside the range even when the
// comparison is not a consistent ordering (the zone comparison is not, across the midpoint).
// It recurses into the smaller part so the depth stays logarithmic.
template <typename Compare>
void QuickSort(std::vector<FILE_INFO>& v, int64_t lo, int64_t hi, Compare cmp)
{
    while (lo < hi) {
        const uint32_t pivot = PositionOf(v[size_t((lo + hi) >> 1)]);
        int64_t i = lo;
        int64_t j = hi;
        do {
            while (i < hi && cmp(PositionOf(v[size_t(i)]), pivot) < 0)
                ++i;
            while (j > lo && cmp(PositionOf(v[size_t(j)]), pivot) > 0)
                --j;
            if (i <= j) {
                std::swap(v[size_t(i)], v[size_t(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (j - lo < hi - i) {
            QuickSort(v, lo, j, cmp);
            lo = i;
        } else {
            QuickSort(v, i, hi, cmp);
            hi = j;
        }
    }
}

template <typename Compare>
void SortFiles(std::vector<FILE_INFO>& v, Compare cmp)
{
    if (v.size() > 1)
        QuickSort(v, 0, int64_t(v.size()) - 1, cmp);
}

uint64_t SumClusters(const std::vector<FILE_INFO>& list)
{
    uint64_t sum = 0;
    for (const FILE_INFO& f : list)
        sum += f.Clusters;
    return sum;
}
}  // namespace

void TDefrag::PlaceZoneByHistogram()
{
    // B: clusters per bucket; volumes under kBucketDivisor clusters are counted by single
    // clusters. F: buckets the frequently used files fill; D: buckets of the zone.
    const uint64_t B = std::max<uint64_t>(1, FTotalClusters / kBucketDivisor);
    uint64_t F = SumClusters(FFrequentList) / B;

    std::array<uint64_t, kBuckets> H{};
    for (const FILE_INFO& f : FRareList) {
        for (const EXTENT& e : f.Extents) {
            uint64_t c = e.Lcn;
            uint64_t n = e.Length;
            while (n > 0) {
                const uint64_t part = std::min(B - c % B, n);
                if (c / B < kBuckets)
                    H[size_t(c / B)] += part;
                c += part;
                n -= part;
            }
        }
    }
    uint64_t D = (SumClusters(FRareList) + SumClusters(FDirectoryList)) / B;
    D = WithHeadroom(D, F);
    if (F + D + 1 < kLastBucket)
        D = D + 1;

    // W[k]: clusters of rarely used files already inside a zone starting at bucket k.
    std::array<uint64_t, kBuckets> W{};
    if (D <= kLastBucket) {
        uint64_t window = 0;
        for (uint64_t k = 0; k < D; ++k)
            window += H[size_t(k)];
        for (uint64_t k = 0; k + D <= kLastBucket; ++k) {
            W[size_t(k)] = window;
            window -= D ? H[size_t(k)] : 0;
            if (k + D < kBuckets && D)
                window += H[size_t(k + D)];
        }
    }
    // The zone starts after the frequently used files' front, where it already holds the most.
    uint64_t best = F;
    F = WithHeadroom(F, D);
    if (F + 1 + D < kLastBucket)
        F = F + 1;
    for (uint64_t k = F; D <= kLastBucket && k <= kLastBucket - D; ++k)
        if (best < kBuckets && W[size_t(k)] > W[size_t(best)])
            best = k;

    const uint64_t start = best * B;
    const uint64_t end = (best + D) * B;
    FZoneStart = static_cast<uint32_t>(std::min<uint64_t>(start, UINT32_MAX));
    FZoneEnd = static_cast<uint32_t>(std::min<uint64_t>(end, UINT32_MAX));
    // Show the zone: painted as the move colour, then at once redrawn from the counts.
    if (FZoneEnd > FZoneStart) {
        FMap->PaintRun(FZoneStart, FZoneEnd - FZoneStart, 0, mcMovingTo);
        FMap->RepaintRun(FZoneStart, FZoneEnd - FZoneStart, 0);
    }
}

std::vector<FILE_INFO> TDefrag::BuildOptimizeWorkList()
{
    const uint32_t zoneStart = FZoneStart;
    const uint32_t zoneEnd = FZoneEnd;
    std::erase_if(FRareList, [&](const FILE_INFO& f) {
        const uint32_t p = PositionOf(f);
        return p >= zoneStart && p <= zoneEnd;
    });
    const uint32_t M = static_cast<uint32_t>((uint64_t(zoneStart) + zoneEnd) / 2);
    SortFiles(FRareList, [M](uint32_t a, uint32_t b) -> int64_t {
        if ((a < M && b > M) || (a > M && b < M))
            return int64_t(a) - int64_t(b);
        const int32_t db = static_cast<int32_t>(b - M);
        const int32_t da = static_cast<int32_t>(a - M);
        return std::llabs(int64_t(db)) - std::llabs(int64_t(da));
    });
    auto highestFirst = [](uint32_t a, uint32_t b) -> int64_t { return int64_t(b) - int64_t(a); };
    SortFiles(FDirectoryList, highestFirst);
    SortFiles(FFrequentList, highestFirst);

    std::vector<FILE_INFO> work;
    work.reserve(FFragmentedList.size() + FRareList.size() + FDirectoryList.size() + FFrequentList.size());
    for (auto* list : {&FFragmentedList, &FRareList, &FDirectoryList, &FFrequentList}) {
        for (FILE_INFO& f : *list)
            work.push_back(std::move(f));
        list->clear();
    }
    return work;
}

bool TDefrag::FindTarget(const FILE_INFO& info, uint8_t method, Target& t)
{
    const uint32_t want = info.Clusters;
    t = Target{};
    if (method == dmDefrag) {
        t.Node = FFreeTree.FindBestFit(want);
        t.Source = 1;
        if (t.Node)
            t.Cluster = t.Node->Start;
        return t.Node != nullptr;
    }

    const uint32_t M = static_cast<uint32_t>((uint64_t(FZoneStart) + FZoneEnd) / 2);
    const uint32_t position = PositionOf(info);
    auto tryZone = [&] {
        if (!t.Node && (t.Node = FZoneTree.FindBestFit(want)))
            t.Source = 2, t.Cluster = t.Node->Start;
    };
    auto tryBeforeFront = [&] {
        if (!t.Node && (t.Node = FBeforeZoneList.FindFirst(want)))
            t.Source = 3, t.Cluster = t.Node->Start;
    };
    auto tryAfterFront = [&] {
        if (!t.Node && (t.Node = FAfterZoneList.FindFirst(want)))
            t.Source = 4, t.Cluster = t.Node->Start;
    };
    auto tryBeforeBack = [&] {
        if (!t.Node && (t.Node = FBeforeZoneList.FindLast(want)))
            t.Source = 5, t.Cluster = t.Node->Start + t.Node->Length - want;
    };

    switch (GetMapCategory(info)) {
    case mcRarelyUsed:
        tryZone();
        tryAfterFront();
        tryBeforeBack();
        return t.Node && Distance(t.Cluster, M) <= Distance(position, M);
    case mcDirectory:
    case mcFrequentlyUsed:
        tryBeforeFront();
        tryAfterFront();
        return t.Node && t.Cluster <= position;
    default:  // fragmented
        if (info.Frequent) {
            tryBeforeFront();
            tryAfterFront();
            tryZone();
        } else {
            tryZone();
            tryBeforeFront();
            tryAfterFront();
        }
        return t.Node != nullptr;
    }
}

void TDefrag::Defrag(uint8_t method)
{
    FReport->Start();
    FMap->SetProgress(0);
    FMap->SetCaption(FVolumeName + u"\\");
    FMap->RepaintRun(0, FTotalClusters, 1);

    std::vector<FILE_INFO> work;
    if (method == dmDefrag) {
        work = std::move(FFragmentedList);
        FFragmentedList.clear();
    } else {
        work = BuildOptimizeWorkList();
    }
    FReport->FClustersToMove.store(static_cast<uint32_t>(SumClusters(work)), std::memory_order_relaxed);
    FReport->FClustersMoved.store(0, std::memory_order_relaxed);
    uint32_t processed = 0;
    using Clock = std::chrono::steady_clock;
    auto lastCaption = Clock::now();

    // The free runs are read from the bitmap once and then follow the pass's own moves: a
    // file's new clusters are used at once; the file system frees the clusters it left when
    // the group of moves that holds them is on disk (FTakeFreedAtOnce says when the picture
    // takes them). They are read again only when they may no longer be the volume's: a move
    // that went otherwise than its answer said, a refused target that was in use, a file
    // whose extents could not be read afterwards, or free clusters that the file system
    // counts differently from the picture (whatever the file system did besides the moves).
    FTakeFreedAtOnce = method != dmDefrag;
    bool stale = false;
    uint64_t volumeFreeAtRead = 0;
    uint64_t pictureFreeAtRead = 0;
    auto readBitmap = [&] {
        stale = !VolumeFreeClusters(volumeFreeAtRead);
        GetVolumeBitmap(method);
        pictureFreeAtRead = FFreeSpace.FreeClusters();
        FFreedUnseen.clear();
        FFreedUnseenClusters = 0;
    };
    auto pictureMayDiffer = [&] {
        uint64_t volumeFree = 0;
        // Clusters the picture took at once and the file system still holds.
        const uint64_t held = FTakeFreedAtOnce ? FFreedUnseenClusters : 0;
        return stale || !VolumeFreeClusters(volumeFree) ||
               volumeFree - volumeFreeAtRead != FFreeSpace.FreeClusters() - held - pictureFreeAtRead;
    };
    // After the file system may have freed clusters the moves left.
    auto catchUp = [&] {
        if (!pictureMayDiffer())
            return;
        if (!stale && !FFreedUnseen.empty() && SeeFreedClusters() && !pictureMayDiffer())
            return;
        readBitmap();
    };
    readBitmap();

    std::vector<EXTENT> before;  // a file's extents before its move, reused from file to file
    // The repaints of the moves reach the window in batches (see TDefragMap::HoldDrawing).
    TDrawingHold hold(*FMap);
    for (size_t i = 0; i < work.size(); ++i) {
        FILE_INFO& R = work[i];
        if (FState.load(std::memory_order_relaxed) == esStopping) {
            CommitMoves();
            work.clear();
            FReport->Finish();
            FMap->Reset();
            return;
        }
        const uint32_t toMove = FReport->FClustersToMove.load(std::memory_order_relaxed);
        FMap->SetProgress(static_cast<int>(uint32_t(processed * 10u) / (toMove / 10u + 1u)));
        if (Clock::now() - lastCaption >= std::chrono::seconds(1)) {
            lastCaption = Clock::now();
            if (R.FileName.empty())
                GetFileName(R);
            FMap->SetCaption(R.FileName);
        }

        Target target;
        bool found = FindTarget(R, method, target);
        // A file that finds no place may fit where the moves before it left clusters: those
        // moves go to disk first, and the place is looked for again.
        if (!found && !FTakeFreedAtOnce && FFreedUnseenClusters >= R.Clusters) {
            if (!CommitMoves())
                stale = true;
            catchUp();
            found = FindTarget(R, method, target);
        }
        const bool wasFragmented = R.ExtentCount > 1;
        auto finishFile = [&](uint8_t status) {
            if (wasFragmented && status != FS_NONE) {
                R.Status = status;
                FReport->AddFile(R);
                if (status == FS_DEFRAGMENTED)
                    FUnconfirmed.emplace_back(R, target.Cluster);
            }
            processed += R.Clusters;
            R = FILE_INFO{};
        };
        auto checkPicture = [&] {
            if (i % kRebuildEvery == 0)
                catchUp();
        };
        if (!found) {
            finishFile(FS_NO_SPACE);
            continue;
        }

        FMap->RemoveFile(R.Extents, static_cast<TMapCategory>(GetMapCategory(R)));
        win::HANDLE h = OpenFile(R);
        if (h == win::INVALID_HANDLE_VALUE) {
            FMap->AddFile(R.Extents, mcExcluded);
            FMap->RepaintFile(R.Extents, 1);
            FMap->RepaintRun(target.Cluster, R.Clusters, 1);
            finishFile(FS_UNMOVABLE);
            continue;
        }
        win::CloseHandle(h);

        before.assign(R.Extents.begin(), R.Extents.end());
        const bool moved = MoveFileTo(R, target.Cluster);

        // A refused move whose target was in use still consumes the run, so the next file
        // is not offered the same place; the picture is then read again.
        if (!moved && R.Status == FS_TARGET_IN_USE) {
            FFreeSpace.MarkUsed(target.Cluster, R.Clusters);
            stale = true;
        }

        h = OpenFile(R);
        if (h == win::INVALID_HANDLE_VALUE) {
            FMap->RepaintFile(R.Extents, 1);
            FMap->RepaintRun(target.Cluster, R.Clusters, 1);
            stale = true;
            finishFile(FS_UNMOVABLE);
            continue;
        }
        win::CloseHandle(h);

        const uint32_t targetClusters = R.Clusters;
        FMap->RepaintFile(R.Extents, 1);
        FMap->RepaintRun(target.Cluster, targetClusters, 1);

        if (!GetFileExtents(R)) {
            if (moved)
                FFreeSpace.MarkUsed(target.Cluster, targetClusters);
            stale = true;
            finishFile(FS_UNMOVABLE);
            continue;
        }
        if (!FollowMove(before, R.Extents))
            stale = true;
        FMap->AddFile(R.Extents, static_cast<TMapCategory>(GetMapCategory(R)));
        FMap->RepaintFile(R.Extents, 1);

        finishFile(moved ? FS_DEFRAGMENTED : FS_UNMOVABLE);
        checkPicture();
    }

    CommitMoves();
    work.clear();
    FReport->Finish();
    FMap->RepaintRun(0, FTotalClusters, 1);
    FMap->SetProgress(0);
    FMap->SetCaption(FVolumeName + u"\\");
    FState.store(esDefragged, std::memory_order_relaxed);
}

}  // namespace tidewell
