/*
 * Opens volumes to find out what they hold. probeVolume works from the boot sector alone and is
 * what the drive table's discovery calls for each device node, while listDrives takes a fresh
 * table and opens every drive through its volume driver. A drive that fails to open still gets its
 * row, with the error text in place of a file system.
 */
#include "platform/drives/DriveTable.h"

#include "base/LittleEndian.h"
#include "platform/ondisk/BlockDevice.h"
#include "platform/ondisk/VolumeDriver.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace tidewell::platform::drives {

std::optional<VolumeIdentity> probeVolume(const std::string& path) {
    auto device = ondisk::openBlockDevice(path);
    if (!device || device.value()->size() < ondisk::kBootSectorProbeSize) return std::nullopt;
    std::array<std::byte, ondisk::kBootSectorProbeSize> boot{};
    if (!device.value()->readAt(0, boot)) return std::nullopt;
    auto probe = ondisk::probeBootSector(boot);
    if (!probe) return std::nullopt;
    return VolumeIdentity{std::move(probe->fileSystem), std::move(probe->volumeId)};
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
                // Counts the space in clusters only: 1000 clusters of 8 sectors of 512 bytes give
                // 4,096,000 bytes.
                row.totalBytes = g.totalClusters * g.sectorsPerCluster * g.bytesPerSector;
            }
        }
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace tidewell::platform::drives
