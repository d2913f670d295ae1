#pragma once
// TNotify: a worker's queue of notice codes, the one structure shared under a lock.

#include <cstdint>
#include <deque>
#include <mutex>

namespace tidewell {

/// Notice codes a worker posts when a job ends.
enum TNoticeCode : std::uint8_t {
    ntNone = 0,           ///< what an empty queue yields; never stored
    ntAnalyzed = 1,       ///< an analyse job ended with the analysis complete
    ntDefragged = 2,      ///< a manual run ended with the pass complete
    ntAutoDefragged = 3,  ///< an automatic run ended with the pass complete
    ntFailed = 4,         ///< a job ended on an error; the worker keeps the text
};

class TNotify {
public:
    void Push(std::uint8_t code);
    /// The oldest code, or ntNone when the queue is empty.
    std::uint8_t Pop();

private:
    std::mutex FLock;
    std::deque<std::uint8_t> FCodes;
};

}  // namespace tidewell
