#pragma once
#include "platform/ondisk/VolumeDriver.h"

namespace tidewell::ondisk::ntfs {

// Opens an NTFS volume on the device, validating the boot sector and locating $MFT.
Result<std::unique_ptr<NtfsVolumeDriver>> openNtfsVolume(std::unique_ptr<BlockDevice> device);

}  // namespace tidewell::ondisk::ntfs
