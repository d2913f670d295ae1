#include "platform/ondisk/GroupBounds.h"

#include "platform/ondisk/MoveJournal.h"

#include <cstdlib>
#include <string>

namespace tidewell::ondisk {

size_t groupMoveLimit() {
    static const size_t limit = [] {
        const char* text = std::getenv("TIDEWELL_GROUP_MOVES");
        if (!text || !*text) return kMaxJournalGroupMoves;
        char* end = nullptr;
        const unsigned long long n = std::strtoull(text, &end, 10);
        if (*end != '\0' || n == 0 || n > kMaxJournalGroupMoves) return kMaxJournalGroupMoves;
        return static_cast<size_t>(n);
    }();
    return limit;
}

}  // namespace tidewell::ondisk
