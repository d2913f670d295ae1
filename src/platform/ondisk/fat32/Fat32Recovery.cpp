// Cleaning what a move stopped part-way left on a FAT32 volume, from its journal entry.
//
// A move (Fat32Move.cpp), or a group of moves of several files and directories committed
// together (Fat32Group.cpp, one journal entry listing them all), can leave, depending on
// where it stopped (for a group: for each of its moves):
//   - FAT copies that differ: every group of entries is written to FAT 1 first, then to
//     the other copies, so after a plain stop FAT 1 is the newer one; after a power cut
//     the writes since the last flush may land in any order, so either copy may hold a
//     step's entries. FAT 1 is kept all the same: each step is flushed before the next
//     one begins, so FAT 1 holds either the step before or the step itself, and both are
//     sound (the old data stays allocated until the flush after the commit);
//   - allocated clusters no chain uses, in the group's target range (stopped before the
//     commit), in its source runs (stopped after it) or among the old clusters of the group
//     committed before it, which the entry lists to free (their freeing is flushed with
//     this group's targets);
//   - ".." entries of subdirectories still naming a moved directory's old first cluster;
//   - FSInfo's free count set to "unknown" and the volume marked dirty. The groups of a pass
//     share one dirty mark and the last group's entry stays until the volume is marked
//     clean (Fat32Group.cpp), so a stop between groups leaves only this, and old clusters
//     not yet free, beside an entry whose moves are complete.
// Exactly these are repaired, and only where the volume's state matches the entry: a
// differing FAT entry outside what the move wrote, or a ".." entry naming anything but the
// old start, means something else changed the volume, and it is refused instead. The
// journal is never trusted beyond that: only clusters inside the recorded ranges that no
// chain reaches are freed. The full consistency check then runs before the volume is
// marked clean and the entry removed; a stop during the repair leaves both for next time.

#include "base/LittleEndian.h"
#include "base/Utf16.h"
#include "platform/ondisk/fat32/Fat32Driver.h"

#include <algorithm>
#include <unordered_map>

namespace tidewell::ondisk::fat32 {

namespace {
constexpr uint64_t kCompareChunk = 1 << 20;

Error untrusted(const std::string& why) {
    return makeError(ErrorKind::Corrupt, "the move journal entry does not match the volume (" + why + ")");
}
}  // namespace

Result<std::vector<uint8_t>> Fat32Driver::referencedClusters() {
    std::vector<uint8_t> used(m_fat.size(), 0);
    auto mark = [&](NodeId id) -> Result<void> {
        auto clusters = chain(m_nodes[id - 1].firstCluster, id);
        if (!clusters) return clusters.error();
        for (uint32_t c : *clusters) used[c] = 1;
        return {};
    };
    std::vector<NodeId> dirs{kRootId};
    for (size_t i = 0; i < dirs.size(); ++i) {
        TW_TRY(ensureListed(dirs[i]));
        TW_TRY(mark(dirs[i]));
        for (NodeId child : m_nodes[dirs[i] - 1].children) {
            if (m_nodes[child - 1].attributes & kAttrDirectory) {
                dirs.push_back(child);
            } else {
                TW_TRY(mark(child));
            }
        }
    }
    if (m_repeatedDirectory) return makeError(ErrorKind::Corrupt, *m_repeatedDirectory);
    return used;
}

Result<void> Fat32Driver::recoverInterruptedMoves(const JournalEntry& recorded) {
    const std::vector<MoveIntent>& group = recorded.moves;
    const uint64_t clusters = m_boot.clusterCount;
    auto outside = [&](uint64_t lcn, uint64_t n) { return n == 0 || lcn >= clusters || n > clusters - lcn; };
    // Every cluster a recorded range names, marked once: ranges of the group that overlap
    // (a source with a target, or two moves' ranges) are not what a move of ours records.
    // The one overlap there may be: a target on clusters the group before freed (kToFree),
    // which were free in the FAT the moves were planned on.
    constexpr uint8_t kMoveRange = 1, kToFree = 2;
    std::vector<uint8_t> inRanges(m_fat.size(), 0);
    auto markRange = [&](uint64_t lcn, uint64_t n, uint8_t kind, bool overFreed) -> bool {
        for (uint64_t c = lcn + kFirstDataCluster; c < lcn + kFirstDataCluster + n; ++c) {
            if (inRanges[c] && !(overFreed && inRanges[c] == kToFree)) return false;
            inRanges[c] = kind;
        }
        return true;
    };
    for (const SourceRun& r : recorded.toFree) {
        if (outside(r.lcn, r.count)) return untrusted("its ranges lie outside the volume");
        if (!markRange(r.lcn, r.count, kToFree, false)) return untrusted("its clusters to free overlap");
    }
    // The link that commits a move, from the old start of its range to the new one.
    std::unordered_map<uint32_t, uint32_t> switchTo;  // old start -> new start
    for (const MoveIntent& intent : group) {
        const std::vector<SourceRun> sources = intent.sourceRuns();
        if (outside(intent.targetLcn, intent.count)) return untrusted("its ranges lie outside the volume");
        for (const SourceRun& r : sources)
            if (outside(r.lcn, r.count)) return untrusted("its ranges lie outside the volume");
        if (!markRange(intent.targetLcn, intent.count, kMoveRange, true)) return untrusted("its source and target overlap");
        for (const SourceRun& r : sources)
            if (!markRange(r.lcn, r.count, kMoveRange, false)) return untrusted("its source and target overlap");
        switchTo.emplace(static_cast<uint32_t>(sources.front().lcn + kFirstDataCluster),
                         static_cast<uint32_t>(intent.targetLcn + kFirstDataCluster));
    }
    auto switchedLink = [&](uint32_t newer, uint32_t older) {
        auto it = switchTo.find(older & kEntryMask);
        return it != switchTo.end() && it->second == (newer & kEntryMask);
    };
    // 1. FAT copies: where another copy differs from FAT 1 it must be an entry a move of
    //    the group wrote (entry 1's state bits, the ranges, or a link switched from a range's
    //    old start to its new one, in either copy), and FAT 1's value is the one to keep.
    std::vector<std::pair<uint32_t, uint32_t>> stale;  // (copy, cluster)
    const uint64_t entries = m_fat.size();
    std::vector<std::byte> chunk;
    for (uint32_t copy = 1; copy < m_boot.fatCount; ++copy) {
        const uint64_t base = m_boot.fatStartByte + static_cast<uint64_t>(copy) * m_boot.fatBytes;
        for (uint64_t done = 0; done < entries * 4;) {
            const uint64_t n = std::min(kCompareChunk, entries * 4 - done);
            chunk.resize(n);
            TW_TRY(m_device->readAt(base + done, chunk));
            for (uint64_t i = 0; i < n / 4; ++i) {
                const auto c = static_cast<uint32_t>(done / 4 + i);
                const uint32_t theirs = readU32(chunk, i * 4);
                const uint32_t ours = m_fat[c];
                if (theirs == ours) continue;
                const bool expected = c == 1 ? ((theirs ^ ours) & ~kCleanShutdownBit) == 0
                                             : ((theirs ^ ours) & kReservedBits) == 0 &&
                                                   (inRanges[c] || switchedLink(ours, theirs) || switchedLink(theirs, ours));
                if (!expected)
                    return untrusted("FAT copy " + std::to_string(copy + 1) + " differs from the first at cluster " +
                                     std::to_string(c) + ", which the move did not write");
                stale.emplace_back(copy, c);
            }
            done += n;
        }
    }

    // 2. The tree as FAT 1 describes it: every chain must be sound, and it tells which
    //    clusters are in use.
    auto used = referencedClusters();
    if (!used) return used.error();

    // 3. ".." entries still naming a moved directory's old first cluster. The directory's
    //    locator was taken when its move was requested; a group never holds a directory
    //    together with its parent directory, so the parent's first cluster is the same now.
    struct DotDotFix {
        NodeId dir;
        uint64_t offset;
        uint32_t target;
    };
    std::vector<DotDotFix> dotDots;
    for (NodeId id = kRootId + 1; id <= m_nodes.size(); ++id) {
        const Node& d = m_nodes[id - 1];
        if (!(d.attributes & kAttrDirectory) || !d.listed || !d.dotDotCluster || d.parent == kRootId) continue;
        const Node& parent = m_nodes[d.parent - 1];
        if (*d.dotDotCluster == parent.firstCluster) continue;
        // Anything else is left for the consistency check to refuse.
        const auto moved = std::find_if(group.begin(), group.end(), [&](const MoveIntent& intent) {
            return (intent.flags & kJournalDirectory) && intent.startVcn == 0 &&
                   *d.dotDotCluster == intent.sourceRuns().front().lcn + kFirstDataCluster &&
                   parent.firstCluster == intent.targetLcn + kFirstDataCluster && entryLocator(parent) == intent.node;
        });
        if (moved == group.end() || !d.dotDotSlot) continue;
        dotDots.push_back({id, m_boot.clusterOffset(d.firstCluster) + static_cast<uint64_t>(*d.dotDotSlot) * kDirEntrySize,
                           parent.firstCluster});
    }

    // 4. Clusters of the recorded ranges that are allocated but reached by no chain.
    std::vector<uint32_t> orphans;
    for (uint64_t c = kFirstDataCluster; c < entries; ++c)
        if (inRanges[c] && fatValue(static_cast<uint32_t>(c)) != kFree && !(*used)[c]) orphans.push_back(static_cast<uint32_t>(c));

    uint32_t entry1 = 0;
    uint8_t state = 0;
    TW_TRY(readDiskState(entry1, state));
    const bool dirty = (entry1 & kCleanShutdownBit) == 0;
    if (stale.empty() && dotDots.empty() && orphans.empty() && !dirty) return m_journal.clear(m_volumeKey);

    // The repair itself, under the dirty mark: a stop in the middle leaves the volume
    // dirty and the journal entry in place, and the repair runs again next time.
    TW_TRY(m_device->beginWrite());
    if (!dirty) TW_TRY(setVolumeClean(false));
    std::vector<std::byte> entry(4);
    for (auto [copy, c] : stale) {
        if (c == 1) continue;  // entry 1 is rewritten in every copy when the volume is marked clean
        writeU32(entry, 0, m_fat[c]);
        TW_TRY(m_device->writeAt(m_boot.fatStartByte + static_cast<uint64_t>(copy) * m_boot.fatBytes + c * 4ull, entry));
    }
    // Entry 1 of every copy carries the dirty state until the end.
    m_fat[1] &= ~kCleanShutdownBit;
    TW_TRY(writeFatEntries({1}));
    TW_TRY(m_device->flush());

    std::vector<std::byte> slot(kDirEntrySize);
    for (const DotDotFix& f : dotDots) {
        TW_TRY(m_device->readAt(f.offset, slot));
        writeU16(slot, kClusterHighOffset, static_cast<uint16_t>(f.target >> 16));
        writeU16(slot, kClusterLowOffset, static_cast<uint16_t>(f.target & 0xFFFF));
        TW_TRY(m_device->writeAt(f.offset, slot));
        m_nodes[f.dir - 1].dotDotCluster = f.target;
    }
    for (uint32_t c : orphans) m_fat[c] &= kReservedBits;
    m_freeCount += orphans.size();
    TW_TRY(writeFatEntries(orphans));
    TW_TRY(m_device->flush());

    // Everything a move relies on, checked on the repaired volume before it is called clean.
    m_consistency = checkConsistency();
    if (*m_consistency) return makeError(ErrorKind::Corrupt, **m_consistency);
    m_nextFreeHint = kFsInfoUnknown;
    TW_TRY(setVolumeClean(true));
    return m_journal.clear(m_volumeKey);
}

}  // namespace tidewell::ondisk::fat32
