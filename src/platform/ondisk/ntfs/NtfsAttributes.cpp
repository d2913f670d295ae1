// Attributes: gathered over the base record and its extension records, their values
// read through their runlists.

#include "base/LittleEndian.h"
#include "platform/ondisk/ntfs/NtfsDriver.h"

#include <algorithm>
#include <functional>
#include <set>

namespace tidewell::ondisk::ntfs {

using namespace recordlens;

namespace {

// Caps the size of an attribute list stored outside its record, at 1,048,576 bytes. The size comes
// from disk, so it is compared with this before a buffer is allocated for it.
constexpr uint64_t kMaxAttributeListSize = 1u << 20;

Error corrupt(std::string message) { return makeError(ErrorKind::Corrupt, std::move(message)); }

std::string recordText(uint64_t n) { return "MFT record " + std::to_string(n); }

}  // namespace

// walkRuns splits the byte range at run boundaries and calls back with a disk position, the bytes
// already done and the length of the piece, so each piece lands at its own place in out.
Result<void> NtfsDriver::readRuns(const std::vector<RunlistEntry>& runs, uint64_t offset, std::span<std::byte> out) {
    auto covered = walkRuns(runs, m_boot.clusterSize, offset, out.size(),
                            [&](const RunlistEntry& r, uint64_t disk, size_t done, size_t n) -> Result<void> {
                                if (!r.sparse()) return m_device->readAt(disk, out.subspan(done, n));
                                // A sparse run has no clusters on disk, so its part of the buffer
                                // must be zeroed here or it would keep the caller's old bytes.
                                std::fill_n(out.begin() + done, n, std::byte{0});
                                return {};
                            });
    if (!covered) return covered.error();
    const size_t done = *covered;
    // Runs that end early are an error, so success means that all of out was filled.
    if (done != out.size()) return corrupt("read past the end of a runlist at byte " + std::to_string(offset + done));
    return {};
}

// The limit guards only the non-resident case, where the size read from disk decides the
// allocation; a resident value is already in memory.
Result<std::vector<std::byte>> NtfsDriver::readAttributeValue(const AttributeData& data, uint64_t limit) {
    if (!data.nonResident) return data.residentValue;
    if (data.dataSize > limit) return corrupt("attribute value of " + std::to_string(data.dataSize) + " bytes is too large");
    std::vector<std::byte> value(data.dataSize);
    // Bytes past the initialized size are not read from disk and stay zero from the vector's
    // construction. With a data size of 10000 and an initialized size of 6000, the last 4000 bytes
    // are zeros.
    const uint64_t valid = std::min(data.initializedSize, data.dataSize);
    TW_TRY(readRuns(data.runs, 0, std::span(value).first(valid)));
    return value;
}

// Gathers an attribute over the base record and, when it has an $ATTRIBUTE_LIST, over the
// extension records that list names, checking that the pieces join without gaps.
Result<AttributeData> NtfsDriver::attributeData(const Record& base, uint32_t type, std::string_view name) {
    // An absent attribute is not an error: the result comes back with found still false, so
    // callers must test it first.
    AttributeData out;
    const auto rec = base.span();
    const Attribute* list = findAttribute(rec, base.parsed, kAttrAttributeList);
    struct Piece {
        uint64_t record;
        uint64_t firstVcn;
    };
    std::vector<Piece> pieces;
    if (list) {
        out.viaAttributeList = true;
        auto listValue = attributeListValue(base);
        if (!listValue) return listValue.error();
        const std::vector<std::byte>& value = *listValue;
        // Entry: 0x00 type, 0x04 length, 0x06 name length, 0x07 name offset, 0x08 first VCN,
        // 0x10 file reference of the record holding the piece, 0x18 attribute id.
        size_t pos = 0;
        while (pos + 0x1A <= value.size()) {
            const uint32_t t = readU32(value, pos);
            const uint16_t len = readU16(value, pos + 4);
            const uint8_t nameLen = readU8(value, pos + 6);
            const uint8_t nameOff = readU8(value, pos + 7);
            // The minimum length also keeps the walk moving, since a zero length would loop
            // forever. The name must fit inside the entry: 4 characters at offset 26 need a length
            // of at least 34.
            if (len < 0x1A || pos + len > value.size() || nameOff + nameLen * 2u > len)
                return corrupt(recordText(base.number) + ": attribute list entry malformed");
            // The list holds 16-bit characters and name holds bytes, so each byte is widened
            // through uint8_t to keep values above 0x7F from turning negative. The match is exact,
            // including case.
            bool nameMatches = nameLen == name.size();
            for (size_t i = 0; nameMatches && i < name.size(); ++i)
                nameMatches = readU16(value, pos + nameOff + 2 * i) == uint8_t(name[i]);
            if (t == type && nameMatches) pieces.push_back({recordOf(readU64(value, pos + 0x10)), readU64(value, pos + 8)});
            pos += len;
        }
        // The joining check below needs the pieces in VCN order.
        std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.firstVcn < b.firstVcn; });
    } else {
        pieces.push_back({base.number, 0});
    }

    uint64_t nextVcn = 0;
    for (const auto& piece : pieces) {
        Record ext;
        const Record* holder = &base;
        if (piece.record != base.number) {
            auto loaded = loadRecord(piece.record);
            if (!loaded) return loaded.error();
            ext = std::move(*loaded);
            // The extension must point back to this base record; otherwise a stale list entry
            // could bring in another file's runs.
            if (!ext.parsed.header.inUse() || recordOf(ext.parsed.header.baseReference) != base.number)
                return corrupt(recordText(piece.record) + " is not an extension of " + recordText(base.number));
            holder = &ext;
        }
        const Attribute* a = nullptr;
        // One record can hold several pieces of the same attribute, so with a list the first VCN
        // must match as well. Without a list, the first match on type and name is taken.
        for (const auto& cand : holder->parsed.attributes)
            if (cand.type == type && attributeNameIs(holder->span(), cand, name) &&
                (!cand.nonResident || cand.firstVcn == piece.firstVcn || !list)) {
                a = &cand;
                break;
            }
        if (!a) {
            if (!list) return out;  // no such attribute
            return corrupt(recordText(piece.record) + " lacks an attribute its attribute list names");
        }
        // The sizes are taken from the first piece alone, the one that starts at VCN 0; later
        // pieces add only runs.
        if (!out.found) {
            out.found = true;
            out.nonResident = a->nonResident;
            out.flags = a->flags;
            if (!a->nonResident) {
                auto v = residentValue(holder->span(), *a);
                out.residentValue.assign(v.begin(), v.end());
                out.dataSize = out.initializedSize = a->valueLength;
                return out;
            }
            out.allocatedSize = a->allocatedSize;
            out.dataSize = a->dataSize;
            out.initializedSize = a->initializedSize;
        }
        if (!a->nonResident) return corrupt(recordText(holder->number) + ": resident piece of a non-resident attribute");
        // If the first piece covers VCNs 0 to 99, the next must start at 100. A first piece that
        // does not start at 0 fails here too.
        if (a->firstVcn != nextVcn) return corrupt(recordText(holder->number) + ": runlist pieces do not join");
        // The first piece is decoded straight into the answer; later ones are appended.
        std::vector<RunlistEntry> later;
        std::vector<RunlistEntry>& runs = out.runs.empty() ? out.runs : later;
        const char* why = "";
        if (!decodeRunlist(runlistBytes(holder->span(), *a), a->firstVcn, m_boot.totalClusters, runs, &why))
            return corrupt(recordText(holder->number) + ": runlist: " + why);
        // The end is exclusive while lastVcn is inclusive: runs of 8 and 4 clusters from VCN 0 end
        // at 12, so lastVcn must be 11.
        const uint64_t end = runs.empty() ? a->firstVcn : runs.back().vcn + runs.back().length;
        if (end != a->lastVcn + 1) return corrupt(recordText(holder->number) + ": runlist does not cover its VCN range");
        if (&runs != &out.runs) out.runs.insert(out.runs.end(), later.begin(), later.end());
        nextVcn = end;
    }
    // Catches a missing last piece, which the joining check cannot see. Twelve clusters of 4096
    // bytes must match an allocated size of 49152.
    if (out.found && out.nonResident && nextVcn * m_boot.clusterSize != out.allocatedSize)
        return corrupt(recordText(base.number) + ": runlist does not cover the allocated size");
    if (out.found && out.nonResident && (out.dataSize > out.allocatedSize || out.initializedSize > out.dataSize))
        return corrupt(recordText(base.number) + ": attribute sizes inconsistent");
    return out;
}

// Reads the list straight from the base record, because attributeData calls this method and going
// through it would recurse. No list gives an empty value.
Result<std::vector<std::byte>> NtfsDriver::attributeListValue(const Record& base) {
    const auto rec = base.span();
    const Attribute* list = findAttribute(rec, base.parsed, kAttrAttributeList);
    std::vector<std::byte> value;
    if (!list) return value;
    if (list->nonResident) {
        std::vector<RunlistEntry> runs;
        const char* why = "";
        if (!decodeRunlist(runlistBytes(rec, *list), 0, m_boot.totalClusters, runs, &why))
            return corrupt(recordText(base.number) + ": attribute list runlist: " + why);
        if (list->dataSize > kMaxAttributeListSize) return corrupt(recordText(base.number) + ": attribute list too large");
        value.resize(list->dataSize);
        TW_TRY(readRuns(runs, 0, value));
    } else {
        auto v = residentValue(rec, *list);
        value.assign(v.begin(), v.end());
    }
    return value;
}

// The span given to visit is good only during the call, since an extension record is dropped after
// its turn; a visitor that keeps the bytes must copy them.
Result<void> NtfsDriver::visitResidentValues(const Record& base, uint32_t type,
                                             const std::function<void(std::span<const std::byte>)>& visit) {
    auto collect = [&](const Record& r) {
        for (const auto& a : r.parsed.attributes)
            if (a.type == type && !a.nonResident) visit(residentValue(r.span(), a));
    };
    collect(base);
    if (findAttribute(base.span(), base.parsed, kAttrAttributeList)) {
        auto listValue = attributeListValue(base);
        if (!listValue) return listValue.error();
        const auto& v = *listValue;
        // collect reports all matching values of a record at once, so a record named by several
        // entries must be loaded only once. The base has already been collected.
        std::set<uint64_t> seen{base.number};
        for (size_t pos = 0; pos + 0x1A <= v.size();) {
            const uint16_t len = readU16(v, pos + 4);
            if (len < 0x1A || pos + len > v.size()) break;
            const uint64_t r = recordOf(readU64(v, pos + 0x10));
            // The type is tested first, so an entry of another type does not mark its record as
            // seen.
            if (readU32(v, pos) == type && seen.insert(r).second) {
                auto ext = loadRecord(r);
                if (!ext) return ext.error();
                if (recordOf(ext->parsed.header.baseReference) == base.number) collect(*ext);
            }
            pos += len;
        }
    }
    return {};
}

Result<std::vector<std::vector<std::byte>>> NtfsDriver::residentValues(const Record& base, uint32_t type) {
    std::vector<std::vector<std::byte>> values;
    TW_TRY(visitResidentValues(base, type, [&](std::span<const std::byte> v) { values.emplace_back(v.begin(), v.end()); }));
    return values;
}

}  // namespace tidewell::ondisk::ntfs
