// The engine on real FAT32 and NTFS images, driven through the volume worker: a pass leaves
// no fragmented file it did not report, the outside checker stays clean, every file keeps
// its content, and an optimise lays the volume out by use.
#include "E2eSupport.h"

#include "engine/PMFT.h"
#include "engine/RetrievalPointers.h"
#include "platform/winapi/WinApi.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace tidewell::e2e {
namespace {

// Supplies the last part of the generated test names, so "ntfs" with 4 becomes "ntfsFast". Codes
// other than 1 and 4 become "Deep", and googletest needs unique names, so adding another code to a
// suite needs a name here first.
std::string MethodName(uint8_t m) { return m == 1 ? "Defrag" : m == 4 ? "Fast" : "Deep"; }

class PassTest : public ::testing::TestWithParam<std::tuple<std::string, uint8_t>> {};

TEST_P(PassTest, LeavesOnlyReportedFilesFragmentedAndKeepsEveryFile) {
    const auto [fixture, method] = GetParam();
    Volume v(fixture);
    ASSERT_FALSE(v.Letter.empty());
    std::set<std::u16string> leftAlone;
    {
        // The worker lives only inside this block, so it is destroyed before the outside checkers
        // open the image.
        TDefragThread worker(v.Letter);
        ASSERT_TRUE(RunJob(worker, [&] { worker.DefragVolume(cmdManual, method); }));
        EXPECT_EQ(worker.TakeNotice(), ntDefragged) << worker.LastError();
        EXPECT_EQ(worker.FDefrag->FState.load(), esDefragged);

        const TDefragReport& report = *worker.FDefrag->FReport;
        EXPECT_GT(report.FFragmentedFiles.load(), 0);
        EXPECT_GT(report.FDefragmentedFiles.load(), 0);
        EXPECT_GT(report.FClustersMoved.load(), 0u);
        for (const FILE_INFO& f : report.Files()) {
            EXPECT_NE(f.Status, FS_FRAGMENTED) << "a listed file was left unhandled";
            // These two statuses are the only excuses for a file to stay in pieces. The names go
            // into a set outside the block's loop because the next analysis is checked against
            // them.
            if (f.Status == FS_NO_SPACE || f.Status == FS_UNMOVABLE) leftAlone.insert(f.FileName);
        }

        // A second analysis looks at the volume again instead of trusting the pass's own statuses.
        // A file the pass reported as handled but left in pieces is listed here without being in
        // leftAlone, and fails.
        ASSERT_TRUE(RunJob(worker, [&] { worker.AnalyzeVolume(dmDefrag); }));
        EXPECT_EQ(worker.TakeNotice(), ntAnalyzed);
        for (const FILE_INFO& f : worker.FDefrag->FReport->Files())
            EXPECT_TRUE(leftAlone.count(f.FileName)) << "still fragmented: " << std::string(f.FileName.begin(), f.FileName.end());
    }
    ExpectVolumeIntact(v.Image, v.Sums, fixture);
}

// Counts the worker's hand-overs to the thread that draws (each makes a window's worker wait
// for the window thread, some 50 microseconds) and the captions and progress steps drawn.
class CountingShowThread final : public TShowThread {
public:
    void Synchronize(const std::function<void()>& work) override {
        ++handOvers;
        work();
    }
    std::atomic<uint64_t> handOvers{0};
};
class CountingCanvas final : public IMapCanvas {
public:
    void SetGeometry(int, int, int, int, int, int) override {}
    void DrawBlock(const TBlockPaint&) override {}
    void DrawCaption(const std::u16string&) override { ++texts; }
    void DrawProgress(int) override { ++texts; }
    uint64_t texts = 0;  // drawn on the synchronizer's thread only
};

TEST_P(PassTest, ReachesTheMapInBatchesNotMoveByMove) {
    // The analysis paints every file and the pass repaints several runs per move: held and
    // handed over together, before each caption and progress step (which then go on their
    // own), every few thousand requests and every 40 ms; never a hand-over per move.
    const auto [fixture, method] = GetParam();
    Volume v(fixture);
    ASSERT_FALSE(v.Letter.empty());
    TDefragThread worker(v.Letter);
    auto counter = std::make_shared<CountingShowThread>();
    auto canvas = std::make_shared<CountingCanvas>();
    worker.FDefrag->FMap->SetShowThread(counter);
    worker.FDefrag->FMap->AttachCanvas(canvas);
    const uint64_t before = counter->handOvers.load();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunJob(worker, [&] { worker.DefragVolume(cmdManual, method); }));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GT(worker.FDefrag->FReport->FClustersMoved.load(), 0u);
    const uint64_t handOvers = counter->handOvers.load() - before;
    EXPECT_LE(handOvers, 2 * canvas->texts + uint64_t(seconds / TDefragMap::kHeldSeconds) + 8)
        << canvas->texts << " captions and progress steps in " << seconds << " s";
}

INSTANTIATE_TEST_SUITE_P(BothFileSystems, PassTest,
                         ::testing::Combine(::testing::Values("fat32", "ntfs"), ::testing::Values(1, 4, 5)),
                         [](const auto& info) { return std::get<0>(info.param) + MethodName(std::get<1>(info.param)); });

// Identity of a listed file: its path on FAT32, its record number on NTFS.
std::u16string KeyOf(const FILE_INFO& f) {
    // A record number such as 57 gives the key "#57". Digits are plain ASCII, so widening them
    // char by char is enough.
    if (!f.FileName.empty()) return f.FileName;
    const std::string number = std::to_string(f.RecordNumber);
    return u"#" + std::u16string(number.begin(), number.end());
}

// A file is placed by the start of its first extent, wherever its other pieces lie. Files without
// extents have no position and are left out, and if two entries share a key the later one wins.
std::map<std::u16string, uint32_t> Positions(const std::vector<FILE_INFO>& list) {
    std::map<std::u16string, uint32_t> out;
    for (const FILE_INFO& f : list)
        if (!f.Extents.empty()) out[KeyOf(f)] = f.Extents.front().Lcn;
    return out;
}

class OptimizeTest : public ::testing::TestWithParam<std::tuple<std::string, uint8_t>> {};

TEST_P(OptimizeTest, MovesUsedFilesTowardsTheStartAndRareFilesIntoTheZone) {
    const auto [fixture, method] = GetParam();
    Volume v(fixture);
    ASSERT_FALSE(v.Letter.empty());
    {
        TDefragThread worker(v.Letter);
        TDefrag& engine = *worker.FDefrag;
        ASSERT_TRUE(RunJob(worker, [&] { worker.AnalyzeVolume(method); }));
        ASSERT_EQ(engine.FState.load(), esAnalyzed) << worker.LastError();
        // Positions copies plain numbers out of the engine's lists, so the later jobs on the same
        // engine cannot change this "before" picture. Directories and frequently used files are
        // merged because the same rule applies to both.
        auto used = Positions(engine.FDirectoryList);
        for (auto& [k, p] : Positions(engine.FFrequentList)) used[k] = p;
        const auto rare = Positions(engine.FRareList);
        const uint32_t zoneStart = engine.FZoneStart;
        const uint32_t zoneEnd = engine.FZoneEnd;
        // The sum is taken in 64 bits because two cluster numbers near the top of the 32-bit range
        // would wrap. A zone from 1000 to 2001 gives 1500.
        const uint32_t mid = uint32_t((uint64_t(zoneStart) + zoneEnd) / 2);
        ASSERT_LT(zoneStart, zoneEnd);
        ASSERT_FALSE(used.empty());
        ASSERT_FALSE(rare.empty());

        // Same method: the pass works on the lists of that analysis.
        ASSERT_TRUE(RunJob(worker, [&] { worker.DefragVolume(cmdManual, method); }));
        ASSERT_EQ(engine.FState.load(), esDefragged) << worker.LastError();
        EXPECT_EQ(engine.FZoneStart, zoneStart);

        // Only the file lists of this analysis are used. The comparisons below keep to the zone
        // bounds saved before the pass, so both pictures are measured against the same zone.
        ASSERT_TRUE(RunJob(worker, [&] { worker.AnalyzeVolume(dmFastOptimize); }));
        auto usedAfter = Positions(engine.FDirectoryList);
        for (auto& [k, p] : Positions(engine.FFrequentList)) usedAfter[k] = p;
        const auto rareAfter = Positions(engine.FRareList);

        // Subtracts the smaller from the larger, as unsigned values would wrap below zero. With
        // mid at 1500, both 1200 and 1800 are 300 away.
        auto dist = [mid](uint32_t p) { return p > mid ? p - mid : mid - p; };
        int movedDown = 0, usedBeforeZone = 0, usedBeforeZoneAfter = 0;
        for (const auto& [k, p] : used) {
            // Counted before the lookup, so a file that no longer appears in the later lists still
            // weighs on the "before" side. That makes the final comparison stricter, not looser.
            usedBeforeZone += p < zoneStart;
            auto it = usedAfter.find(k);
            if (it == usedAfter.end()) continue;
            // Staying in place is allowed, since a file may already lie as low as it can. The
            // strict count below then demands that at least one file really moved.
            EXPECT_LE(it->second, p) << "a directory or frequently used file moved up";
            movedDown += it->second < p;
            usedBeforeZoneAfter += it->second < zoneStart;
        }
        EXPECT_GT(movedDown, 0);
        EXPECT_GE(usedBeforeZoneAfter, usedBeforeZone);

        int inZone = 0, inZoneAfter = 0;
        for (const auto& [k, p] : rare) {
            inZone += p >= zoneStart && p <= zoneEnd;
            auto it = rareAfter.find(k);
            if (it == rareAfter.end()) continue;
            // Distance is measured to the middle of the zone, not to its edges. With mid at 1500,
            // a move from 1900 to 1600 passes (400 to 100), while one from 1600 to 1900 fails even
            // if both lie inside the zone.
            EXPECT_LE(dist(it->second), dist(p)) << "a rarely used file moved away from the zone";
            inZoneAfter += it->second >= zoneStart && it->second <= zoneEnd;
        }
        EXPECT_GT(inZoneAfter, inZone);
    }
    ExpectVolumeIntact(v.Image, v.Sums, fixture);
}

INSTANTIATE_TEST_SUITE_P(BothFileSystems, OptimizeTest,
                         ::testing::Combine(::testing::Values("fat32", "ntfs"), ::testing::Values(4, 5)),
                         [](const auto& info) { return std::get<0>(info.param) + MethodName(std::get<1>(info.param)); });

// The NTFS analysis reads a file in several runs from its MFT record when the record alone
// describes it, and asks the file system otherwise: either way every listed file must carry
// what the file system answers for it (its extents, their clusters, its size).
TEST(NtfsAnalysis, FilesInPiecesCarryWhatTheFileSystemAnswers) {
    Volume v("ntfs");
    ASSERT_FALSE(v.Letter.empty());
    TNtfsDefrag engine(v.Letter);
    engine.Analyze(dmDefrag);
    ASSERT_FALSE(engine.FFragmentedList.empty());
    for (const FILE_INFO& f : engine.FFragmentedList) {
        const std::string what = "record " + std::to_string(f.RecordNumber);
        win::HANDLE h = TMFT::OpenByRecordNumber(engine.FVolumeHandle, f.RecordNumber);
        ASSERT_NE(h, win::INVALID_HANDLE_VALUE) << what;
        FILE_INFO asked;
        win::BY_HANDLE_FILE_INFORMATION data{};
        // Both answers are stored and the handle closed before anything is asserted, because a
        // failing ASSERT returns from the test and would leave the handle open.
        const bool extents = ReadRetrievalPointers(h, asked);
        const bool info = win::GetFileInformationByHandle(h, &data) != 0;
        win::CloseHandle(h);
        ASSERT_TRUE(extents && info) << what;
        EXPECT_EQ(f.Extents, asked.Extents) << what;
        EXPECT_EQ(f.ExtentCount, asked.ExtentCount) << what;
        EXPECT_EQ(f.Clusters, asked.Clusters) << what;
        EXPECT_EQ(f.Directory, (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0) << what;
        if (!f.Directory) {
            // The size comes in two 32-bit halves, and the high one must be widened before the
            // shift: high 1 and low 5 make 4,294,967,301. Directories are left out of the size
            // comparison.
            EXPECT_EQ(uint64_t(f.FileSize), (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow) << what;
        }
    }
}

TEST(VolumeBitmap, RunsAreWholeAcrossRequestBoundaries) {
    // 400 MiB with 512-byte clusters: about 816,000 clusters, two bitmap requests; a file of
    // 6,144 clusters makes a long run of used ones.
    TempDir dir;
    IsolateDriveTable(dir);
    const std::string image = dir.Path() + "/big.img";
    int status = 0;
    const std::string out = Shell(
        "truncate -s 400M '" + image + "' && mkfs.fat -F 32 -s 1 -S 512 '" + image + "' >/dev/null && head -c 3M /dev/zero > '" +
            dir.Path() + "/used.bin' && MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "' '" + dir.Path() + "/used.bin' ::/",
        &status);
    ASSERT_EQ(status, 0) << out;
    auto letter = platform::drives::attachPath(image);
    ASSERT_TRUE(letter.ok());
    TFatDefrag engine(std::u16string{char16_t(letter.value()), u':'});
    ASSERT_GT(engine.FTotalClusters, 655360u);
    ASSERT_TRUE(engine.GetVolumeBitmap(dmDefrag));

    std::vector<std::pair<uint32_t, uint32_t>> runs;
    std::vector<const RUN_NODE*> stack{engine.FFreeTree.Root()};
    while (!stack.empty()) {
        const RUN_NODE* n = stack.back();
        stack.pop_back();
        if (!n) continue;
        runs.emplace_back(n->Start, n->Length);
        stack.push_back(n->Left);
        stack.push_back(n->Right);
    }
    std::sort(runs.begin(), runs.end());
    uint64_t free = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        free += runs[i].second;
        if (i > 0) {
            EXPECT_LT(uint64_t(runs[i - 1].first) + runs[i - 1].second, runs[i].first) << "a run was split";
        }
    }
    EXPECT_EQ(free, engine.FFreeClusters);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(uint64_t(runs.back().first) + runs.back().second, engine.FTotalClusters)
        << "the free run that ends the volume keeps its true start";

    // The analysis paints every used run on the map: all the clusters the free runs leave.
    const uint64_t freeClusters = engine.FFreeClusters;
    ASSERT_TRUE(engine.GetVolumeBitmap(dmAnalyzeOnly));
    uint64_t painted = 0;
    for (int row = 0; row < engine.FMap->Rows(); ++row)
        for (int column = 0; column < engine.FMap->Columns(); ++column)
            painted += uint64_t(engine.FMap->Count(mcExcluded, column, row));
    EXPECT_EQ(painted, engine.FTotalClusters - freeClusters);
}

TEST(FileNames, LongPathsAreReportedWhole) {
    Volume v("ntfs");
    ASSERT_FALSE(v.Letter.empty());
    TDefragThread worker(v.Letter);
    ASSERT_TRUE(RunJob(worker, [&] { worker.AnalyzeVolume(dmDefrag); }));
    bool found = false;
    for (const FILE_INFO& f : worker.FDefrag->FReport->Files()) {
        const std::u16string tail = u"\\fragmented in a long path.bin";
        // The tail alone would also match a path that lost its middle or its beginning, so a match
        // is then checked for its length and for how it starts.
        if (f.FileName.size() > tail.size() && f.FileName.ends_with(tail)) {
            found = true;
            EXPECT_GT(f.FileName.size(), 262u);
            EXPECT_TRUE(f.FileName.starts_with(v.Letter + u"\\long_")) << "path cut short";
        }
    }
    // The checks in the loop run only for a matching name, so without this flag a report lacking
    // the file would pass.
    EXPECT_TRUE(found) << "the fragmented file in the long path is not reported";
}

}  // namespace
}  // namespace tidewell::e2e
