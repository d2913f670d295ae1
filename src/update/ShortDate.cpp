/*
 * Converts between calendar dates and a locale's short date text, and counts days from a date to
 * now. Formatting and parsing share the "%x" pattern, so a text must be read with the locale it
 * was written in. The current time comes from localNow, so it is local time throughout.
 */
#include "update/ShortDate.h"

#include <cmath>
#include <ctime>
#include <iomanip>
#include <mutex>
#include <sstream>

namespace tidewell::update {

namespace {

std::tm localNow() {
    // std::localtime shares one buffer; the window thread and the update thread both ask.
    static std::mutex lock;
    const std::time_t now = std::time(nullptr);
    std::lock_guard guard(lock);
    // The copy is made before the guard lets go, so a later call cannot change it.
    return *std::localtime(&now);
}

}  // namespace

std::locale UserLocale() {
    try {
        // Throws when the environment names a locale that the system lacks.
        return std::locale("");
    } catch (const std::runtime_error&) {
        return std::locale::classic();
    }
}

std::chrono::year_month_day Today() {
    const std::tm t = localNow();
    // tm counts years from 1900 and months from 0: 124 and 2 mean March 2024.
    return std::chrono::year_month_day{std::chrono::year{t.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(t.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(t.tm_mday)}};
}

std::string FormatShortDate(const std::chrono::year_month_day& date, const std::locale& locale) {
    std::tm t{};
    t.tm_year = int(date.year()) - 1900;
    t.tm_mon = int(unsigned(date.month())) - 1;
    t.tm_mday = int(unsigned(date.day()));
    std::ostringstream out;
    out.imbue(locale);
    out << std::put_time(&t, "%x");
    return out.str();
}

std::optional<std::chrono::year_month_day> ParseShortDate(const std::string& text, const std::locale& locale) {
    std::tm t{};
    // Day 0 is invalid, so a parse that sets no day fails the ok() test below.
    t.tm_mday = 0;
    std::istringstream in(text);
    in.imbue(locale);
    in >> std::get_time(&t, "%x");
    if (in.fail()) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{t.tm_year + 1900},
                                           std::chrono::month{static_cast<unsigned>(t.tm_mon + 1)},
                                           std::chrono::day{static_cast<unsigned>(t.tm_mday)}};
    if (!date.ok()) return std::nullopt;
    return date;
}

long WholeDaysSince(const std::chrono::year_month_day& date) {
    const std::tm t = localNow();
    const double now =
        std::chrono::sys_days(Today()).time_since_epoch().count() + (t.tm_hour * 3600.0 + t.tm_min * 60.0 + t.tm_sec) / 86400.0;
    const double then = std::chrono::sys_days(date).time_since_epoch().count();
    // The time of day counts as a fraction: from the 10th to the 12th at 18:00 is 2.75, so 2. A
    // date ahead of now also gives a positive count.
    return static_cast<long>(std::trunc(std::fabs(now - then)));
}

}  // namespace tidewell::update
