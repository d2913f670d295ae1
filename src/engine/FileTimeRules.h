#pragma once
// Date-time values (days since 30 December 1899, a real number) and the rule that decides
// whether a file counts as frequently used.

#include "platform/winapi/WinTypes.h"

#include <optional>

namespace tidewell {

/// The date-time value of a calendar time, or nothing for an impossible date (month 13,
/// 30 February, year 0, hour 24, ...).
std::optional<double> SystemTimeToDateTime(const win::SYSTEMTIME& time);

/// The current local date-time; while a TNowHold lives on the calling thread, the time it
/// holds.
double NowDateTime();

/// Holds NowDateTime() on the calling thread at one reading of the clock while it lives.
/// An analysis compares thousands of files with "now" and the age rule counts whole days,
/// so the clock is read once per batch of files (Refresh) instead of once per file. Holds
/// nest; the innermost one answers.
class TNowHold {
public:
    TNowHold();
    ~TNowHold();
    TNowHold(const TNowHold&) = delete;
    TNowHold& operator=(const TNowHold&) = delete;
    /// Reads the clock again.
    void Refresh();
    double Now() const { return FNow; }

private:
    double FNow = 0;
    const TNowHold* FOuter = nullptr;
};

/// A file is frequently used when its age, decoded as a date in the day numbering, falls in
/// January 1900: written at least two and less than 33 days before `now`.
bool IsFrequentAge(double lastWrite, double now);

/// The whole frequently-used rule for a FILETIME: converts it, takes `now` when the
/// conversion is refused, and compares the stored (UTC) time with local `now` as it is.
/// Returns nothing when FileTimeToSystemTime refuses the value.
std::optional<bool> IsFrequentFileTime(const win::FILETIME& lastWrite, double now);

}  // namespace tidewell
