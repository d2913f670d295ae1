#pragma once
// How many moves, and how many bytes of copies, one group of moves committed together may
// hold.

#include <cstddef>
#include <cstdint>

namespace tidewell::ondisk {

// What one journal entry lists (kMaxJournalGroupMoves), or fewer when the environment asks
// for it with TIDEWELL_GROUP_MOVES=N (1 to that limit; anything else is ignored). The crash
// sweeps use it: a small test volume's pass then commits many small groups one after the
// other, so that its stops and power cuts fall between groups as well as inside them.
size_t groupMoveLimit();

// The bytes of copies a group may hold before it is committed. A stop, a pause and the end
// of a pass wait for one commit, and a commit's time is mostly its flush taking the copied
// data to the disk: a fraction of a second for 256 MiB on a fast disk, thirteen seconds on a
// USB stick that writes 20 MB/s. So the bound follows the disk: it starts at kFirstBytes,
// doubles after each commit of a group at least half that full which took less than half of
// kCommitSeconds, and after a commit that took longer it becomes what that commit's pace
// copies in kCommitSeconds; it stays between kMinBytes and kMaxBytes.
class GroupPace {
public:
    static constexpr uint64_t kMaxBytes = uint64_t(256) << 20;
    static constexpr uint64_t kFirstBytes = uint64_t(32) << 20;
    static constexpr uint64_t kMinBytes = uint64_t(4) << 20;
    static constexpr double kCommitSeconds = 1.0;

    uint64_t bytes() const { return m_bytes; }
    // A group of `groupBytes` of copies was committed in `seconds`.
    void committed(uint64_t groupBytes, double seconds);

private:
    uint64_t m_bytes = kFirstBytes;
};

}  // namespace tidewell::ondisk
