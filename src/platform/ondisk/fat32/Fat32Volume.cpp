#include "platform/ondisk/fat32/Fat32Volume.h"

#include "base/LittleEndian.h"
#include "base/Utf16.h"
#include "platform/ondisk/fat32/Fat32Driver.h"
#include "platform/ondisk/fat32/Fat32Scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

namespace tidewell::ondisk::fat32 {

namespace {

// The bytes no short name may hold, as a table: every entry of every folder is checked.
// Control characters (0x05 is allowed in the first place: it stands for a leading 0xE5),
// 0x7F and * ? < > | " \ / :
constexpr std::array<bool, 256> kForbiddenInShortName = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[size_t(c)] = true;
    t[0x7F] = true;
    for (char c : {'*', '?', '<', '>', '|', '"', '\\', '/', ':'}) t[static_cast<uint8_t>(c)] = true;
    return t;
}();

// A short name as `fsck.fat` accepts it: no control characters and none of * ? < > | " \ / :
// in the name or the extension, no name starting with a space, and no space followed by
// another character inside either part. (0x05 stands for a leading 0xE5 and is allowed.)
bool shortNameValid(const std::array<uint8_t, 11>& n) {
    if (n[0] == ' ') return false;
    for (size_t i = 0; i < n.size(); ++i) {
        const uint8_t c = n[i];
        if (kForbiddenInShortName[c] && !(i == 0 && c == 0x05)) return false;
    }
    auto inner = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            if (n[i] == ' ')
                for (size_t j = i; j < to; ++j)
                    if (n[j] != ' ') return false;
        return true;
    };
    return inner(0, 8) && inner(8, 11);
}

}  // namespace

namespace {
// The FAT is read in pieces of this size: a large read per request, into the table itself.
constexpr uint64_t kFatReadChunk = 1 << 20;
// A directory holds at most 65,536 slots (2 MiB); longer chains are refused as corrupt.
constexpr uint64_t kMaxDirectorySlots = 65536;
}  // namespace

Result<std::unique_ptr<VolumeDriver>> openFat32Volume(std::unique_ptr<BlockDevice> device, const std::string& journalFolder) {
    auto driver = Fat32Driver::open(std::move(device), journalFolder);
    if (!driver) return driver.error();
    return std::unique_ptr<VolumeDriver>(std::move(driver.value()));
}

Result<std::unique_ptr<Fat32Driver>> Fat32Driver::open(std::unique_ptr<BlockDevice> device, const std::string& journalFolder) {
    if (!device) return makeError(ErrorKind::InvalidArgument, "no device");
    const std::string path = device->path();
    if (device->size() < 512) return makeError(ErrorKind::Corrupt, path + ": not a valid FAT32 volume: too small");
    std::vector<std::byte> sector(512);
    TW_TRY(device->readAt(0, sector));
    auto boot = parseBootSector(sector, device->size());
    if (!boot) return makeError(boot.error().kind, path + ": " + boot.error().message);
    const BootSector& b = boot.value();

    // Read the active FAT; entries past clusterCount + 1 are not part of the volume.
    const uint64_t entries = b.clusterCount + kFirstDataCluster;
    FatTable fat(entries);
    const uint64_t fatOffset = b.fatStartByte + static_cast<uint64_t>(b.activeFat()) * b.fatBytes;
    // Read straight into the table, piece by piece; the entries are little-endian on disk.
    const std::span<std::byte> table = std::as_writable_bytes(std::span<uint32_t>(fat));
    for (uint64_t done = 0; done < table.size();) {
        const uint64_t n = std::min<uint64_t>(kFatReadChunk, table.size() - done);
        TW_TRY(device->readAt(fatOffset + done, table.subspan(done, n)));
        done += n;
    }
    if constexpr (std::endian::native != std::endian::little)
        for (uint32_t& e : fat) e = readU32(std::as_bytes(std::span<const uint32_t>(&e, 1)), 0);
    auto driver = std::unique_ptr<Fat32Driver>(new Fat32Driver(std::move(device), b, std::move(fat), journalFolder));
    return driver;
}

Fat32Driver::Fat32Driver(std::unique_ptr<BlockDevice> device, BootSector boot, FatTable fat, const std::string& journalFolder)
    : m_device(std::move(device)), m_boot(std::move(boot)), m_fat(std::move(fat)), m_journal(journalFolder) {
    char key[64];
    std::snprintf(key, sizeof key, "FAT32-%08X-%llu", m_boot.serialNumber, static_cast<unsigned long long>(m_device->size()));
    m_volumeKey = key;
    m_freeCount = countFreeEntries(m_fat.data() + kFirstDataCluster, m_fat.size() - kFirstDataCluster);
    m_geometry.bytesPerSector = m_boot.bytesPerSector;
    m_geometry.sectorsPerCluster = m_boot.sectorsPerCluster;
    m_geometry.totalClusters = m_boot.clusterCount;
    m_geometry.serialNumber = m_boot.serialNumber;
    m_geometry.label = m_boot.label;
    m_geometry.maxComponentLength = 255;
    Node root;
    root.firstCluster = m_boot.rootCluster;
    root.attributes = kAttrDirectory;
    m_nodes.push_back(std::move(root));
    m_directoryAt.emplace(m_boot.rootCluster, kRootId);
    // The root's label entry, when there is one, names the volume the way Windows shows it.
    if (ensureListed(kRootId).ok()) {
    }
}

Result<Fat32Driver::Node*> Fat32Driver::node(NodeId id) {
    if (id == 0 || id > m_nodes.size()) return makeError(ErrorKind::NotFound, "no such file on the volume");
    return &m_nodes[id - 1];
}

std::u16string Fat32Driver::pathForMessages(NodeId id) const {
    if (id == kRootId) return u"\\";
    // Names are gathered leaf first and joined once: linear in the path's length.
    std::vector<const std::u16string*> names;
    for (NodeId at = id; at != kRootId && at != 0 && at <= m_nodes.size(); at = m_nodes[at - 1].parent)
        names.push_back(&m_nodes[at - 1].name);
    std::u16string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        path += u'\\';
        path += **it;
    }
    return path;
}

template <class Visit>
Result<void> Fat32Driver::walkChain(uint32_t first, NodeId whose, Visit&& visit) const {
    if (first == 0) return {};
    // The path is built only when there is something to report.
    auto fail = [&](const std::string& what) {
        return makeError(ErrorKind::Corrupt, "the cluster chain of " + utf16ToUtf8(pathForMessages(whose)) + " " + what);
    };
    if (!inDataArea(first)) return fail("starts at cluster " + std::to_string(first) + ", outside the data area");
    uint32_t c = first;
    for (uint64_t count = 1;; ++count) {
        visit(c);
        // A chain longer than the volume's cluster count must run in a loop.
        if (count > m_boot.clusterCount) return fail("runs in a loop");
        uint32_t next = fatValue(c);
        if (next >= kEndOfChainMin) break;
        if (next == kFree) return fail("reaches free cluster " + std::to_string(c) + "'s link");
        if (next == kBadCluster) return fail("runs into a bad cluster after cluster " + std::to_string(c));
        if (!inDataArea(next))
            return fail("links cluster " + std::to_string(c) + " to " + std::to_string(next) + ", outside the data area");
        c = next;
    }
    return {};
}

Result<std::vector<uint32_t>> Fat32Driver::chain(uint32_t first, NodeId whose) const {
    std::vector<uint32_t> out;
    TW_TRY(walkChain(first, whose, [&](uint32_t c) { out.push_back(c); }));
    return out;
}

Result<std::vector<std::byte>> Fat32Driver::readClusters(const std::vector<uint32_t>& clusters) {
    std::vector<std::byte> data(clusters.size() * m_boot.bytesPerCluster());
    TW_TRY(readClustersInto(clusters, data));
    return data;
}

std::span<std::byte> Fat32Driver::copyBuffer(uint64_t bytes) {
    if (m_copyBuffer.size() < bytes) m_copyBuffer.resize(bytes);
    return std::span<std::byte>(m_copyBuffer).first(bytes);
}

Result<void> Fat32Driver::readClustersInto(const std::vector<uint32_t>& clusters, std::span<std::byte> out, ClusterRead how) {
    // Pieces close behind one another (a file cut into the holes between other files) are
    // read in one request that takes the clusters between them too: a few KiB more beats a
    // request per piece. Contiguous runs go straight into place.
    constexpr uint64_t kMaxGapBytes = 64 << 10;
    constexpr uint64_t kMaxSpanBytes = 1 << 20;
    const uint64_t cb = m_boot.bytesPerCluster();
    if (out.size() != clusters.size() * cb) return makeError(ErrorKind::InvalidArgument, "cluster buffer of the wrong size");
    // The requests first: a copy names them all with its first read (see readStreamingAhead).
    m_spanPlan.clear();
    m_spanEnds.clear();
    for (size_t i = 0; i < clusters.size();) {
        size_t j = i + 1;
        while (j < clusters.size() && clusters[j] > clusters[j - 1] &&
               uint64_t(clusters[j] - clusters[j - 1] - 1) * cb <= kMaxGapBytes &&
               uint64_t(clusters[j] - clusters[i] + 1) * cb <= kMaxSpanBytes)
            ++j;
        m_spanPlan.push_back(ByteRange{m_boot.clusterOffset(clusters[i]), uint64_t(clusters[j - 1] - clusters[i] + 1) * cb});
        m_spanEnds.push_back(j);
        i = j;
    }
    const auto read = [&](bool first, uint32_t cluster, std::span<std::byte> into) {
        const uint64_t at = m_boot.clusterOffset(cluster);
        if (how != ClusterRead::Copy) return m_device->readAt(at, into);
        if (first) return m_device->readStreamingAhead(at, into, std::span<const ByteRange>(m_spanPlan).subspan(1));
        return m_device->readStreaming(at, into);
    };
    size_t i = 0;
    for (size_t span = 0; span < m_spanPlan.size(); ++span) {
        const size_t j = m_spanEnds[span];
        const uint64_t spanBytes = m_spanPlan[span].length;
        if (spanBytes == (j - i) * cb) {
            TW_TRY(read(span == 0, clusters[i], out.subspan(i * cb, (j - i) * cb)));
        } else {
            if (m_spanBuffer.size() < spanBytes) m_spanBuffer.resize(spanBytes);
            const std::span<std::byte> bytes = std::span<std::byte>(m_spanBuffer).first(spanBytes);
            if (read(span == 0, clusters[i], bytes)) {
                for (size_t k = i; k < j; ++k)
                    std::memcpy(out.data() + k * cb, bytes.data() + uint64_t(clusters[k] - clusters[i]) * cb, cb);
            } else {
                // A bad sector in a cluster between the pieces fails none of them: each is
                // read on its own, and only a piece's own bad sector is an error.
                for (size_t k = i; k < j; ++k) TW_TRY(read(false, clusters[k], out.subspan(k * cb, cb)));
            }
        }
        i = j;
    }
    return {};
}

namespace {

// The short names of a folder met so far, to find the first entry that repeats one. The 11
// bytes are packed into two words (a valid name never starts with a zero byte, so a zero
// first word marks a free place); a table of open addressing, sized for the folder.
class ShortNameSet {
public:
    explicit ShortNameSet(size_t slots) : m_places(std::bit_ceil(std::max<size_t>(16, slots * 2))) {}

    // False when an earlier entry has the name.
    bool insert(const std::array<uint8_t, 11>& name) {
        uint64_t head = 0, tail = 0;
        for (size_t i = 0; i < 8; ++i) head = head << 8 | name[i];
        for (size_t i = 8; i < 11; ++i) tail = tail << 8 | name[i];
        uint64_t h = (head ^ (tail * 0x9E3779B97F4A7C15ull)) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
        const size_t mask = m_places.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Place& p = m_places[i];
            if (p.head == 0) {
                p = Place{head, tail};
                return true;
            }
            if (p.head == head && p.tail == tail) return false;
        }
    }

private:
    struct Place {
        uint64_t head = 0, tail = 0;
    };
    std::vector<Place> m_places;  // at most half full: a folder has at most `slots` names
};

}  // namespace

Result<void> Fat32Driver::ensureListed(NodeId dirId) {
    auto dir = node(dirId);
    if (!dir) return dir.error();
    if ((*dir)->listed) return {};
    if (!isDirectory(**dir))
        return makeError(ErrorKind::InvalidArgument, utf16ToUtf8(pathForMessages(dirId)) + " is not a directory");
    auto clusters = chain((*dir)->firstCluster, dirId);
    if (!clusters) return clusters.error();
    if (clusters->empty())
        return makeError(ErrorKind::Corrupt, "directory " + utf16ToUtf8(pathForMessages(dirId)) + " has no clusters");
    const uint64_t slotsPerCluster = m_boot.bytesPerCluster() / kDirEntrySize;
    if (clusters->size() * slotsPerCluster > kMaxDirectorySlots)
        return makeError(ErrorKind::Corrupt,
                         "directory " + utf16ToUtf8(pathForMessages(dirId)) + " is longer than 65,536 entries");
    auto data = readClusters(*clusters);
    if (!data) return data.error();

    std::vector<NodeId> children;
    std::optional<uint32_t> dot, dotDot, dotDotSlot;
    uint32_t dotSlot = 0;
    std::u16string label;
    LongNameBuilder lfn;
    const size_t slots = data->size() / kDirEntrySize;
    // The first fault in slot order, with its slot.
    std::optional<std::string> fault;
    size_t faultSlot = slots;
    const std::string where = utf16ToUtf8(pathForMessages(dirId));
    auto inThisFolder = [&](const std::string& what) {
        return what + " in " + (dirId == kRootId ? std::string("the root folder") : "folder " + where);
    };
    size_t s = 0;
    auto note = [&](const std::string& what) {
        if (!fault) {
            fault = inThisFolder(what);
            faultSlot = s;
        }
    };
    // The first entry, in slot order, whose valid short name an earlier entry already has.
    ShortNameSet shortNames(slots);
    size_t repeatSlot = slots;
    for (s = 0; s < slots; ++s) {
        RawDirEntry e = parseDirEntry(std::span<const std::byte>(data->data() + s * kDirEntrySize, kDirEntrySize));
        using K = RawDirEntry::Kind;
        if (e.kind == K::End) {
            for (size_t t = s + 1; t < slots; ++t) {
                const uint8_t first = std::to_integer<uint8_t>((*data)[t * kDirEntrySize]);
                if (first != 0x00 && first != kDeletedMarker) {
                    note("an entry in use past the end-of-folder marker");
                    break;
                }
            }
            break;
        }
        if (e.kind == K::Dot || e.kind == K::DotDot) {
            if (dirId == kRootId)
                note("a \".\" or \"..\" entry");
            else if ((e.kind == K::Dot ? dot : dotDot).has_value())
                note("a second \".\" or \"..\" entry");
            else if (!(e.attributes & kAttrDirectory))
                note("a \".\" or \"..\" entry that is not a folder");
        }
        if (e.kind == K::File) {
            if (!shortNameValid(e.shortName))
                note("the invalid short name \"" + utf16ToUtf8(e.displayName) + "\"");
            else
                if (!shortNames.insert(e.shortName) && repeatSlot == slots) repeatSlot = s;
        }
        switch (e.kind) {
        case K::End:
        case K::Deleted: lfn.reset(); continue;
        case K::LongName: lfn.add(e); continue;
        case K::VolumeLabel:
            lfn.reset();
            if (dirId == kRootId && label.empty()) label = e.displayName;
            continue;
        case K::Dot:
            lfn.reset();
            if (!dot) {
                dot = e.firstCluster;
                dotSlot = static_cast<uint32_t>(s);
            }
            continue;
        case K::DotDot:
            lfn.reset();
            if (!dotDot) {
                dotDot = e.firstCluster;
                dotDotSlot = static_cast<uint32_t>(s);
            }
            continue;
        case K::File: break;
        }
        std::u16string longName = lfn.finish(e);
        if ((e.attributes & kAttrDirectory) && e.firstCluster != 0) {
            // A directory entry that leads to a directory already known (this one, an
            // ancestor, the root, or any directory listed before) would make the tree
            // endless: it is left out of the listing and remembered, so that the
            // consistency check refuses the volume.
            if (auto known = m_directoryAt.find(e.firstCluster); known != m_directoryAt.end()) {
                if (!m_repeatedDirectory) {
                    const std::u16string name = longName.empty() ? e.displayName : longName;
                    m_repeatedDirectory = "the directory entry " + utf16ToUtf8(pathForMessages(dirId)) +
                                          (dirId == kRootId ? "" : "\\") + utf16ToUtf8(name) + " leads to cluster " +
                                          std::to_string(e.firstCluster) + ", which is already the directory " +
                                          utf16ToUtf8(pathForMessages(known->second));
                }
                continue;
            }
        }
        Node child;
        child.parent = dirId;
        child.slot = static_cast<uint32_t>(s);
        child.firstCluster = e.firstCluster;
        child.size = e.size;
        child.attributes = e.attributes & 0x3F;
        child.creationTime = e.creationTime;
        child.lastAccessTime = e.lastAccessTime;
        child.lastWriteTime = e.lastWriteTime;
        if (longName.empty()) {
            child.name = std::move(e.displayName);
        } else {
            if (longName != e.displayName) child.shortName = std::move(e.displayName);
            child.name = std::move(longName);
        }
        m_nodes.push_back(std::move(child));
        NodeId id = m_nodes.size();
        if (isDirectory(m_nodes.back()) && e.firstCluster != 0) m_directoryAt.emplace(e.firstCluster, id);
        children.push_back(id);
    }
    if (repeatSlot < faultSlot) {
        const RawDirEntry e = parseDirEntry(std::span<const std::byte>(data->data() + repeatSlot * kDirEntrySize, kDirEntrySize));
        fault = inThisFolder("two entries named \"" + utf16ToUtf8(e.displayName) + "\"");
    }
    Node& d = m_nodes[dirId - 1];
    d.children = std::move(children);
    m_nameIndex.erase(dirId);  // rebuilt from the children on the next lookup
    d.dotCluster = dot;
    d.dotDotCluster = dotDot;
    d.dotSlot = dotSlot;
    d.dotDotSlot = dotDotSlot;
    d.fault = fault ? std::make_unique<std::string>(std::move(*fault)) : nullptr;
    d.listed = true;
    if (dirId == kRootId && !label.empty()) m_geometry.label = label;
    return {};
}

DirEntry Fat32Driver::toDirEntry(NodeId id) const {
    DirEntry e;
    fillDirEntry(id, e);
    return e;
}

void Fat32Driver::fillDirEntry(NodeId id, DirEntry& e) const {
    const Node& n = m_nodes[id - 1];
    e.name.assign(n.name);  // into the memory an entry being reused has
    e.shortName.assign(n.shortName);
    e.id = id;
    e.info = toNodeInfo(id);
}

NodeInfo Fat32Driver::toNodeInfo(NodeId id) const {
    const Node& n = m_nodes[id - 1];
    NodeInfo info;
    info.attributes = n.attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive);
    if (id == kRootId) info.attributes = kAttrDirectory;
    const bool dir = isDirectory(n);
    info.size = dir ? 0 : n.size;
    const uint64_t cb = m_boot.bytesPerCluster();
    info.allocatedSize = dir ? 0 : (static_cast<uint64_t>(n.size) + cb - 1) / cb * cb;
    info.creationTime = n.creationTime;
    info.lastAccessTime = n.lastAccessTime;
    info.lastWriteTime = n.lastWriteTime;
    info.linkCount = 1;
    info.fileIndex = id;
    return info;
}

Result<std::vector<DirEntry>> Fat32Driver::listDirectory(NodeId dir) {
    std::vector<DirEntry> out;
    TW_TRY(listDirectoryInto(dir, out));
    return out;
}

Result<void> Fat32Driver::listDirectoryInto(NodeId dir, std::vector<DirEntry>& out) {
    TW_TRY(ensureListed(dir));
    const Node& d = m_nodes[dir - 1];
    out.resize(d.children.size());
    for (size_t i = 0; i < out.size(); ++i) fillDirEntry(d.children[i], out[i]);
    return {};
}

Result<DirEntry> Fat32Driver::lookup(NodeId dir, std::u16string_view name) {
    TW_TRY(ensureListed(dir));
    Node& d = m_nodes[dir - 1];
    // The name index is built on the first lookup: a listing whose entries are opened by the
    // paths the search handed out never needs it. The first of two equal names wins.
    auto& byName = m_nameIndex[dir];
    if (byName.empty()) {
        for (NodeId c : d.children) {
            const Node& child = m_nodes[c - 1];
            byName.emplace(upcased(child.name), c);
            if (!child.shortName.empty()) byName.emplace(upcased(child.shortName), c);
        }
    }
    auto it = byName.find(upcased(name));
    if (it == byName.end()) return makeError(ErrorKind::NotFound, "no file named " + utf16ToUtf8(name));
    return toDirEntry(it->second);
}

Result<NodeInfo> Fat32Driver::nodeInfo(NodeId id) {
    auto n = node(id);
    if (!n) return n.error();
    return toNodeInfo(id);
}

Result<std::vector<Run>> Fat32Driver::runs(NodeId id) {
    std::vector<Run> out;
    TW_TRY(runsInto(id, out));
    return out;
}

Result<void> Fat32Driver::runsInto(NodeId id, std::vector<Run>& out) {
    out.clear();
    auto n = node(id);
    if (!n) return n.error();
    // The runs are built as the chain is walked, with no list of its clusters in between.
    uint64_t vcn = 0;
    TW_TRY(walkChain((*n)->firstCluster, id, [&](uint32_t c) {
        int64_t lcn = static_cast<int64_t>(c) - kFirstDataCluster;
        if (!out.empty() && out.back().lcn + static_cast<int64_t>(out.back().length) == lcn) {
            ++out.back().length;
        } else {
            out.push_back(Run{vcn, 1, lcn});
        }
        ++vcn;
    }));
    return {};
}

Result<void> Fat32Driver::readBitmap(uint64_t first, uint64_t count, std::span<uint8_t> out) {
    if (first > m_boot.clusterCount || count > m_boot.clusterCount - first)
        return makeError(ErrorKind::InvalidArgument, "bitmap range outside the volume");
    if (out.size() < (count + 7) / 8) return makeError(ErrorKind::InvalidArgument, "bitmap buffer too small");
    entriesInUseToBits(m_fat.data() + first + kFirstDataCluster, count, out.data());
    // And the old clusters of a pending group: free in memory, still in use on disk.
    if (m_reservedCount > 0) {
        const uint64_t from = first + kFirstDataCluster, end = from + count;
        for (uint64_t c = m_reserved.firstSetIn(from, end); c < end; c = m_reserved.firstSetIn(c + 1, end))
            out[(c - from) / 8] = uint8_t(out[(c - from) / 8] | (1u << ((c - from) % 8)));
    }
    return {};
}

}  // namespace tidewell::ondisk::fat32
