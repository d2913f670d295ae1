#include "platform/ondisk/VolumeDriver.h"

#include "base/LittleEndian.h"
#include "platform/ondisk/fat32/Fat32Volume.h"
#include "platform/ondisk/ntfs/NtfsVolume.h"

#include <array>
#include <cstring>

namespace tidewell::ondisk {

namespace {
// Boot-sector signatures: the OEM id at offset 3 names NTFS; FAT32 volumes carry "FAT32   "
// as the file-system type at offset 0x52 and a zero 16-bit FAT size at offset 0x16.
constexpr size_t kBootSectorProbeSize = 512;
constexpr char kNtfsOemId[] = "NTFS    ";
constexpr char kFat32Type[] = "FAT32   ";
}  // namespace

Result<std::unique_ptr<VolumeDriver>> openVolumeDriver(std::unique_ptr<BlockDevice> device) {
    if (!device) return makeError(ErrorKind::InvalidArgument, "no device");
    if (device->size() < kBootSectorProbeSize)
        return makeError(ErrorKind::Unsupported, device->path() + " is not an NTFS or FAT32 volume (too small)");
    std::array<std::byte, kBootSectorProbeSize> boot{};
    TW_TRY(device->readAt(0, boot));
    std::span<const std::byte> b(boot);
    if (std::memcmp(boot.data() + 3, kNtfsOemId, 8) == 0) {
        auto ntfs = ntfs::openNtfsVolume(std::move(device));
        if (!ntfs) return ntfs.error();
        return std::unique_ptr<VolumeDriver>(std::move(ntfs.value()));
    }
    bool fat32Type = std::memcmp(boot.data() + 0x52, kFat32Type, 8) == 0;
    bool fat32Layout = readU16(b, 0x16) == 0 && readU32(b, 0x24) != 0 && readU16(b, 0x11) == 0;
    if (fat32Type || fat32Layout) return fat32::openFat32Volume(std::move(device));
    return makeError(ErrorKind::Unsupported, device->path() + " is not an NTFS or FAT32 volume");
}

}  // namespace tidewell::ondisk
