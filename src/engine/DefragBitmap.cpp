// TDefrag: reading the volume bitmap into free runs (by method) and the map's counts, and
// keeping those runs in step with the pass's moves.
#include "engine/DefragClass.h"

#include "engine/RetrievalPointers.h"
#include "platform/winapi/WinApi.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace tidewell {

namespace {
// FSCTL_GET_VOLUME_BITMAP reply: 16-byte header and 81,920 bytes of bits (655,360 clusters).
constexpr win::ULONG kBitmapBufferSize = 81936;
constexpr size_t kBitmapHeaderSize = 16;
constexpr uint64_t kBitmapBitsPerRequest = (kBitmapBufferSize - kBitmapHeaderSize) * 8;

// One FSCTL_GET_VOLUME_BITMAP reply, its bits after kBitmapHeaderSize bytes of the buffer.
struct BitmapReply {
    uint64_t Start = 0;  ///< the cluster the first bit describes
    uint64_t Bits = 0;   ///< the bits the buffer holds
    bool More = false;   ///< the bitmap goes on past them
};

// Asks for the bitmap from `startLcn` on into `buffer` (kBitmapBufferSize bytes). Nothing
// when the file system refuses, or answers with clusters outside 32-bit cluster numbers.
std::optional<BitmapReply> RequestBitmap(win::HANDLE volume, int64_t startLcn, std::vector<uint8_t>& buffer)
{
    buffer.resize(kBitmapBufferSize);
    win::STARTING_LCN_INPUT_BUFFER input{startLcn};
    win::IO_STATUS_BLOCK iosb{};
    std::memset(buffer.data(), 0, kBitmapHeaderSize);
    const win::NTSTATUS status =
        ResolveStatus(win::NtFsControlFile(volume, nullptr, nullptr, nullptr, &iosb, win::FSCTL_GET_VOLUME_BITMAP,
                                           &input, sizeof(input), buffer.data(), kBitmapBufferSize),
                      iosb);
    if (status != win::STATUS_SUCCESS && status != win::STATUS_BUFFER_OVERFLOW)
        return std::nullopt;
    int64_t replyStart = 0;
    int64_t bitmapBits = 0;
    std::memcpy(&replyStart, buffer.data(), 8);
    std::memcpy(&bitmapBits, buffer.data() + 8, 8);
    if (replyStart < 0 || bitmapBits < 0 || uint64_t(replyStart) > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    const uint64_t bits = std::min<uint64_t>(uint64_t(bitmapBits), kBitmapBitsPerRequest);
    if (uint64_t(replyStart) + bits > uint64_t(std::numeric_limits<uint32_t>::max()) + 1)
        return std::nullopt;
    return BitmapReply{uint64_t(replyStart), bits, status == win::STATUS_BUFFER_OVERFLOW};
}
}  // namespace

bool TDefrag::GetVolumeBitmap(uint8_t method)
{
    switch (method) {
    case dmAnalyzeOnly:
        FMap->ClearCategory(mcFree);
        FMap->ClearCategory(mcExcluded);
        break;
    case dmDefrag: FFreeTree.Clear(); break;
    case dmDefragOptimize:
    case dmFastOptimize:
    case dmDeepOptimize:
        FZoneTree.Clear();
        FSpareList.Clear();
        FBeforeZoneList.Clear();
        FAfterZoneList.Clear();
        break;
    default: break;
    }
    FFreeSpace.Reset(method, FZoneStart, FZoneEnd);

    std::vector<uint8_t> buffer;
    int64_t startLcn = 0;
    uint64_t usedRun = 0;  // open run of used clusters, carried across requests
    uint64_t freeRun = 0;  // open run of free clusters, carried across requests

    auto closeUsed = [&](uint64_t endCluster) {
        if (usedRun && method == dmAnalyzeOnly)
            FMap->AddRun(static_cast<uint32_t>(endCluster - usedRun), static_cast<uint32_t>(usedRun), mcExcluded);
        usedRun = 0;
    };
    auto closeFree = [&](uint64_t endCluster) {
        if (freeRun)
            FFreeSpace.AddBuiltRun(static_cast<uint32_t>(endCluster - freeRun), static_cast<uint32_t>(freeRun));
        freeRun = 0;
    };

    // `count` clusters from `cluster` on, all used or all free, extend the open run of their
    // kind; the answer is `count`, the clusters the walk moves on by.
    auto extend = [&](uint64_t cluster, bool used, uint64_t count) {
        if (used) {
            closeFree(cluster);
            usedRun += count;
        } else {
            closeUsed(cluster);
            freeRun += count;
        }
        return count;
    };

    for (;;) {
        const std::optional<BitmapReply> reply = RequestBitmap(FVolumeHandle, startLcn, buffer);
        if (!reply)
            return false;
        const uint64_t replyStart = reply->Start;
        const uint64_t bits = reply->Bits;
        const uint8_t* data = buffer.data() + kBitmapHeaderSize;
        uint64_t i = 0;
        while (i < bits) {
            const uint64_t cluster = replyStart + i;
            // Whole words and bytes of one kind extend a run without looking at each bit:
            // most of a large volume's bitmap is long stretches of free or used clusters.
            if ((i & 63) == 0 && i + 64 <= bits) {
                uint64_t word;
                std::memcpy(&word, data + (i >> 3), 8);
                if (word == 0 || word == ~uint64_t(0)) {
                    // The words that follow of the same kind, counted in one go.
                    uint64_t n = 64;
                    for (uint64_t next; i + n + 64 <= bits; n += 64) {
                        std::memcpy(&next, data + ((i + n) >> 3), 8);
                        if (next != word)
                            break;
                    }
                    i += extend(cluster, word != 0, n);
                    continue;
                }
            }
            const uint8_t byte = data[i >> 3];
            if ((i & 7) == 0 && i + 8 <= bits && (byte == 0x00 || byte == 0xFF))
                i += extend(cluster, byte != 0, 8);
            else
                i += extend(cluster, (byte >> (i & 7)) & 1, 1);
        }
        if (reply->More) {
            if (bits == 0)
                return false;  // no progress: a file system that keeps saying "more" forever
            startLcn = static_cast<int64_t>(replyStart + bits);
            continue;
        }
        const uint64_t end = replyStart + bits;
        closeUsed(end);
        closeFree(end);
        return true;
    }
}

namespace {
// The clusters of `a` that are not in `b`, as runs in cluster order, into `out`. Both lists
// are a file's extents (runs that do not overlap one another) sorted by cluster.
void ClustersOnlyIn(const std::vector<EXTENT>& a, const std::vector<EXTENT>& b, std::vector<EXTENT>& out)
{
    out.clear();
    size_t j = 0;
    for (const EXTENT& e : a) {
        uint64_t from = e.Lcn;
        const uint64_t to = uint64_t(e.Lcn) + e.Length;
        while (j < b.size() && uint64_t(b[j].Lcn) + b[j].Length <= from)
            ++j;
        for (size_t k = j; k < b.size() && b[k].Lcn < to && from < to; ++k) {
            if (b[k].Lcn > from)
                out.push_back({static_cast<uint32_t>(from), static_cast<uint32_t>(b[k].Lcn - from)});
            from = std::max<uint64_t>(from, uint64_t(b[k].Lcn) + b[k].Length);
        }
        if (from < to)
            out.push_back({static_cast<uint32_t>(from), static_cast<uint32_t>(to - from)});
    }
}

// `extents` in cluster order: itself when it already is (a file in one run always is),
// else a sorted copy in `copy`.
const std::vector<EXTENT>& ByLcn(const std::vector<EXTENT>& extents, std::vector<EXTENT>& copy)
{
    auto byLcn = [](const EXTENT& x, const EXTENT& y) { return x.Lcn < y.Lcn; };
    if (std::is_sorted(extents.begin(), extents.end(), byLcn))
        return extents;
    copy.assign(extents.begin(), extents.end());
    std::sort(copy.begin(), copy.end(), byLcn);
    return copy;
}
}  // namespace

bool TDefrag::FollowMove(const std::vector<EXTENT>& before, const std::vector<EXTENT>& after)
{
    // Scratch lists kept from file to file (one pass per engine object, one thread).
    thread_local std::vector<EXTENT> beforeCopy, afterCopy, runs;
    const std::vector<EXTENT>& was = ByLcn(before, beforeCopy);
    const std::vector<EXTENT>& now = ByLcn(after, afterCopy);
    bool ok = true;
    ClustersOnlyIn(now, was, runs);
    for (const EXTENT& e : runs) {
        ok = FFreeSpace.MarkUsed(e.Lcn, e.Length) && ok;
        // A place taken at once was freed by the file system before the move could go there.
        if (FTakeFreedAtOnce)
            TakeFromUnseen(e.Lcn, e.Length);
    }
    ClustersOnlyIn(was, now, runs);
    for (const EXTENT& e : runs) {
        if (FFreedUnseen.emplace(e.Lcn, e.Length).second)
            FFreedUnseenClusters += e.Length;
        else
            ok = false;  // left twice: the picture is not the volume's
        if (FTakeFreedAtOnce)
            ok = FFreeSpace.MarkFree(e.Lcn, e.Length) && ok;
    }
    return ok;
}

void TDefrag::TakeFromUnseen(uint32_t start, uint32_t length)
{
    const uint64_t end = uint64_t(start) + length;
    auto it = FFreedUnseen.upper_bound(start);
    if (it != FFreedUnseen.begin())
        --it;
    while (it != FFreedUnseen.end() && it->first < end) {
        const uint64_t runStart = it->first, runEnd = runStart + it->second;
        if (runEnd <= start) {
            ++it;
            continue;
        }
        it = FFreedUnseen.erase(it);
        const uint64_t cutFrom = std::max<uint64_t>(runStart, start), cutTo = std::min(runEnd, end);
        FFreedUnseenClusters -= cutTo - cutFrom;
        if (runStart < cutFrom)
            FFreedUnseen.emplace(static_cast<uint32_t>(runStart), static_cast<uint32_t>(cutFrom - runStart));
        if (cutTo < runEnd)
            it = FFreedUnseen.emplace(static_cast<uint32_t>(cutTo), static_cast<uint32_t>(runEnd - cutTo)).first;
    }
}

bool TDefrag::SeeFreedClusters()
{
    thread_local std::vector<uint8_t> buffer;
    std::map<uint32_t, uint32_t> still;
    uint64_t stillClusters = 0;
    uint64_t windowStart = 0, windowEnd = 0;  // the clusters the buffer's bits describe
    bool ok = true;
    auto keep = [&](uint64_t from, uint64_t to) {
        still.emplace_hint(still.end(), static_cast<uint32_t>(from), static_cast<uint32_t>(to - from));
        stillClusters += to - from;
    };
    for (const auto& [start, length] : FFreedUnseen) {
        const uint64_t end = uint64_t(start) + length;
        for (uint64_t c = start; c < end;) {
            if (c < windowStart || c >= windowEnd) {
                // The bits from this cluster on, as many as one request holds.
                const std::optional<BitmapReply> reply = RequestBitmap(FVolumeHandle, static_cast<int64_t>(c), buffer);
                if (!reply || reply->Start > c || reply->Start + reply->Bits <= c) {
                    // Unread: the rest stays unseen, and the caller reads the whole picture again.
                    keep(c, end);
                    ok = false;
                    break;
                }
                windowStart = reply->Start;
                windowEnd = reply->Start + reply->Bits;
            }
            // The longest stretch from c of clusters alike (free or used) within the window.
            const uint64_t stop = std::min(end, windowEnd);
            const uint8_t* bits = buffer.data() + kBitmapHeaderSize;
            const auto used = [&](uint64_t k) { return (bits[(k - windowStart) >> 3] >> ((k - windowStart) & 7)) & 1; };
            const bool isUsed = used(c);
            uint64_t to = c + 1;
            while (to < stop && used(to) == isUsed)
                ++to;
            if (isUsed)
                keep(c, to);
            else if (!FTakeFreedAtOnce)
                ok = FFreeSpace.MarkFree(static_cast<uint32_t>(c), static_cast<uint32_t>(to - c)) && ok;
            c = to;
        }
    }
    FFreedUnseen.swap(still);
    FFreedUnseenClusters = stillClusters;
    return ok;
}

// Asks the system instead of counting the runs kept here. `clusters` is unchanged on failure.
bool TDefrag::VolumeFreeClusters(uint64_t& clusters)
{
    win::DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
    // GetDiskFreeSpaceW wants a root folder with its closing backslash.
    const std::u16string root = FVolumeName + u"\\";
    if (!win::GetDiskFreeSpaceW(root.c_str(), &spc, &bps, &freeClusters, &total))
        return false;
    clusters = freeClusters;
    return true;
}

}  // namespace tidewell
