// The job files' names and command lines, checked against systemd's own rules and `date`.
#include "jobwright/JobFiles.h"

#include "ToolRun.h"

#include <gtest/gtest.h>

namespace tidewell::jobwright {
namespace {

TEST(JobFiles, JobNamesMapToValidUnitNamesWhateverTheirCase) {
    // Letters A to Z are lowered, and bytes a unit name cannot hold become \x and two hex digits:
    // a space is \x20, a slash \x2f. Other letters keep their case, so Ü stays \xc3\x9c and is not
    // turned into ü.
    const struct {
        const char* name;
        std::optional<std::string> stem;
    } cases[] = {
        {"Tidewell.job", "jobwright-tidewell.job"},
        {"tidewell.job", "jobwright-tidewell.job"},  // the same job
        {"AutoTidewell.job", "jobwright-autotidewell.job"},
        {"My Job/1", "jobwright-my\\x20job\\x2f1"},
        {"Ünï", "jobwright-\\xc3\\x9cn\\xc3\\xaf"},
        {"", std::nullopt},
        {"line\nbreak", std::nullopt},
    };
    EXPECT_EQ(unitStem(std::string(300, 'a')), std::nullopt);  // longer than a unit name may be
    for (const auto& c : cases) EXPECT_EQ(unitStem(c.name), c.stem) << c.name;
}

TEST(JobFiles, CommandLinesReadBackAsTheWordsTheyWereMadeOf) {
    // The words hold what systemd treats specially: spaces and quotes split words, % and $ start
    // expansions, a backslash escapes, and a lone semicolon separates commands.
    const std::vector<std::vector<std::string>> lines = {
        {"/usr/bin/tidewell", "/Schedule"},
        {"/opt/my apps/tide\"well", "/StartUp"},
        {"/opt/100%/$HOME/back\\slash", "a;b"},
    };
    for (const auto& words : lines) {
        auto line = systemdCommandLine(words);
        ASSERT_TRUE(line);
        EXPECT_EQ(parseSystemdCommandLine(*line), words) << *line;
        EXPECT_TRUE(desktopCommandLine(words));
    }
    // The program needs a full path, and a line break inside a word would end the line in the unit
    // file.
    EXPECT_FALSE(systemdCommandLine({"relative/prog", "/Schedule"}));
    EXPECT_FALSE(systemdCommandLine({"/usr/bin/x", "two\nlines"}));
    EXPECT_FALSE(desktopCommandLine({"tidewell"}));
    EXPECT_EQ(splitArguments("  /Schedule  /x "), (std::vector<std::string>{"/Schedule", "/x"}));
}

TEST(JobFiles, WeekdaysAgreeWithDate) {
    for (const char* day : {"1970-01-01", "2000-02-29", "2026-12-16", "2028-02-29", "2031-12-31", "2100-03-01"}) {
        auto r = test::runTool({"date", "-u", "-d", day, "+%w"});
        ASSERT_EQ(r.Status, 0) << r.Output;
        // The fields sit at fixed places in YYYY-MM-DD; stoi reads "02" as decimal 2 and stops at
        // the line end of date's output.
        const int y = std::stoi(std::string(day, 4)), m = std::stoi(std::string(day + 5, 2)),
                  d = std::stoi(std::string(day + 8, 2));
        EXPECT_EQ(weekdayOf(y, m, d), std::stoi(r.Output)) << day;
    }
    // 2100 is divisible by 100 but not by 400, so unlike 2000 it has no 29 February.
    EXPECT_EQ(weekdayOf(2027, 2, 29), std::nullopt);
    EXPECT_EQ(weekdayOf(2100, 2, 29), std::nullopt);
    EXPECT_EQ(weekdayOf(2026, 13, 1), std::nullopt);
}

}  // namespace
}  // namespace tidewell::jobwright
