/*
 * Runs a defragmentation report through its life: records come in by name, moves are taken back,
 * the report is reset, and elapsed and remaining times become text. Adding a record both raises
 * counters and updates a list with one entry per name, so the tests check the two separately. Time
 * comes from a function given to the report, which here reads the fixture's own variable. A timed
 * test calls Start, moves that variable, then asks for Finish or the remaining time.
 */
#include "engine/DefragReport.h"

#include <gtest/gtest.h>

namespace tidewell {
namespace {

// Clock values are day numbers with a fraction, so one second is 1/86400 of a day.
constexpr double kSecond = 1.0 / 86400.0;

// Extents stay empty here, as the counters checked below follow the status and the directory flag.
FILE_INFO File(const char16_t* name, std::uint8_t status, bool directory = false) {
    FILE_INFO file;
    file.FileName = name;
    file.Status = status;
    file.Directory = directory;
    return file;
}

class Report : public ::testing::Test {
protected:
    double now = 45000.25;  // some day, 06:00
    // The lambda captures the fixture and reads now at each call, so a test moves the report's
    // clock by assigning to now.
    TDefragReport report{[this] { return now; }};
};

TEST_F(Report, StartsEmpty) {
    TDefragReport fresh;
    EXPECT_EQ(fresh.FElapsed, "00:00:00");
    EXPECT_TRUE(fresh.Files().empty());
    EXPECT_EQ(fresh.FilesAndDirs(), 0);
    EXPECT_EQ(fresh.FragmentedStill(), 0);
}

TEST_F(Report, CountsEveryCallAndKeepsOneCopyPerName) {
    report.AddFile(File(u"C:\\a", FS_FRAGMENTED));
    report.AddFile(File(u"C:\\a", FS_FRAGMENTED));
    // Counters count calls while the list counts names: the same path twice gives 2 here but one
    // entry.
    EXPECT_EQ(report.FFragmentedFiles.load(), 2);
    ASSERT_EQ(report.Files().size(), 1u);

    report.AddFile(File(u"C:\\d", FS_FRAGMENTED, true));
    report.AddFile(File(u"C:\\d", FS_DEFRAGMENTED, true));
    report.AddFile(File(u"C:\\a", FS_DEFRAGMENTED));
    report.AddFile(File(u"C:\\b", FS_NO_SPACE));
    report.AddFile(File(u"C:\\B", FS_UNMOVABLE));  // names compare case-sensitively
    EXPECT_EQ(report.FFragmentedDirs.load(), 1);
    EXPECT_EQ(report.FDefragmentedDirs.load(), 1);
    EXPECT_EQ(report.FDefragmentedFiles.load(), 1);
    // Two fragmented file calls and one directory call make 3; the two defragmented calls leave 1.
    // The no-space and unmovable records do not change the figure.
    EXPECT_EQ(report.FragmentedStill(), 1);

    ASSERT_EQ(report.Files().size(), 4u);
    // A replaced record keeps its place: C:\a stays first although its latest record came after
    // those of C:\d.
    EXPECT_EQ(report.Files()[0].FileName, u"C:\\a");
    EXPECT_EQ(report.Files()[0].Status, FS_DEFRAGMENTED);
    EXPECT_EQ(report.Files()[1].Status, FS_DEFRAGMENTED);
    EXPECT_EQ(report.Files()[2].FileName, u"C:\\b");
    EXPECT_EQ(report.Files()[3].FileName, u"C:\\B");
}

TEST_F(Report, ADefragmentedCopyIsNeverDowngraded) {
    FILE_INFO done = File(u"C:\\x", FS_DEFRAGMENTED);
    done.Extents = {{5, 5}};
    report.AddFile(done);
    for (std::uint8_t later : {FS_UNMOVABLE, FS_FRAGMENTED, FS_NO_SPACE}) {
        FILE_INFO again = File(u"C:\\x", later);
        // The later records differ in extents as well as status, so replacing just a part of the
        // finished record would also be noticed.
        again.Extents = {{1, 1}, {9, 1}};
        report.AddFile(again);
    }
    ASSERT_EQ(report.Files().size(), 1u);
    EXPECT_EQ(report.Files()[0].Status, FS_DEFRAGMENTED);
    EXPECT_EQ(report.Files()[0].Extents, (std::vector<EXTENT>{{5, 5}}));
    // A non-defragmented copy is replaced by the later record.
    report.AddFile(File(u"C:\\y", FS_FRAGMENTED));
    report.AddFile(File(u"C:\\y", FS_UNMOVABLE));
    EXPECT_EQ(report.Files()[1].Status, FS_UNMOVABLE);
}

// A move the file system took back after all (its group could not be committed): the
// file is no longer counted or listed as defragmented; other files are left alone.
TEST_F(Report, AMoveTakenBackIsNoLongerCountedAsDefragmented) {
    report.AddFile(File(u"C:\\a", FS_DEFRAGMENTED));
    report.AddFile(File(u"C:\\d", FS_DEFRAGMENTED, true));
    report.AddFile(File(u"C:\\n", FS_NO_SPACE));
    report.MarkNotMoved(u"C:\\a", FS_UNMOVABLE);
    report.MarkNotMoved(u"C:\\d", FS_UNMOVABLE);
    report.MarkNotMoved(u"C:\\n", FS_UNMOVABLE);        // not defragmented: unchanged
    report.MarkNotMoved(u"C:\\missing", FS_UNMOVABLE);  // never reported: nothing
    EXPECT_EQ(report.FDefragmentedFiles.load(), 0);
    EXPECT_EQ(report.FDefragmentedDirs.load(), 0);
    ASSERT_EQ(report.Files().size(), 3u);
    EXPECT_EQ(report.Files()[0].Status, FS_UNMOVABLE);
    EXPECT_EQ(report.Files()[1].Status, FS_UNMOVABLE);
    EXPECT_EQ(report.Files()[2].Status, FS_NO_SPACE);
    // The first call already changed the status from defragmented, so this one has nothing to take
    // back and the counter stays at 0 instead of falling to -1.
    report.MarkNotMoved(u"C:\\a", FS_UNMOVABLE);  // told twice: counted once
    EXPECT_EQ(report.FDefragmentedFiles.load(), 0);
}

TEST_F(Report, ResetClearsListAndCountersOnly) {
    // Nonzero values before the reset give the later checks meaning: the volume's cluster totals
    // and the elapsed text must survive, while the list and file counters must not.
    report.FTotalClusters = 1000;
    report.FClustersToMove = 50;
    report.FFileCount = 10;
    report.FDirCount = 2;
    report.AddFile(File(u"C:\\a", FS_FRAGMENTED));
    report.Start();
    now += 5 * kSecond;
    report.Finish();

    report.Reset();
    EXPECT_TRUE(report.Files().empty());
    EXPECT_EQ(report.FilesAndDirs(), 0);
    EXPECT_EQ(report.FragmentedStill(), 0);
    EXPECT_EQ(report.FTotalClusters.load(), 1000u);
    EXPECT_EQ(report.FClustersToMove.load(), 50u);
    EXPECT_EQ(report.FElapsed, "00:00:05");
    // After a reset the same name is a new entry again.
    report.AddFile(File(u"C:\\a", FS_UNMOVABLE));
    ASSERT_EQ(report.Files().size(), 1u);
    EXPECT_EQ(report.Files()[0].Status, FS_UNMOVABLE);
}

TEST_F(Report, FinishWritesTheDurationWithoutWholeDays) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Whole days are dropped: 26 hours and 7 seconds is one day plus 02:00:07. The last case stops
    // one second short of a full day, the largest text possible.
    for (const Case& c : {Case{3 * 3600 + 4 * 60 + 5, "03:04:05"}, Case{26 * 3600 + 7, "02:00:07"}, Case{0, "00:00:00"},
                          Case{86399, "23:59:59"}}) {
        SCOPED_TRACE(c.text);
        report.Start();
        EXPECT_EQ(report.FStartTime.load(), now);
        now += c.seconds * kSecond;
        report.Finish();
        EXPECT_EQ(report.FEndTime.load(), now);
        EXPECT_EQ(report.FElapsed, c.text);
    }
}

TEST_F(Report, EstimatesTheRemainingTime) {
    struct Case {
        std::uint32_t toMove, moved;
        double elapsedSeconds;
        const char* text;
    };
    // The estimate is elapsed time x (toMove - moved) / (moved + 1). The added one keeps the
    // division valid before anything has moved: 3725 / 1 x 1 second gives 01:02:05. With 30
    // clusters left after an hour the result is 30 hours, which is held at 24.
    const Case cases[] = {
        {1001, 500, 600, "00:10:00"},  // 501 / 501 x 10 minutes
        {3725, 0, 1, "01:02:05"},      // 3,725 seconds
        {30, 0, 3600, "24:00:00"},     // 30 hours, hours capped
        {100, 100, 50, "00:00:00"},    // nothing left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        report.Start();
        report.FClustersToMove = c.toMove;
        report.FClustersMoved = c.moved;
        now += c.elapsedSeconds * kSecond;
        EXPECT_EQ(report.RemainingText(), c.text);
    }
    // A clock that went backwards gives zero, not a negative time.
    report.Start();
    report.FClustersToMove = 10;
    report.FClustersMoved = 0;
    // Ten clusters left and -100 seconds elapsed would work out as -1000 seconds without the lower
    // limit.
    now -= 100 * kSecond;
    EXPECT_EQ(report.RemainingText(), "00:00:00");
}

}  // namespace
}  // namespace tidewell
