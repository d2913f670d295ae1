#pragma once
// The engine object of one volume: volume access (geometry, cluster bitmap, extents, file
// attributes, moves), the two analyses, the defragment pass and the optimise placement.

#include "engine/DefragDefine.h"
#include "engine/DefragReport.h"
#include "engine/FreeSpace.h"
#include "engine/PMFT.h"
#include "engine/Tree.h"
#include "map/DefragMap.h"
#include "platform/winapi/WinTypes.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tidewell {

/// The engine for one volume. The worker thread runs Analyze and Defrag; the window's
/// thread writes FState, FBackground, FSizeLimit and FReleaseHandle (it may set that on a
/// worker already running) and reads FState, FReport and FMap.
class TDefrag {
public:
    /// volumeName is a drive name such as "C:". Raises "GetVolumeInfoError" or
    /// "OpenDiskError" when the volume cannot be read or opened.
    explicit TDefrag(const std::u16string& volumeName);
    virtual ~TDefrag();
    TDefrag(const TDefrag&) = delete;
    TDefrag& operator=(const TDefrag&) = delete;

    /// Walks the volume by method code; ends with FState := esAnalyzed, or returns early
    /// on esStopping.
    virtual void Analyze(uint8_t method) = 0;
    /// An open handle on the file, or INVALID_HANDLE_VALUE; the caller closes it.
    virtual win::HANDLE OpenFile(FILE_INFO& info) = 0;

    /// The defragment pass over the lists of the last analysis.
    void Defrag(uint8_t method);

    bool OpenVolume();
    void CloseVolume();
    bool GetVolumeInfo();
    bool GetVolumeBitmap(uint8_t method);
    bool GetFileInfo(FILE_INFO& info);
    /// GetFileInfo's rule over a directory entry's attributes, last-write time and size:
    /// false when the time cannot be judged (the file is then left out).
    static bool FileInfoFromEntry(uint32_t attributes, const win::FILETIME& lastWrite, uint32_t sizeHigh,
                                  uint32_t sizeLow, FILE_INFO& info);
    bool GetFileExtents(FILE_INFO& info);
    bool MoveFileTo(FILE_INFO& info, uint32_t target);
    /// Asks the file system to put the moves it answered but holds in memory on disk (the
    /// end of a pass, a pause, a stop). When that fails, the files the report lists as
    /// defragmented since the last commit are looked at again, and those no longer at
    /// their target are listed as unmovable. False when the commit failed.
    bool CommitMoves();
    /// Brings the free-space picture in step with a file's move from `before` to its
    /// extents now: its new clusters are used at once; the ones it left join FFreedUnseen,
    /// and the picture at once when FTakeFreedAtOnce. False when the picture turned out not
    /// to match the volume.
    bool FollowMove(const std::vector<EXTENT>& before, const std::vector<EXTENT>& after);
    /// Takes the clusters of FFreedUnseen that the file system counts free now off the
    /// list (marking them free in the picture, unless it took them at once) and keeps the
    /// rest. False when the bitmap cannot be read or disagrees with the picture.
    bool SeeFreedClusters();
    /// Takes [start, start + length) off FFreedUnseen.
    void TakeFromUnseen(uint32_t start, uint32_t length);
    /// Clusters the pass's moves left that the file system still holds: it frees a group of
    /// moves' old clusters when the group is on disk. Runs by start with their lengths, and
    /// their sum.
    std::map<uint32_t, uint32_t> FFreedUnseen;
    uint64_t FFreedUnseenClusters = 0;
    /// Whether the picture takes the clusters a move leaves at once (the optimise methods:
    /// a file is placed in the room the one before it left, and a move there has the file
    /// system put the group on disk first), or when the file system frees them (defragment:
    /// any run that holds a file whole will do, and the group grows undisturbed).
    bool FTakeFreedAtOnce = false;

    uint8_t GetMapCategory(const FILE_INFO& info) const;
    void GetFileName(FILE_INFO& info);
    void PlaceZoneByHistogram();
    /// Whether FileName matches one of FExcludeMasks (case-insensitive *, ? and [set]).
    bool MatchesExcludeMask(const std::u16string& fileName) const;
    /// The analysis filter: true for a file at or over the size limit (FSizeLimit, 0 for
    /// none) or matching an exclude mask, which the analysis then leaves out.
    bool FilteredOut(FILE_INFO& work);

    std::atomic<uint8_t> FState{esIdle};
    std::atomic<int32_t> FBackground{0};
    std::atomic<int64_t> FSizeLimit{0};
    std::vector<std::u16string> FExcludeMasks;
    std::atomic<bool> FReleaseHandle{false};
    std::unique_ptr<TDefragMap> FMap;
    std::unique_ptr<TDefragReport> FReport;
    uint32_t FSectorsPerCluster = 0;
    uint32_t FBytesPerSector = 0;
    uint32_t FFreeClusters = 0;
    uint32_t FTotalClusters = 0;
    uint64_t FFreeBytes = 0;
    uint64_t FTotalBytes = 0;
    std::u16string FVolumeName;
    win::HANDLE FVolumeHandle;
    CTree FFreeTree;
    std::vector<FILE_INFO> FFragmentedList;
    CTree FZoneTree;
    CCList FSpareList;
    std::vector<FILE_INFO> FFrequentList;
    std::vector<FILE_INFO> FRareList;
    std::vector<FILE_INFO> FDirectoryList;
    uint32_t FZoneStart = 0;
    uint32_t FZoneEnd = 0;
    CCList FBeforeZoneList;
    CCList FAfterZoneList;
    /// The free runs of the four containers above as one picture of the volume, kept in
    /// step with the pass's moves between reads of the bitmap.
    TFreeSpace FFreeSpace{{&FFreeTree, &FZoneTree, &FBeforeZoneList, &FAfterZoneList}};

protected:
    /// Steps shared by both analyses.
    void ReleaseWorkLists();
    void PaintAnalyzedFile(const FILE_INFO& info);
    /// Files the record by method; returns true when the record was kept (the caller then
    /// needs a fresh working record).
    bool CollectAnalyzedFile(FILE_INFO& info, uint8_t method, bool needName);
    void PlaceZoneForMethod(uint8_t method);
    void FinishAnalysisMap();
    /// Sleeps while an analysis is paused; true when a stop was requested.
    bool AnalysisShouldStop() const;

private:
    bool OpenVolumeHandle();
    std::vector<FILE_INFO> BuildOptimizeWorkList();
    struct Target;
    bool FindTarget(const FILE_INFO& info, uint8_t method, Target& target);
    /// The volume's free clusters as the file system counts them; false when it cannot say.
    bool VolumeFreeClusters(uint64_t& clusters);
    /// Files reported defragmented since the last successful CommitMoves, with their target.
    std::vector<std::pair<FILE_INFO, uint32_t>> FUnconfirmed;
    /// MoveFileTo's copy of the file it verifies.
    FILE_INFO FVerifyCopy;
    /// GetFileName's answer buffer, kept from name to name (an analysis asks for thousands).
    std::vector<uint8_t> FNameBuffer;
};

struct TRecordOutcome;

/// The engine for NTFS volumes: the analysis reads the MFT in chunks on helper threads.
class TNtfsDefrag final : public TDefrag {
public:
    explicit TNtfsDefrag(const std::u16string& volumeName);
    ~TNtfsDefrag() override;

    void Analyze(uint8_t method) override;
    win::HANDLE OpenFile(FILE_INFO& info) override;
    /// Describes the file from its raw MFT record (the first 1,024 bytes, fixed up in
    /// place), and marks the record (refused while in use, free, its sequence number);
    /// false when the caller must fall back to GetFileInfo and GetFileExtents. Reads only
    /// the record and the volume's geometry, so the MFT scan's helpers run it side by side.
    bool ParseFileRecord(uint8_t* record, FILE_INFO& info, TRecordOutcome& marks) const;
    /// A user file in several runs that its base record describes wholly: its extents as the
    /// file system reports them, from the fixed-up record alone. False for anything else.
    bool ParseFragmentedRecord(const uint8_t* record, FILE_INFO& info) const;

    int32_t FRecordCount = 0;
    std::unique_ptr<TMFT> FMft;
};

/// The engine for FAT32 volumes: the analysis walks the directory tree breadth first.
class TFatDefrag final : public TDefrag {
public:
    explicit TFatDefrag(const std::u16string& volumeName);

    void Analyze(uint8_t method) override;
    win::HANDLE OpenFile(FILE_INFO& info) override;

private:
    /// GetFileInfo's answer taken from the search's entry, which holds the same directory
    /// entry's attributes, size and last-write time: no open per file.
    static bool FileInfoFromSearch(const win::WIN32_FIND_DATAW& found, FILE_INFO& info);
};

}  // namespace tidewell
