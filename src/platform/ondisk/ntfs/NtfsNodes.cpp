// What the winapi layer asks of a node: its path, its information and its runs.

#include "base/LittleEndian.h"
#include "platform/ondisk/ntfs/NtfsDriver.h"

#include <algorithm>
#include <optional>

namespace tidewell::ondisk::ntfs {

using namespace recordlens;

namespace {

constexpr size_t kMaxPathComponents = 4096;

Error corrupt(std::string message) { return makeError(ErrorKind::Corrupt, std::move(message)); }

std::string recordText(uint64_t n) { return "MFT record " + std::to_string(n); }

}  // namespace

namespace {

// $FILE_NAME value: 0x00 parent reference, 0x38 flags, 0x40 name length, 0x41 namespace,
// 0x42 name. Namespaces: 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS in one.
constexpr size_t kFileNameHeader = 0x42;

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
    // Names from the node upwards and the record each was read from, in walk order: kept
    // from call to call with their buffers (an analysis asks for thousands of paths).
    std::vector<std::u16string>& parts = m_pathParts;
    std::vector<uint64_t>& records = m_pathRecords;
    size_t count = 0;
    records.clear();
    const uint64_t own = recordOf(node);
    uint64_t current = own;
    // The node's own record is checked (in use, its sequence); the directories above it
    // are read as they are. Each is read in place and done with before the next is read.
    auto first = loadNodeInPlace(node);
    if (!first) return first.error();
    const FolderPath* known = nullptr;  // the folder the walk stopped at, unless the root
    while (current != kRootRecord) {
        if (current != own) {
            if (auto found = m_folderPaths.find(current); found != m_folderPaths.end()) {
                // The same limit as a walk all the way up would have met.
                if (count + found->second.depth > kMaxPathComponents + 1)
                    return corrupt("the parent links of " + recordText(recordOf(node)) + " form a loop");
                known = &found->second;
                break;
            }
        }
        // A record met twice is a loop; the walk is short (a known folder ends it), and
        // never longer than kMaxPathComponents, so a scan of it is cheap.
        if (count > kMaxPathComponents || std::find(records.begin(), records.end(), current) != records.end())
            return corrupt("the parent links of " + recordText(recordOf(node)) + " form a loop");
        // The node's own record, the walk's first, was read just above.
        auto loaded = count == 0 ? first : loadRecordInPlace(current);
        if (!loaded) return loaded.error();
        // Names in extension records are read through loads that may reuse the memo's
        // slot: such a record is copied first.
        std::optional<Record> copied;
        if (findAttribute((*loaded)->span(), (*loaded)->parsed, kAttrAttributeList)) copied = **loaded;
        const Record& rec = copied ? *copied : **loaded;
        if (!rec.parsed.header.inUse()) return corrupt(recordText(current) + " on the path is not in use");
        if (count == parts.size()) parts.emplace_back();
        std::u16string& name = parts[count];
        // The first name of the most preferred namespace: long names before the DOS one.
        bool found = false;
        int preference = 0;
        uint64_t parent = 0;
        auto values = visitResidentValues(rec, kAttrFileName, [&](std::span<const std::byte> v) {
            if (v.size() < kFileNameHeader) return;
            const size_t len = readU8(v, 0x40);
            if (kFileNameHeader + len * 2 > v.size() || len == 0) return;
            const int p = namePreference(readU8(v, 0x41));
            if (found && p >= preference) return;
            found = true;
            preference = p;
            parent = readU64(v, 0);
            name.resize(len);
            for (size_t i = 0; i < len; ++i) name[i] = char16_t(readU16(v, kFileNameHeader + 2 * i));
        });
        if (!values) return values.error();
        if (!found) return corrupt(recordText(current) + " has no file name");
        ++count;
        records.push_back(current);
        current = recordOf(parent);
        if (current >= m_recordCount) return corrupt(recordText(current) + ", a parent, lies past the MFT");
    }
    std::u16string path;  // of the folder the walk stopped at: the root (empty) or a known one
    size_t length = known ? known->path.size() : 0;
    for (size_t i = 0; i < count; ++i) length += 1 + parts[i].size();
    path.reserve(length);
    size_t depth = 0;  // its number of names
    if (known) {
        path = known->path;
        depth = known->depth;
    }
    for (size_t i = count; i-- > 0;) {
        path += u'\\';
        path += parts[i];
        ++depth;
        if (i > 0) m_folderPaths.emplace(records[i], FolderPath{path, depth});  // a folder above the node
    }
    return path.empty() ? std::u16string(u"\\") : path;
}

Result<NodeInfo> NtfsDriver::nodeInfo(NodeId node) {
    auto rec = loadNode(node);
    if (!rec) return rec.error();
    return infoOf(*rec);
}

Result<NodeInfo> NtfsDriver::infoOf(const Record& rec) {
    NodeInfo info;
    const auto span = rec.span();
    const Attribute* si = findAttribute(span, rec.parsed, kAttrStandardInformation);
    if (!si || si->nonResident || si->valueLength < 0x24)
        return corrupt(recordText(rec.number) + " has no standard information");
    const auto v = residentValue(span, *si);
    info.creationTime = readU64(v, 0x00);
    info.lastWriteTime = readU64(v, 0x08);
    info.lastAccessTime = readU64(v, 0x18);
    info.attributes = readU32(v, 0x20) & 0xFFFF;  // the FILE_ATTRIBUTE_* bits
    info.linkCount = rec.parsed.header.linkCount;
    info.fileIndex = rec.reference();
    constexpr uint32_t kAttributeDirectory = 0x10, kAttributeNormal = 0x80;
    if (rec.parsed.header.isDirectory()) {
        info.attributes = (info.attributes & ~kAttributeNormal) | kAttributeDirectory;
        auto alloc = attributeData(rec, kAttrIndexAllocation, "$I30");
        if (!alloc) return alloc.error();
        if (alloc->found) info.allocatedSize = alloc->allocatedSize;
    } else {
        auto data = attributeData(rec, kAttrData, "");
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

}  // namespace tidewell::ondisk::ntfs
