// Whole NTFS and FAT32 images (the input is the start of the image, the rest zeros) opened
// by the volume drivers and walked the way the engine's analysis walks them: geometry and
// bitmap, every directory breadth first, each entry's information and runs, NTFS file
// records, paths and references, and finally the consistency check that guards writes.
// Nothing may crash, hang or read outside a buffer, and nothing may be written.
#include "MemoryDevice.h"
#include "platform/ondisk/VolumeDriver.h"

#include <cstdlib>
#include <deque>
#include <set>

using namespace tidewell;
using namespace tidewell::ondisk;

namespace {
constexpr size_t kMaxNodes = 4000;  // keeps one input's walk short
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto owned = std::make_unique<fuzz::MemoryDevice>(data, size);
    fuzz::MemoryDevice* device = owned.get();
    auto opened = openVolumeDriver(std::move(owned));
    if (!opened) return 0;
    VolumeDriver& v = **opened;

    const VolumeGeometry& g = v.geometry();
    if (g.totalClusters == 0 || g.bytesPerSector == 0 || g.sectorsPerCluster == 0) std::abort();
    if (g.totalClusters * g.bytesPerSector * g.sectorsPerCluster > device->size()) std::abort();
    (void)v.freeClusters();
    {
        const uint64_t total = std::min<uint64_t>(g.totalClusters, 1u << 22);
        std::vector<uint8_t> bits(8192);
        for (uint64_t first = 0; first < total; first += 8192 * 8) {
            const uint64_t count = std::min<uint64_t>(8192 * 8, total - first);
            (void)v.readBitmap(first, count, std::span<uint8_t>(bits.data(), (count + 7) / 8));
        }
    }

    std::deque<NodeId> dirs{v.rootId()};
    std::set<NodeId> seen{v.rootId()};
    size_t visited = 0;
    while (!dirs.empty() && visited < kMaxNodes) {
        NodeId dir = dirs.front();
        dirs.pop_front();
        auto entries = v.listDirectory(dir);
        if (!entries) continue;
        for (const DirEntry& e : *entries) {
            if (++visited >= kMaxNodes) break;
            (void)v.lookup(dir, e.name);
            if (!e.shortName.empty()) (void)v.lookup(dir, e.shortName);
            (void)v.nodeInfo(e.id);
            if (auto runs = v.runs(e.id)) {
                for (const Run& r : *runs)
                    if (r.lcn >= 0 && (uint64_t(r.lcn) >= g.totalClusters || r.length > g.totalClusters - uint64_t(r.lcn)))
                        std::abort();  // a run the driver hands out must lie inside the volume
            }
            if ((e.info.attributes & 0x10) && seen.insert(e.id).second) dirs.push_back(e.id);
        }
    }

    if (auto* nt = dynamic_cast<NtfsVolumeDriver*>(&v)) {
        (void)nt->volumeData();
        for (uint64_t n = 0; n < 64; ++n) {
            auto rec = nt->fileRecord(n);
            if (!rec) continue;
            if ((rec->fileReferenceNumber & 0xFFFFFFFFFFFFull) > n) std::abort();  // the nearest record at or below n
            (void)nt->openByFileReference(rec->fileReferenceNumber);
            if (auto id = nt->openByFileReference(n)) (void)nt->pathOf(*id);
        }
    }
    (void)v.writeRefusal();
    if (device->writeAttempts() != 0) std::abort();  // analysis and the check never write
    return 0;
}
