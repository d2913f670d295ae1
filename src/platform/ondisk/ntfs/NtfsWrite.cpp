// The write side of the NTFS driver: the checks that decide whether a volume may be
// written, and the move request.
//
// A move goes one source run at a time; each step is a complete move in this order, so
// that a stop at any write loses no file content:
//   0. a journal entry outside the volume names the file, the target clusters and the run
//      they come from (MoveJournal, flushed)
//   1. first step only: $Volume marked dirty (and its $MFTMirr copy), flush
//   2. target clusters marked in use in $Bitmap
//   3. data copied to the target clusters, flush
//   4. the file record rewritten with the new runlist and a fresh update sequence, flush
//      -- the step is committed here --
//   5. the old clusters marked free in $Bitmap, flush
// and after the last step $Volume is marked clean, flushed, and the journal entry removed.
// A stop before 4 leaves the old runlist pointing at untouched data and at most the
// step's target clusters marked in use with no owner; a stop after 4 leaves the new
// runlist pointing at a complete copy and at most the step's old clusters marked in use.
// The dirty mark shows every checker that something was interrupted; the journal entry
// lets the next open for writing clean exactly that up (NtfsRecover.cpp).

#include "base/LittleEndian.h"
#include "platform/ondisk/ntfs/NtfsDriver.h"

#include <algorithm>
#include <bit>
#include <cctype>

namespace tidewell::ondisk::ntfs {

using namespace recordlens;

namespace {

constexpr size_t kCopyChunk = 1u << 20;
constexpr uint16_t kLogNoClient = 0xFFFF;
constexpr uint16_t kLogRestartVolumeIsClean = 0x0002;
constexpr size_t kMaxParentDepth = 4096;

MoveOutcome refuse(MoveStatus status, std::string message) { return MoveOutcome{status, std::move(message)}; }

uint64_t align8(uint64_t v) { return (v + 7) & ~uint64_t{7}; }

}  // namespace

Result<void> NtfsDriver::writeRuns(const std::vector<RunlistEntry>& runs, uint64_t offset, std::span<const std::byte> data) {
    const uint64_t cs = m_boot.clusterSize;
    size_t done = 0;
    for (const auto& r : runs) {
        if (done == data.size()) break;
        const uint64_t runStart = r.vcn * cs, runEnd = (r.vcn + r.length) * cs;
        const uint64_t pos = offset + done;
        if (pos < runStart || pos >= runEnd) continue;
        if (r.sparse()) return makeError(ErrorKind::Unsupported, "write into a sparse run");
        const size_t n = size_t(std::min<uint64_t>(runEnd - pos, data.size() - done));
        TW_TRY(m_device->writeAt(uint64_t(r.lcn) * cs + (pos - runStart), data.subspan(done, n)));
        done += n;
    }
    if (done != data.size()) return makeError(ErrorKind::Corrupt, "write past the end of a runlist");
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
    for (uint64_t c = first; c < first + count; ++c) {
        if (used) m_clusterBitmap[c / 8] |= uint8_t(1u << (c % 8));
        else m_clusterBitmap[c / 8] &= uint8_t(~(1u << (c % 8)));
    }
    const uint64_t lo = first / 8, hi = (first + count - 1) / 8;
    return writeRuns(m_bitmapRuns, lo, std::as_bytes(std::span(m_clusterBitmap).subspan(lo, hi - lo + 1)));
}

Result<void> NtfsDriver::freeClusterRuns(const std::vector<RunlistEntry>& runs) {
    TW_TRY(loadClusterBitmap());
    uint64_t lo = UINT64_MAX, hi = 0;
    for (const auto& r : runs) {
        if (r.sparse() || r.length == 0) continue;
        for (uint64_t c = uint64_t(r.lcn); c < uint64_t(r.lcn) + r.length; ++c) m_clusterBitmap[c / 8] &= uint8_t(~(1u << (c % 8)));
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
                if (sig == "HIBR") return "Windows is hibernated on this volume (hiberfil.sys); resume and shut it down fully first";
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> NtfsDriver::scanOwnership(std::vector<uint8_t>& owned) {
    if (auto loaded = loadClusterBitmap(); !loaded) return "cannot read $Bitmap: " + loaded.error().message;
    const uint64_t total = m_boot.totalClusters;
    owned.assign((total + 7) / 8, 0);
    std::vector<std::byte> raw(m_boot.recordSize);
    std::vector<RunlistEntry> runs;
    ParsedRecord parsed;
    constexpr uint64_t kNoParent = UINT64_MAX;
    std::vector<uint64_t> parent(m_recordCount, kNoParent);
    for (uint64_t n = 0; n < m_recordCount; ++n) {
        if (auto r = readRawRecord(n, raw); !r) return "cannot read MFT record " + std::to_string(n) + ": " + r.error().message;
        if (readU32(raw, 0) != kFileSignature) continue;   // never used
        if (!(readU16(raw, 0x16) & kRecordInUse)) continue;
        const char* why = "";
        if (!applyFixup(raw, kFileSignature, &why) || !parseRecord(raw, parsed, &why))
            return "MFT record " + std::to_string(n) + " is damaged: " + why;
        for (const auto& a : parsed.attributes) {
            if (a.type == kAttrFileName && !a.nonResident && a.valueLength >= 8 && parsed.header.baseReference == 0 &&
                parent[n] == kNoParent)
                parent[n] = recordOf(readU64(raw, a.valueOffset));
            if (!a.nonResident) continue;
            if (!decodeRunlist(runlistBytes(raw, a), a.firstVcn, total, runs, &why))
                return "MFT record " + std::to_string(n) + ": " + why;
            for (const auto& run : runs) {
                if (run.sparse()) continue;
                for (uint64_t c = uint64_t(run.lcn); c < uint64_t(run.lcn) + run.length; ++c) {
                    if ((owned[c / 8] >> (c % 8)) & 1)
                        return "cluster " + std::to_string(c) + " is owned twice (again by MFT record " + std::to_string(n) + ")";
                    owned[c / 8] |= uint8_t(1u << (c % 8));
                }
            }
        }
    }
    // Every chain of parent links must end at the root: a loop means damaged directories.
    std::vector<uint8_t> state(m_recordCount, 0);   // 0 unknown, 1 on the current chain, 2 ends at the root
    std::vector<uint64_t> chain;
    for (uint64_t n = 0; n < m_recordCount; ++n) {
        chain.clear();
        uint64_t at = n;
        while (at < m_recordCount && state[at] == 0 && at != kRootRecord && parent[at] != kNoParent) {
            state[at] = 1;
            chain.push_back(at);
            at = parent[at];
        }
        if (at < m_recordCount && state[at] == 1)
            return "the parent links of MFT record " + std::to_string(at) + " form a loop";
        for (uint64_t c : chain) state[c] = 2;
    }
    return std::nullopt;
}

std::optional<std::string> NtfsDriver::checkConsistency() {
    std::vector<uint8_t> owned;
    if (auto why = scanOwnership(owned)) return why;
    uint64_t unmarked = 0, firstUnmarked = 0;
    for (uint64_t c = 0; c < m_boot.totalClusters; ++c) {
        if (((owned[c / 8] >> (c % 8)) & 1) && !clusterUsed(c)) {
            if (unmarked++ == 0) firstUnmarked = c;
        }
    }
    // Clusters marked in use that nothing owns are harmless (an interrupted move leaves
    // them); the reverse would let a move overwrite a file.
    if (unmarked)
        return std::to_string(unmarked) + " clusters are in use but marked free in $Bitmap (the first is cluster " +
               std::to_string(firstUnmarked) + ")";
    return std::nullopt;
}

Result<uint64_t> NtfsDriver::unownedClusters() {
    std::vector<uint8_t> owned;
    if (auto why = scanOwnership(owned)) return makeError(ErrorKind::Corrupt, *why);
    uint64_t n = 0;
    for (uint64_t c = 0; c < m_boot.totalClusters; ++c)
        if (clusterUsed(c) && !((owned[c / 8] >> (c % 8)) & 1)) ++n;
    return n;
}

std::optional<std::string> NtfsDriver::writeRefusal() {
    if (!m_failedWrite.empty()) return m_failedWrite;
    if (!m_refusal) {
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

bool NtfsDriver::isInExtend(const Record& start) {
    uint64_t current = start.number;
    for (size_t depth = 0; depth < kMaxParentDepth; ++depth) {
        auto rec = current == start.number ? Result<Record>(start) : loadRecord(current);
        if (!rec) return true;   // cannot tell: treat as a system file
        auto names = residentValues(*rec, kAttrFileName);
        if (!names || names->empty() || names->front().size() < 8) return true;
        const uint64_t parent = recordOf(readU64(names->front(), 0));
        if (parent == kExtendRecord) return true;
        if (parent == kRootRecord) return false;
        if (parent >= m_recordCount) return true;
        current = parent;
    }
    return true;
}

MoveOutcome NtfsDriver::moveClusters(NodeId node, uint64_t startVcn, uint64_t targetLcn, uint64_t count) {
    if (auto why = writeRefusal()) return refuse(MoveStatus::AccessDenied, *why);
    return doMove(node, startVcn, targetLcn, count);
}

MoveOutcome NtfsDriver::doMove(NodeId node, uint64_t startVcn, uint64_t targetLcn, uint64_t count) {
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
    if (!attr || !attr->nonResident) return refuse(MoveStatus::NotSupported, "the data is resident in the file record; nothing to move");
    if (attr->isCompressed() || attr->isEncrypted() || attr->isSparse())
        return refuse(MoveStatus::NotSupported, "compressed, encrypted and sparse data are not moved");
    if (attr->firstVcn != 0) return refuse(MoveStatus::NotSupported, "the runlist is split over several records");

    auto data = attributeData(rec, attr->type, dir ? "$I30" : "");
    if (!data) return refuse(MoveStatus::DiskCorrupt, data.error().message);
    const uint64_t vcns = data->allocatedSize / m_boot.clusterSize;
    if (count == 0) return {};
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

    // The range moves one source run at a time, each step a whole crash-safe move whose
    // journal entry names exactly the clusters it may leave allocated but unused. Every
    // record the steps will write is built and checked before anything is written.
    std::vector<std::vector<std::byte>> records;
    uint64_t moved = 0;
    for (const auto& s : source) {
        moved += s.length;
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
        std::copy(rec.bytes.begin() + attr->offset + attr->length, rec.bytes.begin() + inUse, updated.begin() + attr->offset + newLength);
        writeU32(updated, attr->offset + 4, uint32_t(newLength));
        writeU32(updated, 0x18, uint32_t(newInUse));
        // Make sure what is about to be committed reads back as intended.
        ParsedRecord check;
        std::vector<RunlistEntry> decoded;
        const Attribute* a = nullptr;
        if (parseRecord(updated, check)) a = dir ? findAttribute(updated, check, kAttrIndexAllocation, "$I30") : findAttribute(updated, check, kAttrData);
        if (!a || !decodeRunlist(runlistBytes(updated, *a), 0, m_boot.totalClusters, decoded) || decoded != after ||
            check.attributes.size() != rec.parsed.attributes.size())
            return refuse(MoveStatus::DiskCorrupt, "internal check of the rewritten record failed; nothing written");
        records.push_back(std::move(updated));
    }

    auto step = [this](Result<void> r, const char* what) -> std::optional<MoveOutcome> {
        if (r) return std::nullopt;
        m_failedWrite = std::string("a write failed while ") + what + ": " + r.error().message +
                        "; the volume is left marked dirty and is not written again";
        return refuse(MoveStatus::IoError, m_failedWrite);
    };
    if (auto f = step(m_device->beginWrite(), "opening the volume for writing")) {
        m_failedWrite.clear();   // nothing was written
        return *f;
    }
    const uint64_t cs = m_boot.clusterSize;
    const uint64_t chunkClusters = std::max<uint64_t>(1, kCopyChunk / cs);
    std::vector<std::byte> buffer(std::min(count, chunkClusters) * cs);
    const size_t usaOffset = readU16(rec.bytes, 0x04);   // checked by parseRecord
    for (size_t i = 0; i < source.size(); ++i) {
        const RunlistEntry& s = source[i];
        const uint64_t target = targetLcn + (s.vcn - startVcn);
        MoveIntent intent;
        intent.volumeKey = m_volumeKey;
        intent.node = node;
        intent.startVcn = s.vcn;
        intent.targetLcn = target;
        intent.count = s.length;
        intent.sourceLcn = uint64_t(s.lcn);
        intent.flags = kIntentSourceIsOneRun | (dir ? kIntentDirectory : 0);
        if (auto recorded = m_journal.record(intent); !recorded) {
            if (i == 0) return refuse(MoveStatus::AccessDenied, "the move cannot be recorded in the journal: " + recorded.error().message);
            // The entry of the step before still stands and describes a finished step.
            m_failedWrite = "the move journal cannot be written: " + recorded.error().message +
                            "; the volume is left marked dirty and is not written again";
            return refuse(MoveStatus::IoError, m_failedWrite);
        }
        if (i == 0) {
            if (auto f = step(setVolumeDirty(true), "marking the volume dirty")) return *f;
            if (auto f = step(m_device->flush(), "flushing")) return *f;
        }
        if (auto f = step(setClusterBits(target, s.length, true), "allocating the target clusters")) return *f;
        for (uint64_t done = 0; done < s.length;) {
            const uint64_t n = std::min(s.length - done, chunkClusters);
            const auto piece = std::span(buffer).first(n * cs);
            if (auto f = step(m_device->readAt((uint64_t(s.lcn) + done) * cs, piece), "reading the data")) return *f;
            if (auto f = step(m_device->writeAt((target + done) * cs, piece), "copying the data")) return *f;
            done += n;
        }
        if (auto f = step(m_device->flush(), "flushing the copied data")) return *f;
        // Each step's record carries on from the update-sequence number the step before wrote.
        if (i > 0) writeU16(records[i], usaOffset, readU16(records[i - 1], usaOffset));
        if (auto f = step(writeRecord(rec.number, records[i]), "writing the file record")) return *f;
        if (auto f = step(m_device->flush(), "flushing the file record")) return *f;
        if (auto f = step(freeClusterRuns({s}), "freeing the old clusters")) return *f;
        if (auto f = step(m_device->flush(), "flushing $Bitmap")) return *f;
    }
    if (auto f = step(setVolumeDirty(false), "marking the volume clean")) return *f;
    if (auto f = step(m_device->flush(), "flushing")) return *f;
    if (auto cleared = m_journal.clear(m_volumeKey); !cleared) {
        // The move is complete and the volume clean; a stale entry would only make the
        // next open look for leftovers that are not there. Still, stop writing.
        m_failedWrite = "the move journal cannot be cleared: " + cleared.error().message;
    }
    return {};
}

}  // namespace tidewell::ondisk::ntfs
