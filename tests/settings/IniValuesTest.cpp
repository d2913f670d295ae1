/*
 * Checks the conversions between INI text and numbers with tables of inputs and expected results,
 * where std::nullopt marks a text that must be refused as a whole. The last test goes from number
 * to text and feeds that text back through the parser to bound the rounding loss.
 */
#include "settings/IniValues.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace tidewell {
namespace {

// Decimal text must fit a signed 32-bit integer, while hexadecimal text may fill all 32 bits:
// 0xFFFFFFFF gives -1, but 2147483648 and 0x100000000 are refused.
TEST(IniValues, IntegersInDecimalAndHexadecimal) {
    const struct {
        const char* text;
        std::optional<std::int32_t> expected;
    } cases[] = {
        {"1048576", 1048576},
        {"0x100000", 1048576},
        {"0X1f", 31},
        {"+7", 7},
        {"-12", -12},
        {"-0x10", -16},
        {"2147483647", std::numeric_limits<std::int32_t>::max()},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"0xFFFFFFFF", -1},  // a 32-bit pattern
        {"2147483648", std::nullopt},
        {"0x100000000", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"-", std::nullopt},
        {"12abc", std::nullopt},
        {"1.5", std::nullopt},
        {"1 2", std::nullopt},
        {"0xG", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseIniInteger(c.text), c.expected) << c.text;
}

TEST(IniValues, DateTimesAsDecimalText) {
    const struct {
        const char* text;
        std::optional<double> expected;
    } cases[] = {
        {"0", 0.0},
        {"45123.5", 45123.5},
        {"45123,5", 45123.5},  // written under a locale with a decimal comma
        {"-1.25", -1.25},
        {"4.5e4", 45000.0},
        {"abc", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1,2,3", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"+-1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseIniDateTime(c.text), c.expected) << c.text;
}

TEST(IniValues, DateTimesAreWrittenWithFifteenSignificantDigits) {
    EXPECT_EQ(FormatIniDateTime(0), "0");
    EXPECT_EQ(FormatIniDateTime(45123.5), "45123.5");
    // Five of the fifteen digits stand before the point, so ten decimals remain.
    EXPECT_EQ(FormatIniDateTime(45123.456789012345678), "45123.4567890123");
    // What is written reads back within the precision written.
    for (double v : {1.0 / 3.0, 45678.999999, 36526.000011574}) {
        auto back = ParseIniDateTime(FormatIniDateTime(v));
        ASSERT_TRUE(back.has_value());
        // With five digits before the point the rounding error is at most 5e-11, well inside this
        // tolerance.
        EXPECT_NEAR(*back, v, 1e-9);
    }
}

}  // namespace
}  // namespace tidewell
