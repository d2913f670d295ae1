// tidewell-cli as a user runs it: usage, the report as JSON and text, and errors in plain
// words with their exit statuses.
#include "E2eSupport.h"
#include "base/Utf16.h"
#include "cli/ReportView.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace tidewell::e2e {
namespace {

// Runs the built program through the shell and checks its exit status, its printed text and the
// JSON it writes. RunCli gives each run its configuration and device folders inside a directory
// chosen by the test, so runs that share a directory share their settings and runs in different
// ones do not. Most tests work on a volume image and read the report back with ReadJson. The last
// test starts no process: it calls the report functions directly and compares their two ways of
// making the same text.
struct CliResult {
    // Stays at -1 unless Shell stores a status, so it cannot pass for one of the expected 0, 1 or
    // 2.
    int Status = -1;
    std::string Output;  // standard output and standard error together
};

// Runs the program with its drive table kept away from the host's block devices.
CliResult RunCli(const TempDir& dir, const std::string& args, const std::string& stdoutFile = "") {
    // Existing folders are no error here, so a test may call RunCli several times on one
    // directory.
    fs::create_directories(dir.Path() + "/sys/class/block");
    fs::create_directories(dir.Path() + "/dev");
    // Assignments in front of the command hold for that one process and leave the test's own
    // environment alone. The values stand in single quotes, so the path may hold spaces but no
    // single quote.
    const std::string env = "XDG_CONFIG_HOME='" + dir.Path() + "/config' TIDEWELL_SYS_ROOT='" + dir.Path() +
                            "/sys' TIDEWELL_DEV_ROOT='" + dir.Path() + "/dev' ";
    CliResult r;
    // In a subshell, so that Shell's own "2>&1" sends standard error to the pipe and only
    // standard output goes to the file (on a slow run the status lines come before the end).
    const std::string redirect = stdoutFile.empty() ? "" : " >'" + stdoutFile + "'";
    // Input from /dev/null gives the program an immediate end of file, so it cannot hang waiting
    // for an answer.
    r.Output = Shell("(" + env + "'" + std::string(TIDEWELL_CLI) + "' " + args + redirect + " </dev/null)", &r.Status);
    return r;
}

nlohmann::json ReadJson(const std::string& path) {
    std::ifstream in(path);
    // The false turns off exceptions: a missing file or broken text gives a discarded value, which
    // callers test with is_discarded before they look up keys.
    return nlohmann::json::parse(in, nullptr, false);
}

TEST(Cli, BadUsageExitsWithTwoAndTheUsage) {
    TempDir dir;
    const struct {
        const char* args;
        // Wrong usage gives 2, while a volume that cannot be worked on gives 1. x.img does not
        // exist, yet the unknown method yields 2, so the arguments are judged before the image is
        // opened.
        int status;
    } cases[] = {{"", 2}, {"analyze", 2}, {"defrag x.img --method turbo", 2}, {"frobnicate", 2}, {"--help", 0}};
    for (const auto& c : cases) {
        const CliResult r = RunCli(dir, c.args);
        EXPECT_EQ(r.Status, c.status) << c.args << "\n" << r.Output;
        EXPECT_NE(r.Output.find("Usage: tidewell-cli"), std::string::npos) << "no usage text for '" << c.args << "'";
    }
}

TEST(Cli, AnalyzeWritesTheReportAsJson) {
    Volume v("fat32");
    const std::string json = v.Dir.Path() + "/out.json";
    // With "-" the JSON goes to standard output, which is redirected to the file; a status line
    // printed there would spoil the parse.
    const CliResult r = RunCli(v.Dir, "analyze '" + v.Image + "' --json -", json);
    ASSERT_EQ(r.Status, 0) << r.Output;
    const nlohmann::json j = ReadJson(json);
    ASSERT_FALSE(j.is_discarded());
    // contains is also true for a key whose value is null, so fragmentationAfter must be present
    // although an analysis has no value for it.
    for (const char* key : {"volume", "fileSystem", "totalClusters", "bytesPerCluster", "files", "dirs", "fragmentedFiles",
                            "fragmentedDirs", "defragmentedFiles", "defragmentedDirs", "clustersToMove", "clustersMoved",
                            "elapsed", "fragmentationBefore", "fragmentationAfter", "entries"})
        EXPECT_TRUE(j.contains(key)) << key;
    EXPECT_EQ(j["fileSystem"], "FAT32");
    EXPECT_EQ(j["bytesPerCluster"], 512);
    EXPECT_TRUE(j["fragmentationAfter"].is_null());
    EXPECT_GT(j["fragmentationBefore"].get<double>(), 0.0);
    ASSERT_FALSE(j["entries"].empty());
    bool bigFile = false;
    for (const auto& e : j["entries"]) {
        EXPECT_EQ(e["status"], "Analyzed");
        // The list holds fragmented entries, hence two pieces or more in each.
        EXPECT_GE(e["fragments"].get<int>(), 2);
        // The leading backslash makes the whole file name match, so a name that merely ends in
        // big1.bin does not count.
        bigFile |= e["path"].get<std::string>().ends_with("\\big1.bin");
    }
    EXPECT_TRUE(bigFile);
}

TEST(Cli, DefragShowsTheReportAndLeavesTheVolumeIntact) {
    Volume v("ntfs");
    const std::string json = v.Dir.Path() + "/report.json";
    // Given a path, --json writes to that file and the readable report still reaches the output
    // checked below.
    const CliResult r = RunCli(v.Dir, "defrag '" + v.Image + "' --method deep --json '" + json + "'");
    ASSERT_EQ(r.Status, 0) << r.Output;
    EXPECT_NE(r.Output.find("Fragmentation After:"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("Defragged"), std::string::npos);
    const nlohmann::json j = ReadJson(json);
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["fileSystem"], "NTFS");
    // Must be fatal: reading a null as double would throw at the comparison.
    ASSERT_TRUE(j["fragmentationAfter"].is_number());
    EXPECT_LT(j["fragmentationAfter"].get<double>(), j["fragmentationBefore"].get<double>());
    EXPECT_GT(j["defragmentedFiles"].get<int>(), 0);
    // A lower figure would not reveal damaged contents, so the image is also checked against
    // v.Sums.
    ExpectVolumeIntact(v.Image, v.Sums, "ntfs");
}

TEST(Cli, VolumesThatCannotBeWorkedOnFailWithPlainWords) {
    TempDir dir;
    const std::string junk = dir.Path() + "/junk.img";
    // One MiB of random bytes can be opened and read, so the failure has to come from recognising
    // the file system and not from a missing or empty file.
    Shell("head -c 1048576 /dev/urandom > '" + junk + "'");
    const struct {
        std::string args;
        const char* words;
    } cases[] = {
        {"analyze '" + junk + "'", "neither an NTFS nor a FAT32"},
        {"analyze '" + dir.Path() + "/missing.img'", "cannot be opened"},
        {"defrag Q:", "no drive Q:"},
    };
    for (const auto& c : cases) {
        const CliResult r = RunCli(dir, c.args);
        EXPECT_EQ(r.Status, 1) << c.args << "\n" << r.Output;
        EXPECT_NE(r.Output.find(c.words), std::string::npos) << c.args << "\n" << r.Output;
    }
}

TEST(Cli, MountedVolumeIsNotDefragmented) {
    Volume v("ntfs");
    // A separate directory as mount point, so the image and the configuration in v.Dir stay
    // outside the mounted tree.
    TempDir mnt;
    int status = 0;
    const std::string mount = Shell("ntfs-3g '" + v.Image + "' '" + mnt.Path() + "'", &status);
    // Fatal, because without the mount the run would be allowed and the checks below would say
    // nothing about mounted volumes.
    ASSERT_EQ(status, 0) << mount;
    const CliResult r = RunCli(v.Dir, "defrag '" + v.Image + "'");
    // Unmounted before the checks, so that the temporary directories can be removed whatever the
    // outcome.
    Shell("umount '" + mnt.Path() + "'");
    EXPECT_EQ(r.Status, 1) << r.Output;
    EXPECT_NE(r.Output.find("mounted"), std::string::npos) << r.Output;
}

// An optimising run on a drive of the table is remembered, so the analysis that follows
// suggests nothing more; the same analysis on a drive never optimised suggests optimising.
TEST(Cli, SuggestionFollowsTheOptimisationHistory) {
    Volume v("fat32");
    // Must match the XDG_CONFIG_HOME that RunCli sets for v.Dir, or the program would not find the
    // drive table written here.
    const std::string config = v.Dir.Path() + "/config/Norvane/Norvane Tidewell";
    fs::create_directories(config);
    std::ofstream(config + "/drives.ini") << "[Drives]\nT=" << v.Image << "\n";
    const std::string before = v.Dir.Path() + "/before.json";
    ASSERT_EQ(RunCli(v.Dir, "analyze T: --json '" + before + "'").Status, 0);
    const CliResult fast = RunCli(v.Dir, "defrag T: --method fast");
    ASSERT_EQ(fast.Status, 0) << fast.Output;
    std::ifstream ini(config + "/config.ini");
    const std::string text((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    // The runs are separate processes, so this entry in config.ini is what carries the
    // optimisation over to the next analysis.
    EXPECT_NE(text.find("Optimize_T="), std::string::npos) << text;
    const std::string after = v.Dir.Path() + "/after.json";
    const CliResult analysis = RunCli(v.Dir, "analyze T: --json '" + after + "'");
    ASSERT_EQ(analysis.Status, 0) << analysis.Output;
    const nlohmann::json j = ReadJson(after);
    // Above 10 percent the fragmentation itself could decide the suggestion, so the history is
    // tested only at or below that.
    ASSERT_LE(j["fragmentationBefore"].get<double>(), 10.0);
    EXPECT_EQ(j["suggestion"], "Not need to defrag");
    EXPECT_NE(analysis.Output.find("Suggestion: Not need to defrag"), std::string::npos) << analysis.Output;
    const nlohmann::json first = ReadJson(before);
    // The starting fragmentation of the image is not fixed here, so the expected text follows the
    // measured figure; exactly 10.0 belongs to "Defrag & Optimize".
    EXPECT_EQ(first["suggestion"], first["fragmentationBefore"].get<double>() > 10.0 ? "Defrag Only" : "Defrag & Optimize");
}

// The JSON text is written entry by entry; it must be exactly what dumping the whole
// document gives: with no entries, and with names that need escaping or are not ASCII.
TEST(Cli, JsonReportTextIsTheDocumentsDump) {
    // The run without files covers the empty list, where there is no entry to place between the
    // brackets.
    for (const bool withFiles : {false, true}) {
        TDefragReport report;
        report.FTotalClusters = 1000;
        report.FFileCount = 3;
        if (withFiles) {
            // Covers backslashes, a quote, a tab, a control character, a line break, and letters
            // that take two and three bytes in UTF-8.
            const std::u16string names[] = {u"D:\\a\\plain.txt", u"D:\\q\"uote\\tab\there", u"D:\\\u00e9t\u00e9\\\u65e5\u672c.dat",
                                            u"D:\\ctl\x01\\nl\nx"};
            uint32_t n = 2;
            for (const auto& name : names) {
                FILE_INFO f;
                f.FileName = name;
                f.ExtentCount = n;
                f.Clusters = n * 7;
                f.FileSize = int64_t(n) * 4096 - 5;
                // n runs from 2 to 5, so both statuses occur twice: 2 and 4 are fragmented, 3 and
                // 5 defragmented. The first entry has 14 clusters and 8187 bytes.
                f.Status = n % 2 ? FS_DEFRAGMENTED : FS_FRAGMENTED;
                report.AddFile(f);
                ++n;
            }
        }
        cli::TReportView view;
        view.Volume = "D:";
        view.FileSystem = "FAT32";
        view.FragmentationBefore = 12.345;
        // Quotes here too, so that escaping is checked in the fields around the entries and not
        // just in file names.
        view.Suggestion = "Defrag \"Only\"";
        for (const bool stopped : {false, true})
            EXPECT_EQ(cli::ReportJsonText(report, view, stopped), cli::ReportJson(report, view, stopped).dump(2))
                << "with files: " << withFiles;
    }
}

// The text's file rows are laid out by hand; they must read as the "%-32s %8u %10s  %-10s %s"
// line the list had always been printed with, cut at 511 bytes: short and over-long names,
// names that are not ASCII (padded by bytes), counts wider than their field, every size unit.
TEST(Cli, ReportTextRowsAreThePrintedLines) {
    TDefragReport report;
    report.FTotalClusters = 100000;
    const std::u16string longName(40, u'n');
    const std::u16string longFolder = u"D:\\" + std::u16string(600, u'f') + u"\\";
    const struct {
        std::u16string path;
        uint32_t fragments;
        int64_t size;
    } files[] = {{u"D:\\a\\x.txt", 2, 100},
                 {u"D:\\a\\" + longName, 123456789, 5000},
                 {u"D:\\\u00e9t\u00e9\\\u65e5\u672c.dat", 3, int64_t(3) << 20},
                 {u"D:\\b\\" + std::u16string(31, u'\u00e9'), 4, int64_t(5) << 30},
                 {longFolder + u"deep.bin", 5, 1},
                 {u"D:\\", 6, 0}};
    for (const auto& file : files) {
        FILE_INFO f;
        f.FileName = file.path;
        f.ExtentCount = file.fragments;
        f.Clusters = file.fragments;
        f.FileSize = file.size;
        f.Status = file.fragments % 2 ? FS_DEFRAGMENTED : FS_FRAGMENTED;
        report.AddFile(f);
    }
    const TTextLookup texts = DefaultTexts();
    cli::TReportView view;
    view.Volume = "D:";
    view.FileSystem = "NTFS";
    const std::string text = cli::ReportText(report, view, texts);

    TReportRows rows(report, texts);
    TReportSortState opening;
    rows.SortForOpening(opening);
    std::string expected;
    for (const TReportRow& r : rows.Rows()) {
        char line[512];
        const int n = std::snprintf(line, sizeof(line), "%-32s %8u %10s  %-10s %s\n", ondisk::utf16ToUtf8(r.Name).c_str(),
                                    r.Entry->ExtentCount, cli::FormatReportSize(r.Entry->FileSize).c_str(),
                                    r.Result->c_str(), ondisk::utf16ToUtf8(r.Folder).c_str());
        expected.append(line, size_t(std::clamp(n, 0, int(sizeof(line)) - 1)));
    }
    const size_t header = text.find("FileName");
    ASSERT_NE(header, std::string::npos) << text;
    const size_t first = text.find('\n', header) + 1;
    EXPECT_EQ(text.substr(first, expected.size()), expected);
    EXPECT_EQ(text.compare(first + expected.size(), 13, "\nSuggestion: "), 0) << text.substr(first + expected.size());
}

}  // namespace
}  // namespace tidewell::e2e
