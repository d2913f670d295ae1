// A file written over in place holds exactly the new bytes afterwards, whatever it held
// before; outputs that are no regular file are just written to; failures say so.
#include "platform/folders/FileStore.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

namespace tidewell::platform {
namespace {

class OverwriteFile : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/tidewell-overwrite-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        m_dir = name;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string m_dir;
};

TEST_F(OverwriteFile, LeavesExactlyTheNewBytesWhateverTheFileHeld) {
    const struct {
        const char* name;
        std::string before;  // "-" for no file
        std::string after;
    } cases[] = {
        {"missing", "-", "{\"new\": 1}\n"},
        {"longer before", std::string(100000, 'x'), "{\"new\": 2}\n"},
        {"shorter before", "{}", std::string(300000, 'y')},
        {"the same length", "abcdef", "ghijkl"},
        {"emptied", "something", ""},
    };
    for (const auto& c : cases) {
        const std::string path = m_dir + "/report.json";
        std::filesystem::remove(path);
        if (c.before != "-") {
            ASSERT_EQ(writeFileAtomically(path, c.before), "") << c.name;
        }
        EXPECT_EQ(overwriteFile(path, c.after), "") << c.name;
        EXPECT_EQ(readWholeFile(path).value_or("(unreadable)"), c.after) << c.name;
    }
    // Through a symbolic link the file it names is written, and the link stays.
    const std::string target = m_dir + "/target.json";
    ASSERT_EQ(writeFileAtomically(target, std::string(5000, 'z')), "");
    ASSERT_EQ(symlink(target.c_str(), (m_dir + "/link.json").c_str()), 0);
    EXPECT_EQ(overwriteFile(m_dir + "/link.json", "linked"), "");
    EXPECT_EQ(readWholeFile(target).value_or(""), "linked");
    struct stat st {};
    ASSERT_EQ(lstat((m_dir + "/link.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(OverwriteFile, WritesToADeviceAndSaysWhatFailed) {
    EXPECT_EQ(overwriteFile("/dev/null", "into the void"), "");  // no length to cut
    EXPECT_NE(overwriteFile(m_dir + "/no/such/folder/report.json", "x").find("cannot open"), std::string::npos);
    EXPECT_NE(overwriteFile(m_dir, "x").find("cannot open"), std::string::npos);  // a folder
}

}  // namespace
}  // namespace tidewell::platform
