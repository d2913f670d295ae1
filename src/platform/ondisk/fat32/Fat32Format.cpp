/*
 * Turns raw FAT32 bytes into checked values without doing I/O. parseBootSector rejects a volume at
 * the first field that breaks a rule, so later arithmetic can divide by and multiply fields
 * already tested. parseDirEntry classifies one 32-byte slot and fills in just the fields its kind
 * uses. A directory reader passes long-name slots in disk order to LongNameBuilder::add, then the
 * short entry to finish, which accepts the pieces only if their checksum matches shortNameChecksum
 * of that entry.
 */
#include "platform/ondisk/fat32/Fat32Format.h"

#include "base/LittleEndian.h"

#include <algorithm>
#include <array>
#include <bit>

namespace tidewell::ondisk::fat32 {
namespace {

Error corrupt(const std::string& what) { return makeError(ErrorKind::Corrupt, "not a valid FAT32 volume: " + what); }

// Writes the bytes as text without their trailing blanks; returns the end of what it wrote
// (`out` has room for `count` characters).
char16_t* copyBytesAsText(char16_t* out, const uint8_t* bytes, size_t count, bool lower) {
    while (count > 0 && bytes[count - 1] == ' ') --count;
    for (size_t i = 0; i < count; ++i) {
        uint8_t c = bytes[i];
        // Short names are in the OEM code page; bytes above 0x7F are shown as Latin-1.
        *out++ = lower && c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c + 0x20) : static_cast<char16_t>(c);
    }
    return out;
}

std::u16string bytesToText(const uint8_t* bytes, size_t count, bool lower) {
    // Eleven characters is the longest 8.3 name without its dot; the min() below keeps a larger
    // count from overrunning the buffer.
    std::array<char16_t, 11> text{};
    return std::u16string(text.data(), copyBytesAsText(text.data(), bytes, std::min(count, text.size()), lower));
}

// Days from 1601-01-01 to the given civil date (proleptic Gregorian calendar).
int64_t daysSince1601(int year, unsigned month, unsigned day) {
    // Counts years from March so that a leap day falls at the end. 1970-01-01 becomes year 1969,
    // era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0, and the result is
    // 134774.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t daysSince1970 = era * 146097 + static_cast<int64_t>(doe) - 719468;
    return daysSince1970 + 134774;  // 1601-01-01 .. 1970-01-01
}

}  // namespace

Result<BootSector> parseBootSector(std::span<const std::byte> s, uint64_t deviceBytes) {
    // The highest offset read below is 510, so this one length check covers every read in the
    // function.
    if (s.size() < 512) return corrupt("boot sector shorter than 512 bytes");
    if (readU16(s, 510) != 0xAA55) return corrupt("boot sector signature 0xAA55 missing");
    BootSector b;
    b.bytesPerSector = readU16(s, 0x0B);
    if (b.bytesPerSector < 512 || b.bytesPerSector > 4096 || !std::has_single_bit(b.bytesPerSector))
        return corrupt("bytes per sector is " + std::to_string(b.bytesPerSector) + " (512, 1024, 2048 or 4096 expected)");
    b.sectorsPerCluster = readU8(s, 0x0D);
    // Zero must be refused here because the cluster count is later divided by this value.
    if (b.sectorsPerCluster == 0 || !std::has_single_bit(b.sectorsPerCluster))
        return corrupt("sectors per cluster is " + std::to_string(b.sectorsPerCluster) + " (a power of two expected)");
    b.reservedSectors = readU16(s, 0x0E);
    if (b.reservedSectors == 0) return corrupt("no reserved sectors");
    b.fatCount = readU8(s, 0x10);
    if (b.fatCount == 0 || b.fatCount > 4) return corrupt("FAT count is " + std::to_string(b.fatCount));
    if (readU16(s, 0x11) != 0) return corrupt("fixed root directory entries are set (FAT12/16 layout)");
    uint32_t total16 = readU16(s, 0x13);
    uint32_t total32 = readU32(s, 0x20);
    // The 16-bit count wins when it is set; the 32-bit one is used only when the former is 0.
    b.totalSectors = total16 != 0 ? total16 : total32;
    if (b.totalSectors == 0) return corrupt("total sector count is 0");
    if (readU16(s, 0x16) != 0) return corrupt("16-bit FAT size is set (FAT12/16 layout)");
    b.fatSectors = readU32(s, 0x24);
    if (b.fatSectors == 0) return corrupt("FAT size is 0");
    b.extFlags = readU16(s, 0x28);
    if (readU16(s, 0x2A) != 0) return corrupt("unknown FAT32 version " + std::to_string(readU16(s, 0x2A)));
    b.rootCluster = readU32(s, 0x2C);
    b.fsInfoSector = readU16(s, 0x30);
    if (b.fsInfoSector == 0xFFFF) b.fsInfoSector = 0;
    // From here on 0 means "no FSInfo sector"; a bad number does not make the volume invalid.
    if (b.fsInfoSector >= b.reservedSectors) b.fsInfoSector = 0;  // outside the reserved area: ignore it
    // Without this marker byte the serial number stays 0 and the label empty.
    if (readU8(s, 0x42) == 0x29) {
        b.serialNumber = readU32(s, 0x43);
        uint8_t label[11];
        for (size_t i = 0; i < 11; ++i) label[i] = readU8(s, 0x47 + i);
        b.label = bytesToText(label, 11, false);
        if (b.label == u"NO NAME") b.label.clear();
    }
    // The flags can name copies 0 to 15, but at most 4 exist. With mirroring on, activeFat() is 0
    // and needs no check.
    if (!b.mirroring() && b.activeFat() >= b.fatCount) return corrupt("active FAT number is out of range");

    const uint64_t bps = b.bytesPerSector;
    // Compares in sectors, since multiplying the claimed count into bytes is needless; a partial
    // sector at the device's end does not count.
    if (b.totalSectors > deviceBytes / bps)
        return corrupt("the volume claims " + std::to_string(b.totalSectors) + " sectors but the device holds only " +
                       std::to_string(deviceBytes / bps));
    // Widened before multiplying: the FAT count times a 32-bit FAT size can exceed 32 bits.
    const uint64_t dataStartSector = b.reservedSectors + static_cast<uint64_t>(b.fatCount) * b.fatSectors;
    if (dataStartSector >= b.totalSectors) return corrupt("the FATs reach past the end of the volume");
    // The check above keeps the subtraction from wrapping. Sectors left over after the last whole
    // cluster belong to no cluster.
    b.clusterCount = (b.totalSectors - dataStartSector) / b.sectorsPerCluster;
    if (b.clusterCount < kMinClusters || b.clusterCount > kMaxClusters)
        return corrupt(std::to_string(b.clusterCount) + " clusters is outside the FAT32 range");
    b.fatStartByte = b.reservedSectors * bps;
    b.fatBytes = b.fatSectors * bps;
    // Each entry takes 4 bytes, and entries 0 and 1 stand for no cluster. 65525 clusters need
    // 65527 entries, or 262108 bytes: 512 sectors of 512 bytes.
    if (b.fatBytes / 4 < b.clusterCount + 2)
        return corrupt("the FAT is too small for " + std::to_string(b.clusterCount) + " clusters");
    b.dataStartByte = dataStartSector * bps;
    if (b.rootCluster < kFirstDataCluster || b.rootCluster >= b.clusterCount + kFirstDataCluster)
        return corrupt("root directory cluster " + std::to_string(b.rootCluster) + " is outside the data area");
    return b;
}

uint8_t shortNameChecksum(const std::array<uint8_t, 11>& name) {
    uint8_t sum = 0;
    // Rotates the 8-bit sum right by one, then adds the byte modulo 256. After 'A' the sum is
    // 0x41; a following blank gives 0x80 + 0x20 + 0x20 = 0xC0.
    for (uint8_t c : name) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + c);
    return sum;
}

namespace {

// The day count of the date converted last: an entry's three dates are mostly one day.
struct LastDay {
    // Zero can mark an empty cache because fileTimeOf returns before the lookup when the date is
    // 0.
    uint16_t date = 0;
    int64_t days = 0;
};

uint64_t fileTimeOf(uint16_t date, uint16_t time, uint8_t tenths, LastDay& last) {
    if (date == 0) return 0;
    // Date 0x5821 splits into 44, 1 and 1, which is 2024-01-01.
    int year = 1980 + (date >> 9);
    unsigned month = (date >> 5) & 0x0F;
    unsigned day = date & 0x1F;
    unsigned hour = time >> 11, minute = (time >> 5) & 0x3F, second = (time & 0x1F) * 2;
    // Seconds are stored in twos, so the 5-bit field can reach 62; such values are refused with
    // the other out-of-range fields.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return 0;
    if (date != last.date) last = LastDay{date, daysSince1601(year, month, day)};
    uint64_t seconds = static_cast<uint64_t>(last.days) * 86400 + hour * 3600 + minute * 60 + second;
    // The two-second steps of the time field are refined here by up to 1.99 s; a larger value is
    // ignored and the rest of the time kept.
    uint64_t extra = tenths <= 199 ? static_cast<uint64_t>(tenths) * 100000 : 0;  // units of 10 ms
    return seconds * 10000000ULL + extra;
}

}  // namespace

uint64_t fatTimeToFileTime(uint16_t date, uint16_t time, uint8_t tenths) {
    LastDay none;
    return fileTimeOf(date, time, tenths, none);
}

RawDirEntry parseDirEntry(std::span<const std::byte> slot) {
    RawDirEntry e;
    uint8_t first = readU8(slot, 0);
    if (first == 0x00) {
        e.kind = RawDirEntry::Kind::End;
        return e;
    }
    if (first == kDeletedMarker) {
        e.kind = RawDirEntry::Kind::Deleted;
        return e;
    }
    e.attributes = readU8(slot, 0x0B);
    // Must come before the volume label test, because the long-name attribute value includes the
    // label bit.
    if ((e.attributes & 0x3F) == kAttrLongName) {
        e.kind = RawDirEntry::Kind::LongName;
        // A first byte of 0x42 means piece 2, flagged as the last. The mask lets values up to 31
        // through; LongNameBuilder::add enforces the limit.
        e.sequence = first & kLfnSequenceMask;
        e.lastLongEntry = (first & kLfnLastFlag) != 0;
        e.checksum = readU8(slot, 0x0D);
        // The gaps step over the attribute, case and checksum bytes at 11 to 13 and the cluster
        // field at 26.
        static constexpr size_t kCharOffsets[kLfnCharsPerEntry] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (size_t i = 0; i < kLfnCharsPerEntry; ++i) e.chars[i] = readU16(slot, kCharOffsets[i]);
        return e;
    }
    for (size_t i = 0; i < 11; ++i) e.shortName[i] = readU8(slot, i);
    if (e.attributes & kAttrVolumeLabel) {
        e.kind = RawDirEntry::Kind::VolumeLabel;
        e.displayName = bytesToText(e.shortName.data(), 11, false);
        return e;
    }
    // Read before the dot entries are told apart, so "." and ".." carry their cluster too; the
    // group commit compares the one in "..".
    e.firstCluster = (static_cast<uint32_t>(readU16(slot, kClusterHighOffset)) << 16) | readU16(slot, kClusterLowOffset);
    e.size = readU32(slot, 0x1C);
    static constexpr std::array<uint8_t, 11> kDot = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    static constexpr std::array<uint8_t, 11> kDotDot = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    if (e.shortName == kDot) {
        e.kind = RawDirEntry::Kind::Dot;
        return e;
    }
    if (e.shortName == kDotDot) {
        e.kind = RawDirEntry::Kind::DotDot;
        return e;
    }
    e.kind = RawDirEntry::Kind::File;
    std::array<uint8_t, 11> shown = e.shortName;
    // Only the displayed copy is changed: shortName keeps the stored bytes, over which the
    // checksum is computed.
    if (shown[0] == kKanjiE5Marker) shown[0] = kDeletedMarker;
    uint8_t caseFlags = readU8(slot, 0x0C);
    // "NAME.EXT", built in a fixed buffer and copied once (this runs for every entry of
    // every folder listed).
    std::array<char16_t, 12> text{};
    // Eight base characters, the dot and three of extension exactly fill the 12 places.
    char16_t* const dot = copyBytesAsText(text.data(), shown.data(), 8, caseFlags & kLowerCaseBase);
    *dot = u'.';
    char16_t* end = copyBytesAsText(dot + 1, shown.data() + 8, 3, caseFlags & kLowerCaseExt);
    if (end == dot + 1) end = dot;  // no extension
    e.displayName.assign(text.data(), end);
    LastDay day;
    e.creationTime = fileTimeOf(readU16(slot, 0x10), readU16(slot, 0x0E), readU8(slot, 0x0D), day);
    e.lastAccessTime = fileTimeOf(readU16(slot, 0x12), 0, 0, day);
    e.lastWriteTime = fileTimeOf(readU16(slot, 0x18), readU16(slot, 0x16), 0, day);
    return e;
}

void LongNameBuilder::add(const RawDirEntry& entry) {
    // A flagged piece starts a new name and discards whatever was pending.
    if (entry.lastLongEntry) {
        if (entry.sequence == 0 || entry.sequence > 20) {
            m_active = false;
            return;
        }
        m_active = true;
        m_count = entry.sequence;
        m_expected = entry.sequence;
        m_checksum = entry.checksum;
        m_chars.assign(static_cast<size_t>(m_count) * kLfnCharsPerEntry, u'\0');
    }
    // Pieces arrive from the highest number down to 1. Any gap, repeat or foreign checksum drops
    // the name until the next flagged piece.
    if (!m_active || entry.sequence != m_expected || entry.checksum != m_checksum || entry.sequence == 0) {
        m_active = false;
        return;
    }
    // Piece 2 fills characters 13 to 25.
    size_t at = static_cast<size_t>(entry.sequence - 1) * kLfnCharsPerEntry;
    for (size_t i = 0; i < kLfnCharsPerEntry; ++i) m_chars[at + i] = entry.chars[i];
    --m_expected;
}

std::u16string LongNameBuilder::finish(const RawDirEntry& shortEntry) {
    // m_expected reaches 0 only after piece 1 was accepted, so a name cut short fails here.
    bool complete = m_active && m_expected == 0 && m_checksum == shortNameChecksum(shortEntry.shortName);
    // Cleared on failure as well, so that stale pieces cannot attach to a later short entry.
    m_active = false;
    if (!complete) return {};
    std::u16string name = m_chars;
    size_t end = name.find(u'\0');
    // A name that fills its last piece exactly, such as one of 26 characters, has no terminator
    // and keeps its full length.
    if (end != std::u16string::npos) name.resize(end);
    while (!name.empty() && name.back() == 0xFFFF) name.pop_back();
    return name;
}

}  // namespace tidewell::ondisk::fat32
