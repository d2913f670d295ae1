#pragma once
// The texts of a volume's report that the report window and the command line share: the
// size, percentage and time formats, the suggestion and its words, the result words and the
// attention line. Texts that the user reads are looked up through a caller's function (the
// language files) with the English defaults given here. This header needs nothing of the
// engine, so the settings and the windows can include it beside their own.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tidewell {

/// Looks a text up by section and key, returning the default when there is none.
using TTextLookup = std::function<std::string(std::string_view section, std::string_view key, std::string_view def)>;
/// A lookup that always answers with the default.
TTextLookup DefaultTexts();

/// A language entry with its English default.
struct TTextKey {
    std::string_view Section;
    std::string_view Key;
    std::string_view Default;
};

/// The product version shown at the top of a report.
inline constexpr std::string_view kReportVersion = "1.40";
/// Lists of this many rows or more stay in report order when they open.
inline constexpr std::size_t kReportSortLimit = 5000;
/// The list is filled this many rows at a time, pending events running in between.
inline constexpr std::size_t kReportPumpRows = 100;
/// Above this whole percentage the suggestion is a plain defragment.
inline constexpr std::int64_t kSuggestDefragAbove = 10;

/// "1023 B", "1KB" .. "1023KB", "1.00MB", "1.00GB"; `decimal` is the locale's separator.
std::string FormatReportSize(std::int64_t bytes, char decimal = '.');
/// "12.34%" with the locale's separator.
std::string FormatReportPercent(double percent, char decimal = '.');
/// The time of day of a date-time as "hh:mm:ss"; empty for 0 (not set).
std::string FormatReportTime(double dateTime);

enum class TSuggestion { DefragOnly, NotNeedDefrag, DefragAndOptimize };

/// Above 10 % a plain defragment; otherwise "not needed" when the drive was optimised
/// within the last whole day (by the absolute difference), else defragment and optimise.
/// `optimizeTime` 0 (never) counts as very long ago.
TSuggestion ChooseSuggestion(std::int64_t wholePercent, double optimizeTime, double now);
TTextKey SuggestionText(TSuggestion suggestion);

/// The "Result" column's language key for a status; empty Key for any status but 1 to 4.
TTextKey ResultWordKey(std::uint8_t status);
/// The attention line, "%d files require defragmention" with the count put in.
std::string AttentionText(const TTextLookup& texts, std::int32_t count);

/// The current local date-time in days since 30 December 1899.
double ReportNow();

}  // namespace tidewell
