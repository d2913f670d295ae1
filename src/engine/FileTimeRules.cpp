#include "engine/FileTimeRules.h"

#include "platform/winapi/WinApi.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace tidewell {

namespace {

// Days from 1 January 1970 for a proleptic Gregorian date (Howard Hinnant's days_from_civil).
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool IsLeap(unsigned y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// 30 December 1899 is day 0 of the date-time numbering; 1 January 1970 is day 25,569.
constexpr int64_t kUnixEpochDay = 25569;

// A FILETIME counts 100 ns units from 1 January 1601 (UTC).
constexpr uint64_t kFileTimeUnitsPerMs = 10000;
constexpr uint64_t kMsPerDay = 86400000;
constexpr int64_t kFileTimeEpochDay = DaysFromCivil(1601, 1, 1) + kUnixEpochDay;
// The first FILETIME of the year 10,000, which the date-time numbering does not reach.
constexpr uint64_t kFileTimeYear10000 =
    uint64_t(DaysFromCivil(10000, 1, 1) - DaysFromCivil(1601, 1, 1)) * kMsPerDay * kFileTimeUnitsPerMs;

thread_local const TNowHold* tHeldNow = nullptr;

double EncodeDateTime(int64_t y, unsigned m, unsigned d, unsigned hh, unsigned mm, unsigned ss, unsigned ms)
{
    const double day = static_cast<double>(DaysFromCivil(y, m, d) + kUnixEpochDay);
    const double frac = (hh * 3600000.0 + mm * 60000.0 + ss * 1000.0 + ms) / 86400000.0;
    // Before day 0 the time of day counts away from zero, as the numbering does.
    return day >= 0 ? day + frac : day - frac;
}

}  // namespace

std::optional<double> SystemTimeToDateTime(const win::SYSTEMTIME& t)
{
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.wYear < 1 || t.wYear > 9999 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1)
        return std::nullopt;
    const unsigned maxDay = kDays[t.wMonth - 1] + (t.wMonth == 2 && IsLeap(t.wYear) ? 1 : 0);
    if (t.wDay > maxDay || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 || t.wMilliseconds > 999)
        return std::nullopt;
    return EncodeDateTime(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

namespace {

double ClockDateTime()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    {
        // std::localtime shares one buffer between threads, and every call looks at the
        // time-zone file again: the broken-down time is kept for the rest of its second.
        static std::mutex lock;
        static std::time_t cachedSecs = -1;
        static std::tm cachedLocal{};
        std::lock_guard<std::mutex> guard(lock);
        if (secs != cachedSecs) {
            if (const std::tm* p = std::localtime(&secs)) {
                cachedLocal = *p;
                cachedSecs = secs;
            }
        }
        if (secs == cachedSecs)
            local = cachedLocal;
    }
    return EncodeDateTime(
        local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
        static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
        static_cast<unsigned>(local.tm_sec > 59 ? 59 : local.tm_sec), static_cast<unsigned>(ms < 0 ? 0 : ms));
}

}  // namespace

double NowDateTime()
{
    return tHeldNow ? tHeldNow->Now() : ClockDateTime();
}

TNowHold::TNowHold() : FNow(ClockDateTime()), FOuter(tHeldNow)
{
    tHeldNow = this;
}

TNowHold::~TNowHold()
{
    tHeldNow = FOuter;
}

void TNowHold::Refresh()
{
    FNow = ClockDateTime();
}

bool IsFrequentAge(double lastWrite, double now)
{
    // Decoding the age as a date puts it in January 1900 exactly for days 2 to 32.
    const double age = now - lastWrite;
    return age >= 2.0 && age < 33.0;
}

std::optional<bool> IsFrequentFileTime(const win::FILETIME& lastWrite, double now)
{
    // The calendar route below, in one step for every time before the year 10,000: the
    // day and the milliseconds of the day give the same date-time value bit for bit.
    const uint64_t t = (uint64_t(lastWrite.dwHighDateTime) << 32) | lastWrite.dwLowDateTime;
    if (t < kFileTimeYear10000) {
        const uint64_t ms = t / kFileTimeUnitsPerMs;
        const double day = static_cast<double>(int64_t(ms / kMsPerDay) + kFileTimeEpochDay);
        const double frac = static_cast<double>(ms % kMsPerDay) / double(kMsPerDay);
        return IsFrequentAge(day >= 0 ? day + frac : day - frac, now);
    }
    win::SYSTEMTIME st{};
    if (!win::FileTimeToSystemTime(&lastWrite, &st))
        return std::nullopt;
    const double written = SystemTimeToDateTime(st).value_or(now);
    return IsFrequentAge(written, now);
}

}  // namespace tidewell
