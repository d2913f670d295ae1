#pragma once
// The published FAT32 on-disk structures, decoded from byte spans: the boot sector with its
// BIOS parameter block, the FSInfo sector, FAT entries and 32-byte directory entries (short
// 8.3 entries and VFAT long-name entries). Decoders never do I/O and check every field
// before any arithmetic uses it.

#include "base/Result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tidewell::ondisk::fat32 {

// FAT32 entries use the low 28 bits; the top 4 are reserved and written back unchanged.
inline constexpr uint32_t kEntryMask = 0x0FFFFFFF;
inline constexpr uint32_t kReservedBits = 0xF0000000;
inline constexpr uint32_t kFree = 0;
inline constexpr uint32_t kBadCluster = 0x0FFFFFF7;
inline constexpr uint32_t kEndOfChainMin = 0x0FFFFFF8;
inline constexpr uint32_t kEndOfChain = 0x0FFFFFFF;
inline constexpr uint32_t kFirstDataCluster = 2;
// Entry 1 carries the volume state: bit 27 set = cleanly shut down, bit 26 set = no hard error.
inline constexpr uint32_t kCleanShutdownBit = 0x08000000;
inline constexpr uint32_t kNoHardErrorBit = 0x04000000;
// A volume counts as FAT32 from this many clusters on; more than kMaxClusters cannot be
// addressed by 28-bit entries with the reserved values kept apart.
inline constexpr uint64_t kMinClusters = 65525;
inline constexpr uint64_t kMaxClusters = 0x0FFFFFF5;
// Offset 0x41 of the boot sector: Linux sets bit 0 while the volume is mounted.
inline constexpr size_t kBootStateOffset = 0x41;
inline constexpr uint8_t kBootStateDirty = 0x01;

inline constexpr uint32_t kFsInfoLeadSig = 0x41615252;
inline constexpr uint32_t kFsInfoStructSig = 0x61417272;
inline constexpr uint32_t kFsInfoTrailSig = 0xAA550000;
inline constexpr uint32_t kFsInfoUnknown = 0xFFFFFFFF;
inline constexpr size_t kFsInfoFreeCountOffset = 488;
inline constexpr size_t kFsInfoNextFreeOffset = 492;

inline constexpr size_t kDirEntrySize = 32;
inline constexpr uint8_t kDeletedMarker = 0xE5;
inline constexpr uint8_t kKanjiE5Marker = 0x05;  // a first name byte of 0xE5 is stored as 0x05
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolumeLabel = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;
inline constexpr uint8_t kAttrLongName = 0x0F;
inline constexpr uint8_t kLfnLastFlag = 0x40;
inline constexpr uint8_t kLfnSequenceMask = 0x1F;
inline constexpr size_t kLfnCharsPerEntry = 13;
// Case flags of byte 0x0C (Windows NT): the 8.3 base or extension is shown in lower case.
inline constexpr uint8_t kLowerCaseBase = 0x08;
inline constexpr uint8_t kLowerCaseExt = 0x10;
// Offsets of the first cluster's two halves inside a short entry.
inline constexpr size_t kClusterHighOffset = 0x14;
inline constexpr size_t kClusterLowOffset = 0x1A;

// The validated geometry of a FAT32 volume.
struct BootSector {
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t reservedSectors = 0;
    uint32_t fatCount = 0;
    uint64_t totalSectors = 0;
    uint32_t fatSectors = 0;
    uint16_t extFlags = 0;
    uint32_t rootCluster = 0;
    uint32_t fsInfoSector = 0;  // 0 when the volume has none
    uint32_t serialNumber = 0;
    std::u16string label;       // from the BPB; the root's label entry wins when present
    uint64_t clusterCount = 0;  // data clusters, numbered 2 .. clusterCount + 1
    uint64_t dataStartByte = 0;
    uint64_t fatStartByte = 0;
    uint64_t fatBytes = 0;  // bytes of one FAT copy

    uint32_t bytesPerCluster() const { return bytesPerSector * sectorsPerCluster; }
    uint64_t clusterOffset(uint32_t cluster) const {
        return dataStartByte + static_cast<uint64_t>(cluster - kFirstDataCluster) * bytesPerCluster();
    }
    // FAT mirroring off: only the active copy (low 4 bits of extFlags) is in use.
    bool mirroring() const { return (extFlags & 0x80) == 0; }
    uint32_t activeFat() const { return mirroring() ? 0 : (extFlags & 0x0F); }
};

// Validates the boot sector (at least 512 bytes) against a device of deviceBytes bytes.
Result<BootSector> parseBootSector(std::span<const std::byte> sector, uint64_t deviceBytes);

// One decoded 32-byte directory slot.
struct RawDirEntry {
    enum class Kind { End, Deleted, LongName, VolumeLabel, Dot, DotDot, File };
    Kind kind = Kind::End;
    // Short entries.
    std::array<uint8_t, 11> shortName{};
    std::u16string displayName;  // "NAME.EXT" with the case flags applied
    uint8_t attributes = 0;
    uint32_t firstCluster = 0;
    uint32_t size = 0;
    uint64_t creationTime = 0;  // FILETIME values
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
    // Long-name entries.
    uint8_t sequence = 0;  // 1 .. 20
    bool lastLongEntry = false;
    uint8_t checksum = 0;
    std::array<char16_t, kLfnCharsPerEntry> chars{};
};

RawDirEntry parseDirEntry(std::span<const std::byte> slot);

// The checksum of an 8.3 name that every long-name entry of that name carries.
uint8_t shortNameChecksum(const std::array<uint8_t, 11>& name);

// FAT date and time (local time as stored, taken as UTC) to a FILETIME value; 0 when the
// date is unset or impossible.
uint64_t fatTimeToFileTime(uint16_t date, uint16_t time, uint8_t tenths = 0);

// Gathers the long-name entries that precede a short entry and checks them against it.
class LongNameBuilder {
public:
    void reset() { m_active = false; }
    void add(const RawDirEntry& entry);
    // The long name for this short entry, or empty when the pending entries do not belong
    // to it (broken sequence, wrong checksum). Resets the builder.
    std::u16string finish(const RawDirEntry& shortEntry);

private:
    bool m_active = false;
    uint8_t m_expected = 0;
    uint8_t m_count = 0;
    uint8_t m_checksum = 0;
    std::u16string m_chars;
};

}  // namespace tidewell::ondisk::fat32
