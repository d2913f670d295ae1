// The consistency check that runs before the first write to a FAT32 volume: everything a
// move relies on, seen the way `fsck.fat -n` sees it. A volume that fails it is refused for
// writing with a message naming the fault; analysis goes on working.

#include "base/LittleEndian.h"
#include "base/Utf16.h"
#include "platform/ondisk/fat32/Fat32Driver.h"

#include <algorithm>

namespace tidewell::ondisk::fat32 {

namespace {
constexpr uint64_t kCompareChunk = 1 << 20;
std::string withAdvice(const std::string& what) {
    return "the volume is inconsistent: " + what + "; run fsck.fat to repair it before defragmenting";
}
}  // namespace

Result<void> Fat32Driver::readDiskState(uint32_t& fatEntry1, uint8_t& bootState) {
    std::vector<std::byte> sector(m_boot.bytesPerSector);
    TW_TRY(m_device->readAt(0, sector));
    bootState = readU8(sector, kBootStateOffset);
    std::vector<std::byte> entry(4);
    TW_TRY(m_device->readAt(m_boot.fatStartByte + static_cast<uint64_t>(m_boot.activeFat()) * m_boot.fatBytes + 4, entry));
    fatEntry1 = readU32(entry, 0);
    return {};
}

std::optional<std::string> Fat32Driver::writeRefusal() {
    if (!m_boot.mirroring())
        return std::string("FAT mirroring is switched off on this volume; moving files on it is not supported");
    if (m_writeFailed) return std::string("an earlier write to this volume failed; run fsck.fat on it and open it again");
    uint32_t entry1 = 0;
    uint8_t state = 0;
    if (auto r = readDiskState(entry1, state); !r) return "cannot read the volume state: " + r.error().message;
    // The dirty mark committed groups of this driver left is no refusal (Fat32Group.cpp).
    const bool dirty = (entry1 & kCleanShutdownBit) == 0 && !m_heldDirty;
    const std::string dirtyMessage =
        "the volume is marked dirty (not cleanly unmounted, or a move was interrupted); "
        "run fsck.fat to check it before defragmenting";
    // A hard-error mark or Linux's "mounted" bit comes from elsewhere, never from a move.
    if ((entry1 & kNoHardErrorBit) == 0 || (state & kBootStateDirty) != 0) return dirtyMessage;
    // A move of ours that stopped part-way left a journal entry: clean what it left first.
    // A stop after the volume was marked clean again leaves an entry with nothing to do,
    // which the recovery removes. An unreadable entry is never acted on.
    // The journal is consulted once per open; from then on this driver's own moves keep it.
    if (!m_journalSettled) {
        if (auto claimed = m_journal.claim(m_volumeKey); !claimed) return "the move journal: " + claimed.error().message;
        auto pending = m_journal.pendingEntry(m_volumeKey);
        if (!pending) {
            if (dirty) return dirtyMessage + " (" + pending.error().message + ")";
        } else if (!pending->moves.empty()) {
            auto recovered = recoverInterruptedMoves(*pending);
            if (!recovered) {
                uint32_t now = 0;
                if (dirty || !readDiskState(now, state) || (now & kCleanShutdownBit) == 0)
                    return "a move on this volume was interrupted and what it left cannot be cleaned safely: " +
                           recovered.error().message + "; run fsck.fat to repair it before defragmenting";
                // A clean volume was not written: the entry cannot be from a move of ours
                // that stopped part-way. It is dropped and the volume checked as usual.
                if (auto r = m_journal.clear(m_volumeKey); !r) return "cannot clear the move journal: " + r.error().message;
            }
            m_journalSettled = true;
            return checkConsistencyOnce();
        }
        if (!dirty) m_journalSettled = true;
    }
    if (dirty) return dirtyMessage;
    return checkConsistencyOnce();
}

std::optional<std::string> Fat32Driver::checkConsistencyOnce() {
    if (!m_consistency) m_consistency = checkConsistency();
    return *m_consistency;
}

std::optional<std::string> Fat32Driver::checkConsistency() {
    const uint64_t entries = m_fat.size();
    // Every FAT copy must equal the one in memory (read from the active copy at open).
    std::vector<std::byte> chunk;
    for (uint32_t copy = 0; copy < m_boot.fatCount; ++copy) {
        const uint64_t base = m_boot.fatStartByte + static_cast<uint64_t>(copy) * m_boot.fatBytes;
        for (uint64_t done = 0; done < entries * 4;) {
            uint64_t n = std::min(kCompareChunk, entries * 4 - done);
            chunk.resize(n);
            if (auto r = m_device->readAt(base + done, chunk); !r) return "cannot read FAT copy: " + r.error().message;
            for (uint64_t i = 0; i < n / 4; ++i)
                if (readU32(chunk, i * 4) != m_fat[done / 4 + i] && copy == m_boot.activeFat())
                    return std::string("the FAT changed on disk since the volume was opened; analyse it again");
                else if (readU32(chunk, i * 4) != m_fat[done / 4 + i])
                    return withAdvice("FAT copy " + std::to_string(copy + 1) + " differs from the active one at cluster " +
                                      std::to_string(done / 4 + i));
            done += n;
        }
    }

    // A bit per cluster: a cluster claimed a second time stops the walk, and a second walk
    // finds who claimed it first, for the message (a word per cluster instead would be a
    // second FAT in memory on every volume, 268 MB at 256 GiB, for the sake of damaged ones).
    ClusterFlags claimed;
    claimed.assign(entries);
    bool shared = false;
    uint32_t twice = 0;
    NodeId second = 0;
    auto found = walkTree([&](NodeId id, const std::vector<uint32_t>& clusters) {
        for (uint32_t c : clusters) {
            if (claimed.test(c)) {
                shared = true;
                twice = c;
                second = id;
                return true;
            }
            claimed.set(c);
        }
        return false;
    });
    if (!shared) return found;
    NodeId first = 0;
    walkTree([&](NodeId id, const std::vector<uint32_t>& clusters) {
        if (std::find(clusters.begin(), clusters.end(), twice) == clusters.end()) return false;
        first = id;
        return true;
    });
    return withAdvice("cluster " + std::to_string(twice) + " belongs to both " + utf16ToUtf8(pathForMessages(first)) + " and " +
                      utf16ToUtf8(pathForMessages(second)));
}

std::optional<std::string> Fat32Driver::walkTree(const std::function<bool(NodeId, const std::vector<uint32_t>&)>& claim) {
    // Every chain in range and loop-free, chain lengths matching the sizes, "." and ".."
    // right in every subdirectory; each chain goes to claim(), which may end the walk.
    const uint64_t cb = m_boot.bytesPerCluster();
    std::vector<NodeId> dirs{kRootId};
    for (size_t i = 0; i < dirs.size(); ++i) {
        const NodeId dirId = dirs[i];
        if (auto r = ensureListed(dirId); !r) return withAdvice(r.error().message);
        const Node& d = m_nodes[dirId - 1];
        if (d.fault) return withAdvice(*d.fault);
        auto clusters = chain(d.firstCluster, dirId);
        if (!clusters) return withAdvice(clusters.error().message);
        if (claim(dirId, *clusters)) return std::nullopt;
        if (dirId != kRootId) {
            const std::string where = utf16ToUtf8(pathForMessages(dirId));
            const Node& parent = m_nodes[d.parent - 1];
            const uint32_t parentCluster = d.parent == kRootId ? 0 : parent.firstCluster;
            if (d.size != 0) return withAdvice("directory " + where + " has a non-zero size");
            if (!d.dotCluster || *d.dotCluster != d.firstCluster)
                return withAdvice("the \".\" entry of " + where + " is missing or wrong");
            bool dotDotOk = d.dotDotCluster && (*d.dotDotCluster == parentCluster ||
                                                (d.parent == kRootId && *d.dotDotCluster == m_boot.rootCluster));
            if (!dotDotOk) return withAdvice("the \"..\" entry of " + where + " is missing or wrong");
            if (d.dotSlot != 0 || !d.dotDotSlot || *d.dotDotSlot >= cb / kDirEntrySize)
                return withAdvice("the \".\" and \"..\" entries of " + where + " are not at the start of the directory");
        }
        for (NodeId child : d.children) {
            const Node& c = m_nodes[child - 1];
            if (c.attributes & kAttrDirectory) {
                if (c.firstCluster == 0)
                    return withAdvice("directory " + utf16ToUtf8(pathForMessages(child)) + " has no clusters");
                dirs.push_back(child);
                continue;
            }
            auto fileClusters = chain(c.firstCluster, child);
            if (!fileClusters) return withAdvice(fileClusters.error().message);
            const uint64_t needed = (static_cast<uint64_t>(c.size) + cb - 1) / cb;
            if (fileClusters->size() != needed)
                return withAdvice("file " + utf16ToUtf8(pathForMessages(child)) + " is " + std::to_string(c.size) +
                                  " bytes but its chain holds " + std::to_string(fileClusters->size()) + " clusters");
            if (claim(child, *fileClusters)) return std::nullopt;
        }
    }
    if (m_repeatedDirectory) return withAdvice(*m_repeatedDirectory);
    return std::nullopt;
}

}  // namespace tidewell::ondisk::fat32
