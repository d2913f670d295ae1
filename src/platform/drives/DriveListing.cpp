#include "platform/drives/DriveTable.h"

#include "platform/ondisk/BlockDevice.h"
#include "base/LittleEndian.h"
#include "platform/ondisk/VolumeDriver.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace tidewell::platform::drives {

std::optional<VolumeIdentity> probeVolume(const std::string& path) {
    auto device = ondisk::openBlockDevice(path);
    if (!device || device.value()->size() < 512) return std::nullopt;
    std::array<std::byte, 512> boot{};
    if (!device.value()->readAt(0, boot)) return std::nullopt;
    std::span<const std::byte> b(boot);
    if (ondisk::readU16(b, 510) != 0xAA55) return std::nullopt;
    char id[40];
    if (std::memcmp(boot.data() + 3, "NTFS    ", 8) == 0) {
        std::snprintf(id, sizeof id, "NTFS-%016llX", static_cast<unsigned long long>(ondisk::readU64(b, 0x48)));
        return VolumeIdentity{"NTFS", id};
    }
    if (std::memcmp(boot.data() + 0x52, "FAT32   ", 8) == 0 && ondisk::readU16(b, 0x16) == 0) {
        std::snprintf(id, sizeof id, "FAT32-%08X", ondisk::readU32(b, 0x43));
        return VolumeIdentity{"FAT32", id};
    }
    return std::nullopt;
}

std::vector<DriveListing> listDrives() {
    std::vector<DriveListing> out;
    for (const auto& d : drives()) {
        DriveListing row;
        row.drive = d;
        row.mountPoint = mountPointOf(d.path);
        auto device = ondisk::openBlockDevice(d.path);
        if (!device) {
            row.error = device.error().message;
        } else {
            auto driver = ondisk::openVolumeDriver(std::move(device.value()));
            if (!driver) {
                row.error = driver.error().message;
            } else {
                const auto& g = driver.value()->geometry();
                row.fileSystem = driver.value()->fileSystemName();
                row.totalBytes = g.totalClusters * g.sectorsPerCluster * g.bytesPerSector;
            }
        }
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace tidewell::platform::drives
