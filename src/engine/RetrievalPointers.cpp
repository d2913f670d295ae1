/*
 * Asks the file system for a file's run list, reply by reply, and folds it into a FILE_INFO. The
 * request repeats from the last virtual cluster reached while the status reports more data. One
 * located run is held back as pending, across replies too, so that a run adjoining it on disk can
 * extend it before it is stored. After a failure info may hold a partial list with ExtentCount
 * still 0, so its contents count only when the result is true.
 */
#include "engine/RetrievalPointers.h"

#include "platform/winapi/WinApi.h"

#include <cstring>
#include <limits>
#include <vector>

namespace tidewell {

namespace {
// 8,204 bytes: a 16-byte header and 511 pairs of (next virtual cluster, cluster).
constexpr win::ULONG kPointerBufferSize = 8204;
constexpr size_t kHeaderSize = 16;
constexpr size_t kPairSize = 16;
// (8204 - 16) / 16 = 511, with 12 bytes left over. Checking a reply's count against this keeps the
// pair loop inside the buffer.
constexpr size_t kMaxPairs = (kPointerBufferSize - kHeaderSize) / kPairSize;
}  // namespace

win::NTSTATUS ResolveStatus(win::NTSTATUS status, const win::IO_STATUS_BLOCK& iosb, win::DWORD pendingSleepMs)
{
    if (status != win::STATUS_PENDING)
        return status;
    if (pendingSleepMs)
        win::Sleep(pendingSleepMs);
    return iosb.Status;
}

bool ReadRetrievalPointers(win::HANDLE file, FILE_INFO& info, win::DWORD pendingSleepMs)
{
    info.VirtualClusters = 0;
    info.Clusters = 0;
    info.ExtentCount = 0;
    info.Extents.clear();

    // One reply buffer per thread: an analysis asks once per file, and clearing 8 KiB for
    // every file cost more than reading its extents.
    thread_local std::vector<uint8_t> buffer(kPointerBufferSize);
    int64_t startVcn = 0;
    bool pending = false;
    uint64_t pendingLcn = 0;
    uint64_t pendingLength = 0;

    auto flushPending = [&]() -> bool {
        if (!pending)
            return true;
        // Both sums are formed in 64 bits, so an overflow is seen before the casts below could cut
        // it off.
        if (pendingLcn + pendingLength > std::numeric_limits<uint32_t>::max() ||
            uint64_t(info.Clusters) + pendingLength > std::numeric_limits<uint32_t>::max())
            return false;  // beyond what 32-bit cluster numbers can describe
        info.Extents.push_back(EXTENT{static_cast<uint32_t>(pendingLcn), static_cast<uint32_t>(pendingLength)});
        info.Clusters += static_cast<uint32_t>(pendingLength);
        pending = false;
        return true;
    };

    for (;;) {
        win::STARTING_VCN_INPUT_BUFFER input{startVcn};
        win::IO_STATUS_BLOCK iosb{};
        // The buffer still holds the previous reply; with a zeroed header, a call that writes
        // nothing yields count 0 and fails below.
        std::memset(buffer.data(), 0, kHeaderSize);
        const win::NTSTATUS status = ResolveStatus(
            win::NtFsControlFile(file, nullptr, nullptr, nullptr, &iosb, win::FSCTL_GET_RETRIEVAL_POINTERS, &input,
                                 sizeof(input), buffer.data(), kPointerBufferSize),
            iosb, pendingSleepMs);
        if (status != win::STATUS_SUCCESS && status != win::STATUS_BUFFER_OVERFLOW)
            return false;

        uint32_t count = 0;
        int64_t replyStart = 0;
        std::memcpy(&count, buffer.data(), 4);
        std::memcpy(&replyStart, buffer.data() + 8, 8);
        if (count == 0 || count > kMaxPairs)
            return false;

        int64_t previousNext = replyStart;
        for (uint32_t i = 0; i < count; ++i) {
            int64_t next = 0;
            int64_t lcn = 0;
            std::memcpy(&next, buffer.data() + kHeaderSize + i * kPairSize, 8);
            std::memcpy(&lcn, buffer.data() + kHeaderSize + i * kPairSize + 8, 8);
            if (next <= previousNext)
                return false;  // runs must advance through the file
            // A pair names the virtual cluster where its run ends, so the length is the distance
            // from the previous end. From start 0, the pairs (8, 1000), (12, -1), (20, 1008) give
            // 8 clusters at 1000, 4 virtual ones and 8 at 1008; the last run adjoins the first,
            // which leaves one extent of 16 at 1000.
            const uint64_t length = static_cast<uint64_t>(next - previousNext);
            previousNext = next;
            if (lcn == -1) {
                const int64_t virt = int64_t(info.VirtualClusters) + int64_t(length);
                if (virt > std::numeric_limits<int32_t>::max())
                    return false;
                info.VirtualClusters = static_cast<int32_t>(virt);
                continue;
            }
            if (lcn < 0)
                return false;
            if (pending && pendingLcn + pendingLength == static_cast<uint64_t>(lcn)) {
                pendingLength += length;
                continue;
            }
            if (!flushPending())
                return false;
            pending = true;
            pendingLcn = static_cast<uint64_t>(lcn);
            pendingLength = length;
        }
        if (status == win::STATUS_BUFFER_OVERFLOW) {
            // The pending run is not flushed here, since the next reply may begin with its
            // continuation.
            startVcn = previousNext;
            continue;
        }
        if (!flushPending())
            return false;
        // A file with nothing but virtual runs also succeeds, with no extents.
        info.ExtentCount = static_cast<uint32_t>(info.Extents.size());
        return true;
    }
}

}  // namespace tidewell
