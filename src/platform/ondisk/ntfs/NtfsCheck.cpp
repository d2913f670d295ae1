// The checks that decide whether an NTFS volume may be written: the dirty mark, the
// journal and hibernation, and the consistency scan (every runlist inside the volume, no
// cluster owned twice, none in use but free in $Bitmap, parent links ending at the root).

#include "base/LittleEndian.h"
#include "platform/ondisk/ClusterFlags.h"
#include "platform/ondisk/ntfs/NtfsDriver.h"
#include "platform/ondisk/ntfs/NtfsOwnedClusters.h"

#include <algorithm>
#include <bit>
#include <cctype>

namespace tidewell::ondisk::ntfs {

using namespace recordlens;

namespace {

constexpr uint16_t kLogNoClient = 0xFFFF;
constexpr uint16_t kLogRestartVolumeIsClean = 0x0002;
constexpr uint64_t kNoParent = UINT64_MAX;

}  // namespace

Result<uint16_t> NtfsDriver::volumeFlags() {
    auto vol = loadRecord(kVolumeRecord);
    if (!vol) return vol.error();
    const Attribute* info = findAttribute(vol->span(), vol->parsed, kAttrVolumeInformation);
    if (!info || info->nonResident || info->valueLength < kVolumeFlagsOffset + 2)
        return makeError(ErrorKind::Corrupt, "$Volume has no volume information");
    return readU16(vol->bytes, info->valueOffset + kVolumeFlagsOffset);
}

std::optional<std::string> NtfsDriver::volumeStateRefusal() {
    auto flags = volumeFlags();
    if (!flags) return "cannot read $Volume: " + flags.error().message;
    if (*flags & kVolumeFlagDirty) return "the volume is marked dirty; check it (chkdsk, or ntfsfix) before defragmenting";
    // A move marks the volume dirty in $Volume and in its $MFTMirr copy, and the next open
    // after a stop compares the two: a volume whose mirror cannot be read could be neither
    // marked nor cleaned, so it is not written.
    auto mirror = mirrorCopy(kVolumeRecord);
    if (!mirror) return "$MFTMirr cannot be read (" + mirror.error().message + "); check the volume (chkdsk, or ntfsfix) before defragmenting";
    if (!applyFixup(*mirror, kFileSignature))
        return "the $MFTMirr copy of $Volume is damaged; check the volume (chkdsk, or ntfsfix) before defragmenting";
    return journalOrHibernationRefusal();
}

std::optional<std::string> NtfsDriver::journalOrHibernationRefusal() {
    // $LogFile: all 0xFF is an emptied journal; otherwise the restart area must say that no
    // client has log records outstanding, or that the volume was closed cleanly.
    auto log = loadRecord(kLogFileRecord);
    if (!log) return "cannot read $LogFile: " + log.error().message;
    auto logData = attributeData(*log, kAttrData, "");
    if (!logData || !logData->found || !logData->nonResident) return "$LogFile has no data";
    const uint64_t pageSize = std::min<uint64_t>(4096, logData->dataSize);
    std::vector<std::byte> page(pageSize);
    if (pageSize < 512 || !readRuns(logData->runs, 0, page)) return "cannot read $LogFile";
    const bool empty = std::all_of(page.begin(), page.end(), [](std::byte b) { return b == std::byte{0xFF}; });
    if (!empty) {
        const uint32_t sysPage = readU32(page, 0x10);
        bool clean = false;
        if (readU32(page, 0) == kRestartSignature && sysPage >= 512 && sysPage <= (64u << 10) && std::has_single_bit(sysPage)) {
            std::vector<std::byte> restart(sysPage);
            if (sysPage <= logData->dataSize && readRuns(logData->runs, 0, restart) && applyFixup(restart, kRestartSignature)) {
                const uint16_t areaOffset = readU16(restart, 0x18);
                if (inBounds(areaOffset, 0x10, restart.size())) {
                    const uint16_t inUse = readU16(restart, areaOffset + 0x0C);
                    const uint16_t flags = readU16(restart, areaOffset + 0x0E);
                    clean = inUse == kLogNoClient || (flags & kLogRestartVolumeIsClean);
                }
            }
        }
        if (!clean) return "the journal ($LogFile) is not clean; let Windows or ntfsfix replay it first";
    }

    if (auto hiber = lookup(m_rootId, u"hiberfil.sys")) {
        auto rec = loadNode(hiber->id);
        if (rec) {
            auto data = attributeData(*rec, kAttrData, "");
            std::vector<std::byte> head(4);
            bool read = false;
            if (data && data->found && data->dataSize >= 4) {
                if (!data->nonResident) {
                    std::copy_n(data->residentValue.begin(), 4, head.begin());
                    read = true;
                } else {
                    read = bool(readRuns(data->runs, 0, head));
                }
            }
            if (read) {
                std::string sig;
                for (auto b : head) sig.push_back(char(std::toupper(std::to_integer<int>(b))));
                if (sig == "HIBR")
                    return "Windows is hibernated on this volume (hiberfil.sys); resume and shut it down fully first";
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> NtfsDriver::forEachOwnedRun(const OwnedRunVisitor& onRun, std::vector<uint64_t>* parent) {
    const uint64_t total = m_boot.totalClusters;
    std::vector<std::byte> raw(m_boot.recordSize);
    std::vector<RunlistEntry> runs;
    ParsedRecord parsed;
    for (uint64_t n = 0; n < m_recordCount; ++n) {
        if (auto r = readRawRecord(n, raw); !r) return "cannot read MFT record " + std::to_string(n) + ": " + r.error().message;
        if (readU32(raw, 0) != kFileSignature) continue;  // never used
        if (!(readU16(raw, kRecordFlagsOffset) & kRecordInUse)) continue;
        const char* why = "";
        if (!applyFixup(raw, kFileSignature, &why) || !parseRecord(raw, parsed, &why))
            return "MFT record " + std::to_string(n) + " is damaged: " + why;
        for (const auto& a : parsed.attributes) {
            if (parent && a.type == kAttrFileName && !a.nonResident && a.valueLength >= 8 && parsed.header.baseReference == 0 &&
                (*parent)[n] == kNoParent)
                (*parent)[n] = recordOf(readU64(raw, a.valueOffset));
            if (!a.nonResident) continue;
            if (!decodeRunlist(runlistBytes(raw, a), a.firstVcn, total, runs, &why))
                return "MFT record " + std::to_string(n) + ": " + why;
            for (const auto& run : runs)
                if (!run.sparse())
                    if (auto stop = onRun(n, run)) return stop;
        }
    }
    return std::nullopt;
}

std::optional<std::string> NtfsDriver::clusterOwnedTwice() {
    ClusterFlags claimed;
    claimed.assign(m_boot.totalClusters);
    auto found = forEachOwnedRun(
        [&](uint64_t n, const RunlistEntry& run) -> std::optional<std::string> {
            for (uint64_t c = uint64_t(run.lcn); c < uint64_t(run.lcn) + run.length; ++c) {
                if (claimed.test(c))
                    return "cluster " + std::to_string(c) + " is owned twice (again by MFT record " + std::to_string(n) + ")";
                claimed.set(c);
            }
            return std::nullopt;
        },
        nullptr);
    // The records changed between the two walks when this one finds none.
    return found ? found : "two runlists own the same clusters";
}

std::optional<std::string> NtfsDriver::scanOwnership(OwnedClusters& owned) {
    if (auto loaded = loadClusterBitmap(); !loaded) return "cannot read $Bitmap: " + loaded.error().message;
    owned.clear();
    std::vector<uint64_t> parent(m_recordCount, kNoParent);
    const auto walked = forEachOwnedRun(
        [&](uint64_t, const RunlistEntry& run) -> std::optional<std::string> {
            owned.add(uint64_t(run.lcn), run.length);
            return std::nullopt;
        },
        &parent);
    // Runs that share a cluster are named as a walk in record order meets them, before a
    // damaged record further on: the walk is made again, cluster by cluster, to find it.
    if (!owned.sort()) return clusterOwnedTwice();
    if (walked) return walked;
    // Every chain of parent links must end at the root: a loop means damaged directories.
    std::vector<uint8_t> state(m_recordCount, 0);  // 0 unknown, 1 on the current chain, 2 ends at the root
    std::vector<uint64_t> chain;
    for (uint64_t n = 0; n < m_recordCount; ++n) {
        chain.clear();
        uint64_t at = n;
        while (at < m_recordCount && state[at] == 0 && at != kRootRecord && parent[at] != kNoParent) {
            state[at] = 1;
            chain.push_back(at);
            at = parent[at];
        }
        if (at < m_recordCount && state[at] == 1) return "the parent links of MFT record " + std::to_string(at) + " form a loop";
        for (uint64_t c : chain) state[c] = 2;
    }
    return std::nullopt;
}

std::optional<std::string> NtfsDriver::checkConsistency() {
    OwnedClusters owned;
    if (auto why = scanOwnership(owned)) return why;
    uint64_t firstUnmarked = 0;
    const uint64_t unmarked = owned.clearIn(m_clusterBitmap, firstUnmarked);
    // Clusters marked in use that nothing owns are harmless (an interrupted move leaves
    // them); the reverse would let a move overwrite a file.
    if (unmarked)
        return std::to_string(unmarked) + " clusters are in use but marked free in $Bitmap (the first is cluster " +
               std::to_string(firstUnmarked) + ")";
    return std::nullopt;
}

Result<uint64_t> NtfsDriver::unownedClusters() {
    OwnedClusters owned;
    if (auto why = scanOwnership(owned)) return makeError(ErrorKind::Corrupt, *why);
    return setBitsIn(m_clusterBitmap, 0, m_boot.totalClusters) - owned.setIn(m_clusterBitmap);
}

std::optional<std::string> NtfsDriver::writeRefusal() {
    if (!m_failedWrite.empty()) return m_failedWrite;
    if (!m_refusal) {
        // While another open copy of this volume holds the journal entry they share, the
        // answer is not kept: it is asked again at the next request.
        if (auto claimed = m_journal.claim(m_volumeKey); !claimed) return "the move journal: " + claimed.error().message;
        // A move this program was making when it stopped is finished off first: its
        // journal entry says what it may have left behind.
        auto state = recoverInterruptedMove();
        if (!state) state = volumeStateRefusal();
        if (!state) {
            if (auto check = checkConsistency()) state = "the volume is inconsistent: " + *check;
        }
        m_refusal = state;
    }
    return *m_refusal;
}

}  // namespace tidewell::ondisk::ntfs
