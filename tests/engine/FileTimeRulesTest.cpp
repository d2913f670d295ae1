/*
 * Checks the age rule that marks a file as frequent, first on plain day numbers, then on calendar
 * dates turned into day numbers. The direct file time version is then compared with a slower route
 * through the calendar, which acts as the reference at range limits and at both window edges. The
 * last test covers holding the current time still within a thread.
 */
#include "engine/FileTimeRules.h"

#include "platform/winapi/WinApi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace tidewell {
namespace {

// The lower edge is included and the upper one is not: age 2.0 passes, 33.0 fails. A negative age,
// a time in the future, is not frequent.
TEST(FileTimeRules, FrequentWindowIsTwoToUnderThirtyThreeDays) {
    const double now = 45000.5;
    const struct {
        double ageDays;
        bool frequent;
    } cases[] = {{-1.0, false}, {0.0, false}, {1.0, false},  {1.999, false}, {2.0, true},
                 {10.0, true},  {32.9, true}, {33.0, false}, {400.0, false}};
    for (const auto& c : cases) EXPECT_EQ(IsFrequentAge(now - c.ageDays, now), c.frequent) << "age " << c.ageDays;
}

TEST(FileTimeRules, CalendarTimesBecomeDayNumbers) {
    // Returns an optional, so impossible dates below are tested for emptiness instead of being
    // dereferenced.
    auto at = [](int y, int m, int d, int hh = 0, int mm = 0) {
        win::SYSTEMTIME t{};
        t.wYear = static_cast<win::WORD>(y);
        t.wMonth = static_cast<win::WORD>(m);
        t.wDay = static_cast<win::WORD>(d);
        t.wHour = static_cast<win::WORD>(hh);
        t.wMinute = static_cast<win::WORD>(mm);
        return SystemTimeToDateTime(t);
    };
    EXPECT_DOUBLE_EQ(*at(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(*at(1900, 1, 1), 2.0);
    // The time of day is the fraction: noon adds 12/24 = 0.5 to day 36526.
    EXPECT_DOUBLE_EQ(*at(2000, 1, 1, 12), 36526.5);
    EXPECT_DOUBLE_EQ(*at(2024, 2, 29), 45351.0);
    EXPECT_FALSE(at(2023, 2, 29));
    EXPECT_FALSE(at(2023, 13, 1));
    EXPECT_FALSE(at(0, 1, 1));
    // Hour 24 is refused, not carried into the next day.
    EXPECT_FALSE(at(2023, 1, 1, 24));
}

// The rule through the calendar, as the file system's own time conversion gives it.
std::optional<bool> FrequentByCalendar(uint64_t t, double now) {
    const win::FILETIME ft{static_cast<win::DWORD>(t), static_cast<win::DWORD>(t >> 32)};
    win::SYSTEMTIME st{};
    if (!win::FileTimeToSystemTime(&ft, &st)) return std::nullopt;
    // A time that converts but has no day number counts as age 0, giving false; nullopt is left
    // for a failed conversion.
    return IsFrequentAge(SystemTimeToDateTime(st).value_or(now), now);
}

TEST(FileTimeRules, FileTimesGiveTheCalendarsAnswerAtEveryEdge) {
    constexpr uint64_t kDay = 864000000000;      // FILETIME units
    constexpr uint64_t k1900 = 109207 * kDay;    // 1 January 1900, day 2
    constexpr uint64_t k2024 = 154497 * kDay;    // 1 January 2024, day 45,292
    constexpr uint64_t kYear10000 = 2650467744000000000;
    // SYSTEMTIME holds whole milliseconds, 10000 units each, so 9999 and 10000 straddle the first
    // one.
    const uint64_t times[] = {0,           1,          9999,        10000,           kDay - 1,
                              k1900 - 1,   k1900,      k2024,       k2024 + 12345678, kYear10000 - 1,
                              kYear10000,  0x7FFFFFFFFFFFFFFF, 0x8000000000000000, ~uint64_t{0}};
    // Each "now" puts one of the times just inside or just outside the 2 and 33 day edges.
    const double nows[] = {45292.0 + 2, 45292.0 + 2 - 1e-9, 45292.0 + 33, 45292.0 + 33 - 1e-9, 4.0, 35.0, 2958466.0, -5.0};
    for (const uint64_t t : times)
        for (const double now : nows) {
            const win::FILETIME ft{static_cast<win::DWORD>(t), static_cast<win::DWORD>(t >> 32)};
            EXPECT_EQ(IsFrequentFileTime(ft, now), FrequentByCalendar(t, now)) << t << " at " << now;
        }
    const win::FILETIME writtenIn2024{static_cast<win::DWORD>(k2024), static_cast<win::DWORD>(k2024 >> 32)};
    EXPECT_EQ(IsFrequentFileTime(writtenIn2024, 45292.0 + 2), true);
    EXPECT_EQ(IsFrequentFileTime(writtenIn2024, 45292.0 + 2 - 1e-6), false);
}

TEST(FileTimeRules, AHoldKeepsNowUntilRefreshedAndNests) {
    TNowHold outer;
    const double held = NowDateTime();
    EXPECT_EQ(held, outer.Now());
    {
        TNowHold inner;
        EXPECT_EQ(NowDateTime(), inner.Now());
    }
    EXPECT_EQ(NowDateTime(), held);
    outer.Refresh();
    // Not strictly greater, as the clock may not have advanced since the hold began.
    EXPECT_GE(NowDateTime(), held);
    double other = 0;
    std::thread([&] { other = NowDateTime(); }).join();  // another thread reads the clock
    EXPECT_GE(other, held);
}

}  // namespace
}  // namespace tidewell
