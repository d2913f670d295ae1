// The engine on every geometry a real volume can have, one fixture per row made by the
// outside tools: the analysis finds every file and the files written into holes as
// fragmented, and a pass leaves the checker clean with every file's content unchanged.
#include "E2eSupport.h"

#include <algorithm>
#include <cstring>

namespace tidewell::e2e {
namespace {

std::string GeometryImage(const std::string& name) {
    const std::string dir = std::string(TIDEWELL_FIXTURE_DIR) + "/geometry";
    const std::string script = std::string(E2E_SCRIPT_DIR) + "/make-geometry-images.sh";
    int status = 0;
    const std::string out = Shell("bash '" + script + "' '" + dir + "' " + name, &status);
    if (status != 0) ADD_FAILURE() << "fixture script failed: " << out;
    return dir + "/" + name + ".img";
}

size_t LineCount(const std::string& path) {
    std::ifstream in(path);
    return size_t(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

bool EndsWith(const std::u16string& s, const std::u16string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether the outside tools see the file at PATH (from the volume root) in more than one piece.
bool OutsideFragmented(bool fat, const std::string& image, const std::string& path) {
    int status = 0;
    if (fat) {
        const std::string out = Shell("MTOOLS_SKIP_CHECK=1 mshowfat -i '" + image + "' '::" + path + "'", &status);
        EXPECT_EQ(status, 0) << out;
        return std::count(out.begin(), out.end(), '<') > 1;
    }
    const std::string out = Shell("ntfsinfo -v -F '" + path + "' '" + image + "' | grep 'Total runs'", &status);
    EXPECT_EQ(status, 0) << out;
    return out.find("fragments: 1)") == std::string::npos;
}

class GeometryTest : public ::testing::TestWithParam<std::string> {};

TEST_P(GeometryTest, AnalysisSeesEveryFileAndAPassKeepsThem) {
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
    bool anyFragmented = false;
    ASSERT_GT(files, 30u);  // the fixture was made whole

    TDefragThread worker(drive);
    ASSERT_TRUE(RunJob(worker, [&] { worker.AnalyzeVolume(dmDefrag); }));
    ASSERT_EQ(worker.TakeNotice(), ntAnalyzed) << worker.LastError();
    {
        const TDefragReport& report = *worker.FDefrag->FReport;
        if (fat)
            EXPECT_EQ(size_t(report.FFileCount.load()), files);
        else  // the metadata files ($MFT, $Bitmap, ...) are counted as well
            EXPECT_GE(size_t(report.FFileCount.load()), files);
        // The files written into holes: listed as fragmented exactly when the outside tools
        // see them in pieces.
        for (const std::string path : {"/frag1.bin", "/dir/frag2.bin"}) {
            const std::u16string tail(path.begin(), path.end());
            bool listed = false;
            for (const FILE_INFO& f : report.Files()) {
                std::u16string name = f.FileName;
                std::replace(name.begin(), name.end(), u'\\', u'/');
                listed |= EndsWith(name, tail);
            }
            const bool outside = OutsideFragmented(fat, pristine, path);
            EXPECT_EQ(listed, outside) << path;
            anyFragmented |= outside;
        }
    }

    // Every fixture leaves the files written into holes in pieces, so every row moves.
    EXPECT_TRUE(anyFragmented) << "the fixture did not fragment frag1/frag2";

    ASSERT_TRUE(RunJob(worker, [&] { worker.DefragVolume(cmdManual, 1); }));
    EXPECT_EQ(worker.TakeNotice(), ntDefragged) << worker.LastError();
    EXPECT_GT(worker.FDefrag->FReport->FDefragmentedFiles.load(), 0);
    ExpectVolumeIntact(image, sums, fat ? "fat32" : "ntfs");
}

INSTANTIATE_TEST_SUITE_P(Ntfs, GeometryTest,
                         ::testing::Values("ntfs_S512_C512", "ntfs_S1024_C1024", "ntfs_S2048_C4096", "ntfs_S4096_C4096",
                                           "ntfs_S512_C65536", "ntfs_S4096_C65536", "ntfs_S512_C2097152"));
INSTANTIATE_TEST_SUITE_P(Fat32, GeometryTest,
                         ::testing::Values("fat32_S512_C1_F2_R32", "fat32_S1024_C2_F1_R7_badinfo", "fat32_S2048_C4_F2_R3",
                                           "fat32_S4096_C1_F1_R9", "fat32_S512_C128_F2_R32", "fat32_S4096_C16_F1_R7_badinfo"));

}  // namespace
}  // namespace tidewell::e2e

namespace tidewell::e2e {
namespace {

// Breaks the first update-sequence check word of every user file record in use (record 16
// on), as a torn write across the whole MFT would: the records are then refused.
void TearUserRecords(const std::string& image) {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f);
    uint8_t boot[512];
    f.read(reinterpret_cast<char*>(boot), sizeof boot);
    const uint32_t cluster = uint32_t(boot[0x0B] | boot[0x0C] << 8) * boot[0x0D];
    uint64_t mftLcn = 0;
    std::memcpy(&mftLcn, boot + 0x30, 8);
    const int8_t raw = int8_t(boot[0x40]);
    const uint32_t recordSize = raw > 0 ? raw * cluster : 1u << -raw;
    // The records of a small volume's MFT follow one another from its first cluster; the
    // table ends where records stop coming.
    int torn = 0;
    for (uint64_t n = 16, missing = 0; missing < 64; ++n) {
        const uint64_t at = mftLcn * cluster + n * recordSize;
        uint8_t head[0x18];
        f.seekg(std::streamoff(at));
        if (!f.read(reinterpret_cast<char*>(head), sizeof head)) break;
        if (std::memcmp(head, "FILE", 4) != 0) {
            ++missing;
            continue;
        }
        missing = 0;
        if (!(head[0x16] & 1)) continue;
        ++torn;
        f.seekp(std::streamoff(at + 510));
        const char word[2] = {'\x5A', '\xA5'};
        f.write(word, 2);
    }
    ASSERT_GT(torn, 50);
}

// Records of 1,024 bytes (read directly, then through the file system; on 512-byte clusters
// too) and of 4,096 bytes (only their head is read directly; the file system reads the rest).
class TornRecordsTest : public ::testing::TestWithParam<std::string> {};

TEST_P(TornRecordsTest, MostRecordsUnreadableEndsWithAPlainError) {
    const std::string name = GetParam();
    TempDir dir;
    IsolateDriveTable(dir);
    const std::string pristine = name == "ntfs" ? FixtureImage(name) : GeometryImage(name);
    const std::string image = dir.Path() + "/" + name + ".img";
    Shell("cp --sparse=always '" + pristine + "' '" + image + "'");
    TearUserRecords(image);
    auto letter = platform::drives::attachPath(image);
    ASSERT_TRUE(letter) << letter.error().message;
    TDefragThread worker(std::u16string{char16_t(letter.value()), u':'});
    ASSERT_TRUE(RunJob(worker, [&] { worker.AnalyzeVolume(dmDefrag); }));
    EXPECT_EQ(worker.TakeNotice(), ntFailed);
    EXPECT_NE(worker.LastError().find("file records in use cannot be read"), std::string::npos) << worker.LastError();
}

INSTANTIATE_TEST_SUITE_P(EmptyAnalysis, TornRecordsTest, ::testing::Values("ntfs", "ntfs_S512_C512", "ntfs_S4096_C4096"));

// Points the root folder's first FAT entry, in every copy of the FAT, past the data area.
void BreakFatRoot(const std::string& image) {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f);
    uint8_t boot[512];
    f.read(reinterpret_cast<char*>(boot), sizeof boot);
    const uint32_t sector = boot[0x0B] | boot[0x0C] << 8;
    const uint32_t reserved = boot[0x0E] | boot[0x0F] << 8;
    uint32_t fatSectors = 0, root = 0;
    std::memcpy(&fatSectors, boot + 0x24, 4);
    std::memcpy(&root, boot + 0x2C, 4);
    const uint32_t beyond = 0x0FFFFFEF;
    for (uint32_t copy = 0; copy < boot[0x10]; ++copy) {
        f.seekp(std::streamoff((uint64_t(reserved) + uint64_t(copy) * fatSectors) * sector + root * 4));
        f.write(reinterpret_cast<const char*>(&beyond), 4);
    }
}

TEST(EmptyAnalysis, UnreadableFatRootEndsWithAPlainError) {
    Volume v("fat32");
    ASSERT_FALSE(v.Letter.empty());
    BreakFatRoot(v.Image);
    TDefragThread worker(v.Letter);
    ASSERT_TRUE(RunJob(worker, [&] { worker.AnalyzeVolume(dmDefrag); }));
    EXPECT_EQ(worker.TakeNotice(), ntFailed);
    EXPECT_NE(worker.LastError().find("root folder cannot be read"), std::string::npos) << worker.LastError();
}

}  // namespace
}  // namespace tidewell::e2e
