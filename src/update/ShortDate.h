#pragma once
// Dates in the user's short date form (the locale's "%x": "12/16/26" in C, "16.12.2026" in
// German), as the update check's throttle record keeps them, and whole days between them.

#include <chrono>
#include <locale>
#include <optional>
#include <string>

namespace tidewell::update {

/// The user's locale from the environment, or the classic one when that cannot be made.
std::locale UserLocale();

/// Today in local time.
std::chrono::year_month_day Today();

std::string FormatShortDate(const std::chrono::year_month_day& date, const std::locale& locale);

/// The date a text in the locale's short form names; nothing when it does not parse to a
/// valid date.
std::optional<std::chrono::year_month_day> ParseShortDate(const std::string& text, const std::locale& locale);

/// Whole days between that date (at midnight) and now (local time), the absolute difference
/// truncated.
long WholeDaysSince(const std::chrono::year_month_day& date);

}  // namespace tidewell::update
