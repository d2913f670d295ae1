// TDefrag: construction and the volume-access primitives shared by both file systems.
#include "engine/DefragClass.h"

#include "engine/ExcludeMask.h"
#include "engine/FileTimeRules.h"
#include "engine/RetrievalPointers.h"
#include "platform/winapi/WinApi.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace tidewell {

namespace {
// FILE_NAME_INFORMATION first asked with 524 bytes: 4 for the length, 260 characters.
constexpr win::ULONG kNameBufferSize = 524;
// The number of clusters one move request carries. MoveFileTo looks at the engine state between
// requests, so this also bounds how much is moved before a stop or pause takes effect.
constexpr uint32_t kMoveChunk = 1024;

// Only a to z are raised; any other character, accented letters included, passes through
// unchanged.
std::u16string Upper(std::u16string s)
{
    for (char16_t& c : s)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return s;
}

}  // namespace

// The order matters: GetVolumeInfo writes into FReport, so the report must exist first, and the
// map is sized from the FTotalClusters that call fills in. Either failure throws, so a finished
// object has had its volume opened and its geometry read.
TDefrag::TDefrag(const std::u16string& volumeName)
    : FVolumeName(Upper(volumeName)), FVolumeHandle(win::INVALID_HANDLE_VALUE)
{
    FState.store(esIdle, std::memory_order_relaxed);
    FReleaseHandle = false;
    FSizeLimit.store(0, std::memory_order_relaxed);
    FReport = std::make_unique<TDefragReport>();
    if (!GetVolumeInfo())
        throw EDefragError("GetVolumeInfoError");
    if (!OpenVolumeHandle())
        throw EDefragError("OpenDiskError");
    // With FReleaseHandle false this leaves the handle open, and OpenVolume then answers true
    // without opening another.
    CloseVolume();
    FMap = std::make_unique<TDefragMap>(FTotalClusters);
    FMap->SetGeometry(590, 180, 10, 10);
    FMap->SetProgress(0);
    FMap->SetCaption(FVolumeName + u"\\");
}

TDefrag::~TDefrag()
{
    ReleaseWorkLists();
    if (FVolumeHandle != win::INVALID_HANDLE_VALUE)
        win::CloseHandle(FVolumeHandle);
}

bool TDefrag::OpenVolumeHandle()
{
    // The device path carries no trailing backslash, since with one it would name the root
    // directory instead of the volume. Write sharing is needed because a mounted volume is in use
    // by others.
    const std::u16string path = u"\\\\.\\" + FVolumeName;
    FVolumeHandle = win::CreateFileW(path.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                     nullptr, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, nullptr);
    return FVolumeHandle != win::INVALID_HANDLE_VALUE;
}

bool TDefrag::OpenVolume()
{
    if (!FReleaseHandle)
        return true;
    // A handle still held is closed first, or the new one would overwrite it and leak it.
    if (FVolumeHandle != win::INVALID_HANDLE_VALUE)
        win::CloseHandle(FVolumeHandle);
    return OpenVolumeHandle();
}

void TDefrag::CloseVolume()
{
    if (FReleaseHandle && FVolumeHandle != win::INVALID_HANDLE_VALUE) {
        win::CloseHandle(FVolumeHandle);
        // Marking the handle invalid keeps the destructor and OpenVolume from closing it a second
        // time.
        FVolumeHandle = win::INVALID_HANDLE_VALUE;
    }
}

bool TDefrag::GetVolumeInfo()
{
    win::DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
    const std::u16string root = FVolumeName + u"\\";
    const bool ok = win::GetDiskFreeSpaceW(root.c_str(), &spc, &bps, &freeClusters, &total) != 0;
    if (ok) {
        FSectorsPerCluster = spc;
        FBytesPerSector = bps;
        FFreeClusters = freeClusters;
        FTotalClusters = total;
        // Widening the first factor makes the whole product 64-bit: 8 sectors of 512 bytes times
        // 2,000,000 clusters is 8,192,000,000, which 32 bits can't hold.
        FFreeBytes = uint64_t(spc) * bps * freeClusters;
        FTotalBytes = uint64_t(spc) * bps * total;
    }
    FReport->FVolumeName = FVolumeName;
    FReport->FTotalBytes = FTotalBytes;
    FReport->FFreeBytes = FFreeBytes;
    FReport->FTotalClusters = FTotalClusters;
    FReport->FSectorsPerCluster = FSectorsPerCluster;
    FReport->FBytesPerSector = FBytesPerSector;
    FReport->Reset();
    // A zero in the geometry counts as failure even when the call succeeded.
    return ok && spc != 0 && bps != 0 && total != 0;
}

bool TDefrag::GetFileExtents(FILE_INFO& info)
{
    win::HANDLE h = OpenFile(info);
    if (h == win::INVALID_HANDLE_VALUE)
        return false;
    const bool ok = ReadRetrievalPointers(h, info);
    // A size not known yet is replaced by the allocated size: 3 clusters of 8 sectors of 512 bytes
    // give 12,288. A size already set is kept.
    if (ok && info.FileSize == 0)
        info.FileSize = int64_t(info.Clusters) * FSectorsPerCluster * FBytesPerSector;
    win::CloseHandle(h);
    return ok;
}

bool TDefrag::GetFileInfo(FILE_INFO& info)
{
    info.Status = FS_NONE;
    info.Reserved = 0;
    info.FileSize = 0;
    win::HANDLE h = OpenFile(info);
    if (h == win::INVALID_HANDLE_VALUE)
        return false;
    win::BY_HANDLE_FILE_INFORMATION data{};
    const bool ok = win::GetFileInformationByHandle(h, &data) != 0;
    win::CloseHandle(h);
    if (!ok)
        return false;
    return FileInfoFromEntry(data.dwFileAttributes, data.ftLastWriteTime, data.nFileSizeHigh, data.nFileSizeLow, info);
}

// A directory returns early, leaving Frequent and FileSize as the caller had them; GetFileInfo
// zeroes the size beforehand for that reason. A file whose time can't be judged gives false, with
// Directory already cleared.
bool TDefrag::FileInfoFromEntry(uint32_t attributes, const win::FILETIME& lastWrite, uint32_t sizeHigh,
                                uint32_t sizeLow, FILE_INFO& info)
{
    if (attributes & win::FILE_ATTRIBUTE_DIRECTORY) {
        info.Directory = true;
        return true;
    }
    info.Directory = false;
    const std::optional<bool> frequent = IsFrequentFileTime(lastWrite, NowDateTime());
    if (!frequent)
        return false;
    info.Frequent = *frequent;
    info.FileSize = static_cast<int64_t>((uint64_t(sizeHigh) << 32) | sizeLow);
    return true;
}

// Success is decided by reading the file's extents again, not by the request statuses. A stop
// returns false with Status untouched, and chunks already moved stay where they are. The caller's
// extents are never updated here.
bool TDefrag::MoveFileTo(FILE_INFO& info, uint32_t target)
{
    win::HANDLE h = OpenFile(info);
    if (h == win::INVALID_HANDLE_VALUE) {
        info.Status = FS_UNMOVABLE;
        return false;
    }
    // Holds the status of the latest request only; an earlier chunk that failed shows up in the
    // extent check at the end.
    win::NTSTATUS lastStatus = win::STATUS_SUCCESS;
    auto issue = [&](int64_t vcn, int64_t lcn, uint32_t count) {
        win::MOVE_FILE_DATA data{};
        data.FileHandle = h;
        data.StartingVcn = vcn;
        data.StartingLcn = lcn;
        data.ClusterCount = count;
        win::IO_STATUS_BLOCK iosb{};
        lastStatus = ResolveStatus(win::NtFsControlFile(FVolumeHandle, nullptr, nullptr, nullptr, &iosb,
                                                        win::FSCTL_MOVE_FILE, &data, sizeof(data), nullptr, 0),
                                   iosb);
    };

    // The whole range goes in one request, with no stop or pause check. The chunk loop below adds
    // the same offset to the file position and to the target, which fits only a file without gaps.
    if (info.VirtualClusters != 0) {
        FMap->PaintRun(target, info.Clusters, 1, mcMovingTo);
        FReport->FClustersMoved.fetch_add(info.Clusters, std::memory_order_relaxed);
        issue(0, target, static_cast<uint32_t>(info.VirtualClusters) + info.Clusters);
    } else if (info.Clusters > 0) {
        // Subtracting one avoids an empty last chunk: 2048 clusters give index 1, so two chunks,
        // and 2500 give index 2, so three.
        const uint32_t lastChunk = (info.Clusters - 1) / kMoveChunk;
        for (uint32_t n = 0; n <= lastChunk; ++n) {
            if (FState.load(std::memory_order_relaxed) == esStopping) {
                win::CloseHandle(h);
                return false;
            }
            if (FBackground.load(std::memory_order_relaxed))
                win::Sleep(1);
            // A pause may last: what the file system holds goes to disk before it, and the
            // map shows the moves made so far.
            if (FState.load(std::memory_order_relaxed) == esDefragPaused) {
                CommitMoves();
                // Drawing is held again after the pause only if this call reported true, so the
                // map returns to the state it was in.
                const bool held = FMap->ReleaseDrawing();
                while (FState.load(std::memory_order_relaxed) == esDefragPaused)
                    win::Sleep(100);
                if (held)
                    FMap->HoldDrawing();
            }
            // The pause loop ends on any other state, so a stop requested during the pause has to
            // be caught before the next request.
            if (FState.load(std::memory_order_relaxed) == esStopping) {
                win::CloseHandle(h);
                return false;
            }
            // For 2500 clusters the chunks are 1024, 1024 and 2500 % 1024 = 452. An exact multiple
            // takes the first branch to the end, so the remainder is never 0.
            const uint32_t count = info.Clusters >= (n + 1) * kMoveChunk ? kMoveChunk : info.Clusters % kMoveChunk;
            FMap->PaintRun(target + n * kMoveChunk, count, 1, mcMovingTo);
            FReport->FClustersMoved.fetch_add(count, std::memory_order_relaxed);
            issue(int64_t(n) * kMoveChunk, int64_t(target) + int64_t(n) * kMoveChunk, count);
        }
    }

    // Verify against the file's real extents; the record itself stays as it was. The copy
    // is kept from move to move, so its name and extents reuse their memory.
    FILE_INFO& copy = FVerifyCopy;
    copy = info;
    bool moved = GetFileExtents(copy);
    // A file with no extents passes. Otherwise the first extent must lie at the target, in one
    // piece or in fewer pieces than before: going from 5 extents to 2 passes, staying at 5 does
    // not.
    if (moved)
        moved = copy.ExtentCount == 0 ||
                (copy.Extents[0].Lcn == target && (copy.ExtentCount == 1 || copy.ExtentCount < info.ExtentCount));
    win::CloseHandle(h);
    // Only this status marks the target as taken; after other failures Status stays as it was.
    if (!moved && lastStatus == win::STATUS_ALREADY_COMMITTED)
        info.Status = FS_TARGET_IN_USE;
    return moved;
}

bool TDefrag::CommitMoves()
{
    if (win::FlushFileBuffers(FVolumeHandle)) {
        // The list is emptied on both outcomes, so each move is judged by one commit only.
        FUnconfirmed.clear();
        return true;
    }
    // The group that failed was taken back: its files answer with their old extents again.
    for (auto& [file, target] : FUnconfirmed) {
        // Reading into a copy leaves the listed record as it was. A file that can't be read counts
        // as not moved.
        FILE_INFO now = file;
        const bool there = GetFileExtents(now) && (now.ExtentCount == 0 || now.Extents[0].Lcn == target);
        if (!there)
            FReport->MarkNotMoved(file.FileName, FS_UNMOVABLE);
    }
    FUnconfirmed.clear();
    return false;
}

uint8_t TDefrag::GetMapCategory(const FILE_INFO& info) const
{
    // Fragmentation is tested first, so a directory in several pieces shows as fragmented, not as
    // a directory.
    if (info.ExtentCount > 1)
        return mcFragmented;
    if (info.Directory)
        return mcDirectory;
    if (info.Frequent)
        return mcFrequentlyUsed;
    return mcRarelyUsed;
}

// The result is the volume name followed by the path on it; when the path can't be had, the volume
// name alone.
void TDefrag::GetFileName(FILE_INFO& info)
{
    win::HANDLE h = OpenFile(info);
    if (h == win::INVALID_HANDLE_VALUE) {
        info.FileName = FVolumeName;
        return;
    }
    // A path longer than the first buffer holds is asked for again with a buffer of the
    // size the file system reports, so long paths are never cut down to the drive name.
    std::vector<uint8_t>& buffer = FNameBuffer;
    buffer.assign(kNameBufferSize, 0);
    win::NTSTATUS status = win::STATUS_UNSUCCESSFUL;
    for (int attempt = 0; attempt < 3; ++attempt) {
        win::IO_STATUS_BLOCK iosb{};
        // Clearing the length makes a query that writes nothing read back as length 0.
        std::memset(buffer.data(), 0, 4);
        status =
            ResolveStatus(win::ZwQueryInformationFile(h, &iosb, buffer.data(), static_cast<win::ULONG>(buffer.size()),
                                                      win::FileNameInformation),
                          iosb);
        if (status != win::STATUS_BUFFER_OVERFLOW)
            break;
        uint32_t needed = 0;
        std::memcpy(&needed, buffer.data(), 4);
        // Stops when the reported length already fits, since growing wouldn't help, or when it
        // exceeds 1 MiB. A 600-byte name leads to a retry with 604 bytes.
        if (needed + 4 <= buffer.size() || needed > (1u << 20))
            break;
        buffer.resize(needed + 4);
    }
    win::CloseHandle(h);
    uint32_t length = 0;
    std::memcpy(&length, buffer.data(), 4);
    // Also catches a name still too long after the last attempt, before the copy could read past
    // the buffer.
    if (status != win::STATUS_SUCCESS || length + 4 > buffer.size()) {
        info.FileName = FVolumeName;
        return;
    }
    // The length is in bytes, two per UTF-16 character, and the copy goes by it without relying on
    // a terminator.
    const size_t chars = length / 2;
    info.FileName.assign(FVolumeName);
    info.FileName.resize(FVolumeName.size() + chars);
    std::memcpy(info.FileName.data() + FVolumeName.size(), buffer.data() + 4, chars * 2);
}

bool TDefrag::MatchesExcludeMask(const std::u16string& fileName) const
{
    for (const std::u16string& mask : FExcludeMasks)
        if (MatchMask(mask, fileName))
            return true;
    return false;
}

void TDefrag::ReleaseWorkLists()
{
    FFragmentedList.clear();
    FFrequentList.clear();
    FRareList.clear();
    FDirectoryList.clear();
}

}  // namespace tidewell
