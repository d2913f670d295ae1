// The engine on every geometry a real volume can have, one fixture per row made by the
// outside tools: the analysis finds every file and the files written into holes as
// fragmented, and a pass leaves the checker clean with every file's content unchanged.
#include "E2eSupport.h"

#include <algorithm>

namespace tidewell::e2e {
namespace {

std::string GeometryImage(const std::string& name)
{
    const std::string dir = std::string(TIDEWELL_FIXTURE_DIR) + "/geometry";
    const std::string script = std::string(E2E_SCRIPT_DIR) + "/make-geometry-images.sh";
    int status = 0;
    const std::string out = Shell("bash '" + script + "' '" + dir + "' " + name, &status);
    if (status != 0)
        ADD_FAILURE() << "fixture script failed: " << out;
    return dir + "/" + name + ".img";
}

size_t LineCount(const std::string& path)
{
    std::ifstream in(path);
    return size_t(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

bool EndsWith(const std::u16string& s, const std::u16string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class GeometryTest : public ::testing::TestWithParam<std::string> {};

TEST_P(GeometryTest, AnalysisSeesEveryFileAndAPassKeepsThem)
{
    const std::string name = GetParam();
    const bool fat = name.rfind("fat32", 0) == 0;
    TempDir dir;
    IsolateDriveTable(dir);
    const std::string pristine = GeometryImage(name);
    const std::string sums = pristine.substr(0, pristine.size() - 4) + ".sums";
    const std::string image = dir.Path() + "/" + name + ".img";
    Shell("cp --sparse=always '" + pristine + "' '" + image + "'");
    auto letter = platform::drives::attachPath(image);
    ASSERT_TRUE(letter) << letter.error().message;
    const std::u16string drive{char16_t(letter.value()), u':'};
    const size_t files = LineCount(sums);
    ASSERT_GT(files, 30u);   // the fixture was made whole

    TDefragThread worker(drive);
    ASSERT_TRUE(RunJob(worker, [&] { worker.AnalyzeVolume(dmDefrag); }));
    ASSERT_EQ(worker.TakeNotice(), ntAnalyzed) << worker.LastError();
    {
        const TDefragReport& report = *worker.FDefrag->FReport;
        if (fat)
            EXPECT_EQ(size_t(report.FFileCount.load()), files);
        else   // the metadata files ($MFT, $Bitmap, ...) are counted as well
            EXPECT_GE(size_t(report.FFileCount.load()), files);
        bool frag1 = false, frag2 = false;
        for (const FILE_INFO& f : report.Files()) {
            frag1 |= EndsWith(f.FileName, u"frag1.bin");
            frag2 |= EndsWith(f.FileName, u"frag2.bin");
        }
        EXPECT_TRUE(frag1 && frag2) << "the files written into holes are not reported as fragmented";
    }

    ASSERT_TRUE(RunJob(worker, [&] { worker.DefragVolume(cmdManual, 1); }));
    EXPECT_EQ(worker.TakeNotice(), ntDefragged) << worker.LastError();
    EXPECT_GT(worker.FDefrag->FReport->FDefragmentedFiles.load(), 0);
    ExpectVolumeIntact(image, sums, fat ? "fat32" : "ntfs");
}

INSTANTIATE_TEST_SUITE_P(Ntfs, GeometryTest,
                         ::testing::Values("ntfs_S512_C512", "ntfs_S1024_C1024", "ntfs_S2048_C4096", "ntfs_S4096_C4096",
                                           "ntfs_S512_C65536", "ntfs_S4096_C65536", "ntfs_S4096_C2097152"));
INSTANTIATE_TEST_SUITE_P(Fat32, GeometryTest,
                         ::testing::Values("fat32_S512_C1_F2_R32", "fat32_S1024_C2_F1_R7_badinfo", "fat32_S2048_C4_F2_R3",
                                           "fat32_S4096_C1_F1_R9", "fat32_S512_C128_F2_R32", "fat32_S4096_C16_F1_R7_badinfo"));

}  // namespace
}  // namespace tidewell::e2e
