#pragma once
// Date-time values (days since 30 December 1899, a real number) and the rule that decides
// whether a file counts as frequently used.

#include "platform/winapi/WinTypes.h"

#include <optional>

namespace tidewell {

/// The date-time value of a calendar time, or nothing for an impossible date (month 13,
/// 30 February, year 0, hour 24, ...).
std::optional<double> SystemTimeToDateTime(const win::SYSTEMTIME& time);

/// The current local date-time.
double NowDateTime();

/// A file is frequently used when its age, decoded as a date in the day numbering, falls in
/// January 1900: written at least two and less than 33 days before `now`.
bool IsFrequentAge(double lastWrite, double now);

/// The whole frequently-used rule for a FILETIME: converts it, takes `now` when the
/// conversion is refused, and compares the stored (UTC) time with local `now` as it is.
/// Returns nothing when FileTimeToSystemTime refuses the value.
std::optional<bool> IsFrequentFileTime(const win::FILETIME& lastWrite, double now);

}  // namespace tidewell
