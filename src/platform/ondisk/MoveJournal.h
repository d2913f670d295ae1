#pragma once
// A small record, kept outside the volume, of the move a driver is carrying out. It is
// written and flushed before the first write of a move and removed after the move's last
// flush. When a volume is opened marked dirty and a journal entry for it is still there, the
// process stopped in the middle of that move: the driver then knows exactly which clusters
// it may have left allocated but unused and which structures it may have left half
// updated, and can clean them before any new write. A dirty volume without an entry was
// left dirty by something else and is refused for writing, as before.

#include "base/Result.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tidewell::ondisk {

// A run of clusters the moved range occupied before the move, in file order.
struct SourceRun {
    uint64_t lcn = 0;
    uint64_t count = 0;
    bool operator==(const SourceRun&) const = default;
};

// The most source runs one move of an entry lists; a longer move is carried out as several groups.
inline constexpr size_t kMaxJournalSourceRuns = 4096;
// The most moves, and source runs of all its moves together, one entry of a group of
// moves committed together lists.
inline constexpr size_t kMaxJournalGroupMoves = 4096;
inline constexpr size_t kMaxJournalGroupRuns = 16384;

struct MoveIntent {
    std::string volumeKey;  // identifies the volume: file system, serial number and size
    uint64_t node = 0;      // the driver's NodeId of the file being moved
    uint64_t startVcn = 0;
    uint64_t targetLcn = 0;  // first target cluster; the target is one run of `count` clusters
    uint64_t count = 0;      // clusters being moved
    uint64_t sourceLcn = 0;  // where the moved range started before the move (first run), or 0
    uint64_t flags = 0;      // driver-specific (e.g. "node is a directory")
    // Every run the moved range came from, in file order, their counts adding up to `count`.
    // Empty: one run [sourceLcn, sourceLcn + count), as entries of version 1 say.
    std::vector<SourceRun> sources;

    // The source runs whichever way the entry gave them.
    std::vector<SourceRun> sourceRuns() const { return sources.empty() ? std::vector<SourceRun>{{sourceLcn, count}} : sources; }
};

// What an entry says: the moves of its group and, from a group committed before it, the
// clusters that group freed where the freeing may not be on disk yet (the next flush of the
// volume puts it there): clusters to free unless a chain reaches them.
struct JournalEntry {
    std::vector<MoveIntent> moves;
    std::vector<SourceRun> toFree;
};

class MoveJournal {
public:
    // folder: where entries are kept; one file per volume key. Empty: the configuration
    // folder's "journal" subfolder.
    explicit MoveJournal(std::string folder = {});
    ~MoveJournal();
    MoveJournal(MoveJournal&& other) noexcept;
    MoveJournal& operator=(MoveJournal&&) = delete;
    MoveJournal(const MoveJournal&) = delete;
    MoveJournal& operator=(const MoveJournal&) = delete;

    // Takes the volume's entry for this journal alone, until clear() or the journal's end,
    // so that no other open volume with the same key (a copy of this one: the same serial
    // number and size) reads, cleans or replaces it meanwhile. A driver claims before it
    // looks at the entry left for its volume; writing and clearing claim as well. Refused
    // while another journal, in this process or another, holds the claim.
    Result<void> claim(const std::string& volumeKey);

    // Writes the entry for intent.volumeKey and flushes it to stable storage.
    Result<void> record(const MoveIntent& intent);
    // Writes one entry listing a whole group of moves of one volume (every intent names the
    // same volume key), committed together, and the clusters an earlier group freed that
    // may not be free on disk yet (at most kMaxJournalGroupRuns runs); flushes it like
    // record().
    Result<void> recordGroup(const std::vector<MoveIntent>& group, const std::vector<SourceRun>& toFree = {});
    // Removes the entry of the volume, if any, and flushes the folder.
    Result<void> clear(const std::string& volumeKey);
    // The entry left for the volume, if any. A malformed entry reads as an error, and so
    // does an entry of a group of several moves (pendingGroup() reads those).
    Result<std::optional<MoveIntent>> pending(const std::string& volumeKey) const;
    // Every move of the entry left for the volume, in the order they were recorded; empty
    // when there is no entry. Entries of one move (versions 1 and 2) give one. An entry
    // that also lists clusters to free reads as an error (pendingEntry reads those).
    Result<std::vector<MoveIntent>> pendingGroup(const std::string& volumeKey) const;
    // The entry left for the volume, whole; no moves when there is none.
    Result<JournalEntry> pendingEntry(const std::string& volumeKey) const;

    const std::string& folder() const { return m_folder; }

private:
    // What the two slot files of a volume hold: the newest whole entry (sequence 0: none),
    // whether any slot file is there, and why one that is there could not be read.
    struct Slots {
        uint64_t sequence = 0;
        size_t slot = 0;
        JournalEntry entry;
        bool present = false;
        std::optional<Error> fault;
    };
    // The entry an older build kept, one file per volume.
    std::string pathFor(const std::string& volumeKey) const;
    std::string slotPath(const std::string& volumeKey, size_t slot) const;
    Result<Slots> readSlots(const std::string& volumeKey) const;
    // Writes the text over the older slot of the volume and flushes it.
    Result<void> write(const std::string& volumeKey, const std::string& text);
    std::string m_folder;
    // Per volume: the sequence number and slot of the entry written last (0: none whole).
    struct Written {
        uint64_t sequence = 0;
        size_t slot = 0;
    };
    std::map<std::string, Written> m_written;
    std::map<std::string, int> m_claims;  // volume key -> the locked descriptor of its claim
    void release(const std::string& volumeKey);
};

}  // namespace tidewell::ondisk
