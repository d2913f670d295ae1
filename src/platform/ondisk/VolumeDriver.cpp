/*
 * Recognises the file system from a volume's first 512 bytes and hands the device to the matching
 * driver. The probe only inspects bytes and returns nothing on a mismatch, so the opening function
 * reads the sector, calls it and turns a mismatch into an error. Ownership of the device passes to
 * the driver's open function once a file system is recognised.
 */
#include "platform/ondisk/VolumeDriver.h"

#include "base/LittleEndian.h"
#include "platform/ondisk/fat32/Fat32Volume.h"
#include "platform/ondisk/ntfs/NtfsVolume.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace tidewell::ondisk {

namespace {
constexpr char kNtfsOemId[] = "NTFS    ";
constexpr char kFat32Type[] = "FAT32   ";
constexpr size_t kNtfsSerialOffset = 0x48;
constexpr size_t kFat32SerialOffset = 0x43;
constexpr size_t kBootSignatureOffset = 0x1FE;
constexpr uint16_t kBootSignature = 0xAA55;
}  // namespace

std::optional<BootSectorProbe> probeBootSector(std::span<const std::byte> b) {
    if (b.size() < kBootSectorProbeSize || readU16(b, kBootSignatureOffset) != kBootSignature) return std::nullopt;
    char id[40];
    // Tested before FAT32 because an NTFS sector can also satisfy the field-based layout test
    // below. Comparing 8 bytes leaves out the literal's terminating zero.
    if (std::memcmp(b.data() + 3, kNtfsOemId, 8) == 0) {
        std::snprintf(id, sizeof id, "NTFS-%016llX", static_cast<unsigned long long>(readU64(b, kNtfsSerialOffset)));
        return BootSectorProbe{"NTFS", id};
    }
    const bool fat32Type = std::memcmp(b.data() + 0x52, kFat32Type, 8) == 0;
    const bool fat32Layout = readU16(b, 0x16) == 0 && readU32(b, 0x24) != 0 && readU16(b, 0x11) == 0;
    if (fat32Type || fat32Layout) {
        // Zero padding keeps the id at a fixed width: serial 0x1A2B gives "FAT32-00001A2B".
        std::snprintf(id, sizeof id, "FAT32-%08X", readU32(b, kFat32SerialOffset));
        return BootSectorProbe{"FAT32", id};
    }
    return std::nullopt;
}

Result<std::unique_ptr<VolumeDriver>> openVolumeDriver(std::unique_ptr<BlockDevice> device) {
    if (!device) return makeError(ErrorKind::InvalidArgument, "no device");
    if (device->size() < kBootSectorProbeSize)
        return makeError(ErrorKind::Unsupported, device->path() + " is not an NTFS or FAT32 volume (too small)");
    std::array<std::byte, kBootSectorProbeSize> boot{};
    TW_TRY(device->readAt(0, boot));
    const auto probe = probeBootSector(boot);
    if (probe && probe->fileSystem == "NTFS") {
        // `device` is null after this move, so later error text must not call device->path().
        auto ntfs = ntfs::openNtfsVolume(std::move(device));
        if (!ntfs) return ntfs.error();
        return std::unique_ptr<VolumeDriver>(std::move(ntfs.value()));
    }
    if (probe) return fat32::openFat32Volume(std::move(device));
    // The size is already known to suffice, so this check only picks the more precise message.
    if (readU16(boot, kBootSignatureOffset) != kBootSignature)
        return makeError(ErrorKind::Unsupported,
                         device->path() + " is not an NTFS or FAT32 volume (its first sector lacks the boot signature 0xAA55)");
    return makeError(ErrorKind::Unsupported, device->path() + " is not an NTFS or FAT32 volume");
}

}  // namespace tidewell::ondisk
