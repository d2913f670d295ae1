// The clusters a move leaves: the file system holds a group of moves' old clusters until the
// group is on disk. A defragment pass's picture of free space takes them only then, an
// optimise pass's at once; either way they leave the list of clusters held when the file
// system frees them, and the picture is then the one a fresh read of the bitmap builds.
#include "E2eSupport.h"

#include <string>
#include <tuple>

namespace tidewell::e2e {
namespace {

// fixture, whether the picture takes the clusters left at once
class FreedClustersTest : public ::testing::TestWithParam<std::tuple<std::string, bool>> {};

TEST_P(FreedClustersTest, AreHeldUntilTheFileSystemFreesThem) {
    const auto [fixture, atOnce] = GetParam();
    Volume v(fixture);
    ASSERT_FALSE(v.Letter.empty());
    {
        TDefragThread worker(v.Letter);
        TDefrag& engine = *worker.FDefrag;
        ASSERT_TRUE(RunJob(worker, [&] { worker.AnalyzeVolume(dmDefrag); }));
        ASSERT_EQ(worker.TakeNotice(), ntAnalyzed) << worker.LastError();
        ASSERT_GE(engine.FFragmentedList.size(), 2u);

        // The worker is idle: its engine is driven step by step from here, as a pass would,
        // on the volume opened as a job opens it.
        ASSERT_TRUE(engine.OpenVolume());
        ASSERT_TRUE(engine.GetVolumeBitmap(dmDefrag));
        engine.FTakeFreedAtOnce = atOnce;
        const uint64_t freeAtStart = engine.FFreeSpace.FreeClusters();
        uint64_t left = 0;
        for (size_t i = 0; i < 2; ++i) {
            FILE_INFO file = engine.FFragmentedList[i];
            RUN_NODE* run = engine.FFreeTree.FindBestFit(file.Clusters);
            ASSERT_NE(run, nullptr);
            const std::vector<EXTENT> before = file.Extents;
            ASSERT_TRUE(engine.MoveFileTo(file, run->Start));
            ASSERT_TRUE(engine.GetFileExtents(file));
            ASSERT_EQ(file.ExtentCount, 1u);
            ASSERT_TRUE(engine.FollowMove(before, file.Extents));
            left += file.Clusters;
        }
        const uint64_t freeFollowed = atOnce ? freeAtStart : freeAtStart - left;
        EXPECT_EQ(engine.FFreedUnseenClusters, left);
        EXPECT_EQ(engine.FFreeSpace.FreeClusters(), freeFollowed);

        // Answered, not on disk: the clusters left are still in use to the file system.
        ASSERT_TRUE(engine.SeeFreedClusters());
        EXPECT_EQ(engine.FFreedUnseenClusters, left);
        EXPECT_EQ(engine.FFreeSpace.FreeClusters(), freeFollowed);

        ASSERT_TRUE(engine.CommitMoves());
        ASSERT_TRUE(engine.SeeFreedClusters());
        EXPECT_EQ(engine.FFreedUnseenClusters, 0u);
        EXPECT_TRUE(engine.FFreedUnseen.empty());
        EXPECT_EQ(engine.FFreeSpace.FreeClusters(), freeAtStart);
        const auto followed = engine.FFreeSpace.Runs();
        ASSERT_TRUE(engine.GetVolumeBitmap(dmDefrag));
        EXPECT_EQ(followed, engine.FFreeSpace.Runs());
        engine.CloseVolume();
    }
    ExpectVolumeIntact(v.Image, v.Sums, fixture);
}

INSTANTIATE_TEST_SUITE_P(BothFileSystems, FreedClustersTest,
                         ::testing::Combine(::testing::Values("fat32", "ntfs"), ::testing::Bool()), [](const auto& info) {
                             return std::get<0>(info.param) + (std::get<1>(info.param) ? "AtOnce" : "WhenFreed");
                         });

}  // namespace
}  // namespace tidewell::e2e
