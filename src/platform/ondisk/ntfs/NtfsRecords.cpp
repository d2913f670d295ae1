// File records: read from $MFT through a small cache of record batches, fixup applied
// and parsed, base records checked against the file reference.

#include "base/LittleEndian.h"
#include "platform/ondisk/ntfs/NtfsDriver.h"

#include <algorithm>
#include <cstring>

namespace tidewell::ondisk::ntfs {

using namespace recordlens;

namespace {

// Records per read: 64 KiB pieces when scanning the MFT, without copying a quarter MiB for
// each record looked up alone (an analysis asks for the names of thousands of files).
constexpr size_t kRecordBatch = 64;
// A record asked for out of order (a pass opens its files in the order it moves them) is read
// with the few after it, a page's worth: a full batch for each would copy 64 times the bytes.
constexpr size_t kRecordNearby = 4;

Error corrupt(std::string message) { return makeError(ErrorKind::Corrupt, std::move(message)); }

std::string recordText(uint64_t n) { return "MFT record " + std::to_string(n); }

}  // namespace

Result<void> NtfsDriver::readRawRecord(uint64_t n, std::span<std::byte> out) {
    const uint32_t rs = m_boot.recordSize;
    if (n >= m_recordCount) return makeError(ErrorKind::NotFound, recordText(n) + " lies past the end of the MFT");
    // A record of a move answered but not yet committed reads as it will be stored.
    if (auto held = m_pendingRecords.find(n); held != m_pendingRecords.end()) {
        std::copy_n(held->second.begin(), rs, out.begin());
        return {};
    }
    RecordBatch* victim = &m_batches[0];
    for (auto& b : m_batches) {
        if (b.count && n >= b.first && n < b.first + b.count) {
            b.lastUse = ++m_batchClock;
            std::copy_n(b.bytes.begin() + static_cast<ptrdiff_t>((n - b.first) * rs), rs, out.begin());
            return {};
        }
        if (b.lastUse < victim->lastUse) victim = &b;
    }
    // Find the run holding the record; read as many following records as the run holds.
    const uint64_t byte = n * rs;
    const uint64_t vcn = byte / m_boot.clusterSize;
    for (const auto& r : m_mftRuns) {
        if (vcn < r.vcn || vcn >= r.vcn + r.length) continue;
        const uint64_t inRun = byte - r.vcn * m_boot.clusterSize;
        const uint64_t runBytes = r.length * m_boot.clusterSize;
        const uint64_t fit = (runBytes - inRun) / rs;
        if (fit == 0) break;  // the record straddles two runs
        const uint64_t batch = n == m_nextMiss ? kRecordBatch : kRecordNearby;
        const uint64_t count = std::min<uint64_t>({fit, batch, m_recordCount - n});
        if (victim->bytes.size() < kRecordBatch * rs) victim->bytes.resize(kRecordBatch * rs);
        victim->count = 0;
        const uint64_t at = uint64_t(r.lcn) * m_boot.clusterSize + inRun;
        if (auto batch = m_device->readAt(at, std::span<std::byte>(victim->bytes).first(count * rs)); !batch) {
            // A bad sector among the records after it fails the batch, not this record:
            // the record alone is read, and only its own failure is an answer.
            if (count == 1) return batch.error();
            return m_device->readAt(at, out.first(rs));
        }
        victim->first = n;
        victim->count = count;
        m_nextMiss = n + count;
        victim->lastUse = ++m_batchClock;
        std::copy_n(victim->bytes.begin(), rs, out.begin());
        return {};
    }
    return readRuns(m_mftRuns, byte, out.first(rs));
}

void NtfsDriver::dropRecordBatches() {
    for (auto& b : m_batches) b.count = 0;
}

Result<const Record*> NtfsDriver::loadRecordInPlace(uint64_t n) {
    std::vector<std::byte>& raw = m_rawScratch;
    raw.resize(m_boot.recordSize);
    TW_TRY(readRawRecord(n, raw));
    // A pass asks for the same few records again and again (opening a file, its extents,
    // planning its move), and an analysis asks twice for each name (the open, then the
    // path): a record read as it was last parsed is not parsed again. The parse depends on
    // the bytes alone, so the bytes are the key.
    ParsedRecordMemo* victim = &m_parsedMemo[0];
    for (ParsedRecordMemo& m : m_parsedMemo) {
        if (m.lastUse && m.record.number == n && m.raw.size() == raw.size() &&
            std::memcmp(m.raw.data(), raw.data(), raw.size()) == 0) {
            m.lastUse = ++m_parsedClock;
            return &m.record;
        }
        if (m.lastUse < victim->lastUse) victim = &m;
    }
    // Parsed in the memo's own buffers, which keep their memory from record to record.
    victim->lastUse = 0;
    victim->raw.assign(raw.begin(), raw.end());
    Record& rec = victim->record;
    rec.number = n;
    rec.bytes.assign(raw.begin(), raw.end());
    // Room for a record's usual attributes at once, rather than growing 1, 2, 4, 8.
    constexpr size_t kUsualAttributes = 8;
    rec.parsed.attributes.reserve(kUsualAttributes);
    const char* why = "";
    if (!applyFixup(rec.bytes, kFileSignature, &why) || !parseRecord(rec.bytes, rec.parsed, &why))
        return corrupt(recordText(n) + ": " + why);
    victim->lastUse = ++m_parsedClock;
    return &rec;
}

Result<Record> NtfsDriver::loadRecord(uint64_t n) {
    auto rec = loadRecordInPlace(n);
    if (!rec) return rec.error();
    return **rec;
}

Result<const Record*> NtfsDriver::loadNodeInPlace(NodeId node) {
    const uint64_t n = recordOf(node);
    if (n >= m_recordCount) return makeError(ErrorKind::NotFound, recordText(n) + " does not exist");
    auto rec = loadRecordInPlace(n);
    if (!rec) {
        if (rec.error().kind == ErrorKind::Corrupt) {
            // A record never written since the MFT grew is zeroes; that is "no such file".
            bool blank = true;
            std::vector<std::byte> raw(m_boot.recordSize);
            if (readRawRecord(n, raw)) blank = readU32(raw, 0) != kFileSignature;
            if (blank) return makeError(ErrorKind::NotFound, recordText(n) + " is not in use");
        }
        return rec.error();
    }
    const auto& h = (*rec)->parsed.header;
    if (!h.inUse()) return makeError(ErrorKind::NotFound, recordText(n) + " is not in use");
    if (h.baseReference != 0) return makeError(ErrorKind::NotFound, recordText(n) + " is an extension record");
    if (h.sequence != sequenceOf(node))
        return makeError(ErrorKind::NotFound, recordText(n) + " has sequence number " + std::to_string(h.sequence) + ", not " +
                                                  std::to_string(sequenceOf(node)));
    return rec;
}

Result<Record> NtfsDriver::loadNode(NodeId node) {
    auto rec = loadNodeInPlace(node);
    if (!rec) return rec.error();
    return **rec;
}

Result<NtfsFileRecord> NtfsDriver::fileRecord(uint64_t recordNumber) {
    if (m_recordCount == 0) return makeError(ErrorKind::NotFound, "the MFT has no records");
    uint64_t n = std::min(recordNumber, m_recordCount - 1);
    std::vector<std::byte> raw(m_boot.recordSize);
    // The fixup is applied to a copy kept from call to call: the answer is the record as stored.
    std::vector<std::byte>& fixed = m_fixupScratch;
    for (;; --n) {
        TW_TRY(readRawRecord(n, raw));
        fixed.assign(raw.begin(), raw.end());
        if (applyFixup(fixed, kFileSignature) && (readU16(fixed, kRecordFlagsOffset) & kRecordInUse))
            return NtfsFileRecord{n, std::move(raw)};
        if (n == 0) break;
    }
    return makeError(ErrorKind::NotFound, "no record in use at or below " + recordText(recordNumber));
}

Result<NodeId> NtfsDriver::openByFileReference(uint64_t fileReference) {
    auto rec = loadNode(fileReference);
    if (!rec) return rec.error();
    return rec->reference();
}

Result<NtfsVolumeDriver::OpenedNode> NtfsDriver::openWithKind(uint64_t fileReference) {
    auto rec = loadNodeInPlace(fileReference);
    if (!rec) return rec.error();
    const Record& r = **rec;
    // A directory by its record's flag or by its standard information, as nodeInfo says;
    // the sizes nodeInfo adds (the data runs decoded) are not needed to open a file.
    const Attribute* si = findAttribute(r.span(), r.parsed, kAttrStandardInformation);
    if (!si || si->nonResident || si->valueLength < 0x24) return corrupt(recordText(r.number) + " has no standard information");
    constexpr uint32_t kAttributeDirectory = 0x10;
    const bool directory =
        r.parsed.header.isDirectory() || (readU32(residentValue(r.span(), *si), 0x20) & kAttributeDirectory) != 0;
    return OpenedNode{r.reference(), directory};
}

}  // namespace tidewell::ondisk::ntfs
