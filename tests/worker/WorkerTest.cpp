// The volume worker with its engine running on a real image: the command and state rules,
// refusals and notices, and pause, resume and stop given from another thread.
#include "E2eSupport.h"

#include <atomic>
#include <thread>

namespace tidewell::e2e {
namespace {

std::string ErrorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const EDefragError& e) {
        return e.what();
    }
    return "";
}

// Pauses the job as soon as it is running, or with afterFirstMove once the pass has moved
// something (so the pause lands with moves the file system may still hold); returns the state
// it was paused in, or 0xFF when the job ended first.
uint8_t PauseWhenRunning(TDefragThread& worker, uint64_t jobsBefore, bool afterFirstMove = false) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && worker.JobsFinished() == jobsBefore) {
        if (afterFirstMove && worker.FDefrag->FReport->FClustersMoved.load() == 0) {
            std::this_thread::yield();
            continue;
        }
        try {
            worker.PauseDefrag();
            return worker.FDefrag->FState.load();
        } catch (const EDefragError&) {
        }
    }
    return 0xFF;
}

// The bytes that say where the files lie: the first FAT, or the MFT as ntfscat reads it. A
// move is on disk once they have changed.
std::string WhereFilesLie(const std::string& image, const std::string& fixture) {
    if (fixture == "ntfs") {
        int status = 0;
        const std::string mft = Shell("ntfscat -i 0 '" + image + "'", &status);
        return status == 0 ? mft : std::string();
    }
    std::ifstream in(image, std::ios::binary);
    unsigned char boot[512] = {};
    in.read(reinterpret_cast<char*>(boot), sizeof(boot));
    const uint32_t bytesPerSector = boot[11] | boot[12] << 8;
    const uint32_t reserved = boot[14] | boot[15] << 8;
    const uint32_t fatSectors = boot[36] | boot[37] << 8 | boot[38] << 16 | uint32_t(boot[39]) << 24;
    std::string fat(size_t(fatSectors) * bytesPerSector, '\0');
    in.seekg(std::streamoff(reserved) * bytesPerSector);
    in.read(fat.data(), std::streamsize(fat.size()));
    return in ? fat : std::string();
}

int32_t MapCount(const TDefragMap& map) {
    int32_t sum = 0;
    for (int c = 1; c < kMapCategoryCount; ++c)
        for (int row = 0; row < map.Rows(); ++row)
            for (int col = 0; col < map.Columns(); ++col) sum += map.Count(static_cast<TMapCategory>(c), col, row);
    return sum;
}

TEST(Worker, IdleVolumeRefusesPauseAndResumeAndIgnoresStop) {
    Volume v("fat32");
    TDefragThread worker(v.Letter);
    EXPECT_EQ(worker.FDefrag->FState.load(), esIdle);
    EXPECT_EQ(ErrorText([&] { worker.PauseDefrag(); }), "PauseDeal Error");
    EXPECT_EQ(ErrorText([&] { worker.ResumeDefrag(); }), "ResumeDeal Error");
    worker.StopDefrag();
    EXPECT_EQ(worker.FDefrag->FState.load(), esIdle);
    EXPECT_EQ(worker.TakeNotice(), ntNone);

    // An automatic run other than "Defrag" and an unknown command do nothing at all.
    ASSERT_TRUE(RunJob(worker, [&] { worker.DefragVolume(cmdAuto, dmFastOptimize); }));
    ASSERT_TRUE(RunJob(worker, [&] { worker.DefragVolume(9, dmDefrag); }));
    EXPECT_EQ(worker.FDefrag->FState.load(), esIdle);
    EXPECT_EQ(worker.TakeNotice(), ntNone);
    EXPECT_EQ(worker.FDefrag->FReport->FilesAndDirs(), 0);
}

TEST(Worker, NoticesComeOnePerJobInOrder) {
    Volume v("fat32");
    TDefragThread worker(v.Letter);
    ASSERT_TRUE(RunJob(worker, [&] { worker.AnalyzeVolume(dmDefrag); }));
    EXPECT_EQ(worker.FDefrag->FState.load(), esAnalyzed);
    ASSERT_TRUE(RunJob(worker, [&] { worker.DefragVolume(cmdManual, dmDefrag); }));
    EXPECT_EQ(worker.FDefrag->FState.load(), esDefragged);
    ASSERT_TRUE(RunJob(worker, [&] { worker.DefragVolume(cmdAuto, dmDefrag); }));
    EXPECT_EQ(worker.FDefrag->FBackground.load(), 0);
    EXPECT_EQ(worker.TakeNotice(), ntAnalyzed);
    EXPECT_EQ(worker.TakeNotice(), ntDefragged);
    EXPECT_EQ(worker.TakeNotice(), ntAutoDefragged);
    EXPECT_EQ(worker.TakeNotice(), ntNone);
    EXPECT_EQ(worker.LastError(), "");
}

TEST(Worker, PauseAndStopDuringAnalysisFromAnotherThread) {
    Volume v("ntfs");
    TDefragThread worker(v.Letter);
    // The low-impact flag makes the engine yield inside its loop, so the walk lasts long
    // enough to be caught running.
    worker.FDefrag->FBackground.store(1);
    const uint64_t before = worker.JobsFinished();
    std::thread commander([&] { worker.AnalyzeVolume(dmDefrag); });
    const uint8_t paused = PauseWhenRunning(worker, before);
    commander.join();
    ASSERT_EQ(paused, esAnalyzePaused);

    EXPECT_EQ(ErrorText([&] { worker.AnalyzeVolume(dmDefrag); }), "AnalyzeBeginState Error!");
    EXPECT_EQ(ErrorText([&] { worker.DefragVolume(cmdManual, dmDefrag); }), "DefragBeginState Error!");
    EXPECT_EQ(ErrorText([&] { worker.PauseDefrag(); }), "PauseDeal Error");
    // The record in hand when the pause came is still counted; nothing after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int32_t counted = worker.FDefrag->FReport->FilesAndDirs();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(worker.FDefrag->FReport->FilesAndDirs(), counted) << "the analysis went on while paused";
    EXPECT_EQ(worker.JobsFinished(), before);
    EXPECT_EQ(worker.FDefrag->FState.load(), esAnalyzePaused);

    std::thread stopper([&] { worker.StopDefrag(); });
    stopper.join();
    ASSERT_TRUE(worker.WaitJobsFinished(before, 20000));
    EXPECT_EQ(worker.FDefrag->FState.load(), esIdle);
    EXPECT_EQ(worker.TakeNotice(), ntNone);
    EXPECT_EQ(MapCount(*worker.FDefrag->FMap), 0) << "a stopped analysis leaves the map reset";

    // The volume takes commands again.
    ASSERT_TRUE(RunJob(worker, [&] { worker.AnalyzeVolume(dmDefrag); }));
    EXPECT_EQ(worker.TakeNotice(), ntAnalyzed);
}

// A paused pass has put what it moved on disk: while it waits, the volume is clean for the
// outside checker and every file reads back whole, so a user who pauses and takes the disk
// away loses nothing. Resume and stop then end it as usual.
TEST(Worker, PauseResumeAndStopDuringPassKeepTheVolumeIntact) {
    for (const std::string fixture : {"fat32", "ntfs"}) {
        SCOPED_TRACE(fixture);
        // The fixture's pass lasts milliseconds, most of them in committing its last moves. A
        // pause that lands there finds no move left to hold and the pass ends as usual; such a
        // try says nothing about pausing and is made again on a fresh copy of the volume.
        bool heldMidPass = false;
        for (int attempt = 0; attempt < 5 && !heldMidPass; ++attempt) {
            Volume v(fixture);
            {
                TDefragThread worker(v.Letter);
                ASSERT_TRUE(RunJob(worker, [&] { worker.AnalyzeVolume(dmDefrag); }));
                ASSERT_EQ(worker.TakeNotice(), ntAnalyzed);
                // The engine yields before every piece it moves, so the pass can be caught with
                // moves still to come.
                worker.FDefrag->FBackground.store(1);
                const uint64_t before = worker.JobsFinished();
                std::thread commander([&] { worker.DefragVolume(cmdManual, dmDefrag); });
                const uint8_t paused = PauseWhenRunning(worker, before, true);
                commander.join();
                // 0xFF: the pass ended before the pause, taken as a pass that ended as usual.
                ASSERT_TRUE(paused == esDefragPaused || paused == 0xFF) << "same method: the pass starts without a new analysis";

                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                const uint32_t moved = worker.FDefrag->FReport->FClustersMoved.load();
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                if (worker.FDefrag->FState.load() != esDefragPaused) {
                    ASSERT_TRUE(worker.WaitJobsFinished(before, 60000));
                    EXPECT_EQ(worker.FDefrag->FState.load(), esDefragged);
                    EXPECT_EQ(worker.TakeNotice(), ntDefragged);
                } else {
                    heldMidPass = true;
                    EXPECT_EQ(worker.FDefrag->FReport->FClustersMoved.load(), moved) << "clusters moved while paused";
                    EXPECT_EQ(worker.JobsFinished(), before) << "the pass ended while paused";
                    {
                        SCOPED_TRACE("while paused");
                        ExpectVolumeIntact(v.Image, v.Sums, fixture);
                        const std::string now = WhereFilesLie(v.Image, fixture);
                        EXPECT_FALSE(now.empty());
                        EXPECT_NE(now, WhereFilesLie(FixtureImage(fixture), fixture))
                            << "the moves made before the pause are not on disk";
                    }
                    std::thread([&] { worker.ResumeDefrag(); }).join();
                    EXPECT_NE(worker.FDefrag->FState.load(), esDefragPaused);
                    std::thread([&] { worker.StopDefrag(); }).join();
                    ASSERT_TRUE(worker.WaitJobsFinished(before, 60000));
                    EXPECT_EQ(worker.FDefrag->FState.load(), esIdle);
                    EXPECT_EQ(worker.TakeNotice(), ntNone);
                    EXPECT_NE(worker.FDefrag->FReport->FEndTime.load(), 0.0) << "a stopped pass still finishes its report";
                }
            }
            ExpectVolumeIntact(v.Image, v.Sums, fixture);
        }
        EXPECT_TRUE(heldMidPass) << "no pause of five landed before the pass's last move";
    }
}

TEST(Worker, AnotherMethodAnalysesAgainBeforeThePass) {
    Volume v("fat32");
    TDefragThread worker(v.Letter);
    ASSERT_TRUE(RunJob(worker, [&] { worker.AnalyzeVolume(dmDefrag); }));
    worker.FDefrag->FBackground.store(1);  // the engine yields, so the analysis can be caught
    const uint64_t before = worker.JobsFinished();
    std::thread commander([&] { worker.DefragVolume(cmdManual, dmFastOptimize); });
    const uint8_t paused = PauseWhenRunning(worker, before);
    commander.join();
    EXPECT_EQ(paused, esAnalyzePaused);
    worker.StopDefrag();
    ASSERT_TRUE(worker.WaitJobsFinished(before, 20000));
    EXPECT_EQ(worker.FDefrag->FState.load(), esIdle);
}

TEST(Worker, FailedJobLeavesTheVolumeIdleWithItsText) {
    Volume v("fat32");
    TDefragThread worker(v.Letter);
    // The engine reopens its volume for every job; the image goes away behind its back.
    worker.FDefrag->FReleaseHandle = true;
    fs::remove(v.Image);
    ASSERT_TRUE(RunJob(worker, [&] { worker.AnalyzeVolume(dmDefrag); }));
    EXPECT_EQ(worker.TakeNotice(), ntFailed);
    EXPECT_EQ(worker.LastError(), "Open Volume Error,Please try again!");
    EXPECT_EQ(worker.FDefrag->FState.load(), esIdle);
    // Commands still reach the worker.
    ASSERT_TRUE(RunJob(worker, [&] { worker.AnalyzeVolume(dmDefrag); }));
    EXPECT_EQ(worker.TakeNotice(), ntFailed);
}

// Writes a file of 96 KiB of random bytes named `name` onto the image the way another program
// would: mtools on FAT32, a read-write ntfs-3g mount on NTFS. Returns its md5 sum.
std::string WriteFromOutside(const std::string& fixture, const std::string& image, const std::string& name) {
    TempDir dir;
    const std::string file = dir.Path() + "/" + name;
    int status = 0;
    Shell("head -c 98304 /dev/urandom > '" + file + "'", &status);
    if (status != 0) return "";
    if (fixture == "fat32") {
        const std::string out = Shell("MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "' '" + file + "' ::/", &status);
        EXPECT_EQ(status, 0) << out;
    } else {
        TempDir mnt;
        const std::string mount = Shell("ntfs-3g '" + image + "' '" + mnt.Path() + "'", &status);
        EXPECT_EQ(status, 0) << mount;
        if (status != 0) return "";
        Shell("cp '" + file + "' '" + mnt.Path() + "/' && sync", &status);
        EXPECT_EQ(status, 0);
        Shell("umount '" + mnt.Path() + "'");
    }
    return Shell("md5sum < '" + file + "'").substr(0, 32);
}

// How many of this process's open files are `image`.
int OpenFilesOn(const std::string& image) {
    int n = 0;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        n += fs::read_symlink(fd.path(), linkError) == fs::path(image);
    }
    return n;
}

// A volume written by another program between two jobs is read afresh by the next one: its
// analysis finds the new file, and its pass leaves every file intact, the new one too. A
// worker that kept the volume open from job to job analysed the picture it read first; an
// idle worker now holds no open file on the volume.
TEST(Worker, EachJobReadsTheVolumeAsItIsNow) {
    for (const std::string fixture : {"fat32", "ntfs"}) {
        SCOPED_TRACE(fixture);
        Volume v(fixture);
        TDefragThread worker(v.Letter);
        ASSERT_TRUE(RunJob(worker, [&] { worker.AnalyzeVolume(dmDefrag); }));
        ASSERT_EQ(worker.TakeNotice(), ntAnalyzed);
        const int32_t before = worker.FDefrag->FReport->FilesAndDirs();
        EXPECT_EQ(OpenFilesOn(v.Image), 0) << "the idle worker still holds the volume";

        const std::string sum = WriteFromOutside(fixture, v.Image, "outside.bin");
        ASSERT_EQ(sum.size(), 32u);
        ASSERT_TRUE(RunJob(worker, [&] { worker.AnalyzeVolume(dmDefrag); }));
        ASSERT_EQ(worker.TakeNotice(), ntAnalyzed) << worker.LastError();
        EXPECT_EQ(worker.FDefrag->FReport->FilesAndDirs(), before + 1) << "the analysis missed the new file";

        ASSERT_TRUE(RunJob(worker, [&] { worker.DefragVolume(cmdManual, dmDefrag); }));
        EXPECT_EQ(worker.TakeNotice(), ntDefragged) << worker.LastError();
        EXPECT_EQ(OpenFilesOn(v.Image), 0) << "the idle worker still holds the volume";
        ExpectVolumeIntact(v.Image, v.Sums, fixture);
        TempDir out;
        int status = 0;
        if (fixture == "fat32") {
            Shell("MTOOLS_SKIP_CHECK=1 mcopy -n -i '" + v.Image + "' ::/outside.bin '" + out.Path() + "/'", &status);
        } else {
            TempDir mnt;
            Shell("ntfs-3g -o ro '" + v.Image + "' '" + mnt.Path() + "' && cp '" + mnt.Path() + "/outside.bin' '" + out.Path() +
                      "/'; umount '" + mnt.Path() + "'",
                  &status);
        }
        EXPECT_EQ(Shell("md5sum < '" + out.Path() + "/outside.bin'").substr(0, 32), sum);
    }
}

TEST(Worker, RetiringHandsOverTheEngineAsTheLastJobLeftIt) {
    Volume v("ntfs");
    auto worker = std::make_unique<TDefragThread>(v.Letter);
    ASSERT_TRUE(RunJob(*worker, [&] { worker->AnalyzeVolume(dmDefrag); }));
    const int32_t found = worker->FDefrag->FReport->FilesAndDirs();
    const size_t listed = worker->FDefrag->FReport->Files().size();
    ASSERT_GT(listed, 0u);
    std::unique_ptr<TDefrag> engine = worker->Retire();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(worker->FDefrag, nullptr);
    EXPECT_EQ(engine->FState.load(), esAnalyzed);
    EXPECT_EQ(engine->FReport->FilesAndDirs(), found);
    EXPECT_EQ(engine->FReport->Files().size(), listed);
    EXPECT_EQ(worker->TakeNotice(), ntAnalyzed);
    worker.reset();  // its thread has ended: nothing is left to stop
    // The engine let the volume go at the job's end: another engine analyses it as before.
    TDefragThread next(v.Letter);
    ASSERT_TRUE(RunJob(next, [&] { next.AnalyzeVolume(dmDefrag); }));
    EXPECT_EQ(next.FDefrag->FReport->FilesAndDirs(), found);
}

TEST(Worker, UnknownDriveFailsConstruction) {
    TempDir dir;
    IsolateDriveTable(dir);
    EXPECT_EQ(ErrorText([] { TDefragThread worker(u"Q:"); }), "GetFileSystemType Error");
}

}  // namespace
}  // namespace tidewell::e2e
