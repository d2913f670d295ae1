#pragma once
#include "platform/ondisk/VolumeDriver.h"

namespace tidewell::ondisk::fat32 {

// Opens a FAT32 volume on the device, validating the boot sector and BPB. journalFolder:
// where the move journal is kept; empty for the configuration folder's.
Result<std::unique_ptr<VolumeDriver>> openFat32Volume(std::unique_ptr<BlockDevice> device, const std::string& journalFolder = {});

}  // namespace tidewell::ondisk::fat32
