// Moves of many files and directories committed together on FAT32.
//
// A move request is checked exactly as a move carried out on its own, then:
//   - its data is copied to the target clusters, which are free on disk: a copy that is
//     never committed harms nothing. The copy of a directory's first cluster gets its "."
//     entry pointed at the new first cluster;
//   - the in-memory FAT and the node show the new layout at once (runs, bitmap, free count
//     answer as after the move); the entries it changed keep their on-disk values beside
//     (m_onDisk), so that the check before the next move compares the disk with what the
//     disk holds;
//   - the old clusters are free in memory but reserved: no later move of the group may take
//     them as its target, since on disk they still hold the file.
// The group is committed when it reaches its bounds, before a request it cannot take (its
// target over reserved clusters, its file already in the group, a directory nested with a
// directory of the group), and whenever the winapi layer asks (a raw read of the volume,
// the write check, a flush, the last handle closed). The commit is the single move's order
// for all of them at once:
//
//   0. one journal entry listing every move of the group and its source runs, and the old
//      clusters of the group before whose freeing is not flushed yet, flushed;
//   1. the dirty mark, flush (only when the volume is not marked dirty by us already);
//   2. every target chain allocated in every FAT copy (its tail linked to the rest of its
//      file), flush (the copied data goes to disk with it, and so does the freeing of the
//      group before);
//   3. every node's one pointer into its moved range switched (the FAT link before it, or
//      the first cluster in the directory entry), flush;
//   3b. the ".." entry of every subdirectory of a directory whose start moved, pointed at
//      the new start, flush (only when there is one);
//   4. every old cluster freed in every FAT copy, without a flush of its own: once the
//      switch is on disk no chain reaches them, and the recovery frees what no chain
//      reaches in the ranges of the entry in place (this group's, then the next group's,
//      which lists them). Step 2 of the next group, or the clean mark, flushes it.
// The volume stays marked dirty after the commit and the group's journal entry stays in
// place: the groups of a pass share one dirty mark. The next group's entry replaces it
// (flushed before that group writes anything), so while the volume is marked dirty by us
// the journal holds the entry of the last group that may have written, and a stop between
// groups leaves a dirty volume beside an entry with at most clusters to free, which the
// next open frees and marks clean. The clean mark (FSInfo's figures, flush, entry 1's bit,
// flush) and then the removal of the entry come with commitPending() (the end of a pass, a
// pause, a stop, the last handle closed), when the driver is destroyed, before a move
// carried out on its own (which marks the volume dirty and clean itself), and after every
// commit while moves are not held in groups. FSInfo's free count stays "unknown" from the
// dirty mark until the clean mark: between the steps of a later group any figure written
// earlier would be wrong. A group that fails leaves the volume dirty and its entry in place.
//
// Each node has exactly one switched pointer, so after a stop or power cut at any write
// every file and directory is wholly old or wholly new, whatever order the writes of a step
// reached the disk in; the next open frees the targets of nodes still old and the old
// clusters of nodes already new from the journal entry (Fat32Recovery.cpp), and points ".."
// entries still naming a moved directory's old start at its new one, as for a single move.
//
// Directories in a group. The entries of a directory's children lie in its clusters:
//   - a child that joins after its directory finds its entry in the directory's new copy
//     (the in-memory chain), and step 3 switches it there. If the directory ends old, its
//     old copy still holds the child's old pointer: the child is then old as well, which is
//     sound, since old clusters are freed only in step 4 and the recovery frees the rest;
//   - a child that joined before its directory had its entry in the old copy: it is moved to
//     the same slot in the new copy when the directory joins. The copy was read from the
//     disk, so it holds the child's old pointer until step 3 switches it;
//   - ".." is rewritten only after the switch is on disk (3b): a ".." naming the new start
//     while the directory is still old would be beyond what the recovery mends. The
//     recovery recognises a moved directory by its locator (its parent's first cluster and
//     its slot), so a directory and its parent directory never share a group: a request
//     that would put them together commits the group first.
// If the group cannot be committed before its pointers are switched, the in-memory picture
// goes back to the disk's (every node of the group where it was) and the error is told to
// the next request and the next commitPending().

#include "base/LittleEndian.h"
#include "base/Utf16.h"
#include "platform/ondisk/GroupBounds.h"
#include "platform/ondisk/fat32/Fat32Driver.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>

namespace tidewell::ondisk::fat32 {

namespace {
constexpr uint64_t kCopyChunk = 8 << 20;
// A group's bounds besides its bytes (m_pace): what one journal entry lists.
constexpr size_t kGroupRuns = kMaxJournalGroupRuns;

MoveOutcome outcome(MoveStatus status, std::string message) { return MoveOutcome{status, std::move(message)}; }
}  // namespace

bool Fat32Driver::groupable(uint64_t count, size_t runs) const {
    return count * m_boot.bytesPerCluster() <= GroupPace::kMaxBytes && runs <= kMaxJournalSourceRuns;
}

bool Fat32Driver::nestsWithGroup(const Node& n, NodeId id) const {
    if (!(n.attributes & kAttrDirectory) || m_pending.empty()) return false;
    // Only directories are parents, so a parent in the group is a directory of the group.
    if (m_pendingNodes.count(n.parent)) return true;
    return std::any_of(m_pending.begin(), m_pending.end(),
                       [&](const PendingMove& p) { return p.directory && m_nodes[p.id - 1].parent == id; });
}

MoveOutcome Fat32Driver::addToGroup(NodeId id, Node& n, const std::vector<uint32_t>& clusters, uint64_t startVcn,
                                    uint64_t targetLcn, uint64_t count, size_t runs) {
    const uint64_t cb = m_boot.bytesPerCluster();
    // A group that would grow past its bounds is committed first.
    if (!m_pending.empty() && (m_pending.size() + 1 > groupMoveLimit() || m_pendingRuns + runs > kGroupRuns ||
                               (m_pendingClusters + count) * cb > m_pace.bytes())) {
        if (MoveOutcome o = commitBeforeRequest(); o.status != MoveStatus::Success) return o;
    }

    // A directory's listing, and when its start moves those of its subdirectories (their
    // ".." entries name it), are read before anything changes.
    const bool isDir = (n.attributes & kAttrDirectory) != 0;
    const bool movesStart = startVcn == 0;
    std::vector<NodeId> subdirs;
    if (isDir) {
        if (auto r = ensureListed(id); !r) return outcome(MoveStatus::DiskCorrupt, r.error().message);
        const std::vector<NodeId> children = movesStart ? n.children : std::vector<NodeId>{};
        for (NodeId c : children) {
            if (!(m_nodes[c - 1].attributes & kAttrDirectory)) continue;
            if (auto r = ensureListed(c); !r) return outcome(MoveStatus::DiskCorrupt, r.error().message);
            const Node& sub = m_nodes[c - 1];
            if (!sub.dotDotSlot || !sub.dotDotCluster || *sub.dotDotCluster != n.firstCluster ||
                (static_cast<uint64_t>(*sub.dotDotSlot) + 1) * kDirEntrySize > cb)
                return outcome(MoveStatus::DiskCorrupt,
                               "the \"..\" entry of " + utf16ToUtf8(pathForMessages(c)) + " is missing or wrong");
            subdirs.push_back(c);
        }
    }

    PendingMove p;
    p.id = id;
    p.directory = isDir;
    p.startVcn = startVcn;
    p.targetLcn = targetLcn;
    p.count = count;
    p.old.assign(clusters.begin() + static_cast<ptrdiff_t>(startVcn),
                 clusters.begin() + static_cast<ptrdiff_t>(startVcn + count));
    p.oldFirst = n.firstCluster;
    p.locator = entryLocator(n);
    p.runs = runs;
    if (startVcn == 0) {
        auto at = entryOffset(n);
        if (!at) return outcome(MoveStatus::DiskCorrupt, at.error().message);
        p.entryAt = *at;
    } else {
        p.pred = clusters[startVcn - 1];
    }
    const uint32_t next = startVcn + count < clusters.size() ? clusters[startVcn + count] : kEndOfChain;
    const auto fresh = [&](uint64_t i) { return static_cast<uint32_t>(targetLcn + i + kFirstDataCluster); };

    // The copy, to clusters free on disk and in memory; nothing of this move was committed.
    // A source that cannot be read fails this move alone: what it wrote lies on clusters
    // that stay free, and the group and the volume go on. A failing write refuses further
    // moves, as a failing write of a commit does.
    const uint64_t perPiece = std::max<uint64_t>(1, kCopyChunk / cb);
    for (uint64_t i = 0; i < count; i += perPiece) {
        const uint64_t k = std::min(perPiece, count - i);
        std::vector<uint32_t> part(p.old.begin() + static_cast<ptrdiff_t>(i), p.old.begin() + static_cast<ptrdiff_t>(i + k));
        const std::span<std::byte> data = copyBuffer(k * cb);
        Result<void> read = readClustersInto(part, data, ClusterRead::Copy);
        if (read && isDir && movesStart && i == 0 && n.dotCluster) {
            // "." names the directory's own first cluster, which is now fresh(0).
            const size_t at = static_cast<size_t>(n.dotSlot) * kDirEntrySize;
            if (at + kDirEntrySize <= cb) {
                writeU16(data, at + kClusterHighOffset, static_cast<uint16_t>(fresh(0) >> 16));
                writeU16(data, at + kClusterLowOffset, static_cast<uint16_t>(fresh(0) & 0xFFFF));
            }
        }
        if (!read)
            return outcome(MoveStatus::IoError,
                           "the file's data cannot be read: " + read.error().message + "; the file stays where it was");
        Result<void> written = m_device->writeAt(m_boot.clusterOffset(fresh(i)), data);
        if (!written) {
            m_writeFailed = true;
            return outcome(MoveStatus::IoError, written.error().message +
                                                    "; the file stays where it was; further moves on this volume are "
                                                    "refused, run fsck.fat on it and open it again");
        }
    }

    // The new layout in memory; the disk's values kept beside.
    if (m_reserved.empty()) m_reserved.assign(m_fat.size());
    if (m_changed.empty()) m_changed.assign(m_fat.size());
    auto change = [&](uint32_t c, uint32_t value) {
        m_onDisk.emplace(c, m_fat[c]);
        m_changed.set(c);
        m_fat[c] = (m_fat[c] & kReservedBits) | (value & kEntryMask);
    };
    for (uint64_t i = 0; i < count; ++i) change(fresh(i), i + 1 < count ? fresh(i + 1) : next);
    if (p.pred != 0)
        change(p.pred, fresh(0));
    else
        n.firstCluster = fresh(0);
    for (uint32_t c : p.old) {
        change(c, kFree);
        m_reservedCount += !m_reserved.test(c);
        m_reserved.set(c);
    }
    if (isDir) {
        // The entries of children already in the group that lie in the moved clusters: the
        // same slot in the new copy, where step 3 switches them.
        for (PendingMove& q : m_pending) {
            if (q.pred != 0 || m_nodes[q.id - 1].parent != id) continue;
            const uint64_t byte = static_cast<uint64_t>(m_nodes[q.id - 1].slot) * kDirEntrySize;
            const uint64_t vcn = byte / cb;
            if (vcn >= startVcn && vcn < startVcn + count) q.entryAt = m_boot.clusterOffset(fresh(vcn - startVcn)) + byte % cb;
        }
    }
    if (isDir && movesStart) {
        if (auto known = m_directoryAt.find(p.oldFirst); known != m_directoryAt.end() && known->second == id)
            m_directoryAt.erase(known);
        m_directoryAt.emplace(fresh(0), id);
        p.oldDot = n.dotCluster;
        if (n.dotCluster) n.dotCluster = fresh(0);
        for (NodeId s : subdirs) m_nodes[s - 1].dotDotCluster = fresh(0);
        p.subdirs = std::move(subdirs);
    }
    m_pendingClusters += count;
    m_pendingRuns += runs;
    m_pendingNodes.emplace(id, p.oldFirst);
    m_pending.push_back(std::move(p));
    const uint64_t after = targetLcn + count + kFirstDataCluster;
    if (after < m_boot.clusterCount + kFirstDataCluster) m_nextFreeHint = static_cast<uint32_t>(after);

    // Without grouping, and at the bounds, the group goes to disk before the answer.
    if (!m_grouping || m_pending.size() >= groupMoveLimit() || m_pendingRuns >= kGroupRuns ||
        m_pendingClusters * cb >= m_pace.bytes()) {
        return commitBeforeRequest();
    }
    return outcome(MoveStatus::Success, {});
}

Result<void> Fat32Driver::commitPending() {
    if (!m_pending.empty())
        if (auto r = commitGroup(); !r) {
            // A group refused before it wrote leaves the groups before it complete: the
            // volume is marked clean all the same (a failed write leaves it dirty).
            (void)settleVolume();
            return m_lostGroup.failedForFlush(r.error());
        }
    if (auto r = settleVolume(); !r) return r;
    if (auto lost = m_lostGroup.takeForFlush()) return *lost;
    return {};
}

Result<void> Fat32Driver::settleVolume() {
    if (!m_heldDirty || m_writeFailed) return {};
    if (auto r = setVolumeClean(true); !r) {
        m_writeFailed = true;
        return makeError(ErrorKind::Io,
                         r.error().message + "; the moves made are on disk; the volume is left marked dirty, run fsck.fat on it");
    }
    m_heldDirty = false;
    // Only once the clean mark is on disk: a dirty volume of ours never lacks its entry. A
    // failure here leaves a stale entry beside a clean volume; the next check for writing
    // finds it and, having nothing to clean, removes it.
    (void)m_journal.clear(m_volumeKey);
    return {};
}

Fat32Driver::~Fat32Driver() { (void)settleVolume(); }

MoveOutcome Fat32Driver::commitBeforeRequest() {
    if (auto r = commitGroup(); !r) return m_lostGroup.failedForRequest(r.error());
    return {};
}

void Fat32Driver::rollbackGroup() {
    // Latest first: a directory moved in pieces gets back what its first piece found.
    for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it) {
        const PendingMove& p = *it;
        if (!p.directory || p.startVcn != 0) continue;
        const auto moved = static_cast<uint32_t>(p.targetLcn + kFirstDataCluster);
        if (auto known = m_directoryAt.find(moved); known != m_directoryAt.end() && known->second == p.id)
            m_directoryAt.erase(known);
        m_directoryAt.emplace(p.oldFirst, p.id);
        m_nodes[p.id - 1].dotCluster = p.oldDot;
        for (NodeId s : p.subdirs) m_nodes[s - 1].dotDotCluster = p.oldFirst;
    }
    for (const auto& [c, value] : m_onDisk) m_fat[c] = value;
    for (const auto& [id, first] : m_pendingNodes) m_nodes[id - 1].firstCluster = first;
    forgetGroup();
}

void Fat32Driver::forgetGroup() {
    for (const PendingMove& p : m_pending)
        for (uint32_t c : p.old) m_reserved.reset(c);
    m_reservedCount = 0;
    m_pending.clear();
    m_pendingNodes.clear();
    for (const auto& [c, value] : m_onDisk) m_changed.reset(c);
    m_onDisk.clear();
    m_pendingClusters = 0;
    m_pendingRuns = 0;
}

bool Fat32Driver::entriesAsOnDisk(std::span<const std::byte> disk, uint64_t first) const {
    const uint64_t end = std::min<uint64_t>(first + disk.size() / 4, m_fat.size());
    for (uint64_t e = first; e < end;) {
        // The entries up to the next one the group changed are compared with memory's FAT
        // at once; that one with the value the group left on disk.
        const uint64_t changedAt = m_changed.empty() ? end : m_changed.firstSetIn(e, end);
        if constexpr (std::endian::native == std::endian::little) {
            if (std::memcmp(disk.data() + (e - first) * 4, m_fat.data() + e, (changedAt - e) * 4) != 0) return false;
        } else {
            for (uint64_t k = e; k < changedAt; ++k)
                if (readU32(disk, (k - first) * 4) != m_fat[k]) return false;
        }
        if (changedAt == end) break;
        if (readU32(disk, (changedAt - first) * 4) != onDiskEntry(static_cast<uint32_t>(changedAt))) return false;
        e = changedAt + 1;
    }
    return true;
}

Result<void> Fat32Driver::checkFatSectors(std::vector<uint64_t>& sectors, const char* refusal) {
    const uint64_t fatBase = m_boot.fatStartByte + static_cast<uint64_t>(m_boot.activeFat()) * m_boot.fatBytes;
    const uint64_t bps = m_boot.bytesPerSector;
    constexpr size_t kMostSectorsAtOnce = 256;
    std::sort(sectors.begin(), sectors.end());
    sectors.erase(std::unique(sectors.begin(), sectors.end()), sectors.end());
    std::vector<std::byte>& bytes = m_verifyBytes;
    for (size_t i = 0, j = 0; i < sectors.size(); i = j) {
        j = i + 1;
        while (j < sectors.size() && sectors[j] == sectors[j - 1] + 1 && j - i < kMostSectorsAtOnce) ++j;
        bytes.resize((j - i) * bps);
        TW_TRY(m_device->readAt(fatBase + sectors[i] * bps, bytes));
        if (!entriesAsOnDisk(bytes, sectors[i] * bps / 4)) return makeError(ErrorKind::Refused, refusal);
    }
    return {};
}

Result<void> Fat32Driver::verifyGroupAgainstDisk() {
    // Where the group will write, the disk must still hold what it held when the moves were
    // answered: every FAT sector with an entry the group changes, every directory entry it
    // switches. Consecutive sectors are read at once.
    const uint64_t bps = m_boot.bytesPerSector;
    std::vector<uint64_t>& sectors = m_verifySectors;
    sectors.assign(1, 0);  // entry 1
    sectors.reserve(m_onDisk.size() + 1);
    for (const auto& [c, value] : m_onDisk) sectors.push_back(static_cast<uint64_t>(c) * 4 / bps);
    TW_TRY(checkFatSectors(sectors, "the FAT changed on disk since the moves were answered; analyse it again"));
    std::vector<std::byte> sector(bps);
    for (const auto& [at, moves] : pendingEntrySectors()) {
        TW_TRY(m_device->readAt(at, sector));
        for (size_t k : moves) {
            const PendingMove& p = m_pending[k];
            const RawDirEntry e = parseDirEntry(std::span<const std::byte>(sector).subspan(p.entryAt - at, kDirEntrySize));
            if (e.kind != RawDirEntry::Kind::File || e.firstCluster != p.oldFirst || e.size != m_nodes[p.id - 1].size)
                return makeError(ErrorKind::Refused,
                                 "a directory entry changed on disk since the moves were answered; analyse it again");
        }
    }
    std::vector<std::byte> slot(kDirEntrySize);
    for (const DotDotSwitch& d : pendingDotDots()) {
        TW_TRY(m_device->readAt(d.at, slot));
        const RawDirEntry e = parseDirEntry(slot);
        if (e.kind != RawDirEntry::Kind::DotDot || e.firstCluster != d.from)
            return makeError(ErrorKind::Refused,
                             "a \"..\" entry changed on disk since the moves were answered; analyse it again");
    }
    return {};
}

std::vector<Fat32Driver::DotDotSwitch> Fat32Driver::pendingDotDots() const {
    // A subdirectory is never in the group with its parent (nestsWithGroup), so its first
    // cluster in memory is the one on disk.
    std::vector<DotDotSwitch> out;
    for (const PendingMove& p : m_pending)
        for (NodeId s : p.subdirs) {
            const Node& sub = m_nodes[s - 1];
            out.push_back({m_boot.clusterOffset(sub.firstCluster) + static_cast<uint64_t>(*sub.dotDotSlot) * kDirEntrySize,
                           p.oldFirst, static_cast<uint32_t>(p.targetLcn + kFirstDataCluster)});
        }
    return out;
}

std::vector<std::pair<uint64_t, std::vector<size_t>>> Fat32Driver::pendingEntrySectors() const {
    // A 32-byte entry never straddles a sector: sectors are multiples of 32 bytes and
    // entries start at multiples of 32 from a cluster's (sector-aligned) start.
    const uint64_t bps = m_boot.bytesPerSector;
    std::vector<std::pair<uint64_t, size_t>> at;
    for (size_t k = 0; k < m_pending.size(); ++k)
        if (m_pending[k].pred == 0) at.emplace_back(m_pending[k].entryAt / bps * bps, k);
    std::sort(at.begin(), at.end());
    std::vector<std::pair<uint64_t, std::vector<size_t>>> out;
    for (const auto& [sector, k] : at) {
        if (out.empty() || out.back().first != sector) out.emplace_back(sector, std::vector<size_t>{});
        out.back().second.push_back(k);
    }
    return out;
}

Result<void> Fat32Driver::writeGroupFatSectors(const std::vector<uint32_t>& clusters, std::vector<uint32_t>& written) {
    // Only sectors with an entry of the group are written, and verifyGroupAgainstDisk read
    // every one of them at the start of this commit: whatever else they hold is known.
    const uint64_t bps = m_boot.bytesPerSector;
    const uint64_t perSector = bps / 4;
    std::vector<uint64_t> sectors;
    sectors.reserve(clusters.size());
    for (uint32_t c : clusters) sectors.push_back(c / perSector);
    std::sort(sectors.begin(), sectors.end());
    sectors.erase(std::unique(sectors.begin(), sectors.end()), sectors.end());
    // From now on the disk holds these entries' values in memory.
    const auto before = std::ptrdiff_t(written.size());
    written.insert(written.end(), clusters.begin(), clusters.end());
    std::sort(written.begin() + before, written.end());
    std::inplace_merge(written.begin(), written.begin() + before, written.end());
    written.erase(std::unique(written.begin(), written.end()), written.end());
    // The entries are asked for in increasing order, so one cursor walks the list once.
    auto next = written.cbegin();
    auto diskValue = [&](uint32_t e) {
        while (next != written.cend() && *next < e) ++next;
        return next != written.cend() && *next == e ? m_fat[e] : onDiskEntry(e);
    };
    std::vector<std::byte> buf;
    for (size_t i = 0; i < sectors.size();) {
        size_t j = i + 1;
        while (j < sectors.size() && sectors[j] == sectors[j - 1] + 1 && j - i < 256) ++j;
        const uint64_t first = sectors[i] * perSector;
        const uint64_t end = std::min<uint64_t>((sectors[j - 1] + 1) * perSector, m_fat.size());
        buf.resize((end - first) * 4);
        for (uint64_t e = first; e < end; ++e) writeU32(buf, (e - first) * 4, diskValue(static_cast<uint32_t>(e)));
        for (uint32_t copy = 0; copy < m_boot.fatCount; ++copy)
            TW_TRY(m_device->writeAt(m_boot.fatStartByte + static_cast<uint64_t>(copy) * m_boot.fatBytes + first * 4, buf));
        i = j;
    }
    return {};
}

Result<void> Fat32Driver::commitGroup() {
    const auto started = std::chrono::steady_clock::now();
    const uint64_t groupBytes = m_pendingClusters * m_boot.bytesPerCluster();
    const size_t files = m_pending.size();
    const std::string what = files == 1 ? std::string("the move") : "the moves of " + std::to_string(files) + " files";

    // After a failed write nothing more is written: the group is taken back.
    if (m_writeFailed) {
        rollbackGroup();
        return makeError(ErrorKind::Io, "an earlier write to this volume failed; the files of " + what +
                                            " stay where they were; run fsck.fat on it and open it again");
    }
    if (auto r = verifyGroupAgainstDisk(); !r) {
        rollbackGroup();
        return makeError(r.error().kind, r.error().message + "; nothing was written to the volume, the files of " + what +
                                             " stay where they were");
    }

    // 0. The journal entry.
    std::vector<MoveIntent> group;
    group.reserve(files);
    for (const PendingMove& p : m_pending) {
        MoveIntent intent;
        intent.volumeKey = m_volumeKey;
        intent.node = p.locator;
        intent.startVcn = p.startVcn;
        intent.targetLcn = p.targetLcn;
        intent.count = p.count;
        intent.sourceLcn = p.old.front() - kFirstDataCluster;
        intent.flags = p.directory ? kJournalDirectory : 0;
        for (size_t i = 0; i < p.old.size(); ++i) {
            if (i > 0 && p.old[i] == p.old[i - 1] + 1)
                ++intent.sources.back().count;
            else
                intent.sources.push_back({p.old[i] - kFirstDataCluster, 1});
        }
        group.push_back(std::move(intent));
    }
    if (auto r = m_journal.recordGroup(group, m_freedUnflushed); !r) {
        rollbackGroup();
        return makeError(ErrorKind::Refused, "cannot record " + what + " in the journal: " + r.error().message +
                                                 "; nothing was written to the volume, the files stay where they were");
    }

    // Until the pointers are switched and flushed every file is old on disk, or is made so
    // again: a failure before that takes the in-memory picture back with it, and one while
    // switching writes the old pointers once more. After it every file is new.
    enum class Step { BeforeSwitch, Switching, Switched } step = Step::BeforeSwitch;
    std::vector<uint32_t> links;
    auto fail = [&](const Error& e) {
        m_writeFailed = true;
        std::string where = "; the files of " + what + " stay where they were";
        if (step == Step::Switching) {
            // Only the pointers from outside the group's targets: a link inside the targets
            // (a piece following a moved piece of the same file) is unused until those are,
            // and the next open frees the targets.
            std::vector<uint32_t> outer;
            for (uint32_t c : links)
                if (!pendingTarget(c)) outer.push_back(c);
            for (const auto& [c, value] : m_onDisk) m_fat[c] = value;
            Result<void> back = writeFatEntries(outer);
            std::vector<std::byte> slot(kDirEntrySize);
            for (const PendingMove& p : m_pending) {
                if (!back || p.pred != 0) continue;
                back = m_device->readAt(p.entryAt, slot);
                if (!back) break;
                writeU16(slot, kClusterHighOffset, static_cast<uint16_t>(p.oldFirst >> 16));
                writeU16(slot, kClusterLowOffset, static_cast<uint16_t>(p.oldFirst & 0xFFFF));
                back = m_device->writeAt(p.entryAt, slot);
            }
            if (back) back = m_device->flush();
            if (!back) where = "; some files of " + what + " may be at their new place or at their old one";
        }
        if (step == Step::Switched) {
            where = "; " + what + " are on disk";
            forgetGroup();
        } else {
            rollbackGroup();
        }
        return makeError(ErrorKind::Io, e.message + where + "; the volume is left marked dirty, run fsck.fat on it");
    };
#define TW_GROUP_TRY(expr)                     \
    do {                                       \
        auto r_ = (expr);                      \
        if (!r_.ok()) return fail(r_.error()); \
    } while (0)

    // 1. Dirty mark, unless an earlier group of ours left it.
    if (!m_heldDirty) {
        m_heldDirty = true;
        TW_GROUP_TRY(setVolumeClean(false));
    }

    // 2. Every target chain, then the copied data and the chains on disk together.
    std::vector<uint32_t> fresh;
    fresh.reserve(m_pendingClusters);
    for (const PendingMove& p : m_pending)
        for (uint64_t i = 0; i < p.count; ++i) fresh.push_back(static_cast<uint32_t>(p.targetLcn + i + kFirstDataCluster));
    // The FAT goes out by whole sectors (see writeGroupFatSectors); an entry of a later
    // step in the same sector keeps the value the disk holds until its own step.
    std::vector<uint32_t> written;
    TW_GROUP_TRY(writeGroupFatSectors(fresh, written));
    TW_GROUP_TRY(m_device->flush());
    m_freedUnflushed.clear();  // the group before freed them; that is on disk now

    // 3. Every pointer: FAT links in one go, directory entries a sector at a time.
    for (const PendingMove& p : m_pending)
        if (p.pred != 0) links.push_back(p.pred);
    step = Step::Switching;
    std::vector<std::byte> sector(m_boot.bytesPerSector);
    for (const auto& [at, moves] : pendingEntrySectors()) {
        TW_GROUP_TRY(m_device->readAt(at, sector));
        for (size_t k : moves) {
            const PendingMove& p = m_pending[k];
            const uint32_t first = static_cast<uint32_t>(p.targetLcn + kFirstDataCluster);
            writeU16(sector, p.entryAt - at + kClusterHighOffset, static_cast<uint16_t>(first >> 16));
            writeU16(sector, p.entryAt - at + kClusterLowOffset, static_cast<uint16_t>(first & 0xFFFF));
        }
        TW_GROUP_TRY(m_device->writeAt(at, sector));
    }
    TW_GROUP_TRY(writeGroupFatSectors(links, written));
    TW_GROUP_TRY(m_device->flush());
    step = Step::Switched;

    // 3b. Subdirectories of moved directories: ".." names the new start. A stop in this
    //     step leaves some naming the old one, still allocated; the next open mends them.
    const std::vector<DotDotSwitch> dotDots = pendingDotDots();
    std::vector<std::byte> slot(kDirEntrySize);
    for (const DotDotSwitch& d : dotDots) {
        TW_GROUP_TRY(m_device->readAt(d.at, slot));
        writeU16(slot, kClusterHighOffset, static_cast<uint16_t>(d.to >> 16));
        writeU16(slot, kClusterLowOffset, static_cast<uint16_t>(d.to & 0xFFFF));
        TW_GROUP_TRY(m_device->writeAt(d.at, slot));
    }
    if (!dotDots.empty()) TW_GROUP_TRY(m_device->flush());

    // 4. Every old cluster freed. Nothing needs that on disk before the next flush: the
    //    switch is, so nothing reaches these clusters any more, and until the flush this
    //    group's entry, then the next group's (which lists them), names them for the
    //    recovery. The next group's first flush, or the clean mark's, takes it to disk.
    std::vector<uint32_t> old;
    old.reserve(m_pendingClusters);
    for (const PendingMove& p : m_pending) old.insert(old.end(), p.old.begin(), p.old.end());
    TW_GROUP_TRY(writeGroupFatSectors(old, written));
    std::sort(old.begin(), old.end());
    for (uint32_t c : old) {
        if (!m_freedUnflushed.empty() && m_freedUnflushed.back().lcn + m_freedUnflushed.back().count == c - kFirstDataCluster)
            ++m_freedUnflushed.back().count;
        else
            m_freedUnflushed.push_back({c - kFirstDataCluster, 1});
    }
#undef TW_GROUP_TRY
    forgetGroup();
    m_pace.committed(groupBytes, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    // The volume stays marked dirty and the entry in place while moves are held in groups.
    if (!m_grouping) return settleVolume();
    return {};
}

}  // namespace tidewell::ondisk::fat32
