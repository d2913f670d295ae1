/*
 * Opens an image as a block device and hands it to the volume driver, with a fault-injecting
 * wrapper between them only when a hook is given. Ownership of the device moves along that chain
 * into the driver. Tests can then turn a path into a node id by looking up one name after another
 * from the root.
 */
#pragma once
// Opening a FAT32 image directly with the driver, over a plain or a faulty device.

#include "Fat32Fixture.h"
#include "base/Utf16.h"
#include "platform/ondisk/VolumeDriver.h"

#include <gtest/gtest.h>

namespace tidewell::testing {

inline ondisk::Result<std::unique_ptr<ondisk::VolumeDriver>> openDriver(const std::string& image,
                                                                        ondisk::FaultyBlockDevice::Hook hook = {},
                                                                        ondisk::FaultyBlockDevice::ReadHook readHook = {}) {
    auto device = ondisk::openBlockDevice(image);
    if (!device) return device.error();
    std::unique_ptr<ondisk::BlockDevice> dev = std::move(device.value());
    if (hook || readHook) dev = std::make_unique<ondisk::FaultyBlockDevice>(std::move(dev), std::move(hook), std::move(readHook));
    return ondisk::openVolumeDriver(std::move(dev));
}

// The node of "/dir/file".
inline ondisk::NodeId nodeOf(ondisk::VolumeDriver& driver, const std::string& path) {
    ondisk::NodeId id = driver.rootId();
    // Skips the leading slash, so "/" alone yields the root id.
    size_t at = 1;
    while (at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        auto e = driver.lookup(id, ondisk::utf8ToUtf16(path.substr(at, end - at)));
        if (!e) {
            ADD_FAILURE() << path << ": " << e.error().message;
            // ADD_FAILURE does not stop the test, so the caller goes on with node 0.
            return 0;
        }
        id = e->id;
        at = end + 1;
    }
    return id;
}

}  // namespace tidewell::testing
