// The move request on FAT32. The order makes a stop at any write safe:
//
//   0. record the move in the journal (outside the volume) and flush it: the node, the
//      target range and every source run the moved clusters come from;
//   1. mark the volume dirty (FAT entry 1's clean-shutdown bit cleared, FSInfo free count
//      set to "unknown"), flush;
//   2. allocate the target clusters as one chain whose last link goes on to the rest of
//      the file (the cluster after the moved range, or end of chain), in every FAT copy;
//   3. copy the data in large sequential pieces (a moved directory gets its "." entry
//      pointed at its new start), flush;
//   4. commit: switch the one pointer that leads into the range (the FAT link of the
//      cluster before it, or the first cluster in the directory entry), flush;
//   5. a directory whose start moved: point the ".." entries of its subdirectories at it, flush;
//   6. free the old clusters in every FAT copy, and write FSInfo's free count and
//      next-free hint, flush;
//   7. set the clean-shutdown bit, flush.
//
// However many source runs the range has, it is one group: one journal entry, one copy,
// one commit. The target is a single new chain that replaces the whole range, so the one
// switched pointer commits every run at once. A request with more source runs than one
// entry lists (or more bytes than one group copies) is carried out as consecutive groups,
// steps 0 and 2-6 for each, step 1 before the first and step 7 after the last.
//
// Before step 4 the file is untouched and the new chain is merely allocated but unused;
// after step 4 the old clusters are allocated but unused. Either way no content is lost and
// `fsck.fat` finds at most unused clusters to reclaim (and the dirty mark). The journal
// entry lets the next open clean exactly that (Fat32Recovery.cpp); it is removed after
// step 7.

#include "base/LittleEndian.h"
#include "base/Utf16.h"
#include "platform/ondisk/GroupBounds.h"
#include "platform/ondisk/fat32/Fat32Driver.h"

#include <algorithm>

namespace tidewell::ondisk::fat32 {

namespace {
constexpr uint64_t kCopyChunk = 8 << 20;
MoveOutcome outcome(MoveStatus status, std::string message) { return MoveOutcome{status, std::move(message)}; }
}  // namespace

Result<uint64_t> Fat32Driver::entryOffset(const Node& n) {
    const Node& parent = m_nodes[n.parent - 1];
    auto clusters = chain(parent.firstCluster, n.parent);
    if (!clusters) return clusters.error();
    const uint64_t cb = m_boot.bytesPerCluster();
    const uint64_t byte = static_cast<uint64_t>(n.slot) * kDirEntrySize;
    if (byte / cb >= clusters->size()) return makeError(ErrorKind::Corrupt, "directory entry lies past its directory's chain");
    return m_boot.clusterOffset((*clusters)[byte / cb]) + byte % cb;
}

Result<void> Fat32Driver::writeFatEntries(std::vector<uint32_t> clusters) {
    std::sort(clusters.begin(), clusters.end());
    clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());
    // Contiguous entries go out in one write per FAT copy; nothing outside the changed
    // entries is rewritten.
    size_t i = 0;
    std::vector<std::byte> buf;
    while (i < clusters.size()) {
        size_t j = i + 1;
        while (j < clusters.size() && clusters[j] == clusters[j - 1] + 1) ++j;
        buf.resize((j - i) * 4);
        for (size_t k = i; k < j; ++k) writeU32(buf, (k - i) * 4, m_fat[clusters[k]]);
        for (uint32_t copy = 0; copy < m_boot.fatCount; ++copy) {
            const uint64_t at =
                m_boot.fatStartByte + static_cast<uint64_t>(copy) * m_boot.fatBytes + static_cast<uint64_t>(clusters[i]) * 4;
            TW_TRY(m_device->writeAt(at, buf));
        }
        i = j;
    }
    return {};
}

Result<void> Fat32Driver::writeFsInfo(uint32_t freeCount, uint32_t nextFree) {
    if (m_boot.fsInfoSector == 0) return {};
    const uint64_t at = static_cast<uint64_t>(m_boot.fsInfoSector) * m_boot.bytesPerSector;
    std::vector<std::byte> sector(512);
    TW_TRY(m_device->readAt(at, sector));
    // An FSInfo sector without its signatures is left alone, as Windows does.
    if (readU32(sector, 0) != kFsInfoLeadSig || readU32(sector, 484) != kFsInfoStructSig ||
        readU32(sector, 508) != kFsInfoTrailSig)
        return {};
    std::vector<std::byte> fields(8);
    writeU32(fields, 0, freeCount);
    writeU32(fields, 4, nextFree);
    return m_device->writeAt(at + kFsInfoFreeCountOffset, fields);
}

Result<void> Fat32Driver::setVolumeClean(bool clean) {
    if (clean) {
        TW_TRY(writeFsInfo(static_cast<uint32_t>(m_freeCount), m_nextFreeHint));
        TW_TRY(m_device->flush());
        m_freedUnflushed.clear();  // the last group's freeing went to disk with FSInfo
        m_fat[1] |= kCleanShutdownBit;
        TW_TRY(writeFatEntries({1}));
        return m_device->flush();
    }
    m_fat[1] &= ~kCleanShutdownBit;
    TW_TRY(writeFatEntries({1}));
    TW_TRY(writeFsInfo(kFsInfoUnknown, m_nextFreeHint));
    return m_device->flush();
}

Result<void> Fat32Driver::verifyAgainstDisk(const Node& n, NodeId id, const std::vector<uint32_t>& touched) {
    // The FAT and listings were read when the volume was opened. Before writing, the parts
    // this move relies on are read again: if anything else changed them since, the move is
    // refused rather than built on a stale picture. Entries a pending group changed are
    // compared with what that group left on disk.
    // The FAT sectors holding those entries; a chain's clusters mostly follow one another,
    // so a sector is left out when it is the one just listed.
    const uint64_t bps = m_boot.bytesPerSector;
    std::vector<uint64_t>& sectors = m_verifySectors;
    sectors.assign(1, 0);  // entry 1
    for (uint32_t c : touched)
        if (const uint64_t s = static_cast<uint64_t>(c) * 4 / bps; s != sectors.back()) sectors.push_back(s);
    TW_TRY(checkFatSectors(sectors, "the FAT changed on disk since the volume was opened; analyse it again"));
    if (id == kRootId) return {};
    auto at = entryOffset(n);
    if (!at) return at.error();
    std::vector<std::byte> entry(kDirEntrySize);
    TW_TRY(m_device->readAt(*at, entry));
    RawDirEntry e = parseDirEntry(entry);
    auto pending = m_pendingNodes.find(id);
    const uint32_t firstOnDisk = pending == m_pendingNodes.end() ? n.firstCluster : pending->second;
    if (e.kind != RawDirEntry::Kind::File || e.firstCluster != firstOnDisk || e.size != n.size)
        return makeError(ErrorKind::Refused, "the directory entry of " + utf16ToUtf8(pathForMessages(id)) +
                                                 " changed on disk since the volume was opened; analyse it again");
    return {};
}

MoveOutcome Fat32Driver::moveClusters(NodeId id, uint64_t startVcn, uint64_t targetLcn, uint64_t count) {
    auto found = node(id);
    if (!found) return outcome(MoveStatus::InvalidParameter, "no such file on the volume");
    Node& n = **found;
    if (id == kRootId) return outcome(MoveStatus::NotSupported, "the root directory is not moved");
    if (count == 0) return outcome(MoveStatus::InvalidParameter, "a move of no clusters");
    // A group answered before that could not be committed is told to the next request.
    if (auto lost = m_lostGroup.takeForRequest()) return *lost;
    if (auto refusal = writeRefusal()) return outcome(MoveStatus::AccessDenied, *refusal);
    auto clusters = chain(n.firstCluster, id);
    if (!clusters) return outcome(MoveStatus::DiskCorrupt, clusters.error().message);
    if (startVcn >= clusters->size() || count > clusters->size() - startVcn)
        return outcome(MoveStatus::InvalidParameter, "the clusters to move lie outside the file");
    if (targetLcn >= m_boot.clusterCount || count > m_boot.clusterCount - targetLcn)
        return outcome(MoveStatus::InvalidParameter, "the target lies outside the volume");
    bool overReserved = false;
    for (uint64_t i = 0; i < count; ++i) {
        const auto c = static_cast<uint32_t>(targetLcn + i + kFirstDataCluster);
        if (fatValue(c) != kFree)
            return outcome(MoveStatus::TargetInUse, "target cluster " + std::to_string(targetLcn + i) + " is in use");
        overReserved = overReserved || reserved(c);
    }
    size_t runs = 1;
    for (uint64_t i = startVcn + 1; i < startVcn + count; ++i)
        if ((*clusters)[i] != (*clusters)[i - 1] + 1) ++runs;
    // A file already in the group joins again only with the next piece after a moved one
    // (the engine moves a large file piece by piece): its link in is then a target cluster
    // of the group, written with the targets, and the file still switches at its first
    // move's pointer. Any other request on it (its range over the group's targets, or
    // before a moved piece) commits the group first.
    bool sameFileConflict = false;
    if (m_pendingNodes.count(id)) {
        sameFileConflict = startVcn == 0 || !pendingTarget((*clusters)[startVcn - 1]);
        for (uint64_t i = startVcn; i < startVcn + count && !sameFileConflict; ++i)
            sameFileConflict = pendingTarget((*clusters)[i]);
    }
    // The pending group goes to disk first when this request cannot join it: its target lies
    // on clusters the group still holds on disk, its file is in the group in a way it cannot
    // join, it is a directory nested with one of the group's, or it is a move carried out
    // on its own (a request larger than a group).
    const bool joins = groupable(count, runs);
    if (!m_pending.empty() && (overReserved || sameFileConflict || !joins || nestsWithGroup(n, id))) {
        if (MoveOutcome o = commitBeforeRequest(); o.status != MoveStatus::Success) return o;
    }
    // The links a move follows and changes: the chain up to the cluster after the range.
    const size_t reach = static_cast<size_t>(std::min<uint64_t>(clusters->size(), startVcn + count + 1));
    std::vector<uint32_t> touched(clusters->begin(), clusters->begin() + static_cast<ptrdiff_t>(reach));
    for (uint64_t i = 0; i < count; ++i) touched.push_back(static_cast<uint32_t>(targetLcn + i + kFirstDataCluster));
    // A move carried out on its own marks the volume dirty and clean itself: the mark the
    // groups before it left is made clean first, their entry removed.
    if (!joins)
        if (auto r = settleVolume(); !r) return outcome(MoveStatus::IoError, r.error().message);
    if (auto r = verifyAgainstDisk(n, id, touched); !r) return outcome(MoveStatus::AccessDenied, r.error().message);
    if (auto r = m_device->beginWrite(); !r) return outcome(MoveStatus::AccessDenied, r.error().message);
    if (joins) return addToGroup(id, n, *clusters, startVcn, targetLcn, count, runs);
    // The range is moved in groups, each with one journal entry listing its source runs.
    // The volume is marked dirty before the first group and clean after the last.
    const uint64_t groupClusters = std::max<uint64_t>(1, GroupPace::kMaxBytes / m_boot.bytesPerCluster());
    const uint64_t after = targetLcn + count + kFirstDataCluster;
    uint64_t done = 0;
    while (done < count) {
        const std::vector<uint32_t> now = chain(n.firstCluster, id).value();
        const size_t from = static_cast<size_t>(startVcn + done);
        uint64_t piece = 1;
        size_t runs = 1;
        while (done + piece < count && piece < groupClusters) {
            if (now[from + piece] != now[from + piece - 1] + 1) {
                if (runs == kMaxJournalSourceRuns) break;
                ++runs;
            }
            ++piece;
        }
        const bool last = done + piece == count;
        if (last && after < m_boot.clusterCount + kFirstDataCluster) m_nextFreeHint = static_cast<uint32_t>(after);
        MoveOutcome result = doMove(id, n, startVcn + done, targetLcn + done, piece, done == 0, last);
        if (result.status != MoveStatus::Success) {
            // A group refused before it wrote (its journal entry could not be recorded):
            // the groups before it are complete, so the volume is marked clean again.
            if (done > 0 && !m_writeFailed) {
                if (auto r = setVolumeClean(true); !r) {
                    m_writeFailed = true;
                    return outcome(MoveStatus::IoError,
                                   r.error().message + "; the volume is left marked dirty, run fsck.fat on it");
                }
                (void)m_journal.clear(m_volumeKey);
            }
            return result;
        }
        done += piece;
    }

    // 7. The clean mark (FSInfo went out with the last group's step 6).
    m_fat[1] |= kCleanShutdownBit;
    auto cleanBit = writeFatEntries({1});
    if (cleanBit) cleanBit = m_device->flush();
    if (!cleanBit) {
        m_writeFailed = true;
        return outcome(MoveStatus::IoError, cleanBit.error().message + "; the volume is left marked dirty, run fsck.fat on it");
    }
    // A failure here leaves a stale entry beside a clean volume; the next check for
    // writing finds it and, having nothing to clean, removes it.
    (void)m_journal.clear(m_volumeKey);
    return outcome(MoveStatus::Success, {});
}

uint64_t Fat32Driver::entryLocator(const Node& n) const {
    return (static_cast<uint64_t>(m_nodes[n.parent - 1].firstCluster) << 32) | n.slot;
}

MoveOutcome Fat32Driver::doMove(NodeId id, Node& n, uint64_t startVcn, uint64_t targetLcn, uint64_t count, bool markDirty,
                                bool lastGroup) {
    const bool isDir = (n.attributes & kAttrDirectory) != 0;
    const uint64_t cb = m_boot.bytesPerCluster();
    std::vector<uint32_t> clusters = chain(n.firstCluster, id).value();
    const std::vector<uint32_t> old(clusters.begin() + static_cast<ptrdiff_t>(startVcn),
                                    clusters.begin() + static_cast<ptrdiff_t>(startVcn + count));
    const bool movesStart = startVcn == 0;
    const uint32_t next = startVcn + count < clusters.size() ? clusters[startVcn + count] : kEndOfChain;
    std::vector<uint32_t> fresh(count);
    for (uint64_t i = 0; i < count; ++i) fresh[i] = static_cast<uint32_t>(targetLcn + i + kFirstDataCluster);

    // Subdirectories whose ".." entries name this directory's first cluster.
    std::vector<NodeId> subdirs;
    if (isDir && movesStart) {
        if (auto r = ensureListed(id); !r) return outcome(MoveStatus::DiskCorrupt, r.error().message);
        for (NodeId c : n.children)
            if (m_nodes[c - 1].attributes & kAttrDirectory) subdirs.push_back(c);
    }

    // From here on a failure leaves the volume marked dirty and this driver refusing writes.
    auto ioFail = [&](const Error& e) {
        m_writeFailed = true;
        return outcome(MoveStatus::IoError, e.message + "; the volume is left marked dirty, run fsck.fat on it");
    };
#define TW_MOVE_TRY(expr)                        \
    do {                                         \
        auto r_ = (expr);                        \
        if (!r_.ok()) return ioFail(r_.error()); \
    } while (0)

    // 0. The journal entry, on stable storage before the volume is touched.
    MoveIntent intent;
    intent.volumeKey = m_volumeKey;
    intent.node = entryLocator(n);
    intent.startVcn = startVcn;
    intent.targetLcn = targetLcn;
    intent.count = count;
    intent.sourceLcn = old.front() - kFirstDataCluster;
    intent.flags = isDir ? kJournalDirectory : 0;
    for (size_t i = 0; i < old.size(); ++i) {
        if (i > 0 && old[i] == old[i - 1] + 1)
            ++intent.sources.back().count;
        else
            intent.sources.push_back({old[i] - kFirstDataCluster, 1});
    }
    if (auto r = m_journal.record(intent); !r)
        return outcome(MoveStatus::AccessDenied, "cannot record the move in the journal: " + r.error().message);

    // 1. Dirty mark (before the first group of a request).
    if (markDirty) TW_MOVE_TRY(setVolumeClean(false));

    // 2. Allocate the target chain, its tail linked to the rest of the file.
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t link = i + 1 < count ? fresh[i + 1] : next;
        m_fat[fresh[i]] = (m_fat[fresh[i]] & kReservedBits) | (link & kEntryMask);
    }
    m_freeCount -= count;
    TW_MOVE_TRY(writeFatEntries(fresh));

    // 3. Copy the data in large pieces; source runs follow the old chain.
    {
        const uint64_t perPiece = std::max<uint64_t>(1, kCopyChunk / cb);
        for (uint64_t i = 0; i < count; i += perPiece) {
            const uint64_t k = std::min(perPiece, count - i);
            std::vector<uint32_t> part(old.begin() + static_cast<ptrdiff_t>(i), old.begin() + static_cast<ptrdiff_t>(i + k));
            const std::span<std::byte> data = copyBuffer(k * cb);
            TW_MOVE_TRY(readClustersInto(part, data, ClusterRead::Copy));
            if (isDir && movesStart && i == 0) {
                // "." names the directory's own first cluster, which is now fresh[0].
                const size_t at = static_cast<size_t>(n.dotSlot) * kDirEntrySize;
                if (at + kDirEntrySize <= cb && n.dotCluster) {
                    writeU16(data, at + kClusterHighOffset, static_cast<uint16_t>(fresh[0] >> 16));
                    writeU16(data, at + kClusterLowOffset, static_cast<uint16_t>(fresh[0] & 0xFFFF));
                }
            }
            TW_MOVE_TRY(m_device->writeAt(m_boot.clusterOffset(fresh[i]), data));
        }
    }
    TW_MOVE_TRY(m_device->flush());

    // 4. Commit.
    if (movesStart) {
        auto at = entryOffset(n);
        if (!at) return ioFail(at.error());
        std::vector<std::byte> entry(kDirEntrySize);
        TW_MOVE_TRY(m_device->readAt(*at, entry));
        writeU16(entry, kClusterHighOffset, static_cast<uint16_t>(fresh[0] >> 16));
        writeU16(entry, kClusterLowOffset, static_cast<uint16_t>(fresh[0] & 0xFFFF));
        TW_MOVE_TRY(m_device->writeAt(*at, entry));
        if (isDir) {
            m_directoryAt.erase(n.firstCluster);
            m_directoryAt.emplace(fresh[0], id);
            n.dotCluster = fresh[0];
        }
        n.firstCluster = fresh[0];
    } else {
        const uint32_t pred = clusters[startVcn - 1];
        m_fat[pred] = (m_fat[pred] & kReservedBits) | fresh[0];
        TW_MOVE_TRY(writeFatEntries({pred}));
    }
    TW_MOVE_TRY(m_device->flush());

    // 5. Subdirectories' "..".
    if (!subdirs.empty()) {
        for (NodeId s : subdirs) {
            Node& sub = m_nodes[s - 1];
            if (auto r = ensureListed(s); !r) return ioFail(r.error());
            if (!sub.dotDotSlot) continue;
            const uint64_t at = m_boot.clusterOffset(sub.firstCluster) + static_cast<uint64_t>(*sub.dotDotSlot) * kDirEntrySize;
            std::vector<std::byte> entry(kDirEntrySize);
            TW_MOVE_TRY(m_device->readAt(at, entry));
            writeU16(entry, kClusterHighOffset, static_cast<uint16_t>(fresh[0] >> 16));
            writeU16(entry, kClusterLowOffset, static_cast<uint16_t>(fresh[0] & 0xFFFF));
            TW_MOVE_TRY(m_device->writeAt(at, entry));
            sub.dotDotCluster = fresh[0];
        }
        TW_MOVE_TRY(m_device->flush());
    }

    // 6. Free the old clusters; after the last group, FSInfo's figures with them (the
    //    volume stays marked dirty until they are on disk).
    for (uint32_t c : old) m_fat[c] &= kReservedBits;
    m_freeCount += count;
    TW_MOVE_TRY(writeFatEntries(old));
    if (lastGroup) TW_MOVE_TRY(writeFsInfo(static_cast<uint32_t>(m_freeCount), m_nextFreeHint));
    TW_MOVE_TRY(m_device->flush());

#undef TW_MOVE_TRY
    return outcome(MoveStatus::Success, {});
}

}  // namespace tidewell::ondisk::fat32
