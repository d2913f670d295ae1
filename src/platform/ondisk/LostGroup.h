#pragma once
// A group of moves whose requests were answered but that could not be committed is told
// twice, once each: to the next move request and to the next commit asked for (a flush),
// whichever of them did not meet the failure itself. Both drivers keep one of these.

#include "base/Result.h"
#include "platform/ondisk/VolumeDriver.h"

#include <optional>

namespace tidewell::ondisk {

class LostGroup {
public:
    // The answer a move request gives for a failed commit.
    static MoveOutcome outcomeOf(const Error& e) {
        return MoveOutcome{e.kind == ErrorKind::Io ? MoveStatus::IoError : MoveStatus::AccessDenied, e.message};
    }

    // A commit made before a move request failed: the request answers with it, the next flush
    // tells it again.
    MoveOutcome failedForRequest(const Error& e) {
        m_forFlush = e;
        return outcomeOf(e);
    }
    // A commit asked for by a flush failed: the flush answers with it, the next request tells
    // it again.
    Error failedForFlush(const Error& e) {
        m_forRequest = e;
        m_forFlush.reset();
        return e;
    }
    // What the next request or flush still has to tell, once.
    std::optional<MoveOutcome> takeForRequest() {
        if (!m_forRequest) return std::nullopt;
        const Error lost = *m_forRequest;
        m_forRequest.reset();
        return outcomeOf(lost);
    }
    std::optional<Error> takeForFlush() {
        std::optional<Error> lost = m_forFlush;
        m_forFlush.reset();
        return lost;
    }

private:
    std::optional<Error> m_forRequest, m_forFlush;
};

}  // namespace tidewell::ondisk
