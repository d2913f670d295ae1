// The runlist decoder on arbitrary mapping pairs: accepted runs are consecutive in VCN,
// inside the cluster limit, with non-zero lengths; re-encoding them decodes to the same runs.
#include "recordlens/parse/Runlist.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace tidewell::recordlens;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    // 8 bytes of cluster limit (0 = unchecked, kept small often), then the runlist.
    uint64_t limit = 0;
    std::memcpy(&limit, data, 8);
    if (limit & 1)
        limit = (limit >> 1) % (1ull << 32);
    else
        limit = 0;
    std::vector<std::byte> bytes(size - 8);
    std::memcpy(bytes.data(), data + 8, bytes.size());

    std::vector<RunlistEntry> runs;
    const char* why = nullptr;
    if (!decodeRunlist(bytes, 0, limit, runs, &why)) return 0;
    uint64_t vcn = 0;
    for (const auto& r : runs) {
        if (r.vcn != vcn || r.length == 0) std::abort();
        if (!r.sparse() && limit != 0 && static_cast<uint64_t>(r.lcn) + r.length > limit) std::abort();
        vcn += r.length;
    }
    const std::vector<std::byte> encoded = encodeRunlist(runs);
    std::vector<RunlistEntry> again;
    if (!decodeRunlist(encoded, 0, limit, again, &why)) std::abort();
    if (again != runs) std::abort();
    const auto merged = mergeRuns(runs);
    uint64_t total = 0, mergedTotal = 0;
    for (const auto& r : runs) total += r.length;
    for (const auto& r : merged) mergedTotal += r.length;
    if (total != mergedTotal || merged.size() > runs.size()) std::abort();
    return 0;
}
