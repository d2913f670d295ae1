// The Windows directory: the first NTFS volume of the drive table with a folder "Windows" at
// its root, on small images made by mkntfs, ntfs-3g and mtools.
#include "platform/drives/DriveTable.h"
#include "platform/winapi/PowerStatus.h"
#include "platform/winapi/WinApi.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tidewell::win {
namespace {

namespace fs = std::filesystem;

std::string ImageFolder() {
    const std::string dir = std::string(TIDEWELL_FIXTURE_DIR) + "/windir";
    const std::string command = "bash '" + std::string(WINDIR_SCRIPT) + "' '" + dir + "' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buf[512];
    for (size_t n; p && (n = fread(buf, 1, sizeof(buf), p)) > 0;) out.append(buf, n);
    const int rc = p ? pclose(p) : -1;
    EXPECT_EQ(rc, 0) << out;
    return dir;
}

// A drive table over fake /sys and /dev trees with only the attached images in it.
class WindowsDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tidewell-windir-XXXXXX";
        FTemp = mkdtemp(tmpl);
        fs::create_directories(FTemp + "/sys/class/block");
        fs::create_directories(FTemp + "/dev");
        fs::create_directories(FTemp + "/config");
        platform::drives::Environment env;
        env.sysRoot = FTemp + "/sys";
        env.devRoot = FTemp + "/dev";
        env.configFolder = FTemp + "/config";
        platform::drives::setEnvironment(env);
        FImages = ImageFolder();
    }
    void TearDown() override {
        platform::drives::setEnvironment({});
        fs::remove_all(FTemp);
    }
    char Attach(const std::string& image) {
        auto letter = platform::drives::attachPath(FImages + "/" + image);
        EXPECT_TRUE(letter) << image;
        return letter ? letter.value() : '?';
    }
    std::u16string Answer() {
        WCHAR buffer[100] = {};
        const UINT length = GetWindowsDirectoryW(buffer, 100);
        return length == 0 || length >= 100 ? u"" : std::u16string(buffer, length);
    }

    std::string FTemp;
    std::string FImages;
};

TEST_F(WindowsDirectory, FirstNtfsVolumeWithTheFolderWins) {
    Attach("fat-windows.img");  // FAT32 does not count, folder or not
    Attach("ntfs-plain.img");   // a file named "windows" is not the folder
    const char first = Attach("ntfs-windows.img");
    Attach("ntfs-windows.img");  // the same image again gets its old letter
    const std::u16string expected = std::u16string{char16_t(first)} + u":\\WINDOWS";
    EXPECT_EQ(Answer(), expected) << "the folder keeps the volume's spelling";

    // Too small a buffer: the size needed, nul included, and nothing written.
    WCHAR small[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(GetWindowsDirectoryW(small, 4), expected.size() + 1);
    EXPECT_EQ(small[0], u'x');
    EXPECT_EQ(GetWindowsDirectoryW(nullptr, 0), expected.size() + 1);
}

TEST_F(WindowsDirectory, NoneFails) {
    EXPECT_EQ(Answer(), u"") << "an empty drive table";
    Attach("ntfs-plain.img");
    Attach("fat-windows.img");
    WCHAR buffer[100] = {};
    EXPECT_EQ(GetWindowsDirectoryW(buffer, 100), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace tidewell::win
