#pragma once
// What a file-system driver serves for one open volume. The Windows-style operations of
// winapi/ are built on this interface; each driver (fat32/, ntfs/) implements it over a
// BlockDevice. A driver is used by one thread at a time: the winapi layer holds the
// volume's lock around every call.

#include "base/Result.h"
#include "platform/ondisk/BlockDevice.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::ondisk {

// Identity of a file or directory inside one open volume. FAT32: the driver's own key for
// the directory entry; NTFS: the 48-bit record number with the sequence number in the top
// 16 bits (the file reference).
using NodeId = uint64_t;

struct VolumeGeometry {
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint64_t totalClusters = 0;  // clusters addressable by LCN 0 .. totalClusters-1
    uint32_t serialNumber = 0;
    std::u16string label;  // volume label, empty when none
    uint32_t maxComponentLength = 255;
};

struct NodeInfo {
    uint32_t attributes = 0;     // FILE_ATTRIBUTE_* bits; 0x10 for directories
    uint64_t size = 0;           // data size in bytes (0 for directories)
    uint64_t allocatedSize = 0;  // bytes in allocated clusters
    uint64_t creationTime = 0;   // FILETIME values: 100 ns since 1601-01-01 UTC
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
    uint32_t linkCount = 1;
    uint64_t fileIndex = 0;  // unique per file on the volume
};

struct DirEntry {
    std::u16string name;       // long name when there is one
    std::u16string shortName;  // 8.3 name, empty when it equals name or is absent
    NodeId id = 0;
    NodeInfo info;
};

// One run of a file, in file order. lcn == -1 marks a run without location (sparse or
// compressed on NTFS).
struct Run {
    uint64_t vcn = 0;
    uint64_t length = 0;
    int64_t lcn = -1;
};

// Status codes a move answers with; the same numbers as the NTSTATUS values of winapi/.
enum class MoveStatus : uint32_t {
    Success = 0x00000000,
    TargetInUse = 0xC0000021,       // a target cluster is not free; nothing written
    InvalidParameter = 0xC000000D,  // range outside the file or the volume
    AccessDenied = 0xC0000022,      // refused: mounted, dirty, inconsistent, system file, ...
    NotSupported = 0xC00000BB,      // a file layout the driver cannot move safely
    IoError = 0xC0000185,           // the device failed; the crash-safe order kept the data
    DiskCorrupt = 0xC0000032,
};

struct MoveOutcome {
    MoveStatus status = MoveStatus::Success;
    std::string message;  // why it was refused, in plain words
};

class VolumeDriver {
public:
    virtual ~VolumeDriver() = default;

    virtual const char* fileSystemName() const = 0;  // "FAT32" or "NTFS"
    virtual const VolumeGeometry& geometry() const = 0;
    virtual uint64_t freeClusters() = 0;

    // Bits for clusters [first, first + count), least significant bit of each byte first,
    // 1 = in use. first + count <= totalClusters; out holds at least (count + 7) / 8 bytes.
    virtual Result<void> readBitmap(uint64_t first, uint64_t count, std::span<uint8_t> out) = 0;

    virtual NodeId rootId() const = 0;
    // Entries of a directory without "." and ".."; the winapi layer adds those itself.
    // Drivers cache listings so that listing a directory and then looking up each of its
    // entries reads the directory once.
    virtual Result<std::vector<DirEntry>> listDirectory(NodeId dir) = 0;
    // The same listing written over the caller's vector, whose entries' memory is reused
    // (an analysis lists every folder). `out` is unspecified after an error.
    virtual Result<void> listDirectoryInto(NodeId dir, std::vector<DirEntry>& out) {
        auto r = listDirectory(dir);
        if (!r) return r.error();
        out = std::move(*r);
        return {};
    }
    // One name inside a directory, compared without regard to case (long or 8.3 name).
    virtual Result<DirEntry> lookup(NodeId dir, std::u16string_view name) = 0;
    virtual Result<NodeInfo> nodeInfo(NodeId node) = 0;
    // The node's clusters in file order: a file's data, a directory's own clusters
    // (FAT32 chain, NTFS $I30 index allocation). An empty vector when it has none.
    virtual Result<std::vector<Run>> runs(NodeId node) = 0;
    // The same runs written into the caller's vector (its memory reused from call to call:
    // an analysis asks this of every file). `out` is unspecified after an error.
    virtual Result<void> runsInto(NodeId node, std::vector<Run>& out) {
        auto r = runs(node);
        if (!r) return r.error();
        out = std::move(*r);
        return {};
    }

    // Moves `count` clusters of the node starting at virtual cluster startVcn so that they
    // start at targetLcn, in the crash-safe order, or refuses without writing anything.
    virtual MoveOutcome moveClusters(NodeId node, uint64_t startVcn, uint64_t targetLcn, uint64_t count) = 0;

    // Why this volume may not be written, or nothing when moves may go ahead. Drivers check
    // dirty marks and their consistency check here; the winapi layer adds the mount check.
    virtual std::optional<std::string> writeRefusal() = 0;

    // Drivers that can (FAT32) answer a move once its data is copied and their in-memory
    // picture shows it, and commit the moves of many files together later, as one group
    // with one journal entry and one flush of each kind; the others commit every move before
    // answering. Off unless switched on: the winapi layer switches it on.
    virtual void holdMovesInGroups(bool) {}
    // Commits the moves answered but not yet on disk. An error when they could not be
    // committed (their files then stay where they were, and the driver's answers show
    // that again), or when an earlier group that could not be committed was not yet
    // reported here.
    virtual Result<void> commitPending() { return {}; }
};

// The published NTFS_VOLUME_DATA_BUFFER fields, as a driver reports them.
struct NtfsVolumeData {
    uint64_t volumeSerialNumber = 0;
    uint64_t numberSectors = 0;
    uint64_t totalClusters = 0;
    uint64_t freeClusters = 0;
    uint64_t totalReserved = 0;
    uint32_t bytesPerSector = 0;
    uint32_t bytesPerCluster = 0;
    uint32_t bytesPerFileRecordSegment = 0;
    uint32_t clustersPerFileRecordSegment = 0;
    uint64_t mftValidDataLength = 0;
    uint64_t mftStartLcn = 0;
    uint64_t mft2StartLcn = 0;
    uint64_t mftZoneStart = 0;
    uint64_t mftZoneEnd = 0;
};

struct NtfsFileRecord {
    uint64_t fileReferenceNumber = 0;  // the record number actually returned
    std::vector<std::byte> bytes;      // the record as stored, one file-record segment
};

// The extra requests an NTFS volume answers.
class NtfsVolumeDriver : public VolumeDriver {
public:
    virtual NtfsVolumeData volumeData() = 0;
    // The nearest record in use at or below recordNumber, as stored on disk.
    virtual Result<NtfsFileRecord> fileRecord(uint64_t recordNumber) = 0;
    // Opens by file reference (record number in the low 48 bits, sequence number in the top
    // 16); NotFound when the record is not in use or the sequence number differs.
    virtual Result<NodeId> openByFileReference(uint64_t fileReference) = 0;
    // openByFileReference, and whether the node is a directory, from one read of its record.
    struct OpenedNode {
        NodeId node = 0;
        bool directory = false;
    };
    virtual Result<OpenedNode> openWithKind(uint64_t fileReference) = 0;
    // The node's path from the root, "\dir\file", built from $FILE_NAME parent links
    // (long names before DOS names); "\" for the root.
    virtual Result<std::u16string> pathOf(NodeId node) = 0;
};

// What a boot sector announces: the one probe behind both the drive table's discovery and
// the choice of driver, so that a volume one of them takes the other takes too.
struct BootSectorProbe {
    std::string fileSystem;  // "NTFS" or "FAT32"
    std::string volumeId;    // "NTFS-<serial, 16 hex digits>" or "FAT32-<serial, 8 hex digits>"
};
inline constexpr size_t kBootSectorProbeSize = 512;
// The signature 0xAA55 at offset 510, then NTFS: the OEM id "NTFS    " at offset 3; FAT32:
// the type "FAT32   " at 0x52, or the FAT32 layout (no 16-bit FAT size at 0x16, a 32-bit
// one at 0x24, no root entry count at 0x11). Nothing when the sector is shorter than 512
// bytes or announces neither; the drivers check the rest and say what is wrong.
std::optional<BootSectorProbe> probeBootSector(std::span<const std::byte> sector);

// Probes the boot sector and opens the right driver, or says why the volume is neither.
Result<std::unique_ptr<VolumeDriver>> openVolumeDriver(std::unique_ptr<BlockDevice> device);

}  // namespace tidewell::ondisk
