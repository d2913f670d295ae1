// Opening an NTFS volume: the boot sector, $MFT's own runs, the volume-wide tables
// ($Bitmap, $UpCase) and the volume data.

#include "platform/ondisk/ntfs/NtfsVolume.h"

#include "base/LittleEndian.h"
#include "platform/ondisk/ntfs/NtfsDriver.h"
#include "platform/ondisk/ntfs/NtfsOwnedClusters.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tidewell::ondisk::ntfs {

using namespace recordlens;

namespace {

// Opening runs in one direction: the boot sector gives the geometry, the geometry locates $MFT's
// own record, and that record's runlist makes the other records reachable, from which the root
// directory, $Bitmap and the label are taken. A driver is handed out only when this chain
// succeeds, with the label as the one optional part. The cluster bitmap and the upcase table are
// read later, on demand, and kept in members. The bitmap copy is shared with the write side, which
// changes its bits before writing them back, so free counts and range queries follow moves without
// a second read.
constexpr size_t kBootSectorSize = 512;
constexpr uint32_t kMaxClusterSize = 2u << 20;  // 2 MiB, the largest NTFS cluster
constexpr uint32_t kMaxRecordSize = 64u << 10;

Error corrupt(std::string message) { return makeError(ErrorKind::Corrupt, std::move(message)); }

// Boot-sector sizes of file records and index blocks: a positive value counts clusters, a
// negative one is the power of two of the size in bytes.
std::optional<uint32_t> decodeSizeField(int8_t raw, uint32_t clusterSize) {
    // With 4096-byte clusters a raw 1 gives 4096 bytes; a raw 0xF6, read as -10, gives 1 << 10 =
    // 1024. Zero ends up as shift 0 and is refused with the other shifts outside 9 to 16.
    if (raw > 0) {
        const uint64_t size = uint64_t(raw) * clusterSize;
        return size <= kMaxRecordSize ? std::optional<uint32_t>(uint32_t(size)) : std::nullopt;
    }
    const int shift = -raw;
    if (shift < 9 || shift > 16) return std::nullopt;
    return 1u << shift;
}

// The count is in UTF-16 units of two bytes, so a caller holding a length in bytes has to halve it
// first.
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

// Checks each field before a later one is computed from it, so the divisions and shifts below
// never see a zero or an unchecked size. A wrong OEM name is reported as Unsupported, which lets a
// caller tell another file system from a damaged NTFS volume.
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
    // With 512-byte sectors, 8 gives 4 KiB clusters, and 0xF4 (244) gives 1 << 12 = 4096 sectors,
    // exactly the 2 MiB limit. Values from 0x81 to 0xE0 would shift by 32 or more, so they become
    // 0 and fail the next check.
    const uint8_t spc = readU8(s, 0x0D);
    // Values above 0x80 give the cluster size as a negative power of two of sectors.
    b.sectorsPerCluster = spc <= 0x80 ? spc : (256 - spc < 32 ? 1u << (256 - spc) : 0);
    if (b.sectorsPerCluster == 0 || !std::has_single_bit(b.sectorsPerCluster))
        return corrupt("boot sector: sectors per cluster invalid");
    // Computed in 64 bits because 4096 bytes times 1 << 31 sectors would wrap in 32 bits and could
    // slip under the limit.
    const uint64_t cluster = uint64_t(b.bytesPerSector) * b.sectorsPerCluster;
    if (cluster > kMaxClusterSize) return corrupt("boot sector: cluster size too large");
    b.clusterSize = uint32_t(cluster);
    b.totalSectors = readU64(s, 0x28);
    // Sectors that do not fill a last cluster are left out: 1007 sectors at 8 per cluster make 125
    // clusters.
    b.totalClusters = b.totalSectors / b.sectorsPerCluster;
    if (b.totalClusters == 0) return corrupt("boot sector: volume has no clusters");
    // Dividing the device size avoids overflow from a huge sector count. Once this holds, byte
    // offsets of clusters inside the volume fit in 64 bits, which load relies on when it
    // multiplies.
    if (b.totalSectors > deviceSize / b.bytesPerSector)
        return corrupt("boot sector: volume of " + std::to_string(b.totalSectors) + " sectors is larger than the device");
    b.mftLcn = readU64(s, 0x30);
    b.mftMirrLcn = readU64(s, 0x38);
    if (b.mftLcn >= b.totalClusters || b.mftMirrLcn >= b.totalClusters)
        return corrupt("boot sector: $MFT location outside the volume");
    const auto rec = decodeSizeField(int8_t(readU8(s, 0x40)), b.clusterSize);
    const auto idx = decodeSizeField(int8_t(readU8(s, 0x44)), b.clusterSize);
    // The field decoder lets 512 through, which is accepted for index blocks but not for file
    // records.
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

// The order matters: m_boot comes first, then m_mftRuns and m_recordCount, because the records
// loaded further down are found through them.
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
    // The journal finds a volume's entry by this key, so a changed format would leave entries
    // already recorded unmatched. It uses the full 64-bit serial, where the geometry above keeps
    // only the low 32 bits, and adds the size in bytes.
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
    // The fixup has to come first: on disk the last two bytes of each protected block hold the
    // update sequence number instead of the record's own data.
    if (!applyFixup(mft.bytes, kFileSignature, &why) || !parseRecord(mft.bytes, mft.parsed, &why))
        return corrupt("$MFT record: " + std::string(why));
    const Attribute* data = findAttribute(mft.span(), mft.parsed, kAttrData);
    // The piece that starts at VCN 0 is the one that carries the attribute's sizes, which are read
    // just below.
    if (!data || !data->nonResident || data->firstVcn != 0) return corrupt("$MFT record has no non-resident data");
    if (!decodeRunlist(runlistBytes(mft.span(), *data), 0, m_boot.totalClusters, m_mftRuns, &why))
        return corrupt("$MFT runlist: " + std::string(why));
    m_mftDataSize = data->dataSize;
    m_mftInitialized = data->initializedSize;
    // Records past the initialized size have never been written, so they are not counted: 1 MiB of
    // data with 768 KiB initialized gives 768 records of 1024 bytes.
    m_recordCount = std::min(m_mftDataSize, m_mftInitialized) / m_boot.recordSize;
    if (m_recordCount <= kFirstUserRecord / 2) return corrupt("$MFT holds too few records");
    if (findAttribute(mft.span(), mft.parsed, kAttrAttributeList)) {
        // The first piece maps at least the records the list points to; read the full runlist.
        auto full = attributeData(mft, kAttrData, "");
        if (!full) return full.error();
        m_mftRuns = full->runs;
    }
    // Each record below m_recordCount must have a place on disk, so holes and a short runlist are
    // both refused. For example, 256 clusters of 4 KiB cover 1024 records of 1 KiB.
    uint64_t covered = 0;
    for (const auto& r : m_mftRuns) {
        if (r.sparse()) return corrupt("$MFT runlist has a hole");
        covered += r.length;
    }
    if (covered * m_boot.clusterSize < m_recordCount * m_boot.recordSize) return corrupt("$MFT runlist shorter than its data");

    auto root = loadRecord(kRootRecord);
    if (!root) return root.error();
    if (!root->parsed.header.inUse() || !root->parsed.header.isDirectory())
        return corrupt("root directory record is not a directory");
    m_rootId = root->reference();

    auto bitmapRec = loadRecord(kBitmapRecord);
    if (!bitmapRec) return bitmapRec.error();
    auto bitmap = attributeData(*bitmapRec, kAttrData, "");
    if (!bitmap) return bitmap.error();
    if (!bitmap->found || !bitmap->nonResident) return corrupt("$Bitmap has no data");
    // One bit per cluster: 1,000,001 clusters need at least 125,001 bytes. Only the runs are kept
    // here; loadClusterBitmap reads the bits.
    if (bitmap->dataSize * 8 < m_boot.totalClusters) return corrupt("$Bitmap is smaller than the volume");
    m_bitmapRuns = bitmap->runs;

    // An unreadable $Volume only costs the label, so the volume still opens for reading; the write
    // checks read its flags again and refuse if they cannot.
    auto volume = loadRecord(kVolumeRecord);
    if (volume) {
        if (const Attribute* name = findAttribute(volume->span(), volume->parsed, kAttrVolumeName); name && !name->nonResident)
            m_geometry.label = readName(residentValue(volume->span(), *name), 0, name->valueLength / 2);
    }
    return {};
}

NtfsVolumeData NtfsDriver::volumeData() {
    NtfsVolumeData v;
    v.volumeSerialNumber = m_boot.serial;
    v.numberSectors = m_boot.totalSectors;
    v.totalClusters = m_boot.totalClusters;
    // This is 0 when $Bitmap cannot be read, the same value a full volume gives.
    v.freeClusters = freeClusters();
    v.bytesPerSector = m_boot.bytesPerSector;
    v.bytesPerCluster = m_boot.clusterSize;
    v.bytesPerFileRecordSegment = m_boot.recordSize;
    // Whole clusters only, so 1 KiB records on 4 KiB clusters give 0.
    v.clustersPerFileRecordSegment = m_boot.recordSize / m_boot.clusterSize;
    v.mftValidDataLength = m_recordCount * m_boot.recordSize;
    v.mftStartLcn = m_boot.mftLcn;
    v.mft2StartLcn = m_boot.mftMirrLcn;
    // The MFT zone is not stored on disk; Windows reserves space after the MFT for it to
    // grow into. We report the region that follows the MFT's first extent, one eighth of
    // the volume long (the default reservation), cut at the end of the volume.
    uint64_t zoneStart = m_boot.mftLcn;
    if (!m_mftRuns.empty() && !m_mftRuns.front().sparse()) zoneStart = uint64_t(m_mftRuns.front().lcn) + m_mftRuns.front().length;
    // With 1,000,000 clusters and a first extent of 64 clusters at LCN 786,432, the zone runs from
    // 786,496 to 911,496. Clamping the start as well keeps it from passing the end.
    zoneStart = std::min(zoneStart, m_boot.totalClusters);
    v.mftZoneStart = zoneStart;
    v.mftZoneEnd = std::min(m_boot.totalClusters, zoneStart + m_boot.totalClusters / 8);
    return v;
}

Result<void> NtfsDriver::loadClusterBitmap() {
    if (m_clusterBitmapLoaded) return {};
    const uint64_t bytes = (m_boot.totalClusters + 7) / 8;
    // readRuns fills every byte or fails, and then the table is dropped.
    UnfilledVector<uint8_t> bitmap(bytes);
    TW_TRY(readRuns(m_bitmapRuns, 0, std::as_writable_bytes(std::span(bitmap))));
    m_clusterBitmap = std::move(bitmap);
    m_clusterBitmapLoaded = true;
    // The bits past the last cluster, in the last byte, are no clusters and never change.
    m_usedClusters = setBitsIn(m_clusterBitmap, 0, m_boot.totalClusters);
    return {};
}

// Needs a loaded bitmap and an LCN inside the volume; neither is checked here. LCN 13 is bit 5 of
// byte 1.
bool NtfsDriver::clusterUsed(uint64_t lcn) const { return (m_clusterBitmap[lcn / 8] >> (lcn % 8)) & 1; }

void NtfsDriver::markCluster(uint64_t lcn, bool used) {
    uint8_t& byte = m_clusterBitmap[lcn / 8];
    const auto bit = uint8_t(1u << (lcn % 8));
    if (used == ((byte & bit) != 0)) return;
    if (used) {
        byte |= bit;
        ++m_usedClusters;
    } else {
        byte &= uint8_t(~bit);
        --m_usedClusters;
    }
}

uint64_t NtfsDriver::freeClusters() {
    if (!loadClusterBitmap()) return 0;
    // The old clusters of a pending group are still its files' clusters on disk.
    return m_boot.totalClusters - m_usedClusters - m_heldClusters;
}

Result<void> NtfsDriver::readBitmap(uint64_t first, uint64_t count, std::span<uint8_t> out) {
    if (first > m_boot.totalClusters || count > m_boot.totalClusters - first || out.size() < (count + 7) / 8)
        return makeError(ErrorKind::InvalidArgument, "bitmap range outside the volume");
    TW_TRY(loadClusterBitmap());
    std::fill_n(out.begin(), (count + 7) / 8, uint8_t{0});
    // The old clusters of a pending group are answered in use: they are its files' clusters
    // on disk until the group is, and a move to them would have to wait for it.
    const auto used = [&](uint64_t c) { return clusterUsed(c) || reservedCluster(c); };
    if (first % 8 == 0) {
        std::copy_n(m_clusterBitmap.begin() + first / 8, count / 8, out.begin());
        for (const auto& [at, disk] : m_bitmapOnDisk)
            if (at >= first / 8 && at < first / 8 + count / 8) out[at - first / 8] |= disk;
        for (uint64_t i = count / 8 * 8; i < count; ++i)
            if (used(first + i)) out[i / 8] |= uint8_t(1u << (i % 8));
        return {};
    }
    for (uint64_t i = 0; i < count; ++i)
        if (used(first + i)) out[i / 8] |= uint8_t(1u << (i % 8));
    return {};
}

Result<void> NtfsDriver::loadUpcase() {
    if (m_upcaseTried) return {};
    // Set before the attempt, so a failed load is reported once; later calls return success while
    // m_upcase stays empty and upcase folds ASCII letters only.
    m_upcaseTried = true;
    auto rec = loadRecord(kUpcaseRecord);
    if (!rec) return rec.error();
    auto data = attributeData(*rec, kAttrData, "");
    if (!data) return data.error();
    constexpr uint64_t kUpcaseBytes = 65536 * 2;
    if (!data->found || data->dataSize != kUpcaseBytes) return corrupt("$UpCase has the wrong size");
    auto value = readAttributeValue(*data, kUpcaseBytes);
    if (!value) return value.error();
    // Sized only after the value has been read, so the table is either empty or complete, and
    // upcase can index it with any char16_t.
    m_upcase.resize(65536);
    for (size_t i = 0; i < 65536; ++i) m_upcase[i] = char16_t(readU16(*value, 2 * i));
    return {};
}

char16_t NtfsDriver::upcase(char16_t c) const {
    if (!m_upcase.empty()) return m_upcase[c];
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

// Folds one UTF-16 unit at a time, so names of different length never match. It does not load
// $UpCase itself; the result depends on whether loadUpcase has succeeded before.
bool NtfsDriver::namesEqual(std::u16string_view a, std::u16string_view b) const {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upcase(a[i]) != upcase(b[i])) return false;
    return true;
}

}  // namespace tidewell::ondisk::ntfs
