// The run history that the report's suggestion reads: an optimising run records both times,
// and they survive a save and a load.
#include "settings/RunHistory.h"
#include "settings/Setting.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tidewell {
namespace {

TEST(RunHistory, OptimisingRunsRecordTheOptimisationTimeAndItSurvivesARestart) {
    test::TempFolder home;
    test::ScopedEnv appData{"APPDATA", home.path()};
    const std::string languages = home / "language";
    std::filesystem::create_directories(languages);
    const struct {
        std::uint8_t method;
        bool optimises;
    } rows[] = {{0, false}, {1, false}, {2, false}, {3, true}, {4, true}, {5, true}};
    for (const auto& row : rows) {
        TSetting s(languages);
        RecordRunEnd(s, 'd', row.method, 46000.5);
        EXPECT_EQ(s.VolumeDefragTime['D'], 46000.5) << int(row.method);
        EXPECT_EQ(s.VolumeOptimizeTime['D'], row.optimises ? 46000.5 : 0.0) << int(row.method);
    }

    TSetting s(languages);
    s.Load();
    RecordRunEnd(s, 'E', 4, 46001.25);
    RecordRunEnd(s, 'F', 1, 46001.5);
    RecordRunEnd(s, '?', 4, 46001.5);  // not a drive letter: nothing
    s.Save();
    TSetting again(languages);
    again.Load();
    EXPECT_EQ(again.VolumeOptimizeTime['E'], 46001.25);
    EXPECT_EQ(again.VolumeDefragTime['E'], 46001.25);
    EXPECT_EQ(again.VolumeOptimizeTime['F'], 0.0);
    EXPECT_EQ(again.VolumeDefragTime['F'], 46001.5);
}

}  // namespace
}  // namespace tidewell
