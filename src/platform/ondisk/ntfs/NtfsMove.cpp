// The move request of the NTFS driver.
//
// The source runs of a request are moved in groups (one group for all of them unless the
// request is very long); each group is a complete move in this order, so that a stop at
// any write loses no file content:
//   0. a journal entry outside the volume names the file, the target clusters and every
//      run they come from (MoveJournal, flushed)
//   1. first group only: $Volume marked dirty (and its $MFTMirr copy), flush
//   2. target clusters marked in use in $Bitmap
//   3. the data of every run copied to the target clusters in large pieces, flush
//   4. the file record rewritten with the new runlist and a fresh update sequence, flush
//      -- the group is committed here --
//   5. the old clusters of every run marked free in $Bitmap, flush
// and after the last group $Volume is marked clean, flushed, and the journal entry removed.
// A stop before 4 leaves the old runlist pointing at untouched data and at most the
// group's target clusters marked in use with no owner; a stop after 4 leaves the new
// runlist pointing at a complete copy and at most the group's old clusters marked in use.
// The dirty mark shows every checker that something was interrupted; the journal entry
// lets the next open for writing clean exactly that up (NtfsRecover.cpp).
//
// planMove builds and checks every record the groups will write before anything is
// written; runMove then carries the steps out. When the winapi layer holds moves in groups,
// a move of one record version (a directory's too) is instead held with other moves and
// committed with them (NtfsGroup.cpp).

#include "base/LittleEndian.h"
#include "platform/ondisk/GroupBounds.h"
#include "platform/ondisk/ntfs/NtfsDriver.h"

#include <algorithm>

namespace tidewell::ondisk::ntfs {

using namespace recordlens;

namespace {

constexpr size_t kCopyChunk = 8u << 20;
constexpr size_t kMaxParentDepth = 4096;

MoveOutcome refuse(MoveStatus status, std::string message) { return MoveOutcome{status, std::move(message)}; }

uint64_t align8(uint64_t v) { return (v + 7) & ~uint64_t{7}; }

}  // namespace

Result<void> NtfsDriver::writeRuns(const std::vector<RunlistEntry>& runs, uint64_t offset, std::span<const std::byte> data) {
    auto covered = walkRuns(runs, m_boot.clusterSize, offset, data.size(),
                            [&](const RunlistEntry& r, uint64_t disk, size_t done, size_t n) -> Result<void> {
                                if (r.sparse()) return makeError(ErrorKind::Unsupported, "write into a sparse run");
                                return m_device->writeAt(disk, data.subspan(done, n));
                            });
    if (!covered) return covered.error();
    if (*covered != data.size()) return makeError(ErrorKind::Corrupt, "write past the end of a runlist");
    return {};
}

Result<void> NtfsDriver::writeRecord(uint64_t n, std::span<std::byte> fixedUp) {
    std::vector<std::byte> raw(fixedUp.begin(), fixedUp.end());
    if (!prepareFixup(raw)) return makeError(ErrorKind::Corrupt, "record " + std::to_string(n) + ": update sequence invalid");
    // The caller's copy takes the new update-sequence number, so that a later version
    // written from it gets a newer one still and a torn write shows.
    const size_t usn = readU16(raw, 0x04);
    writeU16(fixedUp, usn, readU16(raw, usn));
    // The first four records are mirrored in $MFTMirr and checkers compare the two copies.
    // The mirror is located before either copy is written, so the two writes follow each
    // other directly: a stop can fall between them only, and the move journal tells the
    // next open to bring the mirror in step.
    std::vector<RunlistEntry> mirrorRuns;
    if (n < 4) {
        auto mirror = loadRecord(kMftMirrRecord);
        if (!mirror) return mirror.error();
        auto data = attributeData(*mirror, kAttrData, "");
        if (!data) return data.error();
        if (!data->found || !data->nonResident) return makeError(ErrorKind::Corrupt, "$MFTMirr has no data");
        mirrorRuns = std::move(data->runs);
    }
    dropRecordBatches();
    TW_TRY(writeRuns(m_mftRuns, n * m_boot.recordSize, raw));
    if (n < 4) TW_TRY(writeRuns(mirrorRuns, n * m_boot.recordSize, raw));
    return {};
}

Result<void> NtfsDriver::setClusterBits(uint64_t first, uint64_t count, bool used) {
    TW_TRY(loadClusterBitmap());
    if (count == 0) return {};
    for (uint64_t c = first; c < first + count; ++c) markCluster(c, used);
    const uint64_t lo = first / 8, hi = (first + count - 1) / 8;
    return writeRuns(m_bitmapRuns, lo, std::as_bytes(std::span(m_clusterBitmap).subspan(lo, hi - lo + 1)));
}

Result<void> NtfsDriver::freeClusterRuns(const std::vector<RunlistEntry>& runs) {
    TW_TRY(loadClusterBitmap());
    uint64_t lo = UINT64_MAX, hi = 0;
    for (const auto& r : runs) {
        if (r.sparse() || r.length == 0) continue;
        for (uint64_t c = uint64_t(r.lcn); c < uint64_t(r.lcn) + r.length; ++c) markCluster(c, false);
        lo = std::min(lo, uint64_t(r.lcn) / 8);
        hi = std::max(hi, (uint64_t(r.lcn) + r.length - 1) / 8);
    }
    if (lo > hi) return {};
    // One write for all of them: the bytes in between are written back unchanged.
    return writeRuns(m_bitmapRuns, lo, std::as_bytes(std::span(m_clusterBitmap).subspan(lo, hi - lo + 1)));
}

Result<void> NtfsDriver::setVolumeDirty(bool dirty) {
    auto rec = loadRecord(kVolumeRecord);
    if (!rec) return rec.error();
    const Attribute* info = findAttribute(rec->span(), rec->parsed, kAttrVolumeInformation);
    if (!info || info->nonResident || info->valueLength < kVolumeFlagsOffset + 2)
        return makeError(ErrorKind::Corrupt, "$Volume has no volume information");
    const size_t at = info->valueOffset + kVolumeFlagsOffset;
    uint16_t flags = readU16(rec->bytes, at);
    flags = dirty ? uint16_t(flags | kVolumeFlagDirty) : uint16_t(flags & ~kVolumeFlagDirty);
    writeU16(rec->bytes, at, flags);
    return writeRecord(kVolumeRecord, rec->bytes);
}

bool NtfsDriver::isInExtend(const Record& start) {
    // The parent named by a record's first $FILE_NAME; none when it cannot be told.
    auto parentOf = [&](const Record& rec) -> std::optional<uint64_t> {
        std::optional<uint64_t> parent;
        bool first = true, shortName = false;
        auto visited = visitResidentValues(rec, kAttrFileName, [&](std::span<const std::byte> v) {
            if (!first) return;
            first = false;
            if (v.size() < 8)
                shortName = true;
            else
                parent = recordOf(readU64(v, 0));
        });
        if (!visited || shortName) return std::nullopt;
        return parent;
    };
    // A walk up from a file ends at $Extend or at the root, and the folders it went through
    // give the same answer to later walks (the driver never moves anything between folders),
    // as long as the answer lies within kMaxParentDepth steps of the file asking.
    std::vector<std::pair<uint64_t, size_t>>& walked = m_extendWalk;  // folder, its depth
    walked.clear();
    uint64_t current = start.number;
    for (size_t depth = 0; depth < kMaxParentDepth; ++depth) {
        if (depth > 0) {
            if (auto known = m_folderInExtend.find(current); known != m_folderInExtend.end()) {
                const auto [inExtend, steps] = known->second;
                if (depth + steps >= kMaxParentDepth) return true;
                for (const auto& [folder, at] : walked) m_folderInExtend.emplace(folder, std::pair{inExtend, depth + steps - at});
                return inExtend;
            }
            walked.emplace_back(current, depth);
        }
        std::optional<uint64_t> parent;
        if (depth == 0) {
            parent = parentOf(start);
        } else if (auto rec = loadRecord(current)) {
            parent = parentOf(*rec);
        }
        if (!parent) return true;  // cannot tell: treat as a system file
        if (*parent == kExtendRecord || *parent == kRootRecord) {
            const bool inExtend = *parent == kExtendRecord;
            for (const auto& [folder, at] : walked) m_folderInExtend.emplace(folder, std::pair{inExtend, depth - at});
            return inExtend;
        }
        if (*parent >= m_recordCount) return true;
        current = *parent;
    }
    return true;
}

MoveOutcome NtfsDriver::moveClusters(NodeId node, uint64_t startVcn, uint64_t targetLcn, uint64_t count) {
    // A group answered before that could not be committed is told to the next request.
    if (auto lost = m_lostGroup.takeForRequest()) return *lost;
    if (auto why = writeRefusal()) return refuse(MoveStatus::AccessDenied, *why);
    // The request is checked against the in-memory state (the layout every answer showed);
    // a refusal writes nothing, not even the pending group.
    MovePlan plan;
    if (auto answer = planMove(node, startVcn, targetLcn, count, plan)) return *answer;
    // A file already in the pending group joins it again only when this move leaves the
    // clusters its pending moves moved alone; otherwise the group goes first, and the move
    // is planned again from the record it put on disk.
    if (!m_pending.empty() && m_pendingRecords.count(plan.recordNumber) && !movesOnlyDiskClusters(plan)) {
        if (MoveOutcome o = commitBeforeRequest(); o.status != MoveStatus::Success) return o;
        plan = MovePlan{};
        if (auto answer = planMove(node, startVcn, targetLcn, count, plan)) return *answer;
    }
    // The pending group goes to disk first when this request cannot join it: its target lies
    // on clusters the group still holds on disk, or it is a move carried out on its own.
    const bool joins = groupable(plan);
    if (!m_pending.empty()) {
        bool overReserved = false;
        for (uint64_t c = targetLcn; c < targetLcn + count && !overReserved; ++c) overReserved = reservedCluster(c);
        if (overReserved || !joins) {
            if (MoveOutcome o = commitBeforeRequest(); o.status != MoveStatus::Success) return o;
        }
    }
    if (joins) return addToGroup(plan);
    return runMove(plan);
}

std::optional<MoveOutcome> NtfsDriver::planMove(NodeId node, uint64_t startVcn, uint64_t targetLcn, uint64_t count,
                                                MovePlan& plan) {
    auto loaded = loadNode(node);
    if (!loaded) {
        const auto& e = loaded.error();
        return refuse(e.kind == ErrorKind::NotFound ? MoveStatus::InvalidParameter : MoveStatus::DiskCorrupt, e.message);
    }
    Record rec = std::move(*loaded);
    if (rec.number < kFirstUserRecord || isInExtend(rec)) return refuse(MoveStatus::AccessDenied, "system files are not moved");
    if (findAttribute(rec.span(), rec.parsed, kAttrAttributeList))
        return refuse(MoveStatus::NotSupported, "the file has an attribute list, which is not rewritten");
    const bool dir = rec.parsed.header.isDirectory();
    const Attribute* attr = nullptr;
    for (const auto& a : rec.parsed.attributes) {
        const bool wanted = dir ? (a.type == kAttrIndexAllocation && attributeNameIs(rec.span(), a, "$I30"))
                                : (a.type == kAttrData && a.nameLength == 0);
        if (wanted) {
            attr = &a;
            break;
        }
    }
    if (!attr || !attr->nonResident)
        return refuse(MoveStatus::NotSupported, "the data is resident in the file record; nothing to move");
    if (attr->isCompressed() || attr->isEncrypted() || attr->isSparse())
        return refuse(MoveStatus::NotSupported, "compressed, encrypted and sparse data are not moved");
    if (attr->firstVcn != 0) return refuse(MoveStatus::NotSupported, "the runlist is split over several records");

    auto data = attributeData(rec, attr->type, dir ? "$I30" : "");
    if (!data) return refuse(MoveStatus::DiskCorrupt, data.error().message);
    const uint64_t vcns = data->allocatedSize / m_boot.clusterSize;
    if (count == 0) return MoveOutcome{};
    if (startVcn > vcns || count > vcns - startVcn) return refuse(MoveStatus::InvalidParameter, "range outside the file");
    if (targetLcn > m_boot.totalClusters || count > m_boot.totalClusters - targetLcn)
        return refuse(MoveStatus::InvalidParameter, "target outside the volume");
    const uint64_t endVcn = startVcn + count;

    // The runs being moved, in file order, each one contiguous on disk.
    std::vector<RunlistEntry> source;
    for (const auto& r : data->runs) {
        const uint64_t lo = std::max(r.vcn, startVcn), hi = std::min(r.vcn + r.length, endVcn);
        if (lo >= hi) continue;
        if (r.sparse()) return refuse(MoveStatus::NotSupported, "the range includes clusters without location");
        source.push_back({lo, hi - lo, r.lcn + int64_t(lo - r.vcn)});
    }
    // The runlist once the first `moved` clusters of the range sit at the target.
    auto remapped = [&](uint64_t moved) {
        const uint64_t end = startVcn + moved;
        std::vector<RunlistEntry> out;
        for (const auto& r : data->runs) {
            if (r.vcn < startVcn) out.push_back({r.vcn, std::min(r.length, startVcn - r.vcn), r.lcn});
            if (r.vcn <= startVcn && startVcn < r.vcn + r.length) out.push_back({startVcn, moved, int64_t(targetLcn)});
            if (r.vcn + r.length > end) {
                const uint64_t from = std::max(r.vcn, end);
                out.push_back({from, r.vcn + r.length - from, r.sparse() ? -1 : r.lcn + int64_t(from - r.vcn)});
            }
        }
        return mergeRuns(out);
    };

    if (auto loadedBitmap = loadClusterBitmap(); !loadedBitmap) return refuse(MoveStatus::IoError, loadedBitmap.error().message);
    for (uint64_t c = targetLcn; c < endVcn - startVcn + targetLcn; ++c)
        if (clusterUsed(c)) return refuse(MoveStatus::TargetInUse, "target cluster " + std::to_string(c) + " is in use");

    // The runs are grouped (bounded by what one journal entry lists and by bytes); each
    // group is a whole crash-safe move whose journal entry names exactly the clusters it
    // may leave allocated but unused. Every record the groups will write is built and
    // checked before anything is written.
    std::vector<size_t> groupEnd;
    {
        const uint64_t groupClusters = std::max<uint64_t>(1, GroupPace::kMaxBytes / m_boot.clusterSize);
        uint64_t inGroup = 0;
        size_t runs = 0;
        for (size_t i = 0; i < source.size(); ++i) {
            if (runs > 0 && (runs == kMaxJournalSourceRuns || inGroup + source[i].length > groupClusters)) {
                groupEnd.push_back(i);
                runs = 0;
                inGroup = 0;
            }
            ++runs;
            inGroup += source[i].length;
        }
        if (!source.empty()) groupEnd.push_back(source.size());
    }
    std::vector<std::vector<std::byte>> records;
    uint64_t moved = 0;
    size_t next = 0;
    for (size_t end : groupEnd) {
        for (; next < end; ++next) moved += source[next].length;
        const auto after = remapped(moved);
        const auto encoded = encodeRunlist(after);
        const uint32_t runOffsetInAttr = attr->runlistOffset - attr->offset;
        const uint64_t newLength = align8(runOffsetInAttr + encoded.size());
        const uint64_t inUse = rec.parsed.header.bytesInUse;
        const uint64_t newInUse = inUse - attr->length + newLength;
        if (newInUse > rec.parsed.header.bytesAllocated)
            return refuse(MoveStatus::NotSupported, "the new runlist does not fit in the file record");
        // The attribute grows or shrinks, what follows it shifts.
        std::vector<std::byte> updated(rec.bytes.size(), std::byte{0});
        std::copy_n(rec.bytes.begin(), attr->runlistOffset, updated.begin());
        std::copy(encoded.begin(), encoded.end(), updated.begin() + attr->runlistOffset);
        std::copy(rec.bytes.begin() + attr->offset + attr->length, rec.bytes.begin() + inUse,
                  updated.begin() + attr->offset + newLength);
        writeU32(updated, attr->offset + 4, uint32_t(newLength));
        writeU32(updated, 0x18, uint32_t(newInUse));
        // Make sure what is about to be committed reads back as intended.
        ParsedRecord check;
        std::vector<RunlistEntry> decoded;
        const Attribute* a = nullptr;
        if (parseRecord(updated, check))
            a = dir ? findAttribute(updated, check, kAttrIndexAllocation, "$I30") : findAttribute(updated, check, kAttrData);
        if (!a || !decodeRunlist(runlistBytes(updated, *a), 0, m_boot.totalClusters, decoded) || decoded != after ||
            check.attributes.size() != rec.parsed.attributes.size())
            return refuse(MoveStatus::DiskCorrupt, "internal check of the rewritten record failed; nothing written");
        records.push_back(std::move(updated));
    }

    plan.node = node;
    plan.recordNumber = rec.number;
    plan.directory = dir;
    plan.startVcn = startVcn;
    plan.targetLcn = targetLcn;
    plan.count = count;
    plan.usaOffset = readU16(rec.bytes, 0x04);  // checked by parseRecord
    plan.source = std::move(source);
    plan.groupEnd = std::move(groupEnd);
    plan.records = std::move(records);
    return std::nullopt;
}

MoveOutcome NtfsDriver::runMove(MovePlan& plan) {
    const NodeId node = plan.node;
    const bool dir = plan.directory;
    const uint64_t startVcn = plan.startVcn, targetLcn = plan.targetLcn, count = plan.count;
    const std::vector<RunlistEntry>& source = plan.source;
    std::vector<std::vector<std::byte>>& records = plan.records;
    const size_t usaOffset = plan.usaOffset;
    auto step = [this](Result<void> r, const char* what) -> std::optional<MoveOutcome> {
        if (r) return std::nullopt;
        m_failedWrite = std::string("a write failed while ") + what + ": " + r.error().message +
                        "; the volume is left marked dirty and is not written again";
        return refuse(MoveStatus::IoError, m_failedWrite);
    };
    if (auto f = step(m_device->beginWrite(), "opening the volume for writing")) {
        m_failedWrite.clear();  // nothing was written
        return *f;
    }
    const uint64_t cs = m_boot.clusterSize;
    const uint64_t chunkClusters = std::max<uint64_t>(1, kCopyChunk / cs);
    std::vector<std::byte> buffer(std::min(count, chunkClusters) * cs);
    size_t first = 0;
    for (size_t g = 0; g < plan.groupEnd.size(); ++g) {
        const std::vector<RunlistEntry> group(source.begin() + ptrdiff_t(first), source.begin() + ptrdiff_t(plan.groupEnd[g]));
        first = plan.groupEnd[g];
        const uint64_t target = targetLcn + (group.front().vcn - startVcn);
        uint64_t length = 0;
        MoveIntent intent;
        intent.volumeKey = m_volumeKey;
        intent.node = node;
        intent.startVcn = group.front().vcn;
        intent.targetLcn = target;
        intent.sourceLcn = uint64_t(group.front().lcn);
        for (const RunlistEntry& s : group) {
            intent.sources.push_back({uint64_t(s.lcn), s.length});
            length += s.length;
        }
        intent.count = length;
        intent.flags = kIntentSourcesRecorded | (dir ? kIntentDirectory : 0);
        // The freeing a group committed before left unflushed goes to disk before this
        // entry replaces the group's, which lists those clusters.
        if (g == 0)
            if (auto f = step(flushFreed(), "flushing $Bitmap")) return *f;
        if (auto recorded = m_journal.record(intent); !recorded) {
            if (g == 0)
                return refuse(MoveStatus::AccessDenied,
                              "the move cannot be recorded in the journal: " + recorded.error().message);
            // The entry of the group before still stands and describes a finished group.
            m_failedWrite = "the move journal cannot be written: " + recorded.error().message +
                            "; the volume is left marked dirty and is not written again";
            return refuse(MoveStatus::IoError, m_failedWrite);
        }
        if (g == 0) {
            if (auto f = step(setVolumeDirty(true), "marking the volume dirty")) return *f;
            if (auto f = step(m_device->flush(), "flushing")) return *f;
        }
        if (auto f = step(setClusterBits(target, length, true), "allocating the target clusters")) return *f;
        for (const RunlistEntry& s : group) {
            const uint64_t to = target + (s.vcn - group.front().vcn);
            for (uint64_t done = 0; done < s.length;) {
                const uint64_t n = std::min(s.length - done, chunkClusters);
                const auto piece = std::span(buffer).first(n * cs);
                if (auto f = step(m_device->readAt((uint64_t(s.lcn) + done) * cs, piece), "reading the data")) return *f;
                if (auto f = step(m_device->writeAt((to + done) * cs, piece), "copying the data")) return *f;
                done += n;
            }
        }
        if (auto f = step(m_device->flush(), "flushing the copied data")) return *f;
        // Each group's record carries on from the update-sequence number the group before wrote.
        if (g > 0) writeU16(records[g], usaOffset, readU16(records[g - 1], usaOffset));
        if (auto f = step(writeRecord(plan.recordNumber, records[g]), "writing the file record")) return *f;
        if (auto f = step(m_device->flush(), "flushing the file record")) return *f;
        if (auto f = step(freeClusterRuns(group), "freeing the old clusters")) return *f;
        if (auto f = step(m_device->flush(), "flushing $Bitmap")) return *f;
    }
    if (auto f = step(setVolumeDirty(false), "marking the volume clean")) return *f;
    if (auto f = step(m_device->flush(), "flushing")) return *f;
    m_leftDirty = false;  // a group committed before it may have left the mark
    if (auto cleared = m_journal.clear(m_volumeKey); !cleared) {
        // The move is complete and the volume clean; a stale entry would only make the
        // next open look for leftovers that are not there. Still, stop writing.
        m_failedWrite = "the move journal cannot be cleared: " + cleared.error().message;
    }
    return {};
}

}  // namespace tidewell::ondisk::ntfs
