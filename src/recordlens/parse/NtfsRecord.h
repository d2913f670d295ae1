#pragma once
// Decoders for NTFS multi-sector structures (file records, index blocks, log restart pages)
// and the attributes inside a file record. Pure functions over byte spans, no I/O: shared
// by the Recordlens library and the NTFS driver. Everything is bounds-checked; a decoder
// that says true has checked every offset and length that its result exposes.
//
// Layouts follow the published NTFS on-disk format:
//   file record header   0x00 "FILE", 0x04 update-sequence offset, 0x06 update-sequence count,
//                        0x10 sequence number, 0x12 link count, 0x14 first attribute offset,
//                        0x16 flags (bit 0 in use, bit 1 directory), 0x18 bytes in use,
//                        0x1C bytes allocated, 0x20 base record reference, 0x28 next attribute id
//   attribute header     0x00 type, 0x04 length, 0x08 non-resident, 0x09 name length (chars),
//                        0x0A name offset, 0x0C flags, 0x0E id
//     resident           0x10 value length, 0x14 value offset
//     non-resident       0x10 first VCN, 0x18 last VCN, 0x20 runlist offset, 0x22 compression
//                        unit, 0x28 allocated size, 0x30 data size, 0x38 initialized size

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::recordlens {

constexpr uint32_t kFileSignature = 0x454C4946;     // "FILE"
constexpr uint32_t kIndexSignature = 0x58444E49;    // "INDX"
constexpr uint32_t kRestartSignature = 0x52545352;  // "RSTR"
constexpr size_t kFixupSectorSize = 512;            // the update sequence protects each 512 bytes
constexpr size_t kRecordHeaderSize = 0x30;          // the smallest header with the fields above

constexpr size_t kRecordFlagsOffset = 0x16;  // the flags word of the file record header
constexpr uint16_t kRecordInUse = 0x0001;
constexpr uint16_t kRecordIsDirectory = 0x0002;

constexpr uint32_t kAttrStandardInformation = 0x10;
constexpr uint32_t kAttrAttributeList = 0x20;
constexpr uint32_t kAttrFileName = 0x30;
constexpr uint32_t kAttrVolumeName = 0x60;
constexpr uint32_t kAttrVolumeInformation = 0x70;
constexpr uint32_t kAttrData = 0x80;
constexpr uint32_t kAttrIndexRoot = 0x90;
constexpr uint32_t kAttrIndexAllocation = 0xA0;
constexpr uint32_t kAttrBitmap = 0xB0;
constexpr uint32_t kAttrEnd = 0xFFFFFFFF;

constexpr uint16_t kAttrFlagCompressed = 0x0001;
constexpr uint16_t kAttrFlagEncrypted = 0x4000;
constexpr uint16_t kAttrFlagSparse = 0x8000;

constexpr size_t kResidentHeaderSize = 0x18;
constexpr size_t kNonResidentHeaderSize = 0x40;

// The sequence number lives in the top 16 bits of a file reference, the record number in
// the low 48.
constexpr uint64_t kRecordNumberMask = 0x0000FFFFFFFFFFFFull;
constexpr uint64_t recordOf(uint64_t reference) { return reference & kRecordNumberMask; }
constexpr uint16_t sequenceOf(uint64_t reference) { return static_cast<uint16_t>(reference >> 48); }
constexpr uint64_t makeReference(uint64_t record, uint16_t sequence) {
    return (record & kRecordNumberMask) | (static_cast<uint64_t>(sequence) << 48);
}

// Checks the signature and the update-sequence array, then puts each sector's saved last two
// bytes back. False, with the buffer untouched, for a wrong signature, an array outside the
// buffer or of the wrong count, or a sector whose check word differs. `why` names the fault.
bool applyFixup(std::span<std::byte> block, uint32_t signature, const char** why = nullptr);

// The reverse, before writing a block back: advances the update-sequence number, saves each
// sector's last two bytes in the array and stamps the number there. False when the header's
// array does not fit the buffer.
bool prepareFixup(std::span<std::byte> block);

struct RecordHeader {
    uint16_t sequence = 0;
    uint16_t linkCount = 0;
    uint16_t attributesOffset = 0;
    uint16_t flags = 0;
    uint32_t bytesInUse = 0;
    uint32_t bytesAllocated = 0;
    uint64_t baseReference = 0;  // 0 for a base record
    bool inUse() const { return flags & kRecordInUse; }
    bool isDirectory() const { return flags & kRecordIsDirectory; }
};

struct Attribute {
    uint32_t type = 0;
    uint32_t offset = 0;  // of the header inside the record
    uint32_t length = 0;
    bool nonResident = false;
    uint8_t nameLength = 0;   // in UTF-16 units
    uint32_t nameOffset = 0;  // inside the record
    uint16_t flags = 0;
    uint16_t id = 0;
    // Resident: the value, inside the record.
    uint32_t valueOffset = 0;
    uint32_t valueLength = 0;
    // Non-resident.
    uint64_t firstVcn = 0;
    uint64_t lastVcn = 0;        // firstVcn - 1 (wrapping) for an attribute without clusters
    uint32_t runlistOffset = 0;  // inside the record; the runlist ends with the attribute
    uint16_t compressionUnit = 0;
    uint64_t allocatedSize = 0;
    uint64_t dataSize = 0;
    uint64_t initializedSize = 0;

    bool isCompressed() const { return flags & kAttrFlagCompressed; }
    bool isEncrypted() const { return flags & kAttrFlagEncrypted; }
    bool isSparse() const { return flags & kAttrFlagSparse; }
};

// A file record that passed every check: header fields consistent with the buffer and each
// attribute header, name, value and runlist inside the bytes in use.
struct ParsedRecord {
    RecordHeader header;
    std::vector<Attribute> attributes;
};

// Parses a record whose fixup has been applied. False, with `why` set, for anything malformed.
bool parseRecord(std::span<const std::byte> record, ParsedRecord& out, const char** why = nullptr);

// The attribute's name compared with an ASCII name ("" for unnamed).
bool attributeNameIs(std::span<const std::byte> record, const Attribute& attribute, std::string_view name);
std::u16string attributeName(std::span<const std::byte> record, const Attribute& attribute);

// The first attribute of that type and name, or nullptr.
const Attribute* findAttribute(std::span<const std::byte> record, const ParsedRecord& parsed, uint32_t type,
                               std::string_view name = {});

inline std::span<const std::byte> residentValue(std::span<const std::byte> record, const Attribute& a) {
    return record.subspan(a.valueOffset, a.valueLength);
}
inline std::span<const std::byte> runlistBytes(std::span<const std::byte> record, const Attribute& a) {
    return record.subspan(a.runlistOffset, a.offset + a.length - a.runlistOffset);
}

}  // namespace tidewell::recordlens
