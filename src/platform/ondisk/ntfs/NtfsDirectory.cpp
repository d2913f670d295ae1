// Directory listing from the $I30 index: the entries of $INDEX_ROOT and of every index block
// of $INDEX_ALLOCATION that the $I30 $BITMAP marks in use.
//   index node header  0x00 first entry offset, 0x04 bytes in use, 0x08 bytes allocated (all
//                      relative to the node header), 0x0C flags
//   index entry        0x00 file reference, 0x08 entry length, 0x0A key length, 0x0C flags
//                      (1 has a sub-node, 2 last entry), 0x10 key: a $FILE_NAME value
//   $INDEX_ROOT value  0x00 indexed attribute type, 0x08 index block size, 0x10 node header
//   index block        "INDX" multi-sector block, node header at 0x18

#include "base/LittleEndian.h"
#include "platform/ondisk/ntfs/NtfsDriver.h"

#include <map>

namespace tidewell::ondisk::ntfs {

using namespace recordlens;

namespace {

constexpr size_t kIndexRootNodeHeader = 0x10;
constexpr size_t kIndexBlockNodeHeader = 0x18;
constexpr size_t kIndexEntryHeader = 0x10;
constexpr uint16_t kIndexEntryLast = 0x02;
constexpr size_t kMaxEntriesPerDirectory = 1u << 22;

Error corrupt(std::string message) { return makeError(ErrorKind::Corrupt, std::move(message)); }

struct RawEntry {
    uint64_t reference;
    uint8_t nameSpace;
    std::u16string name;
    NodeInfo keyInfo;  // what the index key's copy of $FILE_NAME says
};

// $FILE_NAME keeps copies of the times, sizes and attributes; 0x10000000 marks a directory.
NodeInfo infoFromKey(std::span<const std::byte> key, uint64_t reference) {
    NodeInfo info;
    info.creationTime = readU64(key, 0x08);
    info.lastWriteTime = readU64(key, 0x10);
    info.lastAccessTime = readU64(key, 0x20);
    info.allocatedSize = readU64(key, 0x28);
    info.size = readU64(key, 0x30);
    const uint32_t flags = readU32(key, 0x38);
    info.attributes = flags & 0xFFFF;
    if (flags & 0x10000000) {
        info.attributes |= 0x10;
        info.size = 0;
    }
    info.fileIndex = reference;
    return info;
}

// Walks the entries of one index node; false for any entry outside the node.
bool walkNode(std::span<const std::byte> buf, size_t nodeHeader, std::vector<RawEntry>& out) {
    if (nodeHeader + 16 > buf.size()) return false;
    const uint64_t first = readU32(buf, nodeHeader);
    const uint64_t used = readU32(buf, nodeHeader + 4);
    if (!inBounds(nodeHeader, used, buf.size()) || first > used) return false;
    size_t pos = nodeHeader + first;
    const size_t end = nodeHeader + used;
    for (;;) {
        if (pos + kIndexEntryHeader > end) return false;
        const uint16_t length = readU16(buf, pos + 8);
        const uint16_t keyLength = readU16(buf, pos + 0x0A);
        const uint16_t flags = readU16(buf, pos + 0x0C);
        if (length < kIndexEntryHeader || length % 8 != 0 || pos + length > end) return false;
        if (flags & kIndexEntryLast) return true;
        if (kIndexEntryHeader + keyLength > length || keyLength < 0x42) return false;
        const auto key = buf.subspan(pos + kIndexEntryHeader, keyLength);
        const size_t chars = readU8(key, 0x40);
        if (0x42 + chars * 2 > keyLength) return false;
        RawEntry e{readU64(buf, pos), readU8(key, 0x41), {}, infoFromKey(key, readU64(buf, pos))};
        for (size_t i = 0; i < chars; ++i) e.name.push_back(char16_t(readU16(key, 0x42 + 2 * i)));
        out.push_back(std::move(e));
        if (out.size() > kMaxEntriesPerDirectory) return false;
        pos += length;
    }
}

}  // namespace

Result<std::vector<DirEntry>> NtfsDriver::listDirectory(NodeId dir) {
    if (auto it = m_dirCache.find(dir); it != m_dirCache.end()) return it->second;
    auto rec = loadNode(dir);
    if (!rec) return rec.error();
    if (!rec->parsed.header.isDirectory()) return makeError(ErrorKind::InvalidArgument, "not a directory");
    const std::string where = "directory in MFT record " + std::to_string(rec->number);

    std::vector<RawEntry> raw;
    auto root = attributeData(*rec, kAttrIndexRoot, "$I30");
    if (!root) return root.error();
    if (!root->found || root->nonResident) return corrupt(where + " has no index root");
    if (!walkNode(root->residentValue, kIndexRootNodeHeader, raw)) return corrupt(where + ": index root malformed");

    auto alloc = attributeData(*rec, kAttrIndexAllocation, "$I30");
    if (!alloc) return alloc.error();
    if (alloc->found && alloc->nonResident) {
        auto bitmapAttr = attributeData(*rec, kAttrBitmap, "$I30");
        if (!bitmapAttr) return bitmapAttr.error();
        if (!bitmapAttr->found) return corrupt(where + " has an index allocation without a bitmap");
        auto bitmap = readAttributeValue(*bitmapAttr, 1u << 20);
        if (!bitmap) return bitmap.error();
        const uint32_t blockSize = readU32(root->residentValue, 0x08);
        if (blockSize == 0 || blockSize % kFixupSectorSize != 0 || blockSize > (64u << 10))
            return corrupt(where + ": index block size invalid");
        const uint64_t blocks = alloc->dataSize / blockSize;
        auto blockRuns = indexBlockRuns(*rec, *alloc);
        if (!blockRuns) return blockRuns.error();
        std::vector<std::byte> block(blockSize);
        for (uint64_t i = 0; i < blocks; ++i) {
            if (i / 8 >= bitmap->size() || !((std::to_integer<uint8_t>((*bitmap)[i / 8]) >> (i % 8)) & 1)) continue;
            TW_TRY(readRuns(*blockRuns, i * blockSize, block));
            const char* why = "";
            if (!applyFixup(block, kIndexSignature, &why))
                return corrupt(where + ": index block " + std::to_string(i) + ": " + why);
            if (!walkNode(block, kIndexBlockNodeHeader, raw))
                return corrupt(where + ": index block " + std::to_string(i) + " malformed");
        }
    }

    // One entry per (file, long name); a DOS name joins the long name of the same file.
    std::vector<DirEntry> out;
    std::map<uint64_t, std::u16string> dosNames;
    for (const auto& e : raw) {
        if (recordOf(e.reference) < 16) continue;  // the metadata files and the root's "."
        if (e.nameSpace == 2) {
            dosNames[e.reference] = e.name;
            continue;
        }
        DirEntry d;
        d.name = e.name;
        d.id = e.reference;
        d.info = e.keyInfo;
        out.push_back(std::move(d));
    }
    for (auto it = out.begin(); it != out.end();) {
        auto info = nodeInfo(it->id);
        if (!info) {
            if (info.error().kind == ErrorKind::NotFound) {  // stale entry: skip it
                it = out.erase(it);
                continue;
            }
            // A damaged record does not hide its neighbours: the entry keeps the index's
            // copy of its details, and the error shows when the file itself is used.
        } else {
            it->info = *info;
        }
        if (auto dos = dosNames.find(it->id); dos != dosNames.end() && dos->second != it->name) it->shortName = dos->second;
        ++it;
    }
    m_dirCache[dir] = out;
    return out;
}

Result<DirEntry> NtfsDriver::lookup(NodeId dir, std::u16string_view name) {
    (void)loadUpcase();  // without $UpCase, ASCII case folding
    auto entries = listDirectory(dir);
    if (!entries) return entries.error();
    for (const auto& e : *entries)
        if (namesEqual(e.name, name) || (!e.shortName.empty() && namesEqual(e.shortName, name))) return e;
    return makeError(ErrorKind::NotFound, "no such file or directory");
}

}  // namespace tidewell::ondisk::ntfs
