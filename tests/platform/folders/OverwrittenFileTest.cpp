// A file written over in place holds exactly the new bytes afterwards, whatever it held
// before and however the bytes came; outputs that are no regular file are just written to;
// failures say so.
#include "platform/folders/FileStore.h"
#include "platform/folders/OverwrittenFile.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <ostream>

namespace tidewell::platform {
namespace {

class Overwritten : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/tidewell-overwrite-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        m_dir = name;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Writes `bytes` through a stream in pieces of `piece` bytes (0: in one go).
    static std::string Overwrite(const std::string& path, const std::string& bytes, size_t piece = 0) {
        OverwrittenFile file(path);
        std::ostream out(&file);
        for (size_t at = 0; at < bytes.size(); at += piece ? piece : bytes.size())
            out.write(bytes.data() + at, std::streamsize(std::min(bytes.size() - at, piece ? piece : bytes.size())));
        return file.finish();
    }

    std::string m_dir;
};

TEST_F(Overwritten, LeavesExactlyTheNewBytesWhateverTheFileHeld) {
    std::string mixed;
    for (int i = 0; i < 700000; ++i) mixed += char('a' + i % 26);
    const struct {
        const char* name;
        std::string before;  // "-" for no file
        std::string after;
        size_t piece;
    } cases[] = {
        {"missing", "-", "{\"new\": 1}\n", 0},
        {"longer before", std::string(100000, 'x'), "{\"new\": 2}\n", 0},
        {"shorter before", "{}", std::string(300000, 'y'), 0},
        {"the same length", "abcdef", "ghijkl", 1},
        {"emptied", "something", "", 0},
        {"in small pieces past the buffer", std::string(900000, 'x'), mixed, 999},
        {"in one piece larger than the buffer", "-", mixed, 0},
    };
    for (const auto& c : cases) {
        const std::string path = m_dir + "/report.json";
        std::filesystem::remove(path);
        if (c.before != "-") {
            ASSERT_EQ(writeFileAtomically(path, c.before), "") << c.name;
        }
        EXPECT_EQ(Overwrite(path, c.after, c.piece), "") << c.name;
        EXPECT_EQ(readWholeFile(path).value_or("(unreadable)"), c.after) << c.name;
    }
    // Through a symbolic link the file it names is written, and the link stays.
    const std::string target = m_dir + "/target.json";
    ASSERT_EQ(writeFileAtomically(target, std::string(5000, 'z')), "");
    ASSERT_EQ(symlink(target.c_str(), (m_dir + "/link.json").c_str()), 0);
    EXPECT_EQ(Overwrite(m_dir + "/link.json", "linked"), "");
    EXPECT_EQ(readWholeFile(target).value_or(""), "linked");
    struct stat st {};
    ASSERT_EQ(lstat((m_dir + "/link.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(Overwritten, WritesToADeviceAndSaysWhatFailed) {
    EXPECT_EQ(Overwrite("/dev/null", "into the void"), "");  // no length to cut
    EXPECT_NE(Overwrite(m_dir + "/no/such/folder/report.json", "x").find("cannot open"), std::string::npos);
    EXPECT_NE(Overwrite(m_dir, "x").find("cannot open"), std::string::npos);  // a folder
    EXPECT_NE(Overwrite("/dev/full", std::string(600000, 'x')).find("cannot write"), std::string::npos);
}

}  // namespace
}  // namespace tidewell::platform
