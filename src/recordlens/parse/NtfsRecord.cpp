#include "recordlens/parse/NtfsRecord.h"

#include "base/LittleEndian.h"

namespace tidewell::recordlens {

using ondisk::inBounds;
using ondisk::readU16;
using ondisk::readU32;
using ondisk::readU64;
using ondisk::readU8;
using ondisk::writeU16;

namespace {

bool fail(const char** why, const char* text) {
    if (why) *why = text;
    return false;
}

// Offsets of the multi-sector header shared by FILE, INDX and RSTR blocks.
constexpr size_t kUsaOffsetField = 0x04;
constexpr size_t kUsaCountField = 0x06;
// The record header fields parseRecord reads end here; the array may start no lower.
constexpr size_t kUsaLowestOffset = 0x28;

// The array holds the update-sequence number followed by one saved word per sector, so a
// 1,024-byte block must state a count of 3.
bool locateUsa(std::span<const std::byte> block, size_t& usaOffset, size_t& sectors, const char** why) {
    if (block.size() < 8 || block.size() % kFixupSectorSize != 0) return fail(why, "block size is not a multiple of 512");
    usaOffset = readU16(block, kUsaOffsetField);
    const size_t count = readU16(block, kUsaCountField);
    sectors = block.size() / kFixupSectorSize;
    if (count != sectors + 1) return fail(why, "update-sequence count does not match the record size");
    if (usaOffset % 2 != 0 || usaOffset < 8) return fail(why, "update-sequence offset is misaligned");
    // The bound is 510, not 512, because the first sector's last two bytes are themselves swapped
    // by the fixup. With a count of 3 the array takes 6 bytes and may start at 504 at the latest.
    if (!inBounds(usaOffset, count * 2, kFixupSectorSize - 2))
        return fail(why, "update-sequence array lies outside the first sector");
    return true;
}

}  // namespace

bool applyFixup(std::span<std::byte> block, uint32_t signature, const char** why) {
    if (block.size() < 8) return fail(why, "block too small");
    if (readU32(block, 0) != signature) return fail(why, "wrong signature");
    size_t usa = 0, sectors = 0;
    if (!locateUsa(block, usa, sectors, why)) return false;
    const uint16_t usn = readU16(block, usa);
    // Every sector is compared before the first write below. Merging the two loops would leave a
    // half-restored buffer when a later sector fails.
    for (size_t i = 0; i < sectors; ++i) {
        if (readU16(block, (i + 1) * kFixupSectorSize - 2) != usn)
            return fail(why, "a sector's update-sequence check word does not match (torn or damaged record)");
    }
    // Entry 0 is the number itself, hence the i + 1. In a 1,024-byte record, entry 1 goes to
    // offset 510 and entry 2 to offset 1022.
    for (size_t i = 0; i < sectors; ++i) writeU16(block, (i + 1) * kFixupSectorSize - 2, readU16(block, usa + 2 * (i + 1)));
    return true;
}

bool prepareFixup(std::span<std::byte> block) {
    size_t usa = 0, sectors = 0;
    if (!locateUsa(block, usa, sectors, nullptr)) return false;
    // The cast wraps the sum to 16 bits: 0xFFFE becomes 0xFFFF and 0xFFFF becomes 0, and both then
    // end up as 1.
    uint16_t usn = static_cast<uint16_t>(readU16(block, usa) + 1);
    if (usn == 0 || usn == 0xFFFF) usn = 1;  // 0 and 0xFFFF are avoided as check words
    writeU16(block, usa, usn);
    for (size_t i = 0; i < sectors; ++i) {
        const size_t end = (i + 1) * kFixupSectorSize - 2;
        // The sector's own bytes must be saved before the stamp on the next line overwrites them.
        writeU16(block, usa + 2 * (i + 1), readU16(block, end));
        writeU16(block, end, usn);
    }
    return true;
}

bool parseRecord(std::span<const std::byte> rec, ParsedRecord& out, const char** why) {
    // Attributes decoded so far; a refused record keeps those, as the caller may show them.
    size_t count = 0;
    const auto refuse = [&](const char* text) {
        out.attributes.resize(count);
        return fail(why, text);
    };
    if (rec.size() < kRecordHeaderSize + 8) return refuse("record too small");
    if (readU32(rec, 0) != kFileSignature) return refuse("wrong signature");
    RecordHeader& h = out.header;
    h.sequence = readU16(rec, 0x10);
    h.linkCount = readU16(rec, 0x12);
    h.attributesOffset = readU16(rec, 0x14);
    h.flags = readU16(rec, kRecordFlagsOffset);
    h.bytesInUse = readU32(rec, 0x18);
    h.bytesAllocated = readU32(rec, 0x1C);
    h.baseReference = readU64(rec, 0x20);
    if (h.bytesAllocated != rec.size()) return refuse("allocated size differs from the record size");
    if (h.bytesInUse > h.bytesAllocated) return refuse("bytes in use exceed the record");
    if (h.attributesOffset < kRecordHeaderSize || h.attributesOffset % 8 != 0 || h.attributesOffset + 4u > h.bytesInUse)
        return refuse("first attribute offset outside the record");
    // The update-sequence array sits between the header fields read above and the first
    // attribute. Writing the record back rewrites the whole array, so an attribute that
    // overlapped it would change under the writer's hands.
    const size_t usaOffset = readU16(rec, kUsaOffsetField);
    const size_t usaCount = readU16(rec, kUsaCountField);
    if (usaCount != rec.size() / kFixupSectorSize + 1) return refuse("update-sequence count does not match the record size");
    if (usaOffset % 2 != 0 || usaOffset < kUsaLowestOffset) return refuse("update-sequence array overlaps the record header");
    if (usaOffset + 2 * usaCount > kFixupSectorSize - 2) return refuse("update-sequence array lies outside the first sector");
    if (usaOffset + 2 * usaCount > h.attributesOffset) return refuse("first attribute overlaps the update-sequence array");

    const auto used = rec.first(h.bytesInUse);
    // Each attribute is decoded straight into its slot of the reused vector, every field
    // set on both branches: building it on the side and copying it in cost more than the
    // whole decode (block copies the processor does slowly).
    auto& attributes = out.attributes;
    size_t pos = h.attributesOffset;
    for (;;) {
        if (!inBounds(pos, 4, used.size())) return refuse("attribute list runs past the bytes in use");
        const uint32_t type = readU32(used, pos);
        if (type == kAttrEnd) break;
        if (!inBounds(pos, 16, used.size())) return refuse("attribute header past the bytes in use");
        if (count == attributes.size()) attributes.emplace_back();
        Attribute& a = attributes[count];
        a.type = type;
        a.offset = static_cast<uint32_t>(pos);
        a.length = readU32(used, pos + 4);
        a.nonResident = readU8(used, pos + 8) != 0;
        a.nameLength = readU8(used, pos + 9);
        const uint16_t nameOff = readU16(used, pos + 0x0A);
        a.flags = readU16(used, pos + 0x0C);
        a.id = readU16(used, pos + 0x0E);
        const size_t headerSize = a.nonResident ? kNonResidentHeaderSize : kResidentHeaderSize;
        if (a.length < headerSize || a.length % 8 != 0 || !inBounds(pos, a.length, used.size()))
            return refuse("attribute length outside the record");
        if (a.nameLength && !inBounds(nameOff, a.nameLength * 2u, a.length))
            return refuse("attribute name outside the attribute");
        a.nameOffset = static_cast<uint32_t>(pos + nameOff);
        const auto attr = used.subspan(pos, a.length);
        if (!a.nonResident) {
            a.valueLength = readU32(attr, 0x10);
            const uint16_t valueOff = readU16(attr, 0x14);
            if (!inBounds(valueOff, a.valueLength, a.length)) return refuse("resident value outside the attribute");
            a.valueOffset = static_cast<uint32_t>(pos + valueOff);
            a.firstVcn = 0;
            a.lastVcn = 0;
            a.runlistOffset = 0;
            a.compressionUnit = 0;
            a.allocatedSize = 0;
            a.dataSize = 0;
            a.initializedSize = 0;
        } else {
            a.valueOffset = 0;
            a.valueLength = 0;
            a.firstVcn = readU64(attr, 0x10);
            a.lastVcn = readU64(attr, 0x18);
            const uint16_t runOff = readU16(attr, 0x20);
            a.compressionUnit = readU16(attr, 0x22);
            a.allocatedSize = readU64(attr, 0x28);
            a.dataSize = readU64(attr, 0x30);
            a.initializedSize = readU64(attr, 0x38);
            if (runOff < kNonResidentHeaderSize || runOff >= a.length) return refuse("runlist offset outside the attribute");
            if (a.lastVcn + 1 < a.firstVcn) return refuse("last VCN below first VCN");
            a.runlistOffset = static_cast<uint32_t>(pos + runOff);
        }
        ++count;
        pos += a.length;
    }
    attributes.resize(count);
    return true;
}

std::u16string attributeName(std::span<const std::byte> rec, const Attribute& a) {
    std::u16string name;
    for (size_t i = 0; i < a.nameLength; ++i) name.push_back(static_cast<char16_t>(readU16(rec, a.nameOffset + 2 * i)));
    return name;
}

// Compares unit by unit and case-sensitively. The lengths are compared first, so the loop stays
// within the name that parseRecord checked.
bool attributeNameIs(std::span<const std::byte> rec, const Attribute& a, std::string_view name) {
    if (a.nameLength != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (readU16(rec, a.nameOffset + 2 * i) != static_cast<unsigned char>(name[i])) return false;
    return true;
}

// The pointer goes into parsed.attributes and dangles once that vector is refilled or destroyed.
// An empty name matches unnamed attributes only, so asking for kAttrData skips named streams.
const Attribute* findAttribute(std::span<const std::byte> rec, const ParsedRecord& parsed, uint32_t type, std::string_view name) {
    for (const auto& a : parsed.attributes)
        if (a.type == type && attributeNameIs(rec, a, name)) return &a;
    return nullptr;
}

}  // namespace tidewell::recordlens
