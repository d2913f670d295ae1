/*
 * Checks two rules on times held as day numbers: whether an age falls in the frequent window, and
 * how a calendar time becomes such a number, or no value when the date or hour does not exist.
 */
#include "engine/FileTimeRules.h"

#include <gtest/gtest.h>

namespace tidewell {
namespace {

TEST(FileTimeRules, FrequentWindowIsTwoToUnderThirtyThreeDays) {
    const double now = 45000.5;
    const struct {
        double ageDays;
        bool frequent;
    } cases[] = {{-1.0, false}, {0.0, false}, {1.0, false},  {1.999, false}, {2.0, true},
                 {10.0, true},  {32.9, true}, {33.0, false}, {400.0, false}};
    // The lower bound belongs to the window and the upper does not: 2.0 passes, 33.0 fails. A
    // negative age, a time later than now, is not frequent.
    for (const auto& c : cases) EXPECT_EQ(IsFrequentAge(now - c.ageDays, now), c.frequent) << "age " << c.ageDays;
}

TEST(FileTimeRules, CalendarTimesBecomeDayNumbers) {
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
    // Noon adds half a day to the whole day number.
    EXPECT_DOUBLE_EQ(*at(2000, 1, 1, 12), 36526.5);
    EXPECT_DOUBLE_EQ(*at(2024, 2, 29), 45351.0);
    // 2023 is not a leap year, so 29 February is refused rather than carried over to 1 March.
    EXPECT_FALSE(at(2023, 2, 29));
    EXPECT_FALSE(at(2023, 13, 1));
    EXPECT_FALSE(at(0, 1, 1));
    EXPECT_FALSE(at(2023, 1, 1, 24));
}

}  // namespace
}  // namespace tidewell
