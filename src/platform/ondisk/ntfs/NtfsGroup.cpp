// Moves of many files committed together on NTFS.
//
// A move request of a file is checked exactly as a move carried out on its own (planMove),
// then:
//   - its data is copied to the target clusters, which are free on disk: a copy that is
//     never committed harms nothing;
//   - the in-memory state shows the new layout at once: the file's new record (fixups
//     prepared, as it will be stored) is what every later read of that record answers, and
//     the $Bitmap picture has the targets in use and the old clusters free; the bytes of
//     $Bitmap it changed keep their on-disk values beside (m_bitmapOnDisk);
//   - the old clusters are free in memory but reserved: no later move of the group may take
//     them as its target, since on disk they still hold the file.
// The group is committed when it reaches its bounds, before a request it cannot take (its
// target over reserved clusters, a move of a file in the group over clusters the file's
// pending moves moved, a move that changes more than one record version), and whenever the
// winapi layer asks (a raw read of the volume, the write check, a flush, the last handle
// closed). The commit is the single move's order for all of them at once:
//
//   0. one journal entry listing every move of the group and its source runs, and the old
//      clusters of the group before whose freeing is not flushed yet, flushed;
//   1. $Volume marked dirty (and its $MFTMirr copy), flush;
//   2. every target marked in use in $Bitmap, the old clusters still in use, flush (the
//      copied data goes to disk with it, and so does the freeing of the group before);
//   3. every file record rewritten with its new runlist and a fresh update sequence, flush;
//   4. the $Bitmap bytes written as memory has them (old clusters free), without a flush of
//      its own: once the records are on disk no runlist owns the old clusters, and the
//      recovery frees what no runlist owns in the ranges of the entry in place (this
//      group's, then the next group's, which lists them);
//   5. flush, $Volume marked clean, flush; the journal entry removed.
//
// A commit that makes way for a request (the group at its bounds, a request it cannot take)
// stops after step 4: the volume stays marked dirty and the entry in place, then describing
// a finished group, and the next group skips step 1; its entry replaces the old one, whose
// moves are all complete, and its step 2 flushes the freeing. Step 5 comes with the next
// commit the winapi layer asks for (commitPending) or with a move carried out on its own
// (which flushes the freeing before its own entry replaces the group's). A stop in between
// leaves a dirty volume with an entry of finished moves, which the next open cleans up after
// as it does after any stop.
//
// Each file has exactly one record switched, so after a stop or power cut at any write
// every file is wholly old or wholly new, whatever order the writes of a step reached the
// disk in; the next open frees the targets of files still old and the old clusters of files
// already new from the journal entry (NtfsRecover.cpp), as it does for a single move.
// A file may have several moves in the group (a long file is asked for in pieces, one
// request each), each of clusters none of its earlier moves moved: those are still where
// the disk's record has them, so the copy reads them from the disk, the file's one record
// switch takes all its moves at once, and the journal lists each move with its sources, so
// the next open frees the targets of all of them or the sources of all of them.
// Every $Bitmap byte and every record is written from the latest in-memory content, so two
// moves that share a byte or an MFT block lose nothing of each other. User records (24 and
// up) have no $MFTMirr copy; $Volume's is written with it by setVolumeDirty.
// A directory joins the group like a file: its move is that of its $I30 index allocation and
// switches only the directory's own record. Its entries name their files by record number,
// the files name it by record number, the index blocks keep their VCNs and are copied byte
// for byte with their own update sequences, and its $I30 $BITMAP counts blocks by VCN: none
// of them changes. Until the commit its index blocks are read from its old clusters
// (indexBlockRuns), which nothing writes meanwhile, since its copy may not be written yet.
// If the group cannot be committed before its records are switched, the in-memory state
// goes back to the disk's (every file of the group where it was) and the error is told to
// the next request and the next commitPending().

#include "base/LittleEndian.h"
#include "platform/ondisk/GroupBounds.h"
#include "platform/ondisk/ntfs/NtfsDriver.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>

namespace tidewell::ondisk::ntfs {

using namespace recordlens;

namespace {

constexpr size_t kCopyChunk = 8u << 20;
// A group's bounds besides its bytes (m_pace): what one journal entry lists.
constexpr size_t kGroupRuns = kMaxJournalGroupRuns;
// $Bitmap bytes changed by the group that lie at most this far apart are written at once:
// the bytes in between are written back as they are.
constexpr uint64_t kBitmapGap = 4096;
// Likewise for file records: those at most this many bytes apart in $MFT are written at
// once, in writes of at most kRecordSpanMax. A wider gap, or no cap, chains the scattered
// records of a large group into spans of tens of MiB of records it does not change, read
// and written back whole: three times the bytes the moves themselves copy.
constexpr uint64_t kRecordSpanGap = 4 << 10;
constexpr uint64_t kRecordSpanMax = 1 << 20;

MoveOutcome outcome(MoveStatus status, std::string message) { return MoveOutcome{status, std::move(message)}; }

}  // namespace

bool NtfsDriver::groupable(const MovePlan& plan) const {
    return m_grouping && plan.groupEnd.size() == 1 && plan.count * m_boot.clusterSize <= GroupPace::kMaxBytes &&
           plan.source.size() <= kMaxJournalSourceRuns;
}

bool NtfsDriver::movesOnlyDiskClusters(const MovePlan& plan) const {
    if (!groupable(plan)) return false;
    const uint64_t end = plan.startVcn + plan.count;
    for (const PendingMove& p : m_pending)
        if (p.recordNumber == plan.recordNumber && plan.startVcn < p.startVcn + p.count && p.startVcn < end) return false;
    // The file's other clusters are where the disk has them, and so in use on disk: a
    // pending target is not (it is in use in memory only).
    for (const RunlistEntry& s : plan.source)
        for (uint64_t c = uint64_t(s.lcn); c < uint64_t(s.lcn) + s.length; ++c) {
            auto it = m_bitmapOnDisk.find(c / 8);
            const uint8_t disk = it == m_bitmapOnDisk.end() ? m_clusterBitmap[c / 8] : it->second;
            if (!((disk >> (c % 8)) & 1)) return false;
        }
    return true;
}

bool NtfsDriver::reservedCluster(uint64_t lcn) const {
    auto it = m_bitmapOnDisk.find(lcn / 8);
    if (it == m_bitmapOnDisk.end()) return false;
    const uint8_t bit = uint8_t(1u << (lcn % 8));
    return (it->second & bit) && !(m_clusterBitmap[lcn / 8] & bit);
}

Result<std::vector<RunlistEntry>> NtfsDriver::indexBlockRuns(const Record& dir, const AttributeData& alloc) {
    auto held =
        std::find_if(m_pending.begin(), m_pending.end(), [&](const PendingMove& p) { return p.recordNumber == dir.number; });
    if (held == m_pending.end()) return alloc.runs;
    // The old clusters are reserved until the commit: nothing writes them meanwhile.
    Record disk;
    disk.number = dir.number;
    disk.bytes = held->oldRaw;
    const std::string where = "MFT record " + std::to_string(dir.number) + " as on disk";
    const char* why = "";
    if (!applyFixup(disk.bytes, kFileSignature, &why) || !parseRecord(disk.bytes, disk.parsed, &why))
        return makeError(ErrorKind::Corrupt, where + ": " + why);
    auto old = attributeData(disk, kAttrIndexAllocation, "$I30");
    if (!old) return old.error();
    if (!old->found || !old->nonResident) return makeError(ErrorKind::Corrupt, where + " has no index allocation");
    return std::move(old->runs);
}

MoveOutcome NtfsDriver::addToGroup(MovePlan& plan) {
    const uint64_t cs = m_boot.clusterSize;
    // A group that would grow past its bounds is committed first.
    if (!m_pending.empty() && (m_pending.size() + 1 > groupMoveLimit() || m_pendingRuns + plan.source.size() > kGroupRuns ||
                               (m_pendingClusters + plan.count) * cs > m_pace.bytes())) {
        if (MoveOutcome o = commitBeforeRequest(); o.status != MoveStatus::Success) return o;
    }
    if (auto r = m_device->beginWrite(); !r) return outcome(MoveStatus::AccessDenied, r.error().message);

    PendingMove p;
    p.node = plan.node;
    p.recordNumber = plan.recordNumber;
    p.directory = plan.directory;
    p.startVcn = plan.startVcn;
    p.targetLcn = plan.targetLcn;
    p.count = plan.count;
    p.source = plan.source;
    // A file already in the group keeps the record its first move found on disk (reads
    // answer the pending version).
    // Most files join once: only one with a pending record needs the search.
    auto earlier = m_pendingRecords.count(plan.recordNumber) == 0
                       ? m_pending.end()
                       : std::find_if(m_pending.begin(), m_pending.end(),
                                      [&](const PendingMove& q) { return q.recordNumber == plan.recordNumber; });
    if (earlier != m_pending.end()) {
        p.oldRaw = earlier->oldRaw;
    } else {
        p.oldRaw.resize(m_boot.recordSize);
        if (auto r = readRawRecord(plan.recordNumber, p.oldRaw); !r) return outcome(MoveStatus::IoError, r.error().message);
    }
    std::vector<std::byte> stored = plan.records.front();
    if (!prepareFixup(stored))
        return outcome(MoveStatus::DiskCorrupt, "record " + std::to_string(plan.recordNumber) + ": update sequence invalid");

    // The copy, to clusters free on disk and in memory; nothing of this move was committed.
    // A source that cannot be read fails this move alone: the group and the volume go on.
    // A failing write refuses further moves, as a failing write of a commit does.
    bool unreadable = false;
    if (auto r = copyToTarget(plan, unreadable); !r) {
        if (unreadable)
            return outcome(MoveStatus::IoError,
                           "the file's data cannot be read: " + r.error().message + "; the file stays where it was");
        m_failedWrite = "a write failed while copying the data: " + r.error().message +
                        "; the file stays where it was; the volume is not written again, check it and open it again";
        return outcome(MoveStatus::IoError, m_failedWrite);
    }

    // The new layout in memory; the disk's $Bitmap bytes kept beside, each the first time
    // the group changes it.
    auto setBits = [&](uint64_t first, uint64_t count, bool used) {
        for (uint64_t c = first; c < first + count;) {
            const uint64_t at = c / 8, end = std::min(first + count, (at + 1) * 8);
            const uint8_t disk = m_bitmapOnDisk.try_emplace(at, m_clusterBitmap[at]).first->second;
            const uint8_t before = m_clusterBitmap[at];
            m_heldClusters -= std::popcount(unsigned(disk & ~before & 0xFF));
            for (; c < end; ++c) markCluster(c, used);
            m_heldClusters += std::popcount(unsigned(disk & ~m_clusterBitmap[at] & 0xFF));
        }
    };
    setBits(plan.targetLcn, plan.count, true);
    for (const RunlistEntry& s : plan.source) setBits(uint64_t(s.lcn), s.length, false);
    m_pendingRecords[plan.recordNumber] = std::move(stored);
    m_pendingClusters += plan.count;
    m_pendingRuns += plan.source.size();
    m_pending.push_back(std::move(p));

    if (m_pending.size() >= groupMoveLimit() || m_pendingRuns >= kGroupRuns || m_pendingClusters * cs >= m_pace.bytes())
        return commitBeforeRequest();
    return {};
}

Result<void> NtfsDriver::copyToTarget(const MovePlan& plan, bool& unreadable) {
    const uint64_t cs = m_boot.clusterSize;
    const uint64_t chunkClusters = std::max<uint64_t>(1, kCopyChunk / cs);
    // The buffer's bytes of the moves before this one, until this move writes them out.
    uint64_t earlier = m_copyBytes;
    for (uint64_t done = 0; done < plan.count;) {
        // The next piece of the target, gathered from the source runs it comes from straight
        // into the copy buffer, behind the copies whose targets it follows.
        const uint64_t n = std::min(plan.count - done, chunkClusters);
        const uint64_t at = plan.targetLcn + done;
        const bool follows = m_copyBytes != 0 && m_copyAt + m_copyBytes / cs == at;
        if (!follows || m_copyBytes + n * cs > kCopyChunk) {
            TW_TRY(writeCopyBuffer());
            m_copyAt = at;
            earlier = 0;
        }
        // The buffer keeps the size it grew to (at most kCopyChunk) and is never cleared:
        // every byte of a piece is read before it is written, clusters no run covers zeroed.
        if (m_copyBuffer.size() < m_copyBytes + n * cs) m_copyBuffer.resize(m_copyBytes + n * cs);
        const std::span<std::byte> piece = std::span(m_copyBuffer).subspan(m_copyBytes, n * cs);
        const uint64_t from = plan.startVcn + done, to = from + n;
        // The piece's reads, where each goes in the piece, and zeros where no run covers it;
        // the first read names the others (see readStreamingAhead).
        m_copyReads.clear();
        m_copyInto.clear();
        uint64_t filled = from;  // the source runs are in file order
        for (const RunlistEntry& s : plan.source) {
            const uint64_t lo = std::max(s.vcn, from), hi = std::min(s.vcn + s.length, to);
            if (lo >= hi) continue;
            if (lo > filled)
                std::fill(piece.begin() + ptrdiff_t((filled - from) * cs), piece.begin() + ptrdiff_t((lo - from) * cs), std::byte{0});
            m_copyReads.push_back(ByteRange{(uint64_t(s.lcn) + (lo - s.vcn)) * cs, (hi - lo) * cs});
            m_copyInto.push_back((lo - from) * cs);
            filled = std::max(filled, hi);
        }
        for (size_t k = 0; k < m_copyReads.size(); ++k) {
            const ByteRange& source = m_copyReads[k];
            const std::span<std::byte> into = piece.subspan(m_copyInto[k], source.length);
            const Result<void> r =
                k == 0 ? m_device->readStreamingAhead(source.offset, into, std::span<const ByteRange>(m_copyReads).subspan(1))
                       : m_device->readStreaming(source.offset, into);
            if (!r) {
                // What this move wrote out already lies on clusters that stay free.
                m_copyBytes = earlier;
                unreadable = true;
                return r.error();
            }
        }
        std::fill(piece.begin() + ptrdiff_t((filled - from) * cs), piece.end(), std::byte{0});
        m_copyBytes += n * cs;
        done += n;
    }
    return {};
}

Result<void> NtfsDriver::writeCopyBuffer() {
    if (m_copyBytes == 0) return {};
    auto r = m_device->writeAt(m_copyAt * m_boot.clusterSize, std::span<const std::byte>(m_copyBuffer).first(m_copyBytes));
    m_copyBytes = 0;
    return r;
}

Result<void> NtfsDriver::commitPending() {
    if (!m_pending.empty())
        if (auto r = commitGroup(false); !r) return m_lostGroup.failedForFlush(r.error());
    if (auto r = endGroups(); !r) return r.error();
    if (auto lost = m_lostGroup.takeForFlush()) return *lost;
    return {};
}

MoveOutcome NtfsDriver::commitBeforeRequest() {
    if (auto r = commitGroup(true); !r) return m_lostGroup.failedForRequest(r.error());
    return {};
}

Result<void> NtfsDriver::flushFreed() {
    if (m_freedUnflushed.empty()) return {};
    TW_TRY(m_device->flush());
    m_freedUnflushed.clear();
    return {};
}

Result<void> NtfsDriver::endGroups() {
    // After a failed write nothing more is written: the volume stays marked dirty with its
    // journal entry, which the next open cleans up after.
    if (!m_leftDirty || !m_failedWrite.empty()) return {};
    // The last group's freeing goes to disk before the clean mark can.
    auto written = flushFreed();
    if (written) written = setVolumeDirty(false);
    if (written) written = m_device->flush();
    if (!written) {
        m_failedWrite = "a write failed while marking the volume clean: " + written.error().message +
                        "; every move is on disk; the volume is left marked dirty and is not written again";
        return makeError(ErrorKind::Io, m_failedWrite);
    }
    m_leftDirty = false;
    // Complete and clean: a stale entry only makes the next open look for leftovers that
    // are not there, and it removes the entry then.
    (void)m_journal.clear(m_volumeKey);
    return {};
}

void NtfsDriver::rollbackGroup() {
    for (const auto& [at, value] : m_bitmapOnDisk) {
        m_usedClusters -= std::popcount(unsigned(m_clusterBitmap[at]));
        m_usedClusters += std::popcount(unsigned(value));
        m_clusterBitmap[at] = value;
    }
    forgetGroup();
}

void NtfsDriver::forgetGroup() {
    m_copyBytes = 0;  // written by a commit; a group taken back leaves its copies unused
    m_pending.clear();
    m_pendingRecords.clear();
    m_bitmapOnDisk.clear();
    m_heldClusters = 0;
    m_pendingClusters = 0;
    m_pendingRuns = 0;
    dropRecordBatches();
}

std::vector<const NtfsDriver::PendingMove*> NtfsDriver::groupRecordOrder() const {
    std::vector<const PendingMove*> order;
    order.reserve(m_pending.size());
    for (const PendingMove& p : m_pending) order.push_back(&p);
    std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->recordNumber < b->recordNumber; });
    // A file with several moves in the group has one record, the same before each of them.
    order.erase(std::unique(order.begin(), order.end(), [](auto* a, auto* b) { return a->recordNumber == b->recordNumber; }),
                order.end());
    return order;
}

size_t NtfsDriver::recordSpanEnd(const std::vector<const PendingMove*>& order, size_t first) const {
    const uint64_t rs = m_boot.recordSize;
    const uint64_t gap = std::max<uint64_t>(1, kRecordSpanGap / rs);
    size_t j = first + 1;
    while (j < order.size() && order[j]->recordNumber - order[j - 1]->recordNumber <= gap &&
           (order[j]->recordNumber - order[first]->recordNumber + 1) * rs <= kRecordSpanMax)
        ++j;
    return j;
}

Result<void> NtfsDriver::verifyGroupAgainstDisk() {
    // Where the group will write, the disk must still hold what it held when the moves were
    // answered: every file record, every $Bitmap byte. The records are read in the spans
    // they will be written in, a read each instead of one per record.
    const uint64_t rs = m_boot.recordSize;
    const std::vector<const PendingMove*> order = groupRecordOrder();
    std::vector<std::byte> span;
    for (size_t i = 0, j = 0; i < order.size(); i = j) {
        j = recordSpanEnd(order, i);
        const uint64_t lo = order[i]->recordNumber;
        span.resize((order[j - 1]->recordNumber - lo + 1) * rs);
        TW_TRY(readRuns(m_mftRuns, lo * rs, span));
        for (size_t k = i; k < j; ++k) {
            const std::vector<std::byte>& old = order[k]->oldRaw;
            if (std::memcmp(old.data(), span.data() + (order[k]->recordNumber - lo) * rs, rs) != 0)
                return makeError(ErrorKind::Refused, "MFT record " + std::to_string(order[k]->recordNumber) +
                                                         " changed on disk since the move was answered");
        }
    }
    std::vector<std::byte> bytes;
    for (auto it = m_bitmapOnDisk.begin(); it != m_bitmapOnDisk.end();) {
        auto end = std::next(it);
        while (end != m_bitmapOnDisk.end() && end->first == std::prev(end)->first + 1) ++end;
        const uint64_t lo = it->first, n = std::prev(end)->first - lo + 1;
        bytes.resize(n);
        TW_TRY(readRuns(m_bitmapRuns, lo, bytes));
        for (; it != end; ++it)
            if (uint8_t(bytes[it->first - lo]) != it->second)
                return makeError(ErrorKind::Refused, "$Bitmap changed on disk since the moves were answered");
    }
    return {};
}

Result<void> NtfsDriver::writeGroupBitmap(bool keepOld) {
    std::vector<std::byte> bytes;
    for (auto it = m_bitmapOnDisk.begin(); it != m_bitmapOnDisk.end();) {
        auto last = it, end = std::next(it);
        while (end != m_bitmapOnDisk.end() && end->first - last->first <= kBitmapGap) last = end++;
        const uint64_t lo = it->first, hi = last->first;
        bytes.assign(reinterpret_cast<const std::byte*>(m_clusterBitmap.data() + lo),
                     reinterpret_cast<const std::byte*>(m_clusterBitmap.data() + hi + 1));
        // Bytes between the changed ones are the same in memory and on disk. With keepOld,
        // a changed byte keeps every bit the disk has in use (the old clusters) besides the
        // targets memory has.
        if (keepOld)
            for (; it != end; ++it) bytes[it->first - lo] |= std::byte{it->second};
        TW_TRY(writeRuns(m_bitmapRuns, lo, bytes));
        it = end;
    }
    return {};
}

Result<void> NtfsDriver::writeGroupRecords(bool newVersions) {
    // One write of each record, however many moves of its file the group holds.
    const std::vector<const PendingMove*> order = groupRecordOrder();
    const uint64_t rs = m_boot.recordSize;
    std::vector<std::byte> span;
    dropRecordBatches();
    for (size_t i = 0, j = 0; i < order.size(); i = j) {
        j = recordSpanEnd(order, i);
        // Records near one another go in one write; the ones in between that the group does
        // not change are read from the disk just before and written back as they are.
        const uint64_t lo = order[i]->recordNumber, hi = order[j - 1]->recordNumber;
        span.resize((hi - lo + 1) * rs);
        if (j - i != hi - lo + 1) TW_TRY(readRuns(m_mftRuns, lo * rs, span));
        for (size_t k = i; k < j; ++k) {
            const std::vector<std::byte>& rec = newVersions ? m_pendingRecords.at(order[k]->recordNumber) : order[k]->oldRaw;
            std::copy(rec.begin(), rec.end(), span.begin() + ptrdiff_t((order[k]->recordNumber - lo) * rs));
        }
        TW_TRY(writeRuns(m_mftRuns, lo * rs, span));
    }
    return {};
}

Result<void> NtfsDriver::commitGroup(bool more) {
    const auto started = std::chrono::steady_clock::now();
    const uint64_t groupBytes = m_pendingClusters * m_boot.clusterSize;
    const size_t files = m_pendingRecords.size();
    const std::string what = files == 1 ? std::string("the move") : "the moves of " + std::to_string(files) + " files";

    // After a failed write nothing more is written: the group is taken back.
    if (!m_failedWrite.empty()) {
        rollbackGroup();
        return makeError(ErrorKind::Io, m_failedWrite + "; the files of " + what + " stay where they were");
    }
    if (auto r = writeCopyBuffer(); !r) {
        m_failedWrite = "a write failed while copying the data: " + r.error().message +
                        "; the volume is not written again, check it and open it again";
        rollbackGroup();
        return makeError(ErrorKind::Io, m_failedWrite + "; the files of " + what + " stay where they were");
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
        intent.node = p.node;
        intent.startVcn = p.startVcn;
        intent.targetLcn = p.targetLcn;
        intent.count = p.count;
        intent.sourceLcn = uint64_t(p.source.front().lcn);
        intent.flags = kIntentSourcesRecorded | (p.directory ? kIntentDirectory : 0);
        for (const RunlistEntry& s : p.source) intent.sources.push_back({uint64_t(s.lcn), s.length});
        group.push_back(std::move(intent));
    }
    if (auto r = m_journal.recordGroup(group, m_freedUnflushed); !r) {
        rollbackGroup();
        return makeError(ErrorKind::Refused, "cannot record " + what + " in the journal: " + r.error().message +
                                                 "; nothing was written to the volume, the files stay where they were");
    }

    // Until the records are switched and flushed every file is old on disk, or is made so
    // again: a failure before that takes the in-memory state back with it, and one while
    // switching writes the old records once more. After it every file is new.
    enum class Step { BeforeSwitch, Switching, Switched } step = Step::BeforeSwitch;
    auto fail = [&](const Error& e) {
        std::string where = "; the files of " + what + " stay where they were";
        if (step == Step::Switching) {
            Result<void> back = writeGroupRecords(false);
            if (back) back = m_device->flush();
            if (!back) where = "; some files of " + what + " may be at their new place or at their old one";
        }
        if (step == Step::Switched) {
            where = "; " + what + " are on disk";
            forgetGroup();
        } else {
            rollbackGroup();
        }
        m_failedWrite = "a write failed while committing " + what + ": " + e.message + where +
                        "; the volume is left marked dirty and is not written again";
        return makeError(ErrorKind::Io, m_failedWrite);
    };
#define TW_GROUP_TRY(expr)                     \
    do {                                       \
        auto r_ = (expr);                      \
        if (!r_.ok()) return fail(r_.error()); \
    } while (0)

    // 1. Dirty mark, unless a group before left it.
    if (!m_leftDirty) {
        TW_GROUP_TRY(setVolumeDirty(true));
        TW_GROUP_TRY(m_device->flush());
        m_leftDirty = true;
    }
    // 2. Targets in use, old clusters still in use; the copied data goes to disk with them.
    TW_GROUP_TRY(writeGroupBitmap(true));
    TW_GROUP_TRY(m_device->flush());
    m_freedUnflushed.clear();  // the group before freed them; that is on disk now
    // 3. Every file record.
    step = Step::Switching;
    TW_GROUP_TRY(writeGroupRecords(true));
    TW_GROUP_TRY(m_device->flush());
    step = Step::Switched;
    // 4. Old clusters free; the next flush takes it to disk.
    TW_GROUP_TRY(writeGroupBitmap(false));
    for (const PendingMove& p : m_pending)
        for (const RunlistEntry& s : p.source) m_freedUnflushed.push_back({uint64_t(s.lcn), s.length});
#undef TW_GROUP_TRY
    forgetGroup();
    m_pace.committed(groupBytes, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    // 5. Clean mark, unless the next group follows at once.
    if (more) return {};
    return endGroups();
}

}  // namespace tidewell::ondisk::ntfs
