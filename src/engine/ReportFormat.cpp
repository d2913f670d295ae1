/*
 * Turns a report's raw numbers into the short texts shown to the user. Sizes and percentages share
 * one helper that prints two decimals and swaps in the locale's separator. Suggestions and result
 * statuses become language entries rather than finished words, while AttentionText does its own
 * lookup and fills in the count. Date-times are floating-point days, the fraction giving the time
 * of day.
 */
#include "engine/ReportFormat.h"

#include "engine/DefragDefine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace tidewell {

namespace {

constexpr std::int64_t kKilo = 1024;
constexpr double kMegabyte = 1048576.0;
constexpr double kGigabyte = 1073741824.0;
constexpr double kSecondsPerDay = 86400.0;
// Day number of 1 January 1970 in the numbering that starts on 30 December 1899.
constexpr double kUnixEpochDay = 25569.0;

// "%.2f" written with the locale's decimal separator.
std::string TwoDecimals(double value, const char* suffix, char decimal)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f%s", value, suffix);
    std::string out = text;
    if (decimal != '.')
        std::replace(out.begin(), out.end(), '.', decimal);
    return out;
}

}  // namespace

TTextLookup DefaultTexts()
{
    return [](std::string_view, std::string_view, std::string_view def) { return std::string(def); };
}

// A negative count stops at the first test and prints in bytes. KB drops the remainder while MB
// and GB round to two decimals: 1535 gives "1KB", 1572864 gives "1.50MB".
std::string FormatReportSize(std::int64_t n, char decimal)
{
    // The thresholds use truncating integer division; the printed MB and GB figures are
    // floating-point quotients.
    if (n / kKilo <= 0)
        return std::to_string(n) + " B";
    if (n / kKilo / kKilo <= 0)
        return std::to_string(n / kKilo) + "KB";
    if (n / kKilo / kKilo / kKilo <= 0)
        return TwoDecimals(static_cast<double>(n) / kMegabyte, "MB", decimal);
    return TwoDecimals(static_cast<double>(n) / kGigabyte, "GB", decimal);
}

std::string FormatReportPercent(double percent, char decimal)
{
    return TwoDecimals(percent, "%", decimal);
}

std::string FormatReportTime(double dateTime)
{
    if (dateTime == 0 || !std::isfinite(dateTime))
        return "";
    const double fraction = dateTime - std::floor(dateTime);
    // Rounding can reach 86400 just before midnight; the modulo turns that into 00:00:00 instead
    // of 24:00:00.
    const long seconds = std::lround(fraction * kSecondsPerDay) % 86400;
    char text[16];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
    return text;
}

TSuggestion ChooseSuggestion(std::int64_t wholePercent, double optimizeTime, double now)
{
    if (wholePercent > kSuggestDefragAbove)
        return TSuggestion::DefragOnly;
    // Exactly 10 percent still gets here, since the test above is strict. A gap of 0.9 days
    // truncates to 0 and gives NotNeedDefrag, a gap of 1.0 does not.
    const double days = std::fabs(now - optimizeTime);
    return std::trunc(days) == 0 ? TSuggestion::NotNeedDefrag : TSuggestion::DefragAndOptimize;
}

TTextKey SuggestionText(TSuggestion suggestion)
{
    switch (suggestion) {
    case TSuggestion::DefragOnly: return {"MainForm", "ComboBox_FastOrOptDefrag.Items[0].Caption", "Defrag Only"};
    case TSuggestion::NotNeedDefrag: return {"M", "NotNeedDefrag", "Not need to defrag"};
    case TSuggestion::DefragAndOptimize:
        return {"MainForm", "ComboBox_FastOrOptDefrag.Items[1].Caption", "Defrag & Optimize"};
    }
    // Reached only by a value outside the enumerators; the entry then has empty texts.
    return {};
}

TTextKey ResultWordKey(std::uint8_t status)
{
    switch (status) {
    case FS_FRAGMENTED: return {"M", "Analyzed", "Analyzed"};
    case FS_DEFRAGMENTED: return {"M", "Defrag", "Defragged"};
    case FS_NO_SPACE: return {"M", "NoSpace", "NoSpace"};
    case FS_UNMOVABLE: return {"M", "Unmovable", "Unmovable"};
    default: return {};
    }
}

std::string AttentionText(const TTextLookup& texts, std::int32_t count)
{
    const std::string pattern = texts("M", "FilesRequireDefrag", "%d files require defragmention");
    // The language file's pattern is text from outside: only its first %d is filled, and
    // every other % is written as it stands.
    std::string out;
    // With a count of 5, "%d of %d, 100%%" becomes "5 of %d, 100%"; a lone % at the very end is
    // copied as it is.
    bool filled = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size()) {
            if (pattern[i + 1] == 'd' && !filled) {
                out += std::to_string(count);
                filled = true;
                ++i;
                continue;
            }
            if (pattern[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

double ReportNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const double utcMs =
        static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    // The system clock supplies the time and localtime_r only the zone offset, daylight saving
    // included. Noon UTC at offset 3600 is (43200 + 3600) / 86400 = 0.5417 of a day, or 13:00.
    return kUnixEpochDay + (utcMs / 1000.0 + static_cast<double>(local.tm_gmtoff)) / kSecondsPerDay;
}

}  // namespace tidewell
