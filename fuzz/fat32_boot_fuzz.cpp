// Boot-sector decoders of both file systems on arbitrary sectors and device sizes: an
// accepted geometry is one whose every derived offset lies inside the device.
#include "platform/ondisk/fat32/Fat32Format.h"
#include "platform/ondisk/ntfs/NtfsDriver.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace tidewell::ondisk;

// The first eight input bytes choose the device size and the rest become the sector, which both
// parsers then receive. A refusal is a normal outcome; only an accepted geometry is checked, and a
// broken rule aborts so that the fuzzer records the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    uint64_t deviceBytes = 0;
    std::memcpy(&deviceBytes, data, 8);
    deviceBytes %= (1ull << 42);  // up to 4 TiB
    std::vector<std::byte> sector(size - 8);
    std::memcpy(sector.data(), data + 8, sector.size());

    auto fat = fat32::parseBootSector(sector, deviceBytes);
    if (fat) {
        const auto& b = *fat;
        if (b.bytesPerSector == 0 || b.sectorsPerCluster == 0 || b.fatCount == 0) std::abort();
        if (b.totalSectors * b.bytesPerSector > deviceBytes) std::abort();
        if (b.fatStartByte + static_cast<uint64_t>(b.fatCount) * b.fatBytes > b.dataStartByte) std::abort();
        // Cluster numbers start at kFirstDataCluster, so with a first number of 2, 100 clusters
        // end at 101.
        const uint64_t lastCluster = b.clusterCount + fat32::kFirstDataCluster - 1;
        if (b.clusterOffset(static_cast<uint32_t>(lastCluster)) + b.bytesPerCluster() > deviceBytes) std::abort();
        // FAT entries take four bytes and the first two stand for no cluster: 100 clusters need
        // 102 entries, or 408 bytes.
        if (b.fatBytes / 4 < b.clusterCount + 2) std::abort();
        if (b.rootCluster < 2 || b.rootCluster > lastCluster) std::abort();
    }
    auto nt = ntfs::parseBootSector(sector, deviceBytes);
    if (nt) {
        const auto& b = *nt;
        if (b.clusterSize == 0 || b.recordSize == 0) std::abort();
        if (b.totalClusters * b.clusterSize > deviceBytes) std::abort();
        if (b.mftLcn >= b.totalClusters) std::abort();
    }
    return 0;
}
