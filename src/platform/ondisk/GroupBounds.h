#pragma once
// How many moves one group of moves committed together may hold.

#include <cstddef>

namespace tidewell::ondisk {

// What one journal entry lists (kMaxJournalGroupMoves), or fewer when the environment asks
// for it with TIDEWELL_GROUP_MOVES=N (1 to that limit; anything else is ignored). The crash
// sweeps use it: a small test volume's pass then commits many small groups one after the
// other, so that its stops and power cuts fall between groups as well as inside them.
size_t groupMoveLimit();

}  // namespace tidewell::ondisk
