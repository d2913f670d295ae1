/*
 * Caps a group by a move count fixed at the first call and by a byte bound that each timed commit
 * may shrink or double.
 */
#include "platform/ondisk/GroupBounds.h"

#include "platform/ondisk/MoveJournal.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace tidewell::ondisk {

size_t groupMoveLimit() {
    static const size_t limit = [] {
        const char* text = std::getenv("TIDEWELL_GROUP_MOVES");
        if (!text || !*text) return kMaxJournalGroupMoves;
        char* end = nullptr;
        const unsigned long long n = std::strtoull(text, &end, 10);
        // "12x" stops before its end and "-1" wraps to a huge number, so both give the full limit.
        if (*end != '\0' || n == 0 || n > kMaxJournalGroupMoves) return kMaxJournalGroupMoves;
        return static_cast<size_t>(n);
    }();
    return limit;
}

void GroupPace::committed(uint64_t groupBytes, double seconds) {
    if (seconds > kCommitSeconds) {
        // 64 MiB committed in 4 seconds gives 16 MiB, whatever the bound was before.
        const double fitting = double(groupBytes) * kCommitSeconds / seconds;
        m_bytes = fitting <= double(kMinBytes) ? kMinBytes : std::min(kMaxBytes, uint64_t(fitting));
    } else if (seconds < kCommitSeconds / 2 && groupBytes * 2 >= m_bytes) {
        m_bytes = std::min(kMaxBytes, m_bytes * 2);
    }
}

}  // namespace tidewell::ondisk
