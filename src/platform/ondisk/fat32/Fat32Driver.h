#pragma once
// The FAT32 volume driver: the FAT held in memory, directory listings cached per directory,
// the cluster bitmap, chains as runs, the consistency check and the move request.

#include "platform/ondisk/BlockStore.h"
#include "platform/ondisk/ClusterFlags.h"
#include "platform/ondisk/GroupBounds.h"
#include "platform/ondisk/LostGroup.h"
#include "platform/ondisk/MoveJournal.h"
#include "platform/ondisk/VolumeDriver.h"
#include "platform/ondisk/fat32/Fat32Format.h"
#include "platform/ondisk/fat32/FatTable.h"

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tidewell::ondisk::fat32 {

// MoveIntent::flags of a FAT32 journal entry: the moved node is a directory.
inline constexpr uint64_t kJournalDirectory = 1;

class Fat32Driver final : public VolumeDriver {
public:
    // journalFolder: where the move journal is kept; empty for the configuration folder's.
    static Result<std::unique_ptr<Fat32Driver>> open(std::unique_ptr<BlockDevice> device, const std::string& journalFolder = {});
    // Marks the volume clean if the groups of moves left it dirty (Fat32Group.cpp).
    ~Fat32Driver() override;

    const char* fileSystemName() const override { return "FAT32"; }
    const VolumeGeometry& geometry() const override { return m_geometry; }
    // The old clusters of a pending group are not free yet: they are its files' on disk.
    uint64_t freeClusters() override { return m_freeCount - m_reservedCount; }
    Result<void> readBitmap(uint64_t first, uint64_t count, std::span<uint8_t> out) override;
    NodeId rootId() const override { return kRootId; }
    Result<std::vector<DirEntry>> listDirectory(NodeId dir) override;
    Result<void> listDirectoryInto(NodeId dir, std::vector<DirEntry>& out) override;
    Result<DirEntry> lookup(NodeId dir, std::u16string_view name) override;
    Result<NodeInfo> nodeInfo(NodeId node) override;
    Result<std::vector<Run>> runs(NodeId node) override;
    Result<void> runsInto(NodeId node, std::vector<Run>& out) override;
    MoveOutcome moveClusters(NodeId node, uint64_t startVcn, uint64_t targetLcn, uint64_t count) override;
    std::optional<std::string> writeRefusal() override;
    Result<void> commitPending() override;
    void holdMovesInGroups(bool on) override { m_grouping = on; }

    const BootSector& boot() const { return m_boot; }
    // The key of this volume's move journal entry: file system, serial number, size.
    const std::string& volumeKey() const { return m_volumeKey; }
    BlockDevice& device() { return *m_device; }

private:
    static constexpr NodeId kRootId = 1;

    // One file or directory seen in a listing. Its identity is its place: the parent
    // directory and the slot index of its short entry there, which a move never changes.
    struct Node {
        // One of these per file of the volume (a listing makes tens of thousands): members
        // are ordered to waste little on padding, and what only a directory needs is small.
        NodeId parent = 0;  // 0 for the root
        uint32_t slot = 0;
        uint32_t firstCluster = 0;
        uint32_t size = 0;
        uint8_t attributes = 0;
        // Directories, once listed.
        bool listed = false;
        uint64_t creationTime = 0, lastAccessTime = 0, lastWriteTime = 0;
        std::u16string name, shortName;
        std::vector<NodeId> children;
        std::optional<uint32_t> dotCluster, dotDotCluster;
        uint32_t dotSlot = 0;
        std::optional<uint32_t> dotDotSlot;
        // The first entry fault `fsck.fat` reports in this directory (duplicate or invalid
        // short names, stray "." and ".." entries, entries in use past the end marker).
        // Listings go on; the consistency check refuses the volume for writing.
        std::unique_ptr<std::string> fault;
    };

    Fat32Driver(std::unique_ptr<BlockDevice> device, BootSector boot, FatTable fat, const std::string& journalFolder);

    Result<Node*> node(NodeId id);
    bool isDirectory(const Node& n) const { return n.parent == 0 || (n.attributes & kAttrDirectory); }
    Result<void> ensureListed(NodeId dir);
    DirEntry toDirEntry(NodeId id) const;
    // The same written over an entry, its names' memory reused.
    void fillDirEntry(NodeId id, DirEntry& e) const;
    NodeInfo toNodeInfo(NodeId id) const;

    uint32_t fatValue(uint32_t cluster) const { return m_fat[cluster] & kEntryMask; }
    bool inDataArea(uint64_t cluster) const {
        return cluster >= kFirstDataCluster && cluster < m_boot.clusterCount + kFirstDataCluster;
    }
    // The clusters of a chain in order, every link checked to lie in the data area, with
    // no loop and no free or bad cluster inside.
    Result<std::vector<uint32_t>> chain(uint32_t first, NodeId whose) const;
    // The same walk, each cluster handed to visit(cluster) in order instead of gathered
    // (defined in Fat32Volume.cpp, for its own callers).
    template <class Visit>
    Result<void> walkChain(uint32_t first, NodeId whose, Visit&& visit) const;
    Result<std::vector<std::byte>> readClusters(const std::vector<uint32_t>& clusters);
    // The same into out (clusters.size() clusters long), every byte of it read: the copies of
    // a move go through one buffer kept from move to move, never cleared first. A move's
    // copy is read as a sweep (BlockDevice::readStreaming), its first request naming the
    // others (readStreamingAhead); other reads fetch only their clusters.
    enum class ClusterRead { Lookup, Copy };
    Result<void> readClustersInto(const std::vector<uint32_t>& clusters, std::span<std::byte> out,
                                  ClusterRead how = ClusterRead::Lookup);
    // The copy buffer of moves, grown to the largest piece copied so far.
    std::span<std::byte> copyBuffer(uint64_t bytes);
    std::u16string pathForMessages(NodeId id) const;

    // Consistency check and write support (Fat32Check.cpp, Fat32Move.cpp).
    std::optional<std::string> checkConsistency();
    std::optional<std::string> checkConsistencyOnce();  // the cached result, run on first use
    // Walks the directory tree from the root, checking every directory and file chain on
    // the way; each chain goes to claim(node, clusters), and true from it ends the walk.
    std::optional<std::string> walkTree(const std::function<bool(NodeId, const std::vector<uint32_t>&)>& claim);
    Result<void> readDiskState(uint32_t& fatEntry1, uint8_t& bootState);
    Result<void> writeFatEntries(std::vector<uint32_t> clusters);
    Result<void> writeFsInfo(uint32_t freeCount, uint32_t nextFree);
    Result<void> setVolumeClean(bool clean);
    Result<void> verifyAgainstDisk(const Node& n, NodeId id, const std::vector<uint32_t>& touched);
    Result<uint64_t> entryOffset(const Node& n);
    // Steps 0 to 6 of one group: one contiguous target, any number of source runs up to
    // what one journal entry lists (Fat32Move.cpp). The last group also writes FSInfo.
    MoveOutcome doMove(NodeId id, Node& n, uint64_t startVcn, uint64_t targetLcn, uint64_t count, bool markDirty, bool lastGroup);
    // Where a node's short entry lies, in a form that stays the same across opens: the
    // parent directory's first cluster in the high half, the slot in the low half.
    uint64_t entryLocator(const Node& n) const;

    // Groups of moves committed together (Fat32Group.cpp). A move of a file or directory is
    // answered once its data is copied to the target (free on disk) and the in-memory FAT
    // and node show the new layout; the old clusters stay reserved (free in memory, never a
    // target) until the group is on disk.
    struct PendingMove {
        NodeId id = 0;
        uint64_t startVcn = 0, targetLcn = 0, count = 0;
        std::vector<uint32_t> old;  // the moved clusters before the move, in file order
        uint32_t oldFirst = 0;      // the node's first cluster before the move
        uint32_t pred = 0;          // the cluster linking into the range; 0: the directory entry does
        uint64_t entryAt = 0;       // where the node's directory entry lies (pred == 0)
        uint64_t locator = 0;       // entryLocator() of the node
        size_t runs = 0;            // source runs of `old`
        bool directory = false;
        // A directory whose start moved: its "." before the move, and its subdirectories,
        // whose ".." entries the commit points at the new start after the switch.
        std::optional<uint32_t> oldDot;
        std::vector<NodeId> subdirs;
    };
    // A ".." entry the commit of the group rewrites: where it lies, what it names on disk
    // and what it is to name.
    struct DotDotSwitch {
        uint64_t at = 0;
        uint32_t from = 0, to = 0;
    };
    std::vector<DotDotSwitch> pendingDotDots() const;
    // Whether a directory's request must wait for the pending group to be on disk: its
    // parent directory is in the group, or a directory of the group is its child.
    bool nestsWithGroup(const Node& n, NodeId id) const;
    // Whether a request of `count` clusters in `runs` source runs fits one group at all.
    bool groupable(uint64_t count, size_t runs) const;
    MoveOutcome addToGroup(NodeId id, Node& n, const std::vector<uint32_t>& clusters, uint64_t startVcn, uint64_t targetLcn,
                           uint64_t count, size_t runs);
    Result<void> commitGroup();
    // The volume marked clean and the journal entry removed, when groups committed left
    // them (m_heldDirty) and no write failed; an Io error leaves the volume dirty.
    Result<void> settleVolume();
    Result<void> verifyGroupAgainstDisk();
    // One step of a commit: the FAT sectors holding `clusters` written whole in every copy,
    // those entries with their values in memory, every other entry with what the disk holds
    // (its value before the group, or what an earlier step wrote: `written`, the entries
    // written so far in order, updated here; a flag per cluster instead would be a table as
    // large as the FAT, 67 MB at 256 GiB, made afresh for every group).
    Result<void> writeGroupFatSectors(const std::vector<uint32_t>& clusters, std::vector<uint32_t>& written);
    // The directory entries of the group's files whose entry holds their first cluster
    // (pred == 0), by the sector they lie in: sector offset -> indexes into m_pending.
    std::vector<std::pair<uint64_t, std::vector<size_t>>> pendingEntrySectors() const;
    // Commits the group before a request goes on; a failure is the request's answer.
    MoveOutcome commitBeforeRequest();
    void rollbackGroup();  // the in-memory picture back to what the disk holds
    void forgetGroup();    // the group is on disk (or left to the journal): drop its records
    bool reserved(uint32_t cluster) const { return !m_reserved.empty() && m_reserved.test(cluster); }
    // A target cluster of the pending group (free on disk, used in memory).
    bool pendingTarget(uint32_t cluster) const {
        if (!changedByGroup(cluster)) return false;
        return (m_onDisk.find(cluster)->second & kEntryMask) == kFree;
    }
    // A FAT entry as the disk holds it while a group is pending.
    uint32_t onDiskEntry(uint32_t cluster) const {
        return changedByGroup(cluster) ? m_onDisk.find(cluster)->second : m_fat[cluster];
    }
    // Whether the pending group changed this entry in memory (a key of m_onDisk). The checks
    // before each move compare whole FAT sectors, so this is asked of every entry in them.
    bool changedByGroup(uint32_t cluster) const { return !m_changed.empty() && m_changed.test(cluster); }
    // Whether FAT bytes read from the disk, entries from `first` on, hold onDiskEntry() of
    // each entry (those past the FAT's end are not compared).
    bool entriesAsOnDisk(std::span<const std::byte> disk, uint64_t first) const;
    // Reads the FAT sectors listed (sorted here, repeats dropped; neighbours read at once)
    // and refuses with `refusal` unless every entry in them is as onDiskEntry() has it.
    Result<void> checkFatSectors(std::vector<uint64_t>& sectors, const char* refusal);

    // Cleaning what a stopped move left (Fat32Recovery.cpp): every move of the entry, and
    // the clusters it lists to free.
    Result<void> recoverInterruptedMoves(const JournalEntry& recorded);
    Result<std::vector<uint8_t>> referencedClusters();

    std::unique_ptr<BlockDevice> m_device;
    std::vector<std::byte> m_copyBuffer, m_spanBuffer;  // see copyBuffer(), readClustersInto()
    std::vector<ByteRange> m_spanPlan;                  // readClustersInto(): its requests, and where each one's clusters end
    std::vector<size_t> m_spanEnds;
    std::vector<uint64_t> m_verifySectors;              // the FAT sectors a check reads
    std::vector<std::byte> m_verifyBytes;               // and what checkFatSectors read of them
    BootSector m_boot;
    FatTable m_fat;  // entries of the active FAT copy, as stored
    uint64_t m_freeCount = 0;
    uint32_t m_nextFreeHint = kFsInfoUnknown;
    bool m_journalSettled = false;  // the journal entry left by an earlier run was dealt with
    bool m_writeFailed = false;     // a move failed part-way: memory may differ from disk
    VolumeGeometry m_geometry;
    MoveJournal m_journal;
    std::string m_volumeKey;
    BlockStore<Node, 512> m_nodes;  // NodeId n lives at m_nodes[n - 1]; references stay valid
    // Per directory, its entries by upcased long and short name, built on its first lookup.
    std::unordered_map<NodeId, std::unordered_map<std::u16string, NodeId>> m_nameIndex;
    // First cluster of every directory met so far, to keep a looped tree finite.
    std::unordered_map<uint32_t, NodeId> m_directoryAt;
    std::optional<std::string> m_repeatedDirectory;           // the first entry left out for that reason
    std::optional<std::optional<std::string>> m_consistency;  // result of the check, once run
    // The pending group (Fat32Group.cpp).
    bool m_grouping = false;
    // Committed groups left the volume marked dirty by us, with the last one's journal entry
    // in place: the dirty mark on disk is ours, not a reason to refuse writing.
    bool m_heldDirty = false;
    std::vector<PendingMove> m_pending;
    std::unordered_map<NodeId, uint32_t> m_pendingNodes;  // nodes in the group: their first cluster on disk
    std::unordered_map<uint32_t, uint32_t> m_onDisk;  // entries the group changed in memory: their value on disk
    ClusterFlags m_changed;                           // set: a key of m_onDisk
    ClusterFlags m_reserved;                          // set: an old cluster of a pending move
    uint64_t m_reservedCount = 0;                     // clusters marked in m_reserved
    GroupPace m_pace;                                 // the group's bound in bytes, following the disk's pace
    uint64_t m_pendingClusters = 0;
    size_t m_pendingRuns = 0;
    // The old clusters of the group committed last, freed in the FAT but not yet flushed:
    // the next group's entry lists them, and its first flush puts the freeing on disk.
    std::vector<SourceRun> m_freedUnflushed;
    // A group that could not be committed (its files stay where they were): told to the next
    // move request and to the next commitPending(), once each.
    LostGroup m_lostGroup;
};

}  // namespace tidewell::ondisk::fat32
