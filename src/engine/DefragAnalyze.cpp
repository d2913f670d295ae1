// The two analyses: NTFS walks the MFT record by record, FAT32 walks the directory tree
// breadth first. Both paint the map, fill the report and build the pass's work lists.
#include "engine/DefragClass.h"

#include "base/Utf16.h"
#include "engine/FileTimeRules.h"
#include "engine/MftScan.h"
#include "engine/RetrievalPointers.h"
#include "platform/winapi/WinApi.h"
#include "recordlens/Recordlens.h"
#include "recordlens/parse/NtfsRecord.h"
#include "recordlens/parse/Runlist.h"

#include <cstring>
#include <string_view>

namespace tidewell {

namespace {
constexpr win::ULONG kNtfsVolumeDataSize = 96;
constexpr size_t kSequenceNumberOffset = 0x10;  // of the file record header

// The record the NTFS analysis on this thread read and accepted last. Its name, asked for
// right after, is opened by the file identifier the record holds: the file system's copy
// of the record, which it would otherwise be asked for first, is the same one.
struct TAcceptedRecord {
    const void* Engine = nullptr;
    int64_t Number = -1;
    uint16_t Sequence = 0;
};
thread_local TAcceptedRecord tAccepted;
// Forgets the accepted record when the analysis ends, however it ends.
struct TForgetAccepted {
    ~TForgetAccepted() { tAccepted = {}; }
};

// The analysis is the counters' only writer while it runs (the window only reads them), so
// a plain relaxed increment does; a locked add per file would cost more than the count.
void CountFound(std::atomic<int32_t>& counter)
{
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
}  // namespace

// ---- steps shared by both analyses ----

bool TDefrag::FilteredOut(FILE_INFO& work)
{
    const int64_t limit = FSizeLimit.load(std::memory_order_relaxed);
    // A limit of 0 means no limit. A file of exactly the limit is left out too.
    if (limit != 0 && work.FileSize >= limit)
        return true;
    if (FExcludeMasks.empty())
        return false;
    // The masks match full paths; an NTFS record has only its number until asked.
    if (work.FileName.size() <= FVolumeName.size())
        GetFileName(work);
    return MatchesExcludeMask(work.FileName);
}

bool TDefrag::AnalysisShouldStop() const
{
    if (FState.load(std::memory_order_relaxed) == esAnalyzePaused) {
        // The map shows everything painted so far while the analysis waits.
        const bool held = FMap->ReleaseDrawing();
        while (FState.load(std::memory_order_relaxed) == esAnalyzePaused)
            win::Sleep(100);
        if (held)
            FMap->HoldDrawing();
    }
    return FState.load(std::memory_order_relaxed) == esStopping;
}

void TDefrag::PaintAnalyzedFile(const FILE_INFO& info)
{
    const auto category = static_cast<TMapCategory>(GetMapCategory(info));
    FMap->AddFile(info.Extents, category);
    // GetVolumeBitmap(dmAnalyzeOnly) counted every used cluster as mcExcluded. Taking a file's
    // clusters out again as it is painted leaves in that category just the used clusters that no
    // analysed file accounted for.
    FMap->RemoveFile(info.Extents, mcExcluded);
    FMap->RepaintFile(info.Extents, 0);
}

// Returns true when `info` was moved into a work list, after which the caller must start with a
// fresh FILE_INFO; false leaves it whole for reuse. `needName` delays the costly name lookup to
// the files that are reported, so an unfragmented file may enter its list without a path.
bool TDefrag::CollectAnalyzedFile(FILE_INFO& info, uint8_t method, bool needName)
{
    const bool fragmented = info.ExtentCount >= 2;
    switch (method) {
    case dmAnalyzeOnly:
        if (fragmented) {
            if (needName)
                GetFileName(info);
            info.Status = FS_FRAGMENTED;
            FReport->AddFile(info);
        }
        return false;
    case dmDefrag:
        if (!fragmented)
            return false;
        if (needName)
            GetFileName(info);
        info.Status = FS_FRAGMENTED;
        FReport->AddFile(info);
        // The report reads the entry before the move empties it; the two steps cannot be swapped.
        FFragmentedList.push_back(std::move(info));
        return true;
    case dmDefragOptimize:
    case dmFastOptimize:
    case dmDeepOptimize:
        if (fragmented) {
            if (needName)
                GetFileName(info);
            info.Status = FS_FRAGMENTED;
            FReport->AddFile(info);
            FFragmentedList.push_back(std::move(info));
        } else if (info.Directory) {
            // Tested before Frequent, so a recently written folder still goes with the folders.
            FDirectoryList.push_back(std::move(info));
        } else if (info.Frequent) {
            FFrequentList.push_back(std::move(info));
        } else {
            FRareList.push_back(std::move(info));
        }
        return true;
    default: return false;
    }
}

// Runs once the walk has filled the map and the lists. The analyse-only and plain defragment
// methods leave FZoneStart and FZoneEnd as they were.
void TDefrag::PlaceZoneForMethod(uint8_t method)
{
    if (method == dmDefragOptimize || method == dmDeepOptimize) {
        PlaceZoneByHistogram();
    } else if (method == dmFastOptimize) {
        const auto [start, end] = FMap->PlaceZone();
        FZoneStart = start;
        FZoneEnd = end;
    }
}

void TDefrag::FinishAnalysisMap()
{
    FMap->RepaintRun(0, FTotalClusters, 0);
    FMap->SetProgress(0);
    FMap->SetCaption(FVolumeName + u"\\");
}

// ---- NTFS ----

TNtfsDefrag::TNtfsDefrag(const std::u16string& volumeName) : TDefrag(volumeName) {}

TNtfsDefrag::~TNtfsDefrag() = default;

win::HANDLE TNtfsDefrag::OpenFile(FILE_INFO& info)
{
    if (tAccepted.Engine == this && tAccepted.Number == info.RecordNumber)
        return TMFT::OpenByFileId(FVolumeHandle, info.RecordNumber, tAccepted.Sequence);
    return TMFT::OpenByRecordNumber(FVolumeHandle, info.RecordNumber);
}

bool TNtfsDefrag::ParseFileRecord(uint8_t* record, FILE_INFO& info, TRecordOutcome& marks) const
{
    const auto accept = [&] {
        std::memcpy(&marks.Sequence, record + kSequenceNumberOffset, 2);
        return true;
    };
    // A FILE record marked in use that is refused here, and by the file system after it,
    // is a file lost to the analysis.
    uint16_t inUse = 0;
    std::memcpy(&inUse, record + recordlens::kRecordFlagsOffset, 2);
    const bool fileRecord = std::memcmp(record, "FILE", 4) == 0;
    marks.InUseRefused = fileRecord && (inUse & 1) != 0;
    // A FILE record whose in-use flag is clear is a free record to the file system as well
    // (it opens only records that are marked in use): there is nothing to ask it.
    marks.Free = fileRecord && (inUse & 1) == 0;
    // Of a record larger than 1,024 bytes only the head was read: enough for the two
    // flags above; the file system describes the file.
    if (FMft->RecordSize() != TMFT::kRecordSize)
        return false;
    if (!FixupFilerecord(record))
        return false;
    marks.InUseRefused = false;  // it checks out: refused from here on, it is no lost file
    int32_t lcn = 0;
    int32_t length = 0;
    if (!GetRunlistByFilerecord(record, &lcn, &length))
        return ParseFragmentedRecord(record, info) && accept();
    if (lcn < 0 || length < 0 || uint64_t(uint32_t(lcn)) + uint32_t(length) > FTotalClusters)
        return false;  // a run outside the volume is not believed; ask the file system
    uint16_t flags = 0;
    std::memcpy(&flags, record + recordlens::kRecordFlagsOffset, 2);
    info.Directory = (flags & recordlens::kRecordIsDirectory) != 0;
    info.Clusters = static_cast<uint32_t>(length);
    info.FileSize = int64_t(length) * FBytesPerSector * FSectorsPerCluster;
    info.VirtualClusters = 0;
    if (length == 0) {
        info.ExtentCount = 0;
        info.Clusters = 0;
        info.Extents.clear();
        return accept();
    }
    info.Extents.assign(1, EXTENT{static_cast<uint32_t>(lcn), static_cast<uint32_t>(length)});
    info.ExtentCount = 1;
    const uint64_t written = GetLastWriteTimeByFilerecord(record);
    win::FILETIME ft{static_cast<win::DWORD>(written), static_cast<win::DWORD>(written >> 32)};
    const double now = NowDateTime();
    info.Frequent = IsFrequentFileTime(ft, now).value_or(IsFrequentAge(now, now));
    return accept();
}

bool TNtfsDefrag::ParseFragmentedRecord(const uint8_t* raw, FILE_INFO& info) const
{
    using namespace recordlens;
    // Records below 16 belong to the file system's own files; they are asked of it.
    constexpr int64_t kFirstUserRecord = 16;
    constexpr uint32_t kStandardInformationSize = 0x24;
    if (info.RecordNumber < kFirstUserRecord)
        return false;
    const std::span<const std::byte> rec(reinterpret_cast<const std::byte*>(raw), TMFT::kRecordSize);
    thread_local ParsedRecord parsed;
    thread_local std::vector<RunlistEntry> runs;
    if (!parseRecord(rec, parsed))
        return false;
    const RecordHeader& header = parsed.header;
    if (!header.inUse() || header.isDirectory() || header.baseReference != 0 ||
        findAttribute(rec, parsed, kAttrAttributeList))
        return false;
    // The same fields the file system's answers come from: $STANDARD_INFORMATION's
    // attributes and last-write time, the one unnamed $DATA's size and runs.
    const Attribute* si = findAttribute(rec, parsed, kAttrStandardInformation);
    if (!si || si->nonResident || si->valueLength < kStandardInformationSize)
        return false;
    const auto standard = residentValue(rec, *si);
    uint32_t attributes = 0;
    uint64_t written = 0;
    std::memcpy(&attributes, standard.data() + 0x20, 4);
    std::memcpy(&written, standard.data() + 0x08, 8);
    if (attributes & win::FILE_ATTRIBUTE_DIRECTORY)
        return false;
    const Attribute* data = nullptr;
    for (const Attribute& a : parsed.attributes) {
        if (a.type != kAttrData || a.nameLength != 0)
            continue;
        if (data)
            return false;
        data = &a;
    }
    if (!data || !data->nonResident || data->firstVcn != 0 || data->isCompressed() || data->isEncrypted() ||
        data->isSparse())
        return false;
    if (!decodeRunlist(runlistBytes(rec, *data), 0, FTotalClusters, runs) || runs.empty() ||
        runs.back().vcn + runs.back().length != data->lastVcn + 1)
        return false;
    const win::FILETIME ft{static_cast<win::DWORD>(written), static_cast<win::DWORD>(written >> 32)};
    const std::optional<bool> frequent = IsFrequentFileTime(ft, NowDateTime());
    if (!frequent || data->dataSize > uint64_t(INT64_MAX))
        return false;

    // Adjacent runs joined, as the retrieval pointers report them.
    info.Extents.clear();
    info.Extents.reserve(runs.size());
    uint64_t clusters = 0;
    for (const RunlistEntry& r : runs) {
        if (r.sparse())
            return false;
        const uint64_t lcn = static_cast<uint64_t>(r.lcn);
        if (!info.Extents.empty() && uint64_t(info.Extents.back().Lcn) + info.Extents.back().Length == lcn) {
            if (uint64_t(info.Extents.back().Length) + r.length > UINT32_MAX)
                return false;
            info.Extents.back().Length += static_cast<uint32_t>(r.length);
        } else {
            if (lcn + r.length > UINT32_MAX)
                return false;
            info.Extents.push_back(EXTENT{static_cast<uint32_t>(lcn), static_cast<uint32_t>(r.length)});
        }
        clusters += r.length;
        if (clusters > UINT32_MAX)
            return false;
    }
    info.Status = FS_NONE;
    info.Reserved = 0;
    info.Directory = false;
    info.Frequent = *frequent;
    info.VirtualClusters = 0;
    info.Clusters = static_cast<uint32_t>(clusters);
    info.ExtentCount = static_cast<uint32_t>(info.Extents.size());
    info.FileSize = data->dataSize != 0 ? static_cast<int64_t>(data->dataSize)
                                        : int64_t(info.Clusters) * FSectorsPerCluster * FBytesPerSector;
    return true;
}

void TNtfsDefrag::Analyze(uint8_t method)
{
    FMap->Reset();
    // Files are painted as they are found; the map hands them to the window in batches.
    TDrawingHold hold(*FMap);
    ReleaseWorkLists();
    if (!GetVolumeInfo())  // also resets the report
        throw EDefragError("GetVolumeInfo Error");
    if (!GetVolumeBitmap(dmAnalyzeOnly))
        throw EDefragError("GetVolumeBitmap Error");

    alignas(8) uint8_t raw[kNtfsVolumeDataSize] = {};
    win::IO_STATUS_BLOCK iosb{};
    const win::NTSTATUS status =
        win::NtFsControlFile(FVolumeHandle, nullptr, nullptr, nullptr, &iosb, win::FSCTL_GET_NTFS_VOLUME_DATA, nullptr,
                             0, raw, kNtfsVolumeDataSize);
    if (status != win::STATUS_SUCCESS)
        throw EDefragError("NtFsControlFile Error");
    win::NTFS_VOLUME_DATA_BUFFER data{};
    std::memcpy(&data, raw, sizeof(data));
    if (data.BytesPerCluster == 0 || data.BytesPerFileRecordSegment == 0)
        throw EDefragError("NtFsControlFile Error");
    // The MFT reader is made for this analysis and let go at its end: the MFT's place, and
    // the volume, are taken as they are now (the MFT may have grown since the last job),
    // and an idle engine holds neither the volume nor a record buffer.
    FMft = std::make_unique<TMFT>(FVolumeName, FSectorsPerCluster * FBytesPerSector);
    struct TLetGo {
        std::unique_ptr<TMFT>& Mft;
        ~TLetGo() { Mft.reset(); }
    } letGo{FMft};

    auto clamp32 = [](int64_t v) -> uint32_t { return v < 0 ? 0 : v > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(v); };
    const uint32_t zoneStart = clamp32(data.MftZoneStart);
    const uint32_t zoneEnd = clamp32(data.MftZoneEnd);
    if (zoneEnd > zoneStart)
        FMap->AddRun(zoneStart, zoneEnd - zoneStart, mcMftZone);
    const uint32_t mftClusters = clamp32(data.MftValidDataLength / data.BytesPerCluster);
    FMap->AddRun(clamp32(data.MftStartLcn), mftClusters, mcMft);
    FMap->RemoveRun(clamp32(data.MftStartLcn), mftClusters, mcExcluded);

    const int64_t records = data.MftValidDataLength / data.BytesPerFileRecordSegment;
    FRecordCount = records > INT32_MAX ? INT32_MAX : static_cast<int32_t>(records);
    FMap->SetProgress(0);
    FILE_INFO work;
    // Records that hold a file but could be read neither directly nor through the file
    // system; an analysis that lost the root folder or most of its files is no answer.
    constexpr int32_t kRootFolderRecord = 5;
    bool rootRead = false;
    int32_t rejected = 0;
    FMft->SetRecordSize(data.BytesPerFileRecordSegment);
    // Records the MFT's own bitmap marks unused hold no file: they are skipped unread.
    FMft->LoadRecordBitmap(uint64_t(data.MftStartLcn < 0 ? 0 : data.MftStartLcn), data.BytesPerFileRecordSegment,
                           FRecordCount, FTotalClusters);
    TNowHold now;
    const TForgetAccepted forgetAccepted;
    // The records are read and parsed on helper threads; this thread takes them in order
    // and asks the file system about the rest. An analysis in the background keeps to
    // this one thread, as slow as it means to be.
    const unsigned helpers = FBackground.load(std::memory_order_relaxed) ? 0 : TMftScan::DefaultHelpers();
    TMftScan scan(
        *FMft, FRecordCount,
        [this](uint8_t* record, FILE_INFO& info, TRecordOutcome& marks) {
            return ParseFileRecord(record, info, marks);
        },
        helpers);

    while (TRecordOutcome* outcome = scan.Next()) {
        const int32_t n = static_cast<int32_t>(outcome->Number);
        if (FBackground.load(std::memory_order_relaxed) && n % 4 == 0)
            win::Sleep(1);
        if (AnalysisShouldStop()) {
            FMap->Reset();
            return;
        }
        if (n % 400 == 0)
            FMap->SetProgress(static_cast<int>(int64_t(n) * 100 / FRecordCount));
        if (n % TMFT::kBatchRecords == 0)
            now.Refresh();

        work.RecordNumber = n;
        work.FileName.clear();
        work.Status = FS_NONE;
        tAccepted = {};
        if (outcome->Accepted) {
            work.Reserved = 0;
            work.VirtualClusters = 0;
            work.Directory = outcome->Directory;
            work.Frequent = outcome->Frequent;
            work.Clusters = outcome->Clusters;
            work.FileSize = outcome->FileSize;
            work.Extents.assign(outcome->Extents.begin(), outcome->Extents.end());
            work.ExtentCount = outcome->ExtentCount;
            tAccepted = {this, n, outcome->Sequence};
            rootRead |= n == kRootFolderRecord;
            CountFound(work.Directory ? FReport->FDirCount : FReport->FFileCount);
        } else {
            if (outcome->Free)
                continue;
            if (!GetFileInfo(work)) {
                rejected += outcome->InUseRefused;
                continue;
            }
            rootRead |= n == kRootFolderRecord;
            CountFound(work.Directory ? FReport->FDirCount : FReport->FFileCount);
            if (!GetFileExtents(work))
                continue;
        }
        if (FilteredOut(work))
            continue;
        if (n % 2000 == 0) {
            GetFileName(work);
            FMap->SetCaption(work.FileName);
            FMap->SetProgress(static_cast<int>(int64_t(n) * 100 / FRecordCount));
        }
        if (work.ExtentCount == 0)
            continue;
        PaintAnalyzedFile(work);
        // A name fetched above for the caption or the masks is already the full path.
        const bool needName = work.FileName.size() <= FVolumeName.size();
        if (CollectAnalyzedFile(work, method, needName))
            work = FILE_INFO{};
    }
    if (!rootRead) {
        FMap->Reset();
        throw EDefragError("the root folder (MFT record 5) cannot be read; the volume's files cannot be analysed");
    }
    const int64_t found = int64_t(FReport->FFileCount.load()) + FReport->FDirCount.load();
    if (rejected > found) {
        FMap->Reset();
        throw EDefragError(std::to_string(rejected) + " of " + std::to_string(rejected + found) +
                           " file records in use cannot be read; the analysis would be meaningless");
    }
    PlaceZoneForMethod(method);
    FinishAnalysisMap();
    FState.store(esAnalyzed, std::memory_order_relaxed);
}

// ---- FAT32 ----

TFatDefrag::TFatDefrag(const std::u16string& volumeName) : TDefrag(volumeName) {}

// Opens by path, so FileName must be complete. When both attempts fail, the caller gets
// INVALID_HANDLE_VALUE.
win::HANDLE TFatDefrag::OpenFile(FILE_INFO& info)
{
    // A file opens without buffering; a directory needs backup semantics. Trying the file
    // form first costs directories a second call, and directories are few.
    win::HANDLE h =
        win::CreateFileW(info.FileName.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                         nullptr, win::OPEN_EXISTING, win::FILE_FLAG_NO_BUFFERING, nullptr);
    if (h != win::INVALID_HANDLE_VALUE)
        return h;
    return win::CreateFileW(info.FileName.c_str(), win::GENERIC_READ,
                            win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE, nullptr,
                            win::OPEN_EXISTING, win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Clears what the previous entry may have left in the reused `info`, then lets FileInfoFromEntry
// fill it from the search result, without opening the file.
bool TFatDefrag::FileInfoFromSearch(const win::WIN32_FIND_DATAW& found, FILE_INFO& info)
{
    info.Status = FS_NONE;
    info.Reserved = 0;
    info.FileSize = 0;
    return FileInfoFromEntry(found.dwFileAttributes, found.ftLastWriteTime, found.nFileSizeHigh, found.nFileSizeLow,
                             info);
}

void TFatDefrag::Analyze(uint8_t method)
{
    FMap->Reset();
    // Files are painted as they are found; the map hands them to the window in batches.
    TDrawingHold hold(*FMap);
    ReleaseWorkLists();
    if (!GetVolumeInfo())
        throw EDefragError("GetVolumeInfo Error");
    if (!GetVolumeBitmap(dmAnalyzeOnly))
        throw EDefragError("GetVolumeBitmap Error");

    std::vector<std::u16string> directories{FVolumeName};
    FILE_INFO work;
    TNowHold now;
    for (size_t i = 0; i < directories.size(); ++i) {
        now.Refresh();
        if (directories[i].empty() || directories[i].back() != u'\\')
            directories[i] += u'\\';
        const std::u16string dir = directories[i];
        const std::u16string pattern = dir + u"*.*";
        win::WIN32_FIND_DATAW found{};
        win::HANDLE search = win::FindFirstFileW(pattern.c_str(), &found);
        if (search == win::INVALID_HANDLE_VALUE) {
            // An empty root is an answer; a root that cannot be listed is not.
            if (i == 0 && win::GetLastError() != win::ERROR_FILE_NOT_FOUND) {
                FMap->Reset();
                throw EDefragError("the root folder cannot be read: " + win::GetLastErrorMessage());
            }
            // A folder the device fails to read would drop its files from the answer
            // without a word; one the file system refuses as damaged is left out as before.
            if (win::GetLastError() == win::ERROR_IO_DEVICE) {
                FMap->Reset();
                throw EDefragError("the folder " + ondisk::utf16ToUtf8(dir) +
                                   " cannot be read: " + win::GetLastErrorMessage());
            }
            continue;
        }
        do {
            size_t len = 0;
            while (len < win::MAX_PATH && found.cFileName[len])
                ++len;
            const std::u16string_view name(found.cFileName, len);
            if (name.empty() || name == u"." || name == u"..")
                continue;
            // The path is built in the work entry's own buffer, kept from file to file.
            work.FileName.assign(dir).append(name);
            if (found.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY)
                directories.push_back(work.FileName);
            work.Status = FS_NONE;
            if (FBackground.load(std::memory_order_relaxed) && i % 4 == 0)
                win::Sleep(1);
            if (AnalysisShouldStop()) {
                win::FindClose(search);
                FMap->Reset();
                return;
            }
            if (!FileInfoFromSearch(found, work))
                continue;
            CountFound(work.Directory ? FReport->FDirCount : FReport->FFileCount);
            if (!GetFileExtents(work))
                continue;
            if (FilteredOut(work))
                continue;
            if (i % 400 == 0) {
                FMap->SetCaption(work.FileName);
                FMap->SetProgress(static_cast<int>(i * 100 / (directories.size() + 1)));
            }
            if (work.ExtentCount == 0)
                continue;
            PaintAnalyzedFile(work);
            if (CollectAnalyzedFile(work, method, false))
                work = FILE_INFO{};
        } while (win::FindNextFileW(search, &found));
        win::FindClose(search);
    }

    PlaceZoneForMethod(method);
    FinishAnalysisMap();
    FState.store(esAnalyzed, std::memory_order_relaxed);
}

}  // namespace tidewell
