#include "recordlens/Recordlens.h"

#include "base/LittleEndian.h"
#include "recordlens/parse/NtfsRecord.h"
#include "recordlens/parse/Runlist.h"

#include <array>
#include <cstring>
#include <limits>

namespace {

using namespace tidewell::recordlens;

std::span<const std::byte> recordSpan(const void* record) {
    return {static_cast<const std::byte*>(record), RECORDLENS_RECORD_SIZE};
}

// The attribute that holds the node's clusters: a directory's $I30 index allocation, a
// file's unnamed $DATA. Only one may exist in a base record without an attribute list.
bool locate(std::span<const std::byte> rec, const ParsedRecord& parsed, const Attribute*& found, bool& none) {
    const bool dir = parsed.header.isDirectory();
    found = nullptr;
    none = false;
    int matches = 0;
    for (const auto& a : parsed.attributes) {
        const bool wanted = dir ? (a.type == kAttrIndexAllocation && attributeNameIs(rec, a, "$I30"))
                                : (a.type == kAttrData && a.nameLength == 0);
        if (wanted) {
            found = &a;
            ++matches;
        }
    }
    if (matches > 1) return false;
    if (matches == 0) {
        // A directory small enough for its index root has no clusters; a file without
        // unnamed data is something the record alone cannot describe.
        none = dir && findAttribute(rec, parsed, kAttrIndexRoot, "$I30") != nullptr;
        return none;
    }
    return true;
}

// The engine asks for fix-up, runlist and write time of the same record one after the
// other. The parse depends on the record's bytes alone, so it is kept, per thread, with a
// copy of the bytes it was made from and reused while the bytes are the same; its buffers
// are reused too, so the calls made for every record of the MFT do not allocate.
struct LastParse {
    std::array<std::byte, RECORDLENS_RECORD_SIZE> bytes{};
    size_t kept = 0;  // leading bytes the parse depends on, kept in `bytes`
    ParsedRecord parsed;
    bool valid = false;
    bool ok = false;
};

// parseRecord through the per-thread memo; the result lives until the next call. A record
// that parses depends on its bytes in use only (the header, which says how many, lies inside
// them, and every attribute the callers read lies inside them too), so only those are kept
// and compared; a refused record is kept whole.
const ParsedRecord* parseOnce(std::span<const std::byte> rec) {
    thread_local LastParse last;
    if (!last.valid || std::memcmp(last.bytes.data(), rec.data(), last.kept) != 0) {
        last.valid = false;
        last.ok = parseRecord(rec, last.parsed);
        last.kept = last.ok ? last.parsed.header.bytesInUse : RECORDLENS_RECORD_SIZE;
        std::memcpy(last.bytes.data(), rec.data(), last.kept);
        last.valid = true;
    }
    return last.ok ? &last.parsed : nullptr;
}

}  // namespace

extern "C" {

bool FixupFilerecord(void* record) {
    if (!record) return false;
    std::span<std::byte> rec{static_cast<std::byte*>(record), RECORDLENS_RECORD_SIZE};
    // Fix up in place (applyFixup changes nothing unless every check word matches), then
    // undo it if the record does not parse, so a refused buffer is left as it was.
    if (!applyFixup(rec, kFileSignature)) return false;
    if (parseOnce(rec)) return true;
    const uint16_t usa = tidewell::ondisk::readU16(rec, 0x04);
    const uint16_t usn = tidewell::ondisk::readU16(rec, usa);
    for (size_t i = 0; i < RECORDLENS_RECORD_SIZE / kFixupSectorSize; ++i)
        tidewell::ondisk::writeU16(rec, (i + 1) * kFixupSectorSize - 2, usn);
    return false;
}

bool GetRunlistByFilerecord(const void* record, int32_t* firstCluster, int32_t* length) {
    if (!record || !firstCluster || !length) return false;
    const auto rec = recordSpan(record);
    const ParsedRecord* found = parseOnce(rec);
    if (!found) return false;
    const ParsedRecord& parsed = *found;
    if (!parsed.header.inUse() || parsed.header.baseReference != 0) return false;
    if (findAttribute(rec, parsed, kAttrAttributeList)) return false;  // pieces live in other records
    const Attribute* a = nullptr;
    bool none = false;
    if (!locate(rec, parsed, a, none)) return false;
    if (none || !a->nonResident) {
        *firstCluster = 0;
        *length = 0;
        return true;
    }
    if (a->isCompressed() || a->isEncrypted() || a->firstVcn != 0) return false;
    thread_local std::vector<RunlistEntry> runs;
    if (!decodeRunlist(runlistBytes(rec, *a), 0, 0, runs)) return false;
    const uint64_t covered = runs.empty() ? 0 : runs.back().vcn + runs.back().length;
    if (covered != a->lastVcn + 1) return false;  // the runlist must describe every cluster
    if (runs.empty()) {
        *firstCluster = 0;
        *length = 0;
        return true;
    }
    if (runs.size() != 1 || runs[0].sparse()) return false;
    constexpr uint64_t kMax = std::numeric_limits<int32_t>::max();
    if (static_cast<uint64_t>(runs[0].lcn) > kMax || runs[0].length > kMax) return false;
    *firstCluster = static_cast<int32_t>(runs[0].lcn);
    *length = static_cast<int32_t>(runs[0].length);
    return true;
}

uint64_t GetLastWriteTimeByFilerecord(const void* record) {
    if (!record) return 0;
    const auto rec = recordSpan(record);
    const ParsedRecord* found = parseOnce(rec);
    if (!found) return 0;
    const ParsedRecord& parsed = *found;
    const Attribute* si = findAttribute(rec, parsed, kAttrStandardInformation);
    if (!si || si->nonResident || si->valueLength < 0x10) return 0;
    return tidewell::ondisk::readU64(rec, si->valueOffset + 0x08);
}

}  // extern "C"
