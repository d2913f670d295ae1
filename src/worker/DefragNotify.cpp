/*
 * A first-in, first-out queue of notice codes; Push and Pop both hold the lock.
 */
#include "worker/DefragNotify.h"

namespace tidewell {

void TNotify::Push(std::uint8_t code)
{
    std::lock_guard<std::mutex> guard(FLock);
    FCodes.push_back(code);
}

std::uint8_t TNotify::Pop()
{
    std::lock_guard<std::mutex> guard(FLock);
    if (FCodes.empty())
        return ntNone;
    // Copied before pop_front, which destroys the element.
    const std::uint8_t code = FCodes.front();
    FCodes.pop_front();
    return code;
}

}  // namespace tidewell
