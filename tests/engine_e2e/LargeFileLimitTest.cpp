// The large-file limit through the worker: a file of the limit's size or more is counted
// but left out of the analysis, so the report does not list it, the map does not show it
// as fragmented and the pass does not move it (its clusters stay where the outside tools
// saw them); a file one byte under the limit is handled as usual.
#include "E2eSupport.h"

#include <tuple>

namespace tidewell::e2e {
namespace {

// The file's clusters as the outside tools list them.
std::string OutsideRuns(const std::string& fixture, const std::string& image, const std::string& path) {
    int status = 0;
    const std::string out =
        fixture == "fat32"
            ? Shell("MTOOLS_SKIP_CHECK=1 mshowfat -i '" + image + "' '::" + path + "'", &status)
            : Shell("ntfsinfo -v -F '" + path + "' '" + image + "' | sed -n '/Runlist:/,/End of inode/p'", &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

const FILE_INFO* Listed(const TDefragReport& report, const std::u16string& tail) {
    for (const FILE_INFO& f : report.Files())
        if (f.FileName.ends_with(tail)) return &f;
    return nullptr;
}

// Clusters the map counts in a category, over every block.
int64_t MapClusters(const TDefragMap& map, TMapCategory category) {
    int64_t total = 0;
    for (int row = 0; row < map.Rows(); ++row)
        for (int column = 0; column < map.Columns(); ++column) total += map.Count(category, column, row);
    return total;
}

// fixture, size of docs/big2.bin (fragmented, the larger of the two), whether the limit
// is that size (big2 left alone) or one byte more (big2 handled).
using Row = std::tuple<std::string, int64_t, bool>;

class LargeFileLimitTest : public ::testing::TestWithParam<Row> {};

TEST_P(LargeFileLimitTest, FilesAtTheLimitAreCountedButNeitherListedNorMoved) {
    const auto [fixture, big2Size, atLimit] = GetParam();
    const int64_t limit = atLimit ? big2Size : big2Size + 1;
    Volume v(fixture);
    ASSERT_FALSE(v.Letter.empty());
    const std::string before = OutsideRuns(fixture, v.Image, "/docs/big2.bin");
    {
        TDefragThread worker(v.Letter);
        TDefrag& engine = *worker.FDefrag;
        ASSERT_TRUE(RunJob(worker, [&] { worker.AnalyzeVolume(dmDefrag); }));
        ASSERT_EQ(worker.TakeNotice(), ntAnalyzed) << worker.LastError();
        const int32_t files = engine.FReport->FFileCount.load();
        const FILE_INFO* big2 = Listed(*engine.FReport, u"\\docs\\big2.bin");
        ASSERT_TRUE(big2) << "the fixture's big2.bin is not fragmented";
        ASSERT_TRUE(Listed(*engine.FReport, u"\\big1.bin"));
        const int64_t big2Clusters = big2->Clusters;
        const int64_t fragmented = MapClusters(*engine.FMap, mcFragmented);
        const int64_t excluded = MapClusters(*engine.FMap, mcExcluded);
        ASSERT_GT(big2Clusters, 0);

        engine.FSizeLimit.store(limit);
        // Another method, so the pass analyses again under the limit.
        ASSERT_TRUE(RunJob(worker, [&] { worker.AnalyzeVolume(dmAnalyzeOnly); }));
        ASSERT_EQ(worker.TakeNotice(), ntAnalyzed) << worker.LastError();
        EXPECT_EQ(engine.FReport->FFileCount.load(), files) << "a file over the limit is still counted";
        EXPECT_EQ(Listed(*engine.FReport, u"\\docs\\big2.bin") != nullptr, !atLimit);
        // On the map a file left out keeps the colour of clusters no analysed file uses
        // (so do other large files, contiguous ones and NTFS metadata among them).
        EXPECT_EQ(MapClusters(*engine.FMap, mcFragmented), fragmented - (atLimit ? big2Clusters : 0));
        EXPECT_GE(MapClusters(*engine.FMap, mcExcluded), excluded + (atLimit ? big2Clusters : 0));

        ASSERT_TRUE(RunJob(worker, [&] { worker.DefragVolume(cmdManual, dmDefrag); }));
        EXPECT_EQ(worker.TakeNotice(), ntDefragged) << worker.LastError();
        const TDefragReport& report = *engine.FReport;
        EXPECT_EQ(Listed(report, u"\\docs\\big2.bin") != nullptr, !atLimit);
        EXPECT_TRUE(Listed(report, u"\\big1.bin")) << "a file under the limit is handled";
        for (const FILE_INFO& f : report.Files())
            EXPECT_LT(f.FileSize, limit) << std::string(f.FileName.begin(), f.FileName.end());
        EXPECT_GT(report.FDefragmentedFiles.load(), 0);
    }
    const std::string after = OutsideRuns(fixture, v.Image, "/docs/big2.bin");
    if (atLimit)
        EXPECT_EQ(after, before) << "a file at the limit was moved";
    else
        EXPECT_NE(after, before) << "a file under the limit was not moved";
    ExpectVolumeIntact(v.Image, v.Sums, fixture);
}

INSTANTIATE_TEST_SUITE_P(BothFileSystems, LargeFileLimitTest,
                         ::testing::Values(Row{"fat32", 150000, true}, Row{"fat32", 150000, false}, Row{"ntfs", 500000, true},
                                           Row{"ntfs", 500000, false}),
                         [](const auto& info) {
                             return std::get<0>(info.param) + (std::get<2>(info.param) ? "AtLimit" : "UnderLimit");
                         });

}  // namespace
}  // namespace tidewell::e2e
