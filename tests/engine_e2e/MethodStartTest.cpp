// Fast and deep optimise through the volume worker, started from idle and after an
// analysis. The method codes decide where the pass puts the zone of rarely used files:
// from idle, or after an analysis with another method, the worker analyses with code 3
// (zone from the volume histogram, as deep does); after an analysis with the same method
// the pass keeps that analysis's zone (fast: from the cluster map's blocks). Every run
// leaves the checker clean and every file's content unchanged.
#include "E2eSupport.h"

#include <map>
#include <tuple>
#include <utility>
#include <vector>

namespace tidewell::e2e {
namespace {

using Zone = std::pair<uint32_t, uint32_t>;

Zone ZoneOf(const TDefrag& engine) { return {engine.FZoneStart, engine.FZoneEnd}; }

// The zone an analysis with the given method places on the pristine fixture.
Zone AnalysedZone(const std::string& fixture, uint8_t method) {
    Volume v(fixture);
    TDefragThread worker(v.Letter);
    EXPECT_TRUE(RunJob(worker, [&] { worker.AnalyzeVolume(method); }));
    EXPECT_EQ(worker.TakeNotice(), ntAnalyzed) << worker.LastError();
    return ZoneOf(*worker.FDefrag);
}

// fixture, the analysis before the pass (dmAnalyzeOnly: none, the worker starts idle),
// the pass's method, and whether the pass must keep the fast zone.
using Row = std::tuple<std::string, uint8_t, uint8_t, bool>;

class MethodStartTest : public ::testing::TestWithParam<Row> {};

TEST_P(MethodStartTest, PassPlacesTheZoneItsStartCallsForAndKeepsEveryFile) {
    const auto [fixture, analysedWith, method, fastZone] = GetParam();
    // The two placements on the pristine fixture, found once per fixture.
    static std::map<std::string, std::pair<Zone, Zone>> found;
    if (!found.count(fixture)) {
        const Zone histogram = AnalysedZone(fixture, dmDeepOptimize);
        EXPECT_EQ(AnalysedZone(fixture, dmDefragOptimize), histogram);
        found[fixture] = {histogram, AnalysedZone(fixture, dmFastOptimize)};
    }
    const auto [byHistogram, byBlocks] = found[fixture];
    // The fixture tells the two placements apart, or the row would prove nothing.
    ASSERT_NE(byHistogram, byBlocks);

    Volume v(fixture);
    ASSERT_FALSE(v.Letter.empty());
    {
        TDefragThread worker(v.Letter);
        TDefrag& engine = *worker.FDefrag;
        if (analysedWith != dmAnalyzeOnly) {
            ASSERT_TRUE(RunJob(worker, [&] { worker.AnalyzeVolume(analysedWith); }));
            ASSERT_EQ(worker.TakeNotice(), ntAnalyzed) << worker.LastError();
            ASSERT_EQ(engine.FState.load(), esAnalyzed);
        } else {
            ASSERT_EQ(engine.FState.load(), esIdle);
        }
        ASSERT_TRUE(RunJob(worker, [&] { worker.DefragVolume(cmdManual, method); }));
        EXPECT_EQ(worker.TakeNotice(), ntDefragged) << worker.LastError();
        EXPECT_EQ(engine.FState.load(), esDefragged);
        EXPECT_GT(engine.FReport->FDefragmentedFiles.load(), 0);
        EXPECT_EQ(ZoneOf(engine), fastZone ? byBlocks : byHistogram);
    }
    ExpectVolumeIntact(v.Image, v.Sums, fixture);
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    auto name = [](uint8_t m) {
        return std::string(m == dmAnalyzeOnly ? "Idle" : m == dmDefrag ? "Defrag" : m == dmFastOptimize ? "Fast" : "Deep");
    };
    const auto& [fixture, analysedWith, method, fastZone] = info.param;
    return fixture + "From" + name(analysedWith) + name(method);
}

std::vector<Row> Rows() {
    // analysis before the pass, the pass's method, whether the pass keeps the fast zone
    const std::tuple<uint8_t, uint8_t, bool> starts[] = {
        {dmAnalyzeOnly, dmFastOptimize, false},  {dmAnalyzeOnly, dmDeepOptimize, false},  {dmFastOptimize, dmFastOptimize, true},
        {dmDeepOptimize, dmDeepOptimize, false}, {dmFastOptimize, dmDeepOptimize, false},
    };
    std::vector<Row> rows;
    for (const char* fixture : {"fat32", "ntfs"})
        for (const auto& [analysedWith, method, fastZone] : starts) rows.emplace_back(fixture, analysedWith, method, fastZone);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(BothFileSystems, MethodStartTest, ::testing::ValuesIn(Rows()), RowName);

}  // namespace
}  // namespace tidewell::e2e
