// Cleaning up after a move that stopped half way: a crash, a power cut, a failed write.
//
// Before the first volume write of each group of a move the driver writes a journal entry
// outside the volume (the file, the target range, every run the clusters came from; for
// moves of several files committed together, one line of that for each) and it removes the
// entry after the last flush. The order of a group (NtfsMove.cpp, NtfsGroup.cpp) means that
// a stop can leave only, for each move of the entry:
//   - target clusters marked in use in $Bitmap that no runlist owns yet (stopped before the
//     file record was rewritten), or source clusters still marked in use that no runlist
//     owns any more (stopped after it, before their freeing was on disk; the entry of the
//     group after lists them as clusters to free until its first flush);
//   - $Volume marked dirty;
//   - $MFTMirr's copy of $Volume one write behind $MFT's (stopped between the two copies,
//     which ntfs-3g then refuses to mount).
// When the volume is next opened for writing and the entry is still there, exactly those
// are put right, the consistency check runs and the entry is removed. The entry itself is
// not trusted further than that: only clusters inside its ranges that no runlist owns are
// freed, and the mirror is overwritten only when it differs from $MFT in the dirty flag
// alone. Anything else keeps the volume refused, as a dirty volume without an entry is.

#include "base/LittleEndian.h"
#include "platform/ondisk/ntfs/NtfsDriver.h"

namespace tidewell::ondisk::ntfs {

using namespace recordlens;

Result<std::vector<std::byte>> NtfsDriver::mirrorCopy(uint64_t n) {
    auto mirror = loadRecord(kMftMirrRecord);
    if (!mirror) return mirror.error();
    auto data = attributeData(*mirror, kAttrData, "");
    if (!data) return data.error();
    if (!data->found || !data->nonResident || data->dataSize < (n + 1) * m_boot.recordSize)
        return makeError(ErrorKind::Corrupt, "$MFTMirr does not hold MFT record " + std::to_string(n));
    std::vector<std::byte> raw(m_boot.recordSize);
    TW_TRY(readRuns(data->runs, n * m_boot.recordSize, raw));
    return raw;
}

std::optional<std::string> NtfsDriver::recoverInterruptedMove() {
    auto pending = m_journal.pendingEntry(m_volumeKey);
    if (!pending)
        return "the move journal cannot be read (" + pending.error().message +
               "); check the volume (chkdsk, or ntfsfix), then remove the entry";
    if (pending->moves.empty()) return std::nullopt;
    const std::vector<MoveIntent>& group = pending->moves;
    const std::string cannot = "a move that was interrupted left this volume in a state that is not cleaned automatically: ";
    const std::string advice = "; check the volume (chkdsk, or ntfsfix), then remove the journal entry in " + m_journal.folder();

    const uint64_t total = m_boot.totalClusters;
    auto inVolume = [&](uint64_t lcn, uint64_t n) { return n > 0 && lcn < total && n <= total - lcn; };
    // The ranges of every move of the entry: its target and, when recorded, its sources.
    std::vector<SourceRun> ranges;
    for (const MoveIntent& intent : group) {
        const bool withSource = intent.flags & kIntentSourcesRecorded;
        bool fits = recordOf(intent.node) >= kFirstUserRecord && recordOf(intent.node) < m_recordCount &&
                    inVolume(intent.targetLcn, intent.count) &&
                    !(intent.flags & ~(kIntentSourcesRecorded | kIntentDirectory));
        ranges.push_back({intent.targetLcn, intent.count});
        if (withSource)
            for (const SourceRun& r : intent.sourceRuns()) {
                fits = fits && inVolume(r.lcn, r.count);
                ranges.push_back(r);
            }
        if (!fits) return cannot + "its journal entry does not fit the volume" + advice;
    }
    // The old clusters of the group before, whose freeing may not have reached the disk.
    for (const SourceRun& r : pending->toFree) {
        if (!inVolume(r.lcn, r.count)) return cannot + "its journal entry does not fit the volume" + advice;
        ranges.push_back(r);
    }

    // $Volume in $MFT and in $MFTMirr: the copies may differ in the dirty flag only.
    auto flags = volumeFlags();
    if (!flags) return "cannot read $Volume: " + flags.error().message;
    const bool dirty = *flags & kVolumeFlagDirty;
    bool mirrorBehind = false;
    {
        auto vol = loadRecord(kVolumeRecord);
        auto mirror = mirrorCopy(kVolumeRecord);
        if (!vol || !mirror) return cannot + "$MFTMirr cannot be read" + advice;
        std::vector<std::byte>& copy = *mirror;
        if (!applyFixup(copy, kFileSignature)) return cannot + "the $MFTMirr copy of $Volume is damaged" + advice;
        const Attribute* info = findAttribute(vol->span(), vol->parsed, kAttrVolumeInformation);
        if (!info || info->nonResident || info->valueLength < kVolumeFlagsOffset + 2) return "$Volume has no volume information";
        const size_t flagsAt = info->valueOffset + kVolumeFlagsOffset;
        const size_t usnAt = readU16(vol->bytes, 0x04);
        for (size_t i = 0; i < copy.size(); ++i) {
            if (copy[i] == vol->bytes[i] || i == usnAt || i == usnAt + 1) continue;
            if (i != flagsAt && i != flagsAt + 1) return cannot + "$MFTMirr and $MFT differ in $Volume" + advice;
        }
        const uint16_t differ = readU16(copy, flagsAt) ^ *flags;
        if (differ & ~kVolumeFlagDirty) return cannot + "$MFTMirr and $MFT differ in the volume flags" + advice;
        mirrorBehind = differ != 0;
    }
    if (!dirty && !mirrorBehind) {
        // Clean and in step: the move either had not started writing or had finished.
        if (auto cleared = m_journal.clear(m_volumeKey); !cleared)
            return "cannot clear the move journal: " + cleared.error().message;
        return std::nullopt;
    }
    if (auto other = journalOrHibernationRefusal()) return other;

    // Clusters of the entry's ranges that are marked in use but that no runlist owns.
    OwnedClusters owned;
    if (auto why = scanOwnership(owned)) return "the volume is inconsistent: " + *why;
    std::vector<RunlistEntry> unused;
    auto collect = [&](uint64_t first, uint64_t n) {
        for (uint64_t c = first; c < first + n; ++c) {
            if (!clusterUsed(c) || owned.owns(c)) continue;
            if (!unused.empty() && uint64_t(unused.back().lcn) + unused.back().length == c)
                ++unused.back().length;
            else
                unused.push_back({0, 1, int64_t(c)});
        }
    };
    for (const SourceRun& r : ranges) collect(r.lcn, r.count);

    // Free first, then mark clean (both copies): a stop in between repeats the cleanup.
    if (auto begun = m_device->beginWrite(); !begun) return "the volume cannot be opened for writing: " + begun.error().message;
    auto failed = [this](const Result<void>& r, const char* what) {
        if (r) return false;
        m_failedWrite = std::string("a write failed while ") + what + ": " + r.error().message +
                        "; the volume is left marked dirty and is not written again";
        return true;
    };
    if (!unused.empty()) {
        if (failed(freeClusterRuns(unused), "freeing clusters an interrupted move left allocated")) return m_failedWrite;
        if (failed(m_device->flush(), "flushing $Bitmap")) return m_failedWrite;
    }
    if (failed(setVolumeDirty(false), "marking the volume clean")) return m_failedWrite;
    if (failed(m_device->flush(), "flushing")) return m_failedWrite;

    if (auto why = checkConsistency()) return "the volume is inconsistent after cleaning up an interrupted move: " + *why;
    if (auto cleared = m_journal.clear(m_volumeKey); !cleared) return "cannot clear the move journal: " + cleared.error().message;
    return std::nullopt;
}

}  // namespace tidewell::ondisk::ntfs
