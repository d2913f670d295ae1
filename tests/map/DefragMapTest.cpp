#include "map/DefragMap.h"

#include "RecordingCanvas.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace tidewell {
namespace {

using test::RecordingCanvas;

// The geometry every engine gives its map: 59 columns, 18 rows.
constexpr int kColumns = 59;
constexpr int kRows = 18;
// 1,062 blocks, numbered row by row: block b lies at column b % 59 and row b / 59.
constexpr std::uint32_t kBlocks = kColumns * kRows;

struct MapFixture : ::testing::Test {
    // The maps read this through a callback that captures the fixture, so a test moves time on by
    // adding to it.
    double clock = 100.0;  // seconds
    std::shared_ptr<RecordingCanvas> canvas = std::make_shared<RecordingCanvas>();

    // Attaches the canvas before setting the geometry, so the recording starts with the first full
    // picture. 590 x 180 pixels in blocks of 10 x 10 give the 59 columns and 18 rows.
    std::unique_ptr<TDefragMap> Make(std::uint32_t totalClusters) {
        auto map = std::make_unique<TDefragMap>(totalClusters, nullptr, [this] { return clock; });
        map->AttachCanvas(canvas);
        map->SetGeometry(590, 180, 10, 10);
        return map;
    }
};

// Clusters per block is the total divided by the blocks, rounded up and at least 1; TotalClusters
// then reports the whole grid's capacity, not the number passed in. For 1,063 clusters that is 2
// per block and 2,124 covered. The largest 32-bit total needs 4,044,226 per block, and the
// capacity no longer fits in 32 bits, hence the 64-bit field.
TEST(DefragMapGeometry, RoundsClustersPerBlockAndTotal) {
    struct Case {
        std::uint32_t total;
        std::uint32_t perBlock;
        std::uint64_t covered;
    };
    const Case cases[] = {
        {1, 1, kBlocks},
        {kBlocks, 1, kBlocks},
        {kBlocks + 1, 2, 2 * kBlocks},
        {0, 1, kBlocks},
        {std::numeric_limits<std::uint32_t>::max(), 4044226, 4044226ull * kBlocks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        TDefragMap map(c.total);
        EXPECT_FALSE(map.Ready());
        map.SetGeometry(590, 180, 10, 10);
        EXPECT_TRUE(map.Ready());
        EXPECT_EQ(map.Columns(), kColumns);
        EXPECT_EQ(map.Rows(), kRows);
        EXPECT_EQ(map.Blocks(), kBlocks);
        EXPECT_EQ(map.ClustersPerBlock(), c.perBlock);
        EXPECT_EQ(map.TotalClusters(), c.covered);
    }
    TDefragMap map(100);
    // A width of 5 has no room for even one block 10 wide, and a block width of 0 could not be
    // divided by; both are refused.
    EXPECT_THROW(map.SetGeometry(5, 180, 10, 10), std::invalid_argument);
    EXPECT_THROW(map.SetGeometry(590, 180, 0, 10), std::invalid_argument);
}

TEST_F(MapFixture, RunsAreSplitAcrossBlocks) {
    auto map = Make(10 * kBlocks);  // 10 clusters per block
    // Clusters 5 to 24: the last five of block 0, all ten of block 1 and the first five of block
    // 2.
    map->AddRun(5, 20, mcRarelyUsed);
    EXPECT_EQ(map->Count(mcRarelyUsed, 0, 0), 5);
    EXPECT_EQ(map->Count(mcRarelyUsed, 1, 0), 10);
    EXPECT_EQ(map->Count(mcRarelyUsed, 2, 0), 5);
    EXPECT_EQ(map->Count(mcRarelyUsed, 3, 0), 0);

    // Clusters 8 to 11 straddle a block border, so blocks 0 and 1 lose two each.
    map->RemoveRun(8, 4, mcRarelyUsed);
    EXPECT_EQ(map->Count(mcRarelyUsed, 0, 0), 3);
    EXPECT_EQ(map->Count(mcRarelyUsed, 1, 0), 8);

    // Block 60 is the second block of the second row.
    map->AddRun(600, 10, mcDirectory);
    EXPECT_EQ(map->Count(mcDirectory, 1, 1), 10);

    // Clusters beyond the map are ignored, even when start + count overflows 32 bits.
    const std::uint32_t last = 10 * kBlocks - 5;
    // The map ends at cluster 10,619 and this run starts at 10,615, so just five of its clusters
    // count.
    map->AddRun(last, 100, mcFragmented);
    map->AddRun(10 * kBlocks, 100, mcFragmented);
    map->AddRun(last, std::numeric_limits<std::uint32_t>::max(), mcMft);
    EXPECT_EQ(map->Count(mcFragmented, kColumns - 1, kRows - 1), 5);
    EXPECT_EQ(map->Count(mcMft, kColumns - 1, kRows - 1), 5);

    // Extents are start and length. The first fills block 3 exactly; the second covers clusters 50
    // to 74, which is blocks 5 and 6 and half of block 7.
    const std::vector<EXTENT> file = {{30, 10}, {50, 25}};
    map->AddFile(file, mcFragmented);
    EXPECT_EQ(map->Count(mcFragmented, 3, 0), 10);
    EXPECT_EQ(map->Count(mcFragmented, 7, 0), 5);
    map->RemoveFile(file, mcFragmented);
    EXPECT_EQ(map->Count(mcFragmented, 3, 0), 0);
    EXPECT_EQ(map->Count(mcFragmented, 7, 0), 0);

    map->ClearCategory(mcRarelyUsed);
    EXPECT_EQ(map->Count(mcRarelyUsed, 1, 0), 0);
    EXPECT_EQ(map->Count(mcDirectory, 1, 1), 10);
}

// A category wins when the count of the one below it is not negative and is less than eight times
// its own. With 100 directory clusters, 10 frequently used ones lose (100 is not < 80) while 13
// win (100 < 104). A category that loses passes the choice on to the one below.
TEST_F(MapFixture, BlockCategoryWeighsEachCategoryAgainstTheOneBelow) {
    struct Case {
        std::map<TMapCategory, std::int32_t> counts;
        TMapCategory expected;
    };
    const Case cases[] = {
        {{}, mcFree},
        {{{mcExcluded, 1}}, mcExcluded},
        {{{mcRarelyUsed, 3}, {mcDirectory, 20}}, mcDirectory},
        {{{mcRarelyUsed, 200}, {mcDirectory, 20}}, mcRarelyUsed},  // 200 is not < 160
        {{{mcRarelyUsed, 159}, {mcDirectory, 20}}, mcDirectory},
        {{{mcDirectory, 100}, {mcFrequentlyUsed, 10}}, mcDirectory},
        {{{mcDirectory, 100}, {mcFrequentlyUsed, 13}}, mcFrequentlyUsed},
        // Higher numbers are tried first; a category is only weighed against its neighbour.
        {{{mcExcluded, 1000}, {mcMft, 1}}, mcMft},
        {{{mcMft, 7}, {mcMovingTo, 1}}, mcMovingTo},
        {{{mcMft, 8}, {mcMovingTo, 1}}, mcMft},
        // A negative count below blocks the category above it.
        {{{mcRarelyUsed, -1}, {mcDirectory, 5}}, mcFree},
    };
    // 1,000 clusters per block let the largest count used here, 1,000, fit into block 70 without
    // spilling into block 71.
    auto map = Make(1000 * kBlocks);
    for (const Case& c : cases) {
        // The cases share one map, so counts left by the previous case, negative ones included,
        // must be cleared first.
        for (int category = 0; category < kMapCategoryCount; ++category) {
            map->ClearCategory(static_cast<TMapCategory>(category));
        }
        for (auto [category, count] : c.counts) {
            if (count >= 0) {
                map->AddRun(1000 * 70, static_cast<std::uint32_t>(count), category);
            } else {
                // Removing clusters that were never added is how a count gets below zero.
                map->RemoveRun(1000 * 70, static_cast<std::uint32_t>(-count), category);
            }
        }
        EXPECT_EQ(static_cast<int>(map->BlockCategory(70 % kColumns, 70 / kColumns)), static_cast<int>(c.expected))
            << "case " << (&c - cases);
    }
    // Coordinates outside the grid give free instead of failing.
    EXPECT_EQ(map->BlockCategory(kColumns, 0), mcFree);
    EXPECT_EQ(map->BlockCategory(-1, 0), mcFree);
}

TEST_F(MapFixture, DrawsABlockOnlyWhenItsColourOrMarkerChanges) {
    auto map = Make(10 * kBlocks);
    ASSERT_EQ(canvas->geometries.size(), 1u);
    EXPECT_EQ(canvas->geometries[0].columns, kColumns);
    // The geometry resets the map: every block drawn once, free, with marker 0.
    ASSERT_EQ(canvas->blocks.size(), kBlocks);
    for (const TBlockPaint& block : canvas->blocks) {
        EXPECT_EQ(block.Color, kDefaultMapColors[mcFree]);
        EXPECT_EQ(block.Marker, 0);
    }
    canvas->Forget();

    // The counts are all zero and the marker is still 0, so no block differs from what is already
    // drawn.
    map->RepaintRun(0, 10 * kBlocks, 0);
    EXPECT_TRUE(canvas->blocks.empty());

    map->AddRun(605, 3, mcFragmented);  // block 60: column 1, row 1
    map->RepaintRun(0, 10 * kBlocks, 0);
    ASSERT_EQ(canvas->blocks.size(), 1u);
    const TBlockPaint& drawn = canvas->blocks[0];
    EXPECT_EQ(drawn.Column, 1);
    EXPECT_EQ(drawn.Row, 1);
    // Pixel position is the column or row times the block size: 1 x 10 in both directions.
    EXPECT_EQ(drawn.Left, 10);
    EXPECT_EQ(drawn.Top, 10);
    EXPECT_EQ(drawn.Width, 10);
    EXPECT_EQ(drawn.Height, 10);
    EXPECT_EQ(drawn.Color, kDefaultMapColors[mcFragmented]);
    EXPECT_EQ(drawn.Category, mcFragmented);
    EXPECT_EQ(map->DrawnColor(1, 1), kDefaultMapColors[mcFragmented]);
    canvas->Forget();

    // Same colour, other marker: drawn again; then the same request draws nothing.
    map->RepaintRun(600, 10, 1);
    // The first call changes the marker from 0 to 1 and draws; this one finds colour and marker
    // unchanged, which leaves one recorded block.
    map->RepaintRun(600, 10, 1);
    ASSERT_EQ(canvas->blocks.size(), 1u);
    EXPECT_EQ(canvas->blocks[0].Marker, 1);
    EXPECT_EQ(map->DrawnMarker(1, 1), 1);
    canvas->Forget();

    // PaintRun ignores the counts; a range touching three blocks draws three.
    map->PaintRun(15, 20, 0, mcMovingTo);
    // Clusters 15 to 34 touch blocks 1, 2 and 3, and partly covered blocks are drawn whole.
    ASSERT_EQ(canvas->blocks.size(), 3u);
    EXPECT_EQ(canvas->blocks[0].Column, 1);
    EXPECT_EQ(canvas->blocks[2].Column, 3);
    EXPECT_EQ(canvas->blocks[1].Color, kDefaultMapColors[mcMovingTo]);
    canvas->Forget();

    // A new colour takes effect on the next repaint, for blocks of that category only.
    map->SetColor(0x00123456, mcFragmented);
    // SetColor alone draws nothing; the blocks keep their old colour until a repaint reaches them.
    EXPECT_TRUE(canvas->blocks.empty());
    map->RepaintRun(600, 10, 1);
    // Block 70 is free and already has marker 0, so only block 60 is redrawn.
    map->RepaintRun(700, 10, 0);
    ASSERT_EQ(canvas->blocks.size(), 1u);
    EXPECT_EQ(canvas->blocks[0].Color, 0x00123456u);

    // Nothing happens for an empty range or one beyond the map.
    canvas->Forget();
    map->PaintRun(100, 0, 1, mcMft);
    map->PaintRun(10 * kBlocks, 50, 1, mcMft);
    EXPECT_TRUE(canvas->blocks.empty());
}

// The extent of 25 clusters ends inside block 2, and the one at 100 fills block 10; the blocks
// between them stay untouched.
TEST_F(MapFixture, RepaintFileDrawsTheBlocksOfEveryExtent) {
    auto map = Make(10 * kBlocks);
    const std::vector<EXTENT> file = {{0, 25}, {100, 10}};
    map->AddFile(file, mcFragmented);
    canvas->Forget();
    map->RepaintFile(file, 1);
    std::vector<int> columns;
    for (const TBlockPaint& block : canvas->blocks) columns.push_back(block.Column);
    EXPECT_EQ(columns, (std::vector<int>{0, 1, 2, 10}));
}

TEST(DefragMapHold, HeldDrawingShowsTheSameInFewerHandOvers) {
    // One script of paints, progress and a reset, run plainly and in a hold: the canvas
    // gets the same blocks, progress and captions in the same order.
    auto run = [](bool hold) {
        auto canvas = std::make_shared<RecordingCanvas>();
        TDefragMap map(10 * kBlocks);
        map.AttachCanvas(canvas);
        map.SetGeometry(590, 180, 10, 10);
        canvas->Forget();
        std::optional<TDrawingHold> held;
        if (hold) held.emplace(map);
        for (std::uint32_t i = 0; i < 3000; ++i) {
            const std::vector<EXTENT> file = {{i * 7 % (10 * kBlocks), 4}, {i * 13 % (10 * kBlocks), 12}};
            map.AddFile(file, i % 3 ? mcRarelyUsed : mcFragmented);
            map.RepaintFile(file, 0);
            if (i % 500 == 0) map.SetProgress(static_cast<int>(i / 50));
            if (i == 2000) map.Reset();
        }
        map.PaintRun(0, 30, 1, mcMovingTo);
        const std::size_t beforeRelease = canvas->blocks.size();
        held.reset();
        if (hold) {
            EXPECT_GT(canvas->blocks.size(), beforeRelease);  // the last requests were held
        }
        return canvas;
    };
    const auto plain = run(false);
    const auto held = run(true);
    ASSERT_EQ(plain->blocks.size(), held->blocks.size());
    for (std::size_t i = 0; i < plain->blocks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(plain->blocks[i].Column, held->blocks[i].Column);
        EXPECT_EQ(plain->blocks[i].Row, held->blocks[i].Row);
        EXPECT_EQ(plain->blocks[i].Color, held->blocks[i].Color);
        EXPECT_EQ(plain->blocks[i].Marker, held->blocks[i].Marker);
    }
    EXPECT_EQ(plain->progress, held->progress);
    EXPECT_EQ(plain->captions, held->captions);
    EXPECT_LT(held->batches * 10, plain->batches);
}

TEST_F(MapFixture, HeldRequestsGoOutOnceTheOldestIsOld) {
    // A pass holds its repaints: the map must still move while it runs. One block per
    // request (ten clusters a block here), each request a new one.
    auto map = Make(10 * kBlocks);
    canvas->Forget();
    TDrawingHold hold(*map);
    std::uint32_t next = 0;
    auto paint = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i, ++next) map->PaintRun(next * 10, 10, 1, mcMovingTo);
    };
    const std::size_t k = TDefragMap::kHeldClockEvery;
    paint(1);
    clock += TDefragMap::kHeldSeconds / 4;
    paint(2 * k - 1);
    EXPECT_TRUE(canvas->blocks.empty()) << "handed over before its time";
    clock += TDefragMap::kHeldSeconds;
    paint(k);  // the oldest is more than kHeldSeconds old now
    EXPECT_EQ(canvas->blocks.size(), 3 * k);
    EXPECT_EQ(canvas->batches, 1);
    // The time counts again from the next request held, not from the old one.
    paint(2 * k);
    EXPECT_EQ(canvas->blocks.size(), 3 * k);
}

TEST(DefragMapHold, OtherThreadsDrawAtOnce) {
    auto canvas = std::make_shared<RecordingCanvas>();
    TDefragMap map(10 * kBlocks);
    map.AttachCanvas(canvas);
    map.SetGeometry(590, 180, 10, 10);
    canvas->Forget();
    TDrawingHold hold(map);
    map.PaintRun(0, 10, 1, mcMovingTo);
    EXPECT_TRUE(canvas->blocks.empty());
    std::thread other([&] { map.PaintRun(100, 10, 1, mcMovingTo); });
    other.join();
    ASSERT_EQ(canvas->blocks.size(), 1u);
    EXPECT_EQ(canvas->blocks[0].Column, 10);
    EXPECT_TRUE(map.ReleaseDrawing());
    ASSERT_EQ(canvas->blocks.size(), 2u);
    EXPECT_EQ(canvas->blocks[1].Column, 0);
    EXPECT_FALSE(map.ReleaseDrawing());  // nothing held any more
}

// Without a geometry there are no blocks to count in or draw, so the calls must be harmless. The
// progress is not kept for later either: Position stays 0.
TEST(DefragMapNotReady, DrawsNothingBeforeTheGeometry) {
    auto canvas = std::make_shared<RecordingCanvas>();
    TDefragMap map(5000);
    map.AttachCanvas(canvas);
    map.AddRun(0, 10, mcDirectory);
    map.PaintRun(0, 100, 0, mcMovingTo);
    map.RepaintRun(0, 100, 0);
    map.SetProgress(50);
    map.SetCaption(u"C:\\");
    EXPECT_TRUE(canvas->geometries.empty());
    EXPECT_TRUE(canvas->blocks.empty());
    EXPECT_TRUE(canvas->progress.empty());
    EXPECT_TRUE(canvas->captions.empty());
    EXPECT_EQ(map.Position(), 0);
}

TEST_F(MapFixture, ResetShowsAnEmptyMapAndTheDriveRoot) {
    auto map = Make(10 * kBlocks);
    map->SetCaption(u"C:\\");
    // Moves past the one-second limit, so the long caption is accepted and Reset has something to
    // replace with the drive root.
    clock += 2;
    map->SetCaption(u"C:\\Windows\\system32\\kernel.dll");
    map->SetProgress(40);
    map->AddRun(0, 10 * kBlocks, mcRarelyUsed);
    // Gives every block a new colour and marker 1, so the expectations after Reset cannot be met
    // by leftovers.
    map->RepaintRun(0, 10 * kBlocks, 1);
    canvas->Forget();

    map->Reset();
    EXPECT_EQ(map->Count(mcRarelyUsed, 5, 5), 0);
    EXPECT_EQ(map->Position(), 0);
    EXPECT_EQ(map->CaptionText(), u"C:\\");
    EXPECT_EQ(canvas->progress, std::vector<int>{0});
    ASSERT_EQ(canvas->blocks.size(), kBlocks);
    for (const TBlockPaint& block : canvas->blocks) {
        ASSERT_EQ(block.Color, kDefaultMapColors[mcFree]);
        ASSERT_EQ(block.Marker, 0);
    }
}

TEST_F(MapFixture, ProgressIsDrawnOnlyWhenItChanges) {
    // A new map is already at position 0 and does not draw it, which is why the recorded list
    // starts with 5.
    auto map = Make(100);
    map->SetProgress(5);
    map->SetProgress(5);
    map->SetProgress(6);
    map->SetProgress(0);
    EXPECT_EQ(canvas->progress, (std::vector<int>{5, 6, 0}));
    EXPECT_EQ(map->Position(), 0);
}

TEST_F(MapFixture, LongCaptionsAtMostOnceASecond) {
    auto map = Make(100);
    // Created at this very moment: a long caption is too early, a drive root is not.
    map->SetCaption(u"C:\\first.txt");
    map->SetCaption(u"C:\\");
    EXPECT_EQ(map->CaptionText(), u"C:\\");

    clock += 1.0;
    map->SetCaption(u"C:\\second.txt");
    clock += 0.5;
    map->SetCaption(u"C:\\third.txt");
    // A drive root is shown at once and does not restart the interval. The fourth caption comes
    // only 0.5 s after this one, but 1.0 s after the second, and is accepted.
    map->SetCaption(u"D:\\");
    clock += 0.5;
    map->SetCaption(u"C:\\fourth.txt");
    EXPECT_EQ(canvas->captions, (std::vector<std::u16string>{u"C:\\", u"C:\\second.txt", u"D:\\", u"C:\\fourth.txt"}));
    EXPECT_EQ(map->CaptionText(), u"C:\\fourth.txt");
}

TEST(DefragMapCaption, ShortensAroundTheFileName) {
    const std::u16string name20 = u"abcdefghij0123456789";
    const std::u16string long100 = u"C:\\" + std::u16string(76, u'd') + u"\\" + name20;
    ASSERT_EQ(long100.size(), 100u);
    const std::u16string shortened = TDefragMap::ShortenCaption(long100);
    // A path over 65 characters keeps its first 65 minus the name's length, here 65 - 20 = 45. The
    // 7 characters of dots and backslash and the name follow, 72 in all.
    EXPECT_EQ(shortened, long100.substr(0, 45) + u"......\\" + name20);
    EXPECT_EQ(shortened.size(), 72u);

    // A name of 58 characters or more keeps the drive and the name's first 58.
    const std::u16string name70(70, u'n');
    const std::u16string longName = u"C:\\dir\\" + name70;
    EXPECT_EQ(TDefragMap::ShortenCaption(longName), u"C:\\......\\" + name70.substr(0, 58));

    // A colon ends the path part too; 65 characters are left alone.
    const std::u16string stream = u"C:" + std::u16string(58, u'x') + u":name";
    ASSERT_EQ(stream.size(), 65u);
    EXPECT_EQ(TDefragMap::ShortenCaption(stream), stream);
    const std::u16string stream66 = u"C:" + std::u16string(59, u'x') + u":name";
    ASSERT_EQ(stream66.size(), 66u);
    // The name has 4 characters, so 65 - 4 = 61 are kept; the backslash after the dots stands in
    // for the colon.
    EXPECT_EQ(TDefragMap::ShortenCaption(stream66), stream66.substr(0, 61) + u"......\\name");
}

TEST_F(MapFixture, AttachingACanvasLateReplaysThePicture) {
    // Built by hand because Make would attach the canvas before anything had happened.
    TDefragMap map(10 * kBlocks, nullptr, [this] { return clock; });
    map.SetGeometry(590, 180, 10, 10);
    map.AddRun(0, 10, mcDirectory);
    map.RepaintRun(0, 10, 1);
    map.SetProgress(30);
    map.SetCaption(u"E:\\");

    map.AttachCanvas(canvas);
    ASSERT_EQ(canvas->geometries.size(), 1u);
    // The replay sends the present picture once, one paint per block, not the history of earlier
    // repaints.
    ASSERT_EQ(canvas->blocks.size(), kBlocks);
    EXPECT_EQ(canvas->blocks[0].Color, kDefaultMapColors[mcDirectory]);
    EXPECT_EQ(canvas->blocks[0].Category, mcDirectory);
    EXPECT_EQ(canvas->blocks[0].Marker, 1);
    EXPECT_EQ(canvas->blocks[1].Color, kDefaultMapColors[mcFree]);
    EXPECT_EQ(canvas->captions, std::vector<std::u16string>{u"E:\\"});
    EXPECT_EQ(canvas->progress, std::vector<int>{30});
}

TEST_F(MapFixture, PlaceZoneFindsTheDensestStretchAndShowsIt) {
    auto map = Make(kBlocks);  // one cluster per block
    for (std::uint32_t b = 500; b < 510; ++b) map->AddRun(b, 1, mcRarelyUsed);
    map->RepaintRun(0, kBlocks, 0);
    canvas->Forget();

    // U = 10 used blocks; the first window of 11 blocks holding all 10 starts at 499; with
    // room behind it the zone is 10 x 150 % = 15 blocks long.
    const auto [start, end] = map->PlaceZone();
    // The window 499 to 509 is the first to hold all ten used blocks. The end is exclusive: 499 +
    // 15 = 514.
    EXPECT_EQ(start, 499u);
    EXPECT_EQ(end, 514u);

    // Flashed as moving-to, then drawn from the counts again.
    ASSERT_EQ(canvas->blocks.size(), 30u);
    // 15 blocks flashed and the same 15 drawn back make the 30 paints, with the flash first.
    EXPECT_EQ(canvas->blocks[0].Color, kDefaultMapColors[mcMovingTo]);
    EXPECT_EQ(map->DrawnColor(499 % kColumns, 499 / kColumns), kDefaultMapColors[mcFree]);
    EXPECT_EQ(map->DrawnColor(500 % kColumns, 500 / kColumns), kDefaultMapColors[mcRarelyUsed]);
}

TEST_F(MapFixture, PlaceZoneLeavesRoomForDirectoriesAndFrequentFiles) {
    auto map = Make(kBlocks);
    // 400 blocks of frequently used files at the start, 100 rarely used near the end.
    map->AddRun(0, 400, mcFrequentlyUsed);
    map->AddRun(900, 100, mcRarelyUsed);
    // U = 500 blocks; F = 400, and as 400 x 145 % is below 1,061 it grows to 400 x 125 % =
    // 500. Windows of 501 blocks start at 0..561; from 500 on each holds the 100 rarely used
    // blocks, so the first, 500, wins. 500 + 500 x 125 % is past the end, so Z = U.
    const auto [start, end] = map->PlaceZone();
    // A window starting at 499 would hold the 100 rarely used blocks too; 500 shows that the room
    // kept at the front limits where the search begins.
    EXPECT_EQ(start, 500u);
    EXPECT_EQ(end, 1000u);
}

// Runs posted work on its own "window" thread and waits for it, as the window's
// synchronizer does.
class WindowThread : public TShowThread {
public:
    WindowThread() : FThread([this] { Run(); }) {}
    // The flag is set under the lock so that Run cannot miss it between testing its condition and
    // going to sleep. The join must come before the members that Run uses are destroyed.
    ~WindowThread() override {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FStop = true;
        }
        FWake.notify_all();
        FThread.join();
    }
    // Blocks until the work has run, so the queued function may refer to the caller's locals. It
    // must be called from another thread: the window thread would wait for work that only it can
    // run.
    void Synchronize(const std::function<void()>& work) override {
        std::unique_lock<std::mutex> lock(FLock);
        bool done = false;
        FQueue.push_back([&] {
            work();
            std::lock_guard<std::mutex> inner(FLock);
            done = true;
            FWake.notify_all();
        });
        // Callers and the window thread sleep on the same condition variable, so all are woken and
        // each tests its own condition; waking just one might pick the wrong sleeper.
        FWake.notify_all();
        FWake.wait(lock, [&] { return done; });
    }
    std::thread::id Id() const { return FThread.get_id(); }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
            FWake.wait(lock, [&] { return FStop || !FQueue.empty(); });
            // Stops only once the queue is empty, so work posted before the stop still runs and
            // its caller is released.
            if (FQueue.empty()) return;
            auto work = std::move(FQueue.front());
            FQueue.pop_front();
            // The queued function takes FLock itself to report that it is done; running it with
            // the lock held would deadlock.
            lock.unlock();
            work();
            lock.lock();
        }
    }

    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FQueue;
    bool FStop = false;
    // Declared last because members are built in this order: the thread starts Run at once, which
    // needs the lock, the condition variable, the queue and the flag.
    std::thread FThread;
};

// Counts block, caption and progress calls made on any thread but the window's, then records them
// as usual.
class ThreadCheckingCanvas : public RecordingCanvas {
public:
    void DrawBlock(const TBlockPaint& block) override {
        if (std::this_thread::get_id() != window) ++wrongThread;
        RecordingCanvas::DrawBlock(block);
    }
    void DrawCaption(const std::u16string& text) override {
        if (std::this_thread::get_id() != window) ++wrongThread;
        RecordingCanvas::DrawCaption(text);
    }
    void DrawProgress(int position) override {
        if (std::this_thread::get_id() != window) ++wrongThread;
        RecordingCanvas::DrawProgress(position);
    }
    // Must be set before the canvas is attached; a default id matches no running thread, so every
    // checked call would be counted as wrong.
    std::thread::id window;
    int wrongThread = 0;
};

TEST(DefragMapThreads, AWorkerDrawsOnlyThroughTheWindowThread) {
    auto window = std::make_shared<WindowThread>();
    auto canvas = std::make_shared<ThreadCheckingCanvas>();
    canvas->window = window->Id();
    double now = 0;
    TDefragMap map(1000 * kBlocks, window, [&] { return now; });
    map.AttachCanvas(canvas);
    map.SetGeometry(590, 180, 10, 10);

    std::thread worker([&] {
        for (std::uint32_t i = 0; i < 2000; ++i) {
            // Runs start every 500 clusters, so a block of 1,000 gets a fragmented run in its
            // first half and a rarely used one in its second. The last ends at 999,900, inside the
            // map's 1,062,000.
            map.AddRun(i * 500, 400, i % 2 ? mcRarelyUsed : mcFragmented);
            map.RepaintRun(i * 500, 400, 1);
            map.SetProgress(static_cast<int>(i / 20));
        }
        now += 5;
        map.SetCaption(u"C:\\done.txt");
    });
    // The window thread reads counts and progress meanwhile, as the polling timer does.
    int unexpected = 0;
    // Ends when the worker reports 99, which it first does at i = 1,980 (1,980 / 20). With fewer
    // rounds than that the loop would never finish.
    for (int column = 0; map.Position() < 99; column = (column + 1) % kColumns) {
        const TMapCategory category = map.BlockCategory(column, 0);
        // The worker may be between any two calls, so row 0 may show free or either of the
        // categories it adds, but nothing else.
        unexpected += category != mcFree && category != mcRarelyUsed && category != mcFragmented;
        std::this_thread::yield();
    }
    // The canvas records may be read only after this, when nothing draws any more.
    worker.join();

    EXPECT_EQ(unexpected, 0);
    EXPECT_EQ(canvas->wrongThread, 0);
    EXPECT_FALSE(canvas->blocks.empty());
    EXPECT_EQ(canvas->progress.back(), 99);
    EXPECT_EQ(canvas->captions.back(), u"C:\\done.txt");
}

}  // namespace
}  // namespace tidewell
