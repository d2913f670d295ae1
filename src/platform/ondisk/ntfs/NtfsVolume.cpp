#include "platform/ondisk/ntfs/NtfsVolume.h"

#include "base/LittleEndian.h"
#include "platform/ondisk/ntfs/NtfsDriver.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <set>

namespace tidewell::ondisk::ntfs {

using namespace recordlens;

namespace {

constexpr size_t kBootSectorSize = 512;
constexpr size_t kRecordBatch = 256;              // records per read when scanning the MFT
constexpr uint32_t kMaxClusterSize = 2u << 20;    // 2 MiB, the largest NTFS cluster
constexpr uint32_t kMaxRecordSize = 64u << 10;
constexpr uint64_t kMaxAttributeListSize = 1u << 20;
constexpr size_t kMaxPathComponents = 4096;

Error corrupt(std::string message) { return makeError(ErrorKind::Corrupt, std::move(message)); }

std::string recordText(uint64_t n) { return "MFT record " + std::to_string(n); }

// Boot-sector sizes of file records and index blocks: a positive value counts clusters, a
// negative one is the power of two of the size in bytes.
std::optional<uint32_t> decodeSizeField(int8_t raw, uint32_t clusterSize) {
    if (raw > 0) {
        const uint64_t size = uint64_t(raw) * clusterSize;
        return size <= kMaxRecordSize ? std::optional<uint32_t>(uint32_t(size)) : std::nullopt;
    }
    const int shift = -raw;
    if (shift < 9 || shift > 16) return std::nullopt;
    return 1u << shift;
}

std::u16string readName(std::span<const std::byte> value, size_t offset, size_t chars) {
    std::u16string s;
    s.reserve(chars);
    for (size_t i = 0; i < chars; ++i) s.push_back(char16_t(readU16(value, offset + 2 * i)));
    return s;
}

}  // namespace

Result<std::unique_ptr<NtfsVolumeDriver>> openNtfsVolume(std::unique_ptr<BlockDevice> device) {
    auto driver = NtfsDriver::open(std::move(device));
    if (!driver) return driver.error();
    return std::unique_ptr<NtfsVolumeDriver>(std::move(driver.value()));
}

Result<BootSector> parseBootSector(std::span<const std::byte> s, uint64_t deviceSize) {
    if (s.size() < kBootSectorSize) return corrupt("boot sector too short");
    static constexpr char kOem[] = "NTFS    ";
    for (size_t i = 0; i < 8; ++i)
        if (readU8(s, 3 + i) != uint8_t(kOem[i])) return makeError(ErrorKind::Unsupported, "not an NTFS boot sector");
    if (readU16(s, 0x1FE) != 0xAA55) return corrupt("boot sector signature 0xAA55 missing");
    BootSector b;
    b.bytesPerSector = readU16(s, 0x0B);
    if (b.bytesPerSector < 256 || b.bytesPerSector > 4096 || !std::has_single_bit(b.bytesPerSector))
        return corrupt("boot sector: bytes per sector " + std::to_string(b.bytesPerSector) + " invalid");
    const uint8_t spc = readU8(s, 0x0D);
    // Values above 0x80 give the cluster size as a negative power of two of sectors.
    b.sectorsPerCluster = spc <= 0x80 ? spc : (256 - spc < 32 ? 1u << (256 - spc) : 0);
    if (b.sectorsPerCluster == 0 || !std::has_single_bit(b.sectorsPerCluster))
        return corrupt("boot sector: sectors per cluster invalid");
    const uint64_t cluster = uint64_t(b.bytesPerSector) * b.sectorsPerCluster;
    if (cluster > kMaxClusterSize) return corrupt("boot sector: cluster size too large");
    b.clusterSize = uint32_t(cluster);
    b.totalSectors = readU64(s, 0x28);
    b.totalClusters = b.totalSectors / b.sectorsPerCluster;
    if (b.totalClusters == 0) return corrupt("boot sector: volume has no clusters");
    if (b.totalSectors > deviceSize / b.bytesPerSector)
        return corrupt("boot sector: volume of " + std::to_string(b.totalSectors) + " sectors is larger than the device");
    b.mftLcn = readU64(s, 0x30);
    b.mftMirrLcn = readU64(s, 0x38);
    if (b.mftLcn >= b.totalClusters || b.mftMirrLcn >= b.totalClusters) return corrupt("boot sector: $MFT location outside the volume");
    const auto rec = decodeSizeField(int8_t(readU8(s, 0x40)), b.clusterSize);
    const auto idx = decodeSizeField(int8_t(readU8(s, 0x44)), b.clusterSize);
    if (!rec || *rec < 1024 || !std::has_single_bit(*rec)) return corrupt("boot sector: file record size invalid");
    if (!idx || !std::has_single_bit(*idx)) return corrupt("boot sector: index block size invalid");
    b.recordSize = *rec;
    b.indexBlockSize = *idx;
    b.serial = readU64(s, 0x48);
    return b;
}

Result<std::unique_ptr<NtfsDriver>> NtfsDriver::open(std::unique_ptr<BlockDevice> device, std::string journalFolder) {
    if (!device) return makeError(ErrorKind::InvalidArgument, "no device");
    std::unique_ptr<NtfsDriver> d(new NtfsDriver(std::move(device), std::move(journalFolder)));
    TW_TRY(d->load());
    return d;
}

Result<void> NtfsDriver::load() {
    std::vector<std::byte> sector(kBootSectorSize);
    TW_TRY(m_device->readAt(0, sector));
    auto boot = parseBootSector(sector, m_device->size());
    if (!boot) return boot.error();
    m_boot = *boot;
    m_geometry.bytesPerSector = m_boot.bytesPerSector;
    m_geometry.sectorsPerCluster = m_boot.sectorsPerCluster;
    m_geometry.totalClusters = m_boot.totalClusters;
    m_geometry.serialNumber = uint32_t(m_boot.serial);
    char key[64];
    std::snprintf(key, sizeof key, "NTFS-%016llX-%llu", static_cast<unsigned long long>(m_boot.serial),
                  static_cast<unsigned long long>(m_boot.totalSectors * m_boot.bytesPerSector));
    m_volumeKey = key;

    // $MFT's own record sits at the boot sector's MFT cluster; its runlist (and, for a long
    // one, the pieces its attribute list names) tells where every other record is.
    std::vector<std::byte> raw(m_boot.recordSize);
    TW_TRY(m_device->readAt(m_boot.mftLcn * m_boot.clusterSize, raw));
    const char* why = "";
    Record mft;
    mft.number = kMftRecord;
    mft.bytes = raw;
    if (!applyFixup(mft.bytes, kFileSignature, &why) || !parseRecord(mft.bytes, mft.parsed, &why))
        return corrupt("$MFT record: " + std::string(why));
    const Attribute* data = findAttribute(mft.span(), mft.parsed, kAttrData);
    if (!data || !data->nonResident || data->firstVcn != 0) return corrupt("$MFT record has no non-resident data");
    if (!decodeRunlist(runlistBytes(mft.span(), *data), 0, m_boot.totalClusters, m_mftRuns, &why))
        return corrupt("$MFT runlist: " + std::string(why));
    m_mftDataSize = data->dataSize;
    m_mftInitialized = data->initializedSize;
    m_recordCount = std::min(m_mftDataSize, m_mftInitialized) / m_boot.recordSize;
    if (m_recordCount <= kFirstUserRecord / 2) return corrupt("$MFT holds too few records");
    if (findAttribute(mft.span(), mft.parsed, kAttrAttributeList)) {
        // The first piece maps at least the records the list points to; read the full runlist.
        auto full = attributeData(mft, kAttrData, "");
        if (!full) return full.error();
        m_mftRuns = full->runs;
    }
    uint64_t covered = 0;
    for (const auto& r : m_mftRuns) {
        if (r.sparse()) return corrupt("$MFT runlist has a hole");
        covered += r.length;
    }
    if (covered * m_boot.clusterSize < m_recordCount * m_boot.recordSize) return corrupt("$MFT runlist shorter than its data");

    auto root = loadRecord(kRootRecord);
    if (!root) return root.error();
    if (!root->parsed.header.inUse() || !root->parsed.header.isDirectory()) return corrupt("root directory record is not a directory");
    m_rootId = root->reference();

    auto bitmapRec = loadRecord(kBitmapRecord);
    if (!bitmapRec) return bitmapRec.error();
    auto bitmap = attributeData(*bitmapRec, kAttrData, "");
    if (!bitmap) return bitmap.error();
    if (!bitmap->found || !bitmap->nonResident) return corrupt("$Bitmap has no data");
    if (bitmap->dataSize * 8 < m_boot.totalClusters) return corrupt("$Bitmap is smaller than the volume");
    m_bitmapRuns = bitmap->runs;

    auto volume = loadRecord(kVolumeRecord);
    if (volume) {
        if (const Attribute* name = findAttribute(volume->span(), volume->parsed, kAttrVolumeName); name && !name->nonResident)
            m_geometry.label = readName(residentValue(volume->span(), *name), 0, name->valueLength / 2);
    }
    return {};
}

Result<void> NtfsDriver::readRawRecord(uint64_t n, std::span<std::byte> out) {
    const uint32_t rs = m_boot.recordSize;
    if (n >= m_recordCount) return makeError(ErrorKind::NotFound, recordText(n) + " lies past the end of the MFT");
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
        if (fit == 0) break;   // the record straddles two runs
        const uint64_t count = std::min<uint64_t>({fit, kRecordBatch, m_recordCount - n});
        if (victim->bytes.size() < kRecordBatch * rs) victim->bytes.resize(kRecordBatch * rs);
        victim->count = 0;
        TW_TRY(m_device->readAt(uint64_t(r.lcn) * m_boot.clusterSize + inRun,
                                std::span<std::byte>(victim->bytes).first(count * rs)));
        victim->first = n;
        victim->count = count;
        victim->lastUse = ++m_batchClock;
        std::copy_n(victim->bytes.begin(), rs, out.begin());
        return {};
    }
    return readRuns(m_mftRuns, byte, out.first(rs));
}

void NtfsDriver::dropRecordBatches() {
    for (auto& b : m_batches) b.count = 0;
}

Result<Record> NtfsDriver::loadRecord(uint64_t n) {
    Record rec;
    rec.number = n;
    rec.bytes.resize(m_boot.recordSize);
    TW_TRY(readRawRecord(n, rec.bytes));
    const char* why = "";
    if (!applyFixup(rec.bytes, kFileSignature, &why) || !parseRecord(rec.bytes, rec.parsed, &why))
        return corrupt(recordText(n) + ": " + why);
    return rec;
}

Result<Record> NtfsDriver::loadNode(NodeId node) {
    const uint64_t n = recordOf(node);
    if (n >= m_recordCount) return makeError(ErrorKind::NotFound, recordText(n) + " does not exist");
    auto rec = loadRecord(n);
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
    const auto& h = rec->parsed.header;
    if (!h.inUse()) return makeError(ErrorKind::NotFound, recordText(n) + " is not in use");
    if (h.baseReference != 0) return makeError(ErrorKind::NotFound, recordText(n) + " is an extension record");
    if (h.sequence != sequenceOf(node))
        return makeError(ErrorKind::NotFound, recordText(n) + " has sequence number " + std::to_string(h.sequence) +
                                                  ", not " + std::to_string(sequenceOf(node)));
    return rec;
}

Result<void> NtfsDriver::readRuns(const std::vector<RunlistEntry>& runs, uint64_t offset, std::span<std::byte> out) {
    const uint64_t cs = m_boot.clusterSize;
    size_t done = 0;
    for (const auto& r : runs) {
        if (done == out.size()) break;
        const uint64_t runStart = r.vcn * cs, runEnd = (r.vcn + r.length) * cs;
        const uint64_t pos = offset + done;
        if (pos < runStart || pos >= runEnd) continue;
        const size_t n = size_t(std::min<uint64_t>(runEnd - pos, out.size() - done));
        if (r.sparse()) std::fill_n(out.begin() + done, n, std::byte{0});
        else TW_TRY(m_device->readAt(uint64_t(r.lcn) * cs + (pos - runStart), out.subspan(done, n)));
        done += n;
    }
    if (done != out.size()) return corrupt("read past the end of a runlist at byte " + std::to_string(offset + done));
    return {};
}

Result<std::vector<std::byte>> NtfsDriver::readAttributeValue(const AttributeData& data, uint64_t limit) {
    if (!data.nonResident) return data.residentValue;
    if (data.dataSize > limit) return corrupt("attribute value of " + std::to_string(data.dataSize) + " bytes is too large");
    std::vector<std::byte> value(data.dataSize);
    const uint64_t valid = std::min(data.initializedSize, data.dataSize);
    TW_TRY(readRuns(data.runs, 0, std::span(value).first(valid)));
    return value;
}

// Gathers an attribute over the base record and, when it has an $ATTRIBUTE_LIST, over the
// extension records that list names, checking that the pieces join without gaps.
Result<AttributeData> NtfsDriver::attributeData(const Record& base, uint32_t type, std::string_view name) {
    AttributeData out;
    const auto rec = base.span();
    const Attribute* list = findAttribute(rec, base.parsed, kAttrAttributeList);
    struct Piece { uint64_t record; uint64_t firstVcn; };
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
            if (len < 0x1A || pos + len > value.size() || nameOff + nameLen * 2u > len)
                return corrupt(recordText(base.number) + ": attribute list entry malformed");
            bool nameMatches = nameLen == name.size();
            for (size_t i = 0; nameMatches && i < name.size(); ++i)
                nameMatches = readU16(value, pos + nameOff + 2 * i) == uint8_t(name[i]);
            if (t == type && nameMatches) pieces.push_back({recordOf(readU64(value, pos + 0x10)), readU64(value, pos + 8)});
            pos += len;
        }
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
            if (!ext.parsed.header.inUse() || recordOf(ext.parsed.header.baseReference) != base.number)
                return corrupt(recordText(piece.record) + " is not an extension of " + recordText(base.number));
            holder = &ext;
        }
        const Attribute* a = nullptr;
        for (const auto& cand : holder->parsed.attributes)
            if (cand.type == type && attributeNameIs(holder->span(), cand, name) &&
                (!cand.nonResident || cand.firstVcn == piece.firstVcn || !list)) {
                a = &cand;
                break;
            }
        if (!a) {
            if (!list) return out;   // no such attribute
            return corrupt(recordText(piece.record) + " lacks an attribute its attribute list names");
        }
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
        if (a->firstVcn != nextVcn) return corrupt(recordText(holder->number) + ": runlist pieces do not join");
        std::vector<RunlistEntry> runs;
        const char* why = "";
        if (!decodeRunlist(runlistBytes(holder->span(), *a), a->firstVcn, m_boot.totalClusters, runs, &why))
            return corrupt(recordText(holder->number) + ": runlist: " + why);
        const uint64_t end = runs.empty() ? a->firstVcn : runs.back().vcn + runs.back().length;
        if (end != a->lastVcn + 1) return corrupt(recordText(holder->number) + ": runlist does not cover its VCN range");
        out.runs.insert(out.runs.end(), runs.begin(), runs.end());
        nextVcn = end;
    }
    if (out.found && out.nonResident && nextVcn * m_boot.clusterSize != out.allocatedSize)
        return corrupt(recordText(base.number) + ": runlist does not cover the allocated size");
    if (out.found && out.nonResident && (out.dataSize > out.allocatedSize || out.initializedSize > out.dataSize))
        return corrupt(recordText(base.number) + ": attribute sizes inconsistent");
    return out;
}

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

Result<std::vector<std::vector<std::byte>>> NtfsDriver::residentValues(const Record& base, uint32_t type) {
    std::vector<std::vector<std::byte>> values;
    auto collect = [&](const Record& r) {
        for (const auto& a : r.parsed.attributes)
            if (a.type == type && !a.nonResident) {
                auto v = residentValue(r.span(), a);
                values.emplace_back(v.begin(), v.end());
            }
    };
    collect(base);
    if (findAttribute(base.span(), base.parsed, kAttrAttributeList)) {
        auto listValue = attributeListValue(base);
        if (!listValue) return listValue.error();
        const auto& v = *listValue;
        std::set<uint64_t> seen{base.number};
        for (size_t pos = 0; pos + 0x1A <= v.size();) {
            const uint16_t len = readU16(v, pos + 4);
            if (len < 0x1A || pos + len > v.size()) break;
            const uint64_t r = recordOf(readU64(v, pos + 0x10));
            if (readU32(v, pos) == type && seen.insert(r).second) {
                auto ext = loadRecord(r);
                if (!ext) return ext.error();
                if (recordOf(ext->parsed.header.baseReference) == base.number) collect(*ext);
            }
            pos += len;
        }
    }
    return values;
}

NtfsVolumeData NtfsDriver::volumeData() {
    NtfsVolumeData v;
    v.volumeSerialNumber = m_boot.serial;
    v.numberSectors = m_boot.totalSectors;
    v.totalClusters = m_boot.totalClusters;
    v.freeClusters = freeClusters();
    v.bytesPerSector = m_boot.bytesPerSector;
    v.bytesPerCluster = m_boot.clusterSize;
    v.bytesPerFileRecordSegment = m_boot.recordSize;
    v.clustersPerFileRecordSegment = m_boot.recordSize / m_boot.clusterSize;
    v.mftValidDataLength = m_recordCount * m_boot.recordSize;
    v.mftStartLcn = m_boot.mftLcn;
    v.mft2StartLcn = m_boot.mftMirrLcn;
    // The MFT zone is not stored on disk; Windows reserves space after the MFT for it to
    // grow into. We report the region that follows the MFT's first extent, one eighth of
    // the volume long (the default reservation), cut at the end of the volume.
    uint64_t zoneStart = m_boot.mftLcn;
    if (!m_mftRuns.empty() && !m_mftRuns.front().sparse())
        zoneStart = uint64_t(m_mftRuns.front().lcn) + m_mftRuns.front().length;
    zoneStart = std::min(zoneStart, m_boot.totalClusters);
    v.mftZoneStart = zoneStart;
    v.mftZoneEnd = std::min(m_boot.totalClusters, zoneStart + m_boot.totalClusters / 8);
    return v;
}

Result<NtfsFileRecord> NtfsDriver::fileRecord(uint64_t recordNumber) {
    if (m_recordCount == 0) return makeError(ErrorKind::NotFound, "the MFT has no records");
    uint64_t n = std::min(recordNumber, m_recordCount - 1);
    std::vector<std::byte> raw(m_boot.recordSize), fixed(m_boot.recordSize);
    for (;; --n) {
        TW_TRY(readRawRecord(n, raw));
        fixed = raw;
        if (applyFixup(fixed, kFileSignature) && (readU16(fixed, 0x16) & kRecordInUse))
            return NtfsFileRecord{n, raw};
        if (n == 0) break;
    }
    return makeError(ErrorKind::NotFound, "no record in use at or below " + recordText(recordNumber));
}

Result<NodeId> NtfsDriver::openByFileReference(uint64_t fileReference) {
    auto rec = loadNode(fileReference);
    if (!rec) return rec.error();
    return rec->reference();
}

namespace {

// $FILE_NAME value: 0x00 parent reference, 0x38 flags, 0x40 name length, 0x41 namespace,
// 0x42 name. Namespaces: 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS in one.
constexpr size_t kFileNameHeader = 0x42;
constexpr uint8_t kNamespaceDos = 2;

struct FileName {
    uint64_t parent = 0;
    uint8_t nameSpace = 0;
    std::u16string name;
};

std::optional<FileName> decodeFileName(std::span<const std::byte> v) {
    if (v.size() < kFileNameHeader) return std::nullopt;
    FileName f;
    f.parent = readU64(v, 0);
    const size_t len = readU8(v, 0x40);
    f.nameSpace = readU8(v, 0x41);
    if (kFileNameHeader + len * 2 > v.size() || len == 0) return std::nullopt;
    f.name = readName(v, kFileNameHeader, len);
    return f;
}

// Long names first: Win32, then Win32+DOS, then POSIX, the DOS 8.3 name last.
int namePreference(uint8_t ns) {
    switch (ns) {
        case 1: return 0;
        case 3: return 0;
        case 0: return 1;
        default: return 2;
    }
}

}  // namespace

Result<std::u16string> NtfsDriver::pathOf(NodeId node) {
    std::vector<std::u16string> parts;
    std::set<uint64_t> visited;
    uint64_t current = recordOf(node);
    auto first = loadNode(node);
    if (!first) return first.error();
    while (current != kRootRecord) {
        if (!visited.insert(current).second || parts.size() > kMaxPathComponents)
            return corrupt("the parent links of " + recordText(recordOf(node)) + " form a loop");
        // The node's own record was just read; the directories above it are read here.
        auto rec = current == first->number ? Result<Record>(std::move(*first)) : loadRecord(current);
        if (!rec) return rec.error();
        if (!rec->parsed.header.inUse()) return corrupt(recordText(current) + " on the path is not in use");
        auto values = residentValues(*rec, kAttrFileName);
        if (!values) return values.error();
        std::optional<FileName> best;
        for (const auto& v : *values) {
            auto fn = decodeFileName(v);
            if (fn && (!best || namePreference(fn->nameSpace) < namePreference(best->nameSpace))) best = std::move(fn);
        }
        if (!best) return corrupt(recordText(current) + " has no file name");
        parts.push_back(std::move(best->name));
        current = recordOf(best->parent);
        if (current >= m_recordCount) return corrupt(recordText(current) + ", a parent, lies past the MFT");
    }
    std::u16string path;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        path += u'\\';
        path += *it;
    }
    return path.empty() ? std::u16string(u"\\") : path;
}

Result<NodeInfo> NtfsDriver::nodeInfo(NodeId node) {
    auto rec = loadNode(node);
    if (!rec) return rec.error();
    NodeInfo info;
    const auto span = rec->span();
    const Attribute* si = findAttribute(span, rec->parsed, kAttrStandardInformation);
    if (!si || si->nonResident || si->valueLength < 0x24) return corrupt(recordText(rec->number) + " has no standard information");
    const auto v = residentValue(span, *si);
    info.creationTime = readU64(v, 0x00);
    info.lastWriteTime = readU64(v, 0x08);
    info.lastAccessTime = readU64(v, 0x18);
    info.attributes = readU32(v, 0x20) & 0xFFFF;   // the FILE_ATTRIBUTE_* bits
    info.linkCount = rec->parsed.header.linkCount;
    info.fileIndex = rec->reference();
    constexpr uint32_t kAttributeDirectory = 0x10, kAttributeNormal = 0x80;
    if (rec->parsed.header.isDirectory()) {
        info.attributes = (info.attributes & ~kAttributeNormal) | kAttributeDirectory;
        auto alloc = attributeData(*rec, kAttrIndexAllocation, "$I30");
        if (!alloc) return alloc.error();
        if (alloc->found) info.allocatedSize = alloc->allocatedSize;
    } else {
        auto data = attributeData(*rec, kAttrData, "");
        if (!data) return data.error();
        if (data->found) {
            info.size = data->dataSize;
            info.allocatedSize = data->nonResident ? data->allocatedSize : 0;
        }
        if (info.attributes == 0) info.attributes = kAttributeNormal;
    }
    return info;
}

Result<std::vector<Run>> NtfsDriver::runs(NodeId node) {
    auto rec = loadNode(node);
    if (!rec) return rec.error();
    const bool dir = rec->parsed.header.isDirectory();
    auto data = dir ? attributeData(*rec, kAttrIndexAllocation, "$I30") : attributeData(*rec, kAttrData, "");
    if (!data) return data.error();
    std::vector<Run> out;
    if (!data->found || !data->nonResident) return out;
    for (const auto& r : data->runs) out.push_back(Run{r.vcn, r.length, r.lcn});
    return out;
}

Result<void> NtfsDriver::loadClusterBitmap() {
    if (m_clusterBitmapLoaded) return {};
    const uint64_t bytes = (m_boot.totalClusters + 7) / 8;
    std::vector<uint8_t> bitmap(bytes);
    TW_TRY(readRuns(m_bitmapRuns, 0, std::as_writable_bytes(std::span(bitmap))));
    m_clusterBitmap = std::move(bitmap);
    m_clusterBitmapLoaded = true;
    return {};
}

bool NtfsDriver::clusterUsed(uint64_t lcn) const { return (m_clusterBitmap[lcn / 8] >> (lcn % 8)) & 1; }

uint64_t NtfsDriver::freeClusters() {
    if (!loadClusterBitmap()) return 0;
    uint64_t used = 0;
    const uint64_t full = m_boot.totalClusters / 8;
    for (uint64_t i = 0; i < full; ++i) used += std::popcount(m_clusterBitmap[i]);
    for (uint64_t c = full * 8; c < m_boot.totalClusters; ++c) used += clusterUsed(c);
    return m_boot.totalClusters - used;
}

Result<void> NtfsDriver::readBitmap(uint64_t first, uint64_t count, std::span<uint8_t> out) {
    if (first > m_boot.totalClusters || count > m_boot.totalClusters - first || out.size() < (count + 7) / 8)
        return makeError(ErrorKind::InvalidArgument, "bitmap range outside the volume");
    TW_TRY(loadClusterBitmap());
    std::fill_n(out.begin(), (count + 7) / 8, uint8_t{0});
    if (first % 8 == 0) {
        std::copy_n(m_clusterBitmap.begin() + first / 8, count / 8, out.begin());
        for (uint64_t i = count / 8 * 8; i < count; ++i)
            if (clusterUsed(first + i)) out[i / 8] |= uint8_t(1u << (i % 8));
        return {};
    }
    for (uint64_t i = 0; i < count; ++i)
        if (clusterUsed(first + i)) out[i / 8] |= uint8_t(1u << (i % 8));
    return {};
}

Result<void> NtfsDriver::loadUpcase() {
    if (m_upcaseTried) return {};
    m_upcaseTried = true;
    auto rec = loadRecord(kUpcaseRecord);
    if (!rec) return rec.error();
    auto data = attributeData(*rec, kAttrData, "");
    if (!data) return data.error();
    constexpr uint64_t kUpcaseBytes = 65536 * 2;
    if (!data->found || data->dataSize != kUpcaseBytes) return corrupt("$UpCase has the wrong size");
    auto value = readAttributeValue(*data, kUpcaseBytes);
    if (!value) return value.error();
    m_upcase.resize(65536);
    for (size_t i = 0; i < 65536; ++i) m_upcase[i] = char16_t(readU16(*value, 2 * i));
    return {};
}

char16_t NtfsDriver::upcase(char16_t c) const {
    if (!m_upcase.empty()) return m_upcase[c];
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

bool NtfsDriver::namesEqual(std::u16string_view a, std::u16string_view b) const {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upcase(a[i]) != upcase(b[i])) return false;
    return true;
}

}  // namespace tidewell::ondisk::ntfs
