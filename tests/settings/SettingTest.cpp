/*
 * Takes TSetting through construction, Load, field changes and Save against a real config.ini
 * below a temporary APPDATA. Construction settles the path and tries to make the folder, Load
 * fills the fields with file values or defaults, and Save merges the fields into the text already
 * on disk. Results are checked on the raw bytes, through the INI parsers, or by loading a second
 * object. APPDATA must be in place before a TSetting is built, because the path is fixed at that
 * point.
 */
#include "settings/IniDocument.h"
#include "settings/IniFile.h"
#include "settings/Messages.h"
#include "settings/Setting.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tidewell {
namespace {

// Every test runs with APPDATA in its own temporary folder and an empty language folder.
class SettingTest : public ::testing::Test {
protected:
    // The order of these members matters. The variable and the paths are built from the folder,
    // and destruction runs backwards, so APPDATA is restored before the folder is deleted.
    test::TempFolder home;
    test::ScopedEnv appData{"APPDATA", home.path()};
    std::string languages = home / "language";
    std::string configFolder = home / "Norvane/Norvane Tidewell";
    std::string configPath = configFolder + "/config.ini";

    void SetUp() override { std::filesystem::create_directories(languages); }

    // Makes the folder itself, since tests call this before any TSetting exists to create it.
    void writeConfig(const std::string& text) {
        std::filesystem::create_directories(configFolder);
        test::writeFile(configPath, text);
    }
    // Starts from a new object each time, so the values seen come from the file or the defaults
    // and not from an earlier instance.
    TSetting loaded() {
        TSetting s(languages);
        s.Load();
        return s;
    }
};

TEST_F(SettingTest, FreshProfileSavesTheCompleteDefaultFile) {
    TSetting s(languages);
    EXPECT_EQ(s.ConfigPath, configPath);
    EXPECT_TRUE(std::filesystem::is_directory(configFolder));  // made at construction
    EXPECT_FALSE(std::filesystem::exists(configPath));         // nothing read or written yet
    EXPECT_EQ(s.FLanguage.LanguageName, "english");

    s.Load();
    s.Save();
    // The exact text pins the order and spelling of sections and keys. No drive letters appear,
    // because run times that are still zero are not written.
    EXPECT_EQ(test::readFile(configPath),
              "[setting]\n"
              "StartWithWindows=1\n"
              "StopWhenBattary=1\n"
              "SilentDefrag=1\n"
              "AutoCheckUpdate=1\n"
              "CloseMinimize=0\n"
              "EnableTrayPrompt=0\n"
              "EnableExclude=0\n"
              "ExcludeSize=1048576\n"
              "Language=English\n"
              "LastAutoDefrag=0\n"
              "\n"
              "[Tidewell]\n"
              "EnableTidewell=1\n"
              "EnableCpuLimit=1\n"
              "CpuLimitValue=40\n"
              "EnableAutoIdleTime=1\n"
              "AutoIdleTime=5\n"
              "AutoDefragMethod=0\n"
              "ChooseVolumes=\n"
              "\n"
              "[Schedule]\n"
              "EnableSchedule=0\n"
              "DefragType=0\n"
              "scheduledisk=\n"
              "\n"
              "[Interface]\n"
              "color[1]=15722479\n"
              "color[2]=12632256\n"
              "color[3]=13523233\n"
              "color[4]=39168\n"
              "color[5]=4227327\n"
              "color[6]=2894892\n"
              "color[7]=2702567\n"
              "color[8]=16737945\n");
}

TEST_F(SettingTest, MalformedAndHexadecimalValues) {
    const struct {
        const char* line;
        std::int64_t excludeSize;
    } cases[] = {
        {"ExcludeSize=0x100000", 1048576},
        {"ExcludeSize=abc", 1048576},
        {"ExcludeSize=", 1048576},
        {"ExcludeSize=10485760", 10485760},
        {"ExcludeSize=-1", -1},  // widened with its sign
        {"ExcludeSize=0xFFFFFFFF", -1},
        {"ExcludeSize=4294967296", 1048576},  // not a 32-bit integer
    };
    for (const auto& c : cases) {
        writeConfig(std::string("[Setting]\n") + c.line + "\n");
        // Text that is no 32-bit integer gives the default 1048576, as 4294967296 does, being one
        // more than 32 bits can hold. A valid but odd number such as -1 is kept.
        EXPECT_EQ(loaded().ExcludeSize, c.excludeSize) << c.line;
    }

    writeConfig(
        "[SETTING]\n"
        "startwithwindows=0\n"
        "CloseMinimize=2\n"
        "SilentDefrag=yes\n"
        "EnableTrayPrompt=0x1\n"
        "[tidewell]\n"
        "CpuLimitValue=0x32\n"
        "AutoIdleTime=five\n"
        "AutoDefragMethod=7\n"
        "[Interface]\n"
        "color[3]=red\n");
    TSetting s = loaded();
    EXPECT_FALSE(s.StartWithWindows);
    EXPECT_TRUE(s.CloseMinimize);  // any non-zero integer
    EXPECT_TRUE(s.SilentDefrag);   // not an integer: the default
    EXPECT_TRUE(s.EnableTrayPrompt);
    EXPECT_EQ(s.CpuLimitValue, 50);
    EXPECT_EQ(s.AutoIdleTime, 5);
    EXPECT_EQ(s.AutoDefragMethod, 7);  // kept as read; corrected where it is shown
    // The colours count from 1 but their defaults count from 0, so color[3] belongs to
    // DefaultColors[2].
    EXPECT_EQ(s.color[3], TSetting::DefaultColors[2]);
}

// The plain letter key decides whether a drive is read at all. D has only its optimise key, so
// both of its times stay 0, while C has both keys and gets both times. The lower-case "c" also
// shows that the letter matches in either case.
TEST_F(SettingTest, OptimizeTimeIsReadOnlyBesideItsLetterKey) {
    writeConfig(
        "[setting]\n"
        "c=44000.5\n"
        "Optimize_C=44001.25\n"
        "Optimize_D=45000\n"
        "E=44100\n");
    TSetting s = loaded();
    EXPECT_EQ(s.VolumeDefragTime['C'], 44000.5);
    EXPECT_EQ(s.VolumeOptimizeTime['C'], 44001.25);
    EXPECT_EQ(s.VolumeDefragTime['D'], 0);
    EXPECT_EQ(s.VolumeOptimizeTime['D'], 0);  // no plain "D" key
    EXPECT_EQ(s.VolumeDefragTime['E'], 44100);
    EXPECT_EQ(s.VolumeOptimizeTime['E'], 0);  // letter key without an optimise key
}

TEST_F(SettingTest, ValuesSurviveSaveAndRestart) {
    writeConfig(
        "[Setting]\n"
        "D=43000.75\n"
        "[Interface]\n"
        "color[1]=0x7FFFFFFF\n"
        "color[2]=-5\n"
        "color[7]=16777216\n");
    TSetting s = loaded();
    EXPECT_EQ(s.color[1], 0x7FFFFFFF);
    EXPECT_EQ(s.color[2], -5);
    EXPECT_EQ(s.color[7], 16777216);

    s.VolumeDefragTime['C'] = 45123.4567890123;
    s.VolumeOptimizeTime['C'] = 45123.5;
    s.VolumeDefragTime['D'] = 0;  // a zero time is not written, and the old key stays
    s.LastAutoDefrag = 45100.25;
    s.ExcludeSize = 10485760;
    s.Language = "Deutsch";
    s.ChooseVolumes = "CE";
    s.scheduledisk = "D";
    s.EnableSchedule = true;
    s.DefragType = 2;
    s.color[8] = 0x123456;
    s.Save();

    // A second object proves that the values went through the file.
    TSetting again = loaded();
    EXPECT_EQ(again.color, s.color);
    // Exact equality is possible because this number has fifteen significant digits, just as many
    // as are written.
    EXPECT_EQ(again.VolumeDefragTime['C'], 45123.4567890123);
    EXPECT_EQ(again.VolumeOptimizeTime['C'], 45123.5);
    // Setting a time to zero therefore does not clear it: the reload brings back the 43000.75 from
    // the original file.
    EXPECT_EQ(again.VolumeDefragTime['D'], 43000.75);
    EXPECT_EQ(again.LastAutoDefrag, 45100.25);
    EXPECT_EQ(again.ExcludeSize, 10485760);
    EXPECT_EQ(again.Language, "Deutsch");
    EXPECT_EQ(again.ChooseVolumes, "CE");
    EXPECT_EQ(again.scheduledisk, "D");
    EXPECT_TRUE(again.EnableSchedule);
    EXPECT_EQ(again.DefragType, 2);

    const TIniDocument file = TIniDocument::Parse(test::readFile(configPath));
    EXPECT_EQ(file.Value("Interface", "color[2]"), "-5");
    // Colours are written in decimal whatever form they were read in, so 0x7FFFFFFF comes out as
    // 2147483647.
    EXPECT_EQ(file.Value("Interface", "color[1]"), "2147483647");
    // Sections found in the file keep their place and spelling; those it lacked are appended.
    EXPECT_EQ(file.SectionNames(), (std::vector<std::string>{"Setting", "Interface", "Tidewell", "Schedule"}));
}

// The field is wider than what is stored, a signed 32-bit integer. Dropping 2^32 from the first
// value leaves 2048, and 0xFFFFFFFF has all 32 bits set and so turns into -1, which is also what a
// reload gives.
TEST_F(SettingTest, ExcludeSizeKeepsItsLow32Bits) {
    TSetting s = loaded();
    s.ExcludeSize = 0x100000000LL + 2048;
    s.Save();
    EXPECT_EQ(TIniFile(configPath).ReadString("Setting", "ExcludeSize", ""), "2048");
    s.ExcludeSize = 0xFFFFFFFFLL;
    s.Save();
    EXPECT_EQ(TIniFile(configPath).ReadString("Setting", "ExcludeSize", ""), "-1");
    EXPECT_EQ(loaded().ExcludeSize, -1);
}

TEST_F(SettingTest, ForeignLinesSurviveSave) {
    // Mixes what Save has to carry over: comments, unknown keys, a whole unknown section, a line
    // without an equals sign, other letter case and CRLF line ends.
    const std::string foreign =
        "; Tidewell settings, edited by hand\r\n"
        "[SETTING]\r\n"
        "Language=Deutsch\r\n"
        "WindowLeft=120\r\n"
        "; the next line is not ours\r\n"
        "[Firstrun]\r\n"
        "InstalledFrom=D:\\Setup\\tidewell.exe\r\n"
        "Strange line\r\n"
        "[Interface]\r\n"
        "Color[4]=0x00FF00\r\n";
    writeConfig(foreign);
    TSetting s = loaded();
    EXPECT_EQ(s.Language, "Deutsch");  // as Firstrun writes it
    EXPECT_EQ(s.color[4], 0x00FF00);
    s.EnableTrayPrompt = true;
    s.Save();

    // The searches below include the CRLF, so they fail if Save rewrites the line ends.
    const std::string saved = test::readFile(configPath);
    for (const char* line :
         {"; Tidewell settings, edited by hand\r\n", "[SETTING]\r\n", "WindowLeft=120\r\n", "; the next line is not ours\r\n",
          "[Firstrun]\r\n", "InstalledFrom=D:\\Setup\\tidewell.exe\r\n", "Strange line\r\n", "Color[4]=65280\r\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line;
    const TIniDocument file = TIniDocument::Parse(saved);
    EXPECT_EQ(file.SectionNames(), (std::vector<std::string>{"SETTING", "Firstrun", "Interface", "Tidewell", "Schedule"}));
    // The key was not in the file and must land in the existing [SETTING], not in a second section
    // that differs only in case.
    EXPECT_EQ(file.Value("Setting", "EnableTrayPrompt"), "1");
    // "Strange line" has no equals sign, so it is kept in the text but does not count as a key.
    EXPECT_EQ(file.KeyNames("Firstrun"), std::vector<std::string>{"InstalledFrom"});
    EXPECT_EQ(file.KeyNames("Interface").size(), 8u);  // "Color[4]" updated in place, not doubled
    for (const auto& entry : std::filesystem::directory_iterator(configFolder))
        EXPECT_EQ(entry.path().filename(), "config.ini");  // no temporary file left behind
}

TEST_F(SettingTest, RefusedWriteRaisesUnableToWrite) {
    // config.ini is a folder: the file cannot be replaced.
    std::filesystem::create_directories(configPath);
    TSetting s(languages);
    s.Load();  // reads as empty
    EXPECT_TRUE(s.StartWithWindows);
    // Caught by hand rather than with EXPECT_THROW because the message, with the full path in it,
    // is part of what is checked.
    try {
        s.Save();
        FAIL() << "Save succeeded";
    } catch (const EIniWriteError& e) {
        EXPECT_STREQ(e.what(), ("Unable to write to " + configPath).c_str());
    }
    // The failed Save must leave what stands at the path as it was.
    EXPECT_TRUE(std::filesystem::is_directory(configPath));
}

// Does without the fixture because APPDATA has to name a plain file here instead of a folder.
TEST(SettingWithoutFolder, ConfigFolderUnderAFileFailsAtSave) {
    test::TempFolder home;
    test::writeFile(home / "plain-file", "x");
    test::ScopedEnv appData("APPDATA", home / "plain-file");
    TSetting s(home / "language");  // the folder chain cannot be made; construction goes on
    // The path is set even though its folder could not be made, so the problem surfaces only when
    // Save throws.
    EXPECT_EQ(s.ConfigPath, home.path() + "/plain-file/Norvane/Norvane Tidewell/config.ini");
    s.Load();
    EXPECT_THROW(s.Save(), EIniWriteError);
    EXPECT_EQ(test::readFile(home / "plain-file"), "x");
}

TEST_F(SettingTest, UnreadableExistingFileIsNotReplaced) {
    // A config.ini too large to be one of ours cannot be read; Save must not overwrite it.
    std::filesystem::create_directories(configFolder);
    {
        // The inner block closes the stream, so the full size is on disk before the settings are
        // loaded.
        std::ofstream big(configPath, std::ios::binary);
        // Seeking past the end and writing one byte gives the file its size of 65 MiB plus 1
        // without writing all the bytes before it.
        big.seekp(65 * 1024 * 1024);
        big.put('x');
    }
    // Load itself does not throw on the unreadable file; the refusal comes from Save.
    TSetting s = loaded();
    EXPECT_THROW(s.Save(), EIniWriteError);
    // An unchanged size shows that the file was neither replaced nor cut short.
    EXPECT_EQ(std::filesystem::file_size(configPath), 65u * 1024 * 1024 + 1);
}

TEST_F(SettingTest, StatusTextsComeFromTheCurrentLanguage) {
    test::writeFile(languages + "/english.lng", "[M]\nIdle=Resting\nAutoDefragCount=%d done\n");
    TSetting s(languages);
    // The texts are looked up by this call. The two keys in the file win over the defaults, and
    // the other two statuses fall back to their built-in English.
    s.FillStatusTexts();
    EXPECT_EQ(s.StatusTexts[stIdle], "Resting");
    // The placeholder stays unexpanded, so the stored text is still a format for a later count.
    EXPECT_EQ(s.StatusTexts[stAutoDefragCount], "%d done");
    EXPECT_EQ(s.StatusTexts[stNeverDefrag], "Never defrag the volume");
    EXPECT_EQ(s.StatusTexts[stOptimizing], "Optimizing");
}

}  // namespace
}  // namespace tidewell
