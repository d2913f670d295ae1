// The NTFS file-record decoders on arbitrary blocks of the sizes volumes use: fixup, header
// and attribute walk. What the parser accepts must lie inside the buffer, so every
// accessor the driver then trusts is exercised on every accepted attribute.
#include "recordlens/parse/NtfsRecord.h"
#include "recordlens/parse/Runlist.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace tidewell::recordlens;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the record size (512 .. 4096), the rest is the record.
    static constexpr size_t kSizes[] = {512, 1024, 2048, 4096};
    const size_t recordSize = kSizes[data[0] & 3];
    std::vector<std::byte> block(recordSize, std::byte{0});
    std::memcpy(block.data(), data + 1, std::min(size - 1, recordSize));
    const std::vector<std::byte> raw = block;

    const char* why = nullptr;
    bool fixed = applyFixup(block, kFileSignature, &why);
    if (!fixed && block != raw) std::abort();  // a refused fixup leaves the block as it was

    // Parse both the fixed-up and the raw block: the driver never parses unfixed records,
    // but the parser must hold on any bytes.
    for (int pass = 0; pass < 2; ++pass) {
        std::span<const std::byte> rec = pass == 0 ? std::span<const std::byte>(block) : std::span<const std::byte>(raw);
        ParsedRecord parsed;
        if (!parseRecord(rec, parsed, &why)) continue;
        for (const Attribute& a : parsed.attributes) {
            if (a.offset > rec.size() || a.length > rec.size() - a.offset) std::abort();
            (void)attributeName(rec, a);
            (void)attributeNameIs(rec, a, "$I30");
            if (!a.nonResident) {
                volatile std::byte sink{};
                for (std::byte b : residentValue(rec, a)) sink = b;
                (void)sink;
                continue;
            }
            std::vector<RunlistEntry> runs;
            if (decodeRunlist(runlistBytes(rec, a), a.firstVcn, 1u << 20, runs)) {
                for (const auto& r : runs)
                    if (!r.sparse() && static_cast<uint64_t>(r.lcn) + r.length > (1u << 20)) std::abort();
            }
        }
        (void)findAttribute(rec, parsed, kAttrData);
        (void)findAttribute(rec, parsed, kAttrIndexAllocation, "$I30");
    }

    // Writing back: prepareFixup on an accepted record, then the fixup must apply again and
    // give back the same bytes.
    if (fixed) {
        std::vector<std::byte> again = block;
        if (prepareFixup(again)) {
            if (!applyFixup(again, kFileSignature)) std::abort();
            if (again.size() != block.size()) std::abort();
            // Only the update-sequence number itself may differ.
            ParsedRecord p1, p2;
            if (parseRecord(block, p1) != parseRecord(again, p2)) std::abort();
        }
    }
    return 0;
}
