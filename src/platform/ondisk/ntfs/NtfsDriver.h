#pragma once
// The NTFS driver over a BlockDevice: reads the boot sector, $MFT, $Bitmap, directories and
// file records itself, and moves clusters in the crash-safe order. Built on the record
// decoders of recordlens/parse. Not thread-safe: the winapi layer serialises calls.

#include "platform/ondisk/GroupBounds.h"
#include "platform/ondisk/LostGroup.h"
#include "platform/ondisk/MoveJournal.h"
#include "platform/ondisk/UnfilledVector.h"
#include "platform/ondisk/VolumeDriver.h"
#include "platform/ondisk/ntfs/NtfsOwnedClusters.h"
#include "recordlens/parse/NtfsRecord.h"
#include "recordlens/parse/Runlist.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tidewell::ondisk::ntfs {

using recordlens::RunlistEntry;

// Fixed MFT record numbers of the system files.
constexpr uint64_t kMftRecord = 0;
constexpr uint64_t kMftMirrRecord = 1;
constexpr uint64_t kLogFileRecord = 2;
constexpr uint64_t kVolumeRecord = 3;
constexpr uint64_t kRootRecord = 5;
constexpr uint64_t kBitmapRecord = 6;
constexpr uint64_t kUpcaseRecord = 10;
constexpr uint64_t kExtendRecord = 11;
constexpr uint64_t kFirstUserRecord = 24;  // 0-15 system files, 16-23 reserved for them

// $Volume's flags word, in the $VOLUME_INFORMATION value.
constexpr size_t kVolumeFlagsOffset = 0x0A;
constexpr uint16_t kVolumeFlagDirty = 0x0001;

// Flags of a move journal entry written by this driver.
// The entry names the runs that held the clusters before (MoveIntent::sourceRuns(): one run
// from sourceLcn in entries of version 1, every run of the group in version 2).
constexpr uint64_t kIntentSourcesRecorded = 0x1;
constexpr uint64_t kIntentDirectory = 0x2;  // the node is a directory ($I30 index allocation)

struct BootSector {
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t clusterSize = 0;
    uint64_t totalSectors = 0;
    uint64_t totalClusters = 0;
    uint64_t mftLcn = 0;
    uint64_t mftMirrLcn = 0;
    uint32_t recordSize = 0;
    uint32_t indexBlockSize = 0;
    uint64_t serial = 0;
};

// Validates the NTFS boot sector (first 512 bytes of the volume) against the device size.
Result<BootSector> parseBootSector(std::span<const std::byte> sector, uint64_t deviceSize);

// The one walk over a runlist for reading and writing: the bytes [offset, offset + size) of
// an attribute, piece by piece in order, each piece inside one run. piece(run, diskOffset,
// done, n) handles n bytes at position `done` of the range (diskOffset is meaningless for a
// sparse run) and answers Result<void>; the first failure stops the walk. Answers how many
// bytes the runs covered, which is less than size when the runlist ends early.
template <typename Piece>
Result<size_t> walkRuns(const std::vector<RunlistEntry>& runs, uint64_t clusterSize, uint64_t offset, size_t size,
                        Piece&& piece) {
    size_t done = 0;
    for (const auto& r : runs) {
        if (done == size) break;
        const uint64_t runStart = r.vcn * clusterSize, runEnd = (r.vcn + r.length) * clusterSize;
        const uint64_t pos = offset + done;
        if (pos < runStart || pos >= runEnd) continue;
        const size_t n = size_t(std::min<uint64_t>(runEnd - pos, size - done));
        const uint64_t disk = r.sparse() ? 0 : uint64_t(r.lcn) * clusterSize + (pos - runStart);
        if (auto handled = piece(r, disk, done, n); !handled) return handled.error();
        done += n;
    }
    return done;
}

// One file record read from the MFT, fixup applied and parsed.
struct Record {
    uint64_t number = 0;
    std::vector<std::byte> bytes;
    recordlens::ParsedRecord parsed;
    std::span<const std::byte> span() const { return bytes; }
    uint64_t reference() const { return recordlens::makeReference(number, parsed.header.sequence); }
};

// An attribute's description gathered over the base record and, through $ATTRIBUTE_LIST,
// its extension records.
struct AttributeData {
    bool found = false;
    bool nonResident = false;
    uint16_t flags = 0;
    bool viaAttributeList = false;
    std::vector<std::byte> residentValue;
    std::vector<RunlistEntry> runs;
    uint64_t allocatedSize = 0;
    uint64_t dataSize = 0;
    uint64_t initializedSize = 0;
};

class NtfsDriver final : public NtfsVolumeDriver {
public:
    // journalFolder: where the move journal keeps its entries; empty for the configuration
    // folder's "journal".
    static Result<std::unique_ptr<NtfsDriver>> open(std::unique_ptr<BlockDevice> device, std::string journalFolder = {});

    const char* fileSystemName() const override { return "NTFS"; }
    const VolumeGeometry& geometry() const override { return m_geometry; }
    uint64_t freeClusters() override;
    Result<void> readBitmap(uint64_t first, uint64_t count, std::span<uint8_t> out) override;
    NodeId rootId() const override { return m_rootId; }
    Result<std::vector<DirEntry>> listDirectory(NodeId dir) override;
    Result<DirEntry> lookup(NodeId dir, std::u16string_view name) override;
    Result<NodeInfo> nodeInfo(NodeId node) override;
    Result<std::vector<Run>> runs(NodeId node) override;
    MoveOutcome moveClusters(NodeId node, uint64_t startVcn, uint64_t targetLcn, uint64_t count) override;
    // Before its first answer this finishes off a move of this driver that was interrupted
    // (the move journal has an entry for the volume): it may write to the volume then, so
    // it is asked only when the volume is about to be written and is not mounted.
    std::optional<std::string> writeRefusal() override;
    Result<void> commitPending() override;
    void holdMovesInGroups(bool on) override { m_grouping = on; }

    NtfsVolumeData volumeData() override;
    Result<NtfsFileRecord> fileRecord(uint64_t recordNumber) override;
    Result<NodeId> openByFileReference(uint64_t fileReference) override;
    Result<OpenedNode> openWithKind(uint64_t fileReference) override;
    Result<std::u16string> pathOf(NodeId node) override;

    const BootSector& boot() const { return m_boot; }
    uint64_t recordCount() const { return m_recordCount; }

    // The consistency check run before the first write: every runlist inside the volume, no
    // cluster owned twice, none in use but free in $Bitmap. Nothing on success.
    std::optional<std::string> checkConsistency();
    // Clusters marked in use in $Bitmap that no runlist owns.
    Result<uint64_t> unownedClusters();
    // The name of this volume in the move journal: file system, serial number and size.
    const std::string& volumeKey() const { return m_volumeKey; }

private:
    NtfsDriver(std::unique_ptr<BlockDevice> device, std::string journalFolder)
        : m_device(std::move(device)), m_journal(std::move(journalFolder)) {}

    Result<void> load();
    // Reads record n as stored (fixup not applied), through a batch cache.
    Result<void> readRawRecord(uint64_t n, std::span<std::byte> out);
    Result<Record> loadRecord(uint64_t n);
    Result<Record> loadNode(NodeId node);  // in use, base record, sequence checked
    // The same, without a copy: the memo's own record, valid until the next load.
    Result<const Record*> loadRecordInPlace(uint64_t n);
    Result<const Record*> loadNodeInPlace(NodeId node);
    Result<NodeInfo> infoOf(const Record& rec);  // nodeInfo of a loaded node
    Result<AttributeData> attributeData(const Record& base, uint32_t type, std::string_view name);
    Result<std::vector<std::byte>> attributeListValue(const Record& base);
    Result<std::vector<std::vector<std::byte>>> residentValues(const Record& base, uint32_t type);
    // The same values handed to `visit` one by one, in the same order, without copies; a
    // value of an extension record lives only for the call.
    Result<void> visitResidentValues(const Record& base, uint32_t type,
                                     const std::function<void(std::span<const std::byte>)>& visit);
    Result<void> readRuns(const std::vector<RunlistEntry>& runs, uint64_t offset, std::span<std::byte> out);
    Result<void> writeRuns(const std::vector<RunlistEntry>& runs, uint64_t offset, std::span<const std::byte> data);
    // Writes a fixed-up record back with a fresh update sequence (and its $MFTMirr copy for
    // the first four records); fixedUp takes the update-sequence number written.
    Result<void> writeRecord(uint64_t n, std::span<std::byte> fixedUp);
    Result<void> loadClusterBitmap();
    Result<void> setClusterBits(uint64_t first, uint64_t count, bool used);
    bool clusterUsed(uint64_t lcn) const;
    // Marks one cluster in use or free in m_clusterBitmap, keeping m_usedClusters.
    void markCluster(uint64_t lcn, bool used);
    Result<std::vector<std::byte>> readAttributeValue(const AttributeData& data, uint64_t limit);
    Result<void> loadUpcase();
    char16_t upcase(char16_t c) const;
    bool namesEqual(std::u16string_view a, std::u16string_view b) const;

    // Write side.
    std::optional<std::string> volumeStateRefusal();
    std::optional<std::string> journalOrHibernationRefusal();
    Result<uint16_t> volumeFlags();
    // Every cluster some runlist owns, with the checks that go with the scan (no cluster
    // owned twice, runlists inside the volume, parent links ending at the root).
    std::optional<std::string> scanOwnership(OwnedClusters& owned);
    // Hands every run of the records in use that holds clusters, in record order, to
    // onRun(record, run); a message from onRun ends the walk with it. `parent`, when given
    // (a slot per record), takes each base record's parent from its first $FILE_NAME.
    using OwnedRunVisitor = std::function<std::optional<std::string>(uint64_t, const RunlistEntry&)>;
    std::optional<std::string> forEachOwnedRun(const OwnedRunVisitor& onRun, std::vector<uint64_t>* parent);
    // The first cluster a walk in record order finds owned twice, as the refusal names it:
    // looked for once the runs are known to share clusters, on a damaged volume only.
    std::optional<std::string> clusterOwnedTwice();
    // Finishes off a move this program was making when it stopped, from its journal entry.
    std::optional<std::string> recoverInterruptedMove();
    Result<std::vector<std::byte>> mirrorCopy(uint64_t n);
    Result<void> setVolumeDirty(bool dirty);
    Result<void> freeClusterRuns(const std::vector<RunlistEntry>& runs);
    bool isInExtend(const Record& rec);
    // A move worked out before anything is written: the source runs, one per step, and the
    // file record each step writes, every one built and read back.
    struct MovePlan {
        NodeId node = 0;
        uint64_t recordNumber = 0;
        bool directory = false;
        uint64_t startVcn = 0, targetLcn = 0, count = 0;
        size_t usaOffset = 0;
        std::vector<RunlistEntry> source;
        // Consecutive source runs committed together: group g is source[groupEnd[g-1],
        // groupEnd[g]) and records[g] the file record once it is moved.
        std::vector<size_t> groupEnd;
        std::vector<std::vector<std::byte>> records;
    };
    // Checks the request and fills the plan; an answer instead when the move is refused or
    // there is nothing to move.
    std::optional<MoveOutcome> planMove(NodeId node, uint64_t startVcn, uint64_t targetLcn, uint64_t count, MovePlan& plan);
    // Carries the steps out in the crash-safe order (NtfsMove.cpp).
    MoveOutcome runMove(MovePlan& plan);

    // Moves of many files committed together (NtfsGroup.cpp). A file's move is answered once
    // its data is copied to the target (free on disk) and the in-memory state shows the new
    // layout: its new record in m_pendingRecords (read back by every later query), $Bitmap
    // with the targets in use and the old clusters free, the old ones reserved (never a
    // target) until the group is on disk.
    struct PendingMove {
        NodeId node = 0;
        uint64_t recordNumber = 0;
        bool directory = false;  // the moved runs are the $I30 index allocation's
        uint64_t startVcn = 0, targetLcn = 0, count = 0;
        std::vector<RunlistEntry> source;  // the moved runs before the move, in file order
        // The file record as stored before the group: the same for every move of the file.
        std::vector<std::byte> oldRaw;
    };
    // Whether a planned move can be held in a group (one file record, one journal move).
    bool groupable(const MovePlan& plan) const;
    // Whether a planned move of a file already in the group can join it too: groupable, and
    // every cluster it moves is where the disk's record of the file has it (none of the
    // file's pending moves moved it).
    bool movesOnlyDiskClusters(const MovePlan& plan) const;
    MoveOutcome addToGroup(MovePlan& plan);
    // more: a request goes on after the commit, so the volume is left marked dirty and the
    // journal entry in place (it then describes a finished group) for the next group, until
    // endGroups() marks it clean.
    Result<void> commitGroup(bool more);
    // Marks the volume clean after groups committed with more, and removes the entry.
    Result<void> endGroups();
    // Flushes the last group's freeing of its old clusters, when that is not on disk yet.
    Result<void> flushFreed();
    Result<void> verifyGroupAgainstDisk();
    // The group's records in record order, one per file; and where the span of records read
    // or written at once that starts at order[first] ends (records a page apart join, up to
    // 1 MiB).
    std::vector<const PendingMove*> groupRecordOrder() const;
    size_t recordSpanEnd(const std::vector<const PendingMove*>& order, size_t first) const;
    // Writes the $Bitmap bytes the group changed: with its old clusters still in use
    // (keepOld) or as the in-memory picture has them.
    Result<void> writeGroupBitmap(bool keepOld);
    // Writes every record of the group, new or old versions, consecutive records at once.
    Result<void> writeGroupRecords(bool newVersions);
    // Copies a pending move's data to its target through m_copyBuffer, which joins the
    // copies of moves whose targets follow one another into one write.
    // unreadable: set when the error is a source that cannot be read (the buffer then holds
    // only what the moves before it put there).
    Result<void> copyToTarget(const MovePlan& plan, bool& unreadable);
    Result<void> writeCopyBuffer();
    // Commits the group before a request goes on; a failure is the request's answer.
    MoveOutcome commitBeforeRequest();
    void rollbackGroup();  // the in-memory state back to what the disk holds
    void forgetGroup();    // the group is on disk (or left to the journal): drop its records
    // An old cluster of a pending move: in use on disk, free in memory.
    bool reservedCluster(uint64_t lcn) const;
    // Where a directory's index blocks are read from: the runs of alloc (its $I30 index
    // allocation in dir), or, while a move of them is pending, the old runs the disk's
    // record names, since the copy at the target may not be written yet.
    Result<std::vector<RunlistEntry>> indexBlockRuns(const Record& dir, const AttributeData& alloc);

    std::unique_ptr<BlockDevice> m_device;
    MoveJournal m_journal;
    std::string m_volumeKey;
    BootSector m_boot;
    VolumeGeometry m_geometry;
    NodeId m_rootId = 0;
    std::vector<RunlistEntry> m_mftRuns;
    uint64_t m_mftDataSize = 0;
    uint64_t m_mftInitialized = 0;
    uint64_t m_recordCount = 0;
    std::vector<RunlistEntry> m_bitmapRuns;  // $Bitmap's data
    UnfilledVector<uint8_t> m_clusterBitmap;  // loaded on first use
    bool m_clusterBitmapLoaded = false;
    // The volume's clusters marked in use in m_clusterBitmap: counted when it is loaded and
    // kept as its bits change, so that the free count, which the engine asks for every few
    // files, never walks a $Bitmap that is 64 MiB on a 2 TiB volume.
    uint64_t m_usedClusters = 0;
    std::vector<char16_t> m_upcase;
    bool m_upcaseTried = false;
    std::map<NodeId, std::vector<DirEntry>> m_dirCache;
    // Paths of the folders met above the nodes pathOf was asked for, by record number: an
    // analysis asks for the paths of thousands of files in a few folders. Like the listings
    // above, they hold for as long as the driver is open (it never renames anything).
    struct FolderPath {
        std::u16string path;
        size_t depth = 0;  // names in the path
    };
    std::unordered_map<uint64_t, FolderPath> m_folderPaths;
    std::vector<std::u16string> m_pathParts;  // pathOf's names, their buffers kept
    std::vector<uint64_t> m_pathRecords;
    // Folders isInExtend walked through: whether $Extend is above them, and how many steps
    // up from them that was found.
    std::unordered_map<uint64_t, std::pair<bool, size_t>> m_folderInExtend;
    std::vector<std::pair<uint64_t, size_t>> m_extendWalk;

    // Batches of raw records, the least recently used one replaced. Several are kept
    // because lookups by record number alternate between a file's batch and the batches of
    // the directories on its path.
    struct RecordBatch {
        std::vector<std::byte> bytes;  // grown to a full batch once, never cleared
        uint64_t first = 0;
        uint64_t count = 0;  // 0: empty
        uint64_t lastUse = 0;
    };
    std::array<RecordBatch, 4> m_batches;
    uint64_t m_batchClock = 0;
    uint64_t m_nextMiss = 0;  // the record after the last batch read: a scan asks for it next
    void dropRecordBatches();
    std::vector<std::byte> m_fixupScratch;  // fileRecord's copy of a record to check
    std::vector<std::byte> m_rawScratch;    // loadRecordInPlace's bytes as read
    // The records loadRecord parsed last, each with the raw bytes it was parsed from
    // (lastUse 0: empty).
    struct ParsedRecordMemo {
        std::vector<std::byte> raw;
        Record record;
        uint64_t lastUse = 0;
    };
    std::array<ParsedRecordMemo, 4> m_parsedMemo;
    uint64_t m_parsedClock = 0;

    std::optional<std::optional<std::string>> m_refusal;  // computed before the first write
    // The pending group (NtfsGroup.cpp).
    bool m_grouping = false;
    std::vector<PendingMove> m_pending;
    bool m_leftDirty = false;  // committed groups left the volume marked dirty on disk
    // The old clusters of the group committed last, free in $Bitmap but not yet flushed:
    // the next group's entry lists them, and its first flush puts the freeing on disk.
    std::vector<SourceRun> m_freedUnflushed;
    // Record number -> the record as it will be stored (fixups prepared) once committed.
    std::unordered_map<uint64_t, std::vector<std::byte>> m_pendingRecords;
    // $Bitmap bytes the group changed in memory -> their value on disk.
    std::map<uint64_t, uint8_t> m_bitmapOnDisk;
    // Clusters in use in those bytes on disk and free in memory (the group's old clusters),
    // counted as the bytes change: the free count is asked for every few files.
    uint64_t m_heldClusters = 0;
    GroupPace m_pace;  // the group's bound in bytes, following the disk's pace
    uint64_t m_pendingClusters = 0;
    size_t m_pendingRuns = 0;
    // Copied data not yet written, its first m_copyBytes bytes: it goes to clusters
    // [m_copyAt, m_copyAt + m_copyBytes / cluster).
    std::vector<std::byte> m_copyBuffer;
    uint64_t m_copyBytes = 0;
    uint64_t m_copyAt = 0;
    // copyToTarget(): the reads of the piece it copies, and where in the piece each one goes.
    std::vector<ByteRange> m_copyReads;
    std::vector<uint64_t> m_copyInto;
    // A group that could not be committed (its files stay where they were): told to the next
    // move request and to the next commitPending(), once each.
    LostGroup m_lostGroup;
    std::string m_failedWrite;  // set when a write failed mid-move
};

}  // namespace tidewell::ondisk::ntfs
