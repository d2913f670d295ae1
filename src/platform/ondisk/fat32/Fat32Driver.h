#pragma once
// The FAT32 volume driver: the FAT held in memory, directory listings cached per directory,
// the cluster bitmap, chains as runs, the consistency check and the move request.

#include "platform/ondisk/MoveJournal.h"
#include "platform/ondisk/VolumeDriver.h"
#include "platform/ondisk/fat32/Fat32Format.h"

#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tidewell::ondisk::fat32 {

// MoveIntent::flags of a FAT32 journal entry: the moved node is a directory.
inline constexpr uint64_t kJournalDirectory = 1;

class Fat32Driver final : public VolumeDriver {
public:
    // journalFolder: where the move journal is kept; empty for the configuration folder's.
    static Result<std::unique_ptr<Fat32Driver>> open(std::unique_ptr<BlockDevice> device, const std::string& journalFolder = {});

    const char* fileSystemName() const override { return "FAT32"; }
    const VolumeGeometry& geometry() const override { return m_geometry; }
    uint64_t freeClusters() override { return m_freeCount; }
    Result<void> readBitmap(uint64_t first, uint64_t count, std::span<uint8_t> out) override;
    NodeId rootId() const override { return kRootId; }
    Result<std::vector<DirEntry>> listDirectory(NodeId dir) override;
    Result<DirEntry> lookup(NodeId dir, std::u16string_view name) override;
    Result<NodeInfo> nodeInfo(NodeId node) override;
    Result<std::vector<Run>> runs(NodeId node) override;
    MoveOutcome moveClusters(NodeId node, uint64_t startVcn, uint64_t targetLcn, uint64_t count) override;
    std::optional<std::string> writeRefusal() override;

    const BootSector& boot() const { return m_boot; }
    // The key of this volume's move journal entry: file system, serial number, size.
    const std::string& volumeKey() const { return m_volumeKey; }
    BlockDevice& device() { return *m_device; }

private:
    static constexpr NodeId kRootId = 1;

    // One file or directory seen in a listing. Its identity is its place: the parent
    // directory and the slot index of its short entry there, which a move never changes.
    struct Node {
        NodeId parent = 0;  // 0 for the root
        uint32_t slot = 0;
        uint32_t firstCluster = 0;
        uint32_t size = 0;
        uint8_t attributes = 0;
        uint64_t creationTime = 0, lastAccessTime = 0, lastWriteTime = 0;
        std::u16string name, shortName;
        // Directories, once listed.
        bool listed = false;
        std::vector<NodeId> children;
        std::unordered_map<std::u16string, NodeId> byName;  // upcased long and short names, built on first lookup
        std::optional<uint32_t> dotCluster, dotDotCluster;
        uint32_t dotSlot = 0;
        std::optional<uint32_t> dotDotSlot;
        // The first entry fault `fsck.fat` reports in this directory (duplicate or invalid
        // short names, stray "." and ".." entries, entries in use past the end marker).
        // Listings go on; the consistency check refuses the volume for writing.
        std::optional<std::string> fault;
    };

    Fat32Driver(std::unique_ptr<BlockDevice> device, BootSector boot, std::vector<uint32_t> fat,
                const std::string& journalFolder);

    Result<Node*> node(NodeId id);
    bool isDirectory(const Node& n) const { return n.parent == 0 || (n.attributes & kAttrDirectory); }
    Result<void> ensureListed(NodeId dir);
    DirEntry toDirEntry(NodeId id) const;
    NodeInfo toNodeInfo(NodeId id) const;

    uint32_t fatValue(uint32_t cluster) const { return m_fat[cluster] & kEntryMask; }
    bool inDataArea(uint64_t cluster) const {
        return cluster >= kFirstDataCluster && cluster < m_boot.clusterCount + kFirstDataCluster;
    }
    // The clusters of a chain in order, every link checked to lie in the data area, with
    // no loop and no free or bad cluster inside.
    Result<std::vector<uint32_t>> chain(uint32_t first, NodeId whose) const;
    Result<std::vector<std::byte>> readClusters(const std::vector<uint32_t>& clusters);
    std::u16string pathForMessages(NodeId id) const;

    // Consistency check and write support (Fat32Check.cpp, Fat32Move.cpp).
    std::optional<std::string> checkConsistency();
    std::optional<std::string> checkConsistencyOnce();  // the cached result, run on first use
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

    // Cleaning what a stopped move left (Fat32Recovery.cpp).
    Result<void> recoverInterruptedMove(const MoveIntent& intent);
    Result<std::vector<uint8_t>> referencedClusters();

    std::unique_ptr<BlockDevice> m_device;
    BootSector m_boot;
    std::vector<uint32_t> m_fat;  // entries of the active FAT copy, as stored
    uint64_t m_freeCount = 0;
    uint32_t m_nextFreeHint = kFsInfoUnknown;
    bool m_journalSettled = false;  // the journal entry left by an earlier run was dealt with
    bool m_writeFailed = false;     // a move failed part-way: memory may differ from disk
    VolumeGeometry m_geometry;
    MoveJournal m_journal;
    std::string m_volumeKey;
    std::deque<Node> m_nodes;  // NodeId n lives at m_nodes[n - 1]; references stay valid
    // First cluster of every directory met so far, to keep a looped tree finite.
    std::unordered_map<uint32_t, NodeId> m_directoryAt;
    std::optional<std::string> m_repeatedDirectory;           // the first entry left out for that reason
    std::optional<std::optional<std::string>> m_consistency;  // result of the check, once run
};

}  // namespace tidewell::ondisk::fat32
