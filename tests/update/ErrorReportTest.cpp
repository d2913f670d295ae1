// The error report: the block's six lines, the line cut, the fallback folder.
#include "platform/osinfo/OsName.h"
#include "update/ErrorReport.h"

#include "DesktopTestSupport.h"

#include <stdexcept>

namespace tidewell::testing {
namespace {

using namespace tidewell::update;

// Splits at newlines only and would keep a carriage return. A final newline adds no extra entry,
// so an empty last element means the file really ends in an empty line.
std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(ReadText(path));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The message contains a line break on purpose, so the tests can check that it does not add a
// seventh line to the block.
TErrorReportEntry Sample() {
    return {"12/16/26 16:20:00",     "1.40",
            FileVersionNumber(1, 4), "Linux 6.1.0 (Debian GNU/Linux 12 (bookworm))",
            "std::out_of_range",     "vector::_M_range_check:\nn >= size"};
}

TEST(ErrorReport, BlockHasItsSixLines) {
    // The major number takes the upper 16 bits: 1 x 65536 + 4 = 65540. The next line is the
    // largest pair, which just fills 32 bits and would break in signed arithmetic.
    EXPECT_EQ(FileVersionNumber(1, 4), 65540u);
    EXPECT_EQ(FileVersionNumber(0xFFFF, 0xFFFF), 4294967295u);
    // The line break in the message becomes a space, and the block closes with an empty line that
    // separates it from the next report.
    EXPECT_EQ(ErrorReportBlock(Sample()),
              (std::vector<std::string>{
                  "12/16/26 16:20:00", "Version=1.40(65540)", "OS Info=Linux 6.1.0 (Debian GNU/Linux 12 (bookworm))",
                  "Exception Type=std::out_of_range", "Error Message=vector::_M_range_check: n >= size", ""}));

    const std::runtime_error boom("AnalyzeBeginState Error!");
    const TErrorReportEntry e = EntryForException(&boom);
    // The readable type name is expected, not the encoded one that typeid gives with GCC or Clang.
    EXPECT_EQ(e.ExceptionType, "std::runtime_error");
    EXPECT_EQ(e.Message, "AnalyzeBeginState Error!");
    EXPECT_EQ(e.VersionLabel, "1.40");
    EXPECT_EQ(e.FileVersion, 65540u);
    EXPECT_TRUE(e.OsInfo.starts_with("Linux ")) << e.OsInfo;
    EXPECT_FALSE(e.DateTime.empty());
    // A null pointer is allowed and stands for an exception whose type is not known.
    EXPECT_EQ(EntryForException(nullptr).ExceptionType, "unknown exception");
}

TEST(ErrorReport, FileIsCutToItsLastThousandLinesBeforeTheBlock) {
    const struct {
        int before;
        const char* firstAfter;  // nullptr: the block's first line
        size_t after;
    } rows[] = {{0, nullptr, 6}, {5, "line 1", 11}, {1000, "line 1", 1006}, {1003, "line 4", 1006}, {1006, "line 7", 1006}};
    for (const auto& row : rows) {
        TempFolder dir;
        const std::string file = dir.Path() + "/bugreport.txt";
        // Zero means that no file exists at all, so the report has to create it.
        if (row.before > 0) {
            std::string text;
            for (int i = 1; i <= row.before; ++i) text += "line " + std::to_string(i) + "\r\n";
            WriteText(file, text);
        }
        ASSERT_TRUE(WriteErrorReport({dir.Path()}, Sample())) << row.before;
        const std::vector<std::string> lines = Lines(file);
        EXPECT_EQ(lines.size(), row.after) << row.before;
        // The old lines were written with CRLF endings, yet the first one must come back without a
        // carriage return.
        EXPECT_EQ(lines.front(), row.firstAfter ? row.firstAfter : "12/16/26 16:20:00") << row.before;
        // The block is the last six lines, so the fifth from the end is its second line, the
        // version.
        EXPECT_EQ(lines[lines.size() - 5], "Version=1.40(65540)");
        EXPECT_EQ(lines.back(), "");
    }
}

TEST(ErrorReport, UnwritableProgramFolderFallsBackAndNeverThrows) {
    TempFolder dir;
    const std::string program = dir.Path() + "/program";
    const std::string config = dir.Path() + "/config";
    // A directory of that name makes opening the file fail even for root, whom permission bits
    // would not stop.
    fs::create_directories(program + "/bugreport.txt");  // a folder where the file should be
    fs::create_directories(config);
    // The folders are tried in order: the first fails, the second takes the report, and the result
    // is true.
    EXPECT_TRUE(WriteErrorReport({program, config}, Sample()));
    EXPECT_EQ(Lines(config + "/bugreport.txt").size(), 6u);
    EXPECT_TRUE(fs::is_empty(program + "/bugreport.txt"));

    // When no folder in the list can take the file, the result is false rather than an exception.
    // The missing folder is not created.
    EXPECT_FALSE(WriteErrorReport({program, dir.Path() + "/missing", ""}, Sample()));
}

TEST(OsName, PrettyNameFromOsRelease) {
    // PRETTY_NAME wins even when NAME comes first, and NAME serves only as the fallback. Single
    // and double quotes are removed, and backslash escapes inside them are resolved.
    const struct {
        const char* text;
        const char* name;
    } rows[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Arch Linux'\n", "Arch Linux"},
        {"NAME=Fedora\n", "Fedora"},
        {"PRETTY_NAME=\"say \\\"hi\\\"\"\n", "say \"hi\""},
        {"", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(platform::osinfo::prettyNameOf(row.text), row.name) << row.text;
    TempFolder dir;
    WriteText(dir.Path() + "/os-release", "PRETTY_NAME=\"Test OS 1\"\n");
    const std::string name = platform::osinfo::operatingSystemName(dir.Path() + "/os-release");
    EXPECT_TRUE(name.starts_with("Linux ")) << name;
    EXPECT_TRUE(name.ends_with(" (Test OS 1)")) << name;
    // Without a readable os-release file the part in parentheses is left out altogether.
    EXPECT_EQ(platform::osinfo::operatingSystemName(dir.Path() + "/missing").find('('), std::string::npos);
}

}  // namespace
}  // namespace tidewell::testing
