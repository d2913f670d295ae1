// The clusters a move leaves join the pass's picture of free space only once the file system
// counts them free: it holds a group of moves' old clusters until the group is on disk, and
// a move onto them before that would have to wait for the group. Then they join it exactly:
// the picture is the one a fresh read of the bitmap builds.
#include "E2eSupport.h"

#include <string>

namespace tidewell::e2e {
namespace {

class FreedClustersTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FreedClustersTest, JoinThePictureOnceTheFileSystemCountsThemFree) {
    const std::string fixture = GetParam();
    Volume v(fixture);
    ASSERT_FALSE(v.Letter.empty());
    {
        TDefragThread worker(v.Letter);
        TDefrag& engine = *worker.FDefrag;
        ASSERT_TRUE(RunJob(worker, [&] { worker.AnalyzeVolume(dmDefrag); }));
        ASSERT_EQ(worker.TakeNotice(), ntAnalyzed) << worker.LastError();
        ASSERT_GE(engine.FFragmentedList.size(), 2u);

        // The worker is idle: its engine is driven step by step from here, as a pass would.
        ASSERT_TRUE(engine.GetVolumeBitmap(dmDefrag));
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
        EXPECT_EQ(engine.FFreedUnseenClusters, left);
        EXPECT_EQ(engine.FFreeSpace.FreeClusters(), freeAtStart - left);

        // Answered, not on disk: the clusters left are still in use to the file system.
        ASSERT_TRUE(engine.SeeFreedClusters());
        EXPECT_EQ(engine.FFreedUnseenClusters, left);
        EXPECT_EQ(engine.FFreeSpace.FreeClusters(), freeAtStart - left);

        ASSERT_TRUE(engine.CommitMoves());
        ASSERT_TRUE(engine.SeeFreedClusters());
        EXPECT_EQ(engine.FFreedUnseenClusters, 0u);
        EXPECT_TRUE(engine.FFreedUnseen.empty());
        EXPECT_EQ(engine.FFreeSpace.FreeClusters(), freeAtStart);
        const auto followed = engine.FFreeSpace.Runs();
        ASSERT_TRUE(engine.GetVolumeBitmap(dmDefrag));
        EXPECT_EQ(followed, engine.FFreeSpace.Runs());
    }
    ExpectVolumeIntact(v.Image, v.Sums, fixture);
}

INSTANTIATE_TEST_SUITE_P(BothFileSystems, FreedClustersTest, ::testing::Values("fat32", "ntfs"));

}  // namespace
}  // namespace tidewell::e2e
