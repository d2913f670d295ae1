#pragma once
// The FAT as the driver holds it: one 32-bit entry per cluster, as stored on disk. The open
// reads the whole FAT over the entries at once, or fails and drops the table.

#include "platform/ondisk/UnfilledVector.h"

#include <cstdint>

namespace tidewell::ondisk::fat32 {

using FatTable = UnfilledVector<uint32_t>;

}  // namespace tidewell::ondisk::fat32
