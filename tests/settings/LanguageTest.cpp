/*
 * Exercises TLanguage on small folders built for each test. A folder becomes a list of names, the
 * selected name leads to a file, and lookups read that file or hand back the caller's default when
 * the file, section or key is absent. Selecting a language also calls the registered targets,
 * which read their texts through the same object.
 */
#include "settings/Language.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace tidewell {
namespace {

// Works on a copy, so the caller's vector keeps its order, which the listing test still needs for
// its second comparison.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Entries are neither filtered by extension nor merged: "english" appears twice, from .lng and
// .bak, and README has no dot and gives an empty name.
TEST(Language, ListsEveryEntryByTheNameBeforeItsFirstDot) {
    test::TempFolder dir;
    for (const char* name : {"english.lng", "Deutsch.lng", "readme.txt", "english.bak", "README", "pt.BR.lng"})
        test::writeFile(dir / name, "");
    std::filesystem::create_directory(dir / "old.d");  // folders are listed too

    TLanguage language(dir.path());
    EXPECT_EQ(sorted(language.Languages), sorted({"english", "Deutsch", "readme", "english", "", "pt", "old"}));
    // The listing order is the folder's own, not sorted.
    std::vector<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        std::string name = entry.path().filename().string();
        // Without a dot the length is 0 and the name becomes empty; for "pt.BR.lng" the first dot
        // is at 2, which leaves "pt".
        listed.push_back(name.substr(0, name.find('.') == std::string::npos ? 0 : name.find('.')));
    }
    EXPECT_EQ(language.Languages, listed);
    EXPECT_EQ(language.LanguageName, "english");
}

TEST(Language, MissingFolderGivesNoLanguagesAndDefaults) {
    test::TempFolder dir;
    TLanguage language(dir / "absent");
    EXPECT_TRUE(language.Languages.empty());
    EXPECT_EQ(language.LanguageName, "");
    EXPECT_EQ(language.ReadText("M", "Idle", "Idle"), "Idle");
    // Selecting a language without a folder is no error; lookups go on returning the default.
    language.SelectLanguage("english");
    EXPECT_EQ(language.ReadText("M", "Idle", "Idle"), "Idle");
}

TEST(Language, LooksUpTheCurrentFileAnewEachTime) {
    test::TempFolder dir;
    test::writeFile(dir / "english.lng", "[M]\nIdle=Idle\n[MainForm]\nManuDefragBtn.Caption=GO\n");
    // The byte order mark and the lower-case names are deliberate: the lookup of "M" and "Idle"
    // must match in spite of both.
    test::writeFile(dir / "Deutsch.lng", "\xEF\xBB\xBF[m]\nidle=Leerlauf\n");
    TLanguage language(dir.path());

    EXPECT_EQ(language.ReadText("M", "Idle", "default"), "Idle");
    language.SelectLanguage("Deutsch");
    EXPECT_EQ(language.ReadText("M", "Idle", "default"), "Leerlauf");
    // A key the language lacks falls back to the caller's English default.
    EXPECT_EQ(language.ReadText("MainForm", "ManuDefragBtn.Caption", "GO"), "GO");
    // KeyExists looks at the current file alone, so it is false even where ReadText has just
    // returned a usable default.
    EXPECT_FALSE(language.KeyExists("MainForm", "ManuDefragBtn.Caption"));
    EXPECT_TRUE(language.KeyExists("M", "IDLE"));

    // Nothing is cached: a changed file is seen at the next lookup.
    test::writeFile(dir / "Deutsch.lng", "[M]\nIdle=Untätig\n");
    EXPECT_EQ(language.ReadText("M", "Idle", "default"), "Untätig");

    language.SelectLanguage("Klingon");  // no such file
    EXPECT_EQ(language.ReadText("M", "Idle", "default"), "default");
    EXPECT_EQ(language.CurrentFile(), "");
}

TEST(Language, FileNamesMatchWithoutRegardToCase) {
    test::TempFolder dir;
    test::writeFile(dir / "english.lng", "[M]\nIdle=from english\n");
    test::writeFile(dir /
                        "Fran\xC3\xA7"
                        "ais.lng",
                    "[M]\nIdle=Inactif\n");
    TLanguage language(dir.path());
    language.SelectLanguage("English");  // the default of config.ini's "Language"
    EXPECT_EQ(language.ReadText("M", "Idle", ""), "from english");
    // The bytes C3 87 are the capital form of C3 A7, so the match has to fold more than ASCII
    // letters.
    language.SelectLanguage(
        "FRAN\xC3\x87"
        "AIS");
    EXPECT_EQ(language.ReadText("M", "Idle", ""), "Inactif");
}

TEST(Language, ReadsUtf16FilesAndRefusesPathsOutsideTheFolder) {
    test::TempFolder dir;
    std::filesystem::create_directory(dir / "language");
    // The bytes are laid down low half first behind the mark FF FE, which gives little-endian text
    // on any host.
    std::string utf16 = "\xFF\xFE";
    for (char16_t c : std::u16string(u"[M]\r\nIdle=\u00C9tat\r\n")) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    test::writeFile(dir / "language/utf16.lng", utf16);
    test::writeFile(dir / "outside.lng", "[M]\nIdle=escaped\n");

    TLanguage language(dir / "language");
    language.SelectLanguage("utf16");
    EXPECT_EQ(language.ReadText("M", "Idle", ""), "\xC3\x89tat");
    // The file exists and has the key, so getting "Idle" instead of "escaped" shows that the name
    // was not followed out of the folder.
    language.SelectLanguage("../outside");
    EXPECT_EQ(language.ReadText("M", "Idle", "Idle"), "Idle");
}

// Targets run during SelectLanguage, in the order they were added, and already see the new name
// and texts. Adding a target does not call it: the list holds exactly two entries after one
// selection.
TEST(Language, SelectLanguageTranslatesTheTargetsInOrder) {
    test::TempFolder dir;
    test::writeFile(dir / "Deutsch.lng", "[MainForm]\nMainForm.Caption=Tidewell DE\n");
    TLanguage language(dir.path());
    std::vector<std::string> calls;
    language.AddTranslationTarget(
        [&](const TLanguage& l) { calls.push_back("main:" + l.ReadText("MainForm", "MainForm.Caption", "Tidewell")); });
    language.AddTranslationTarget([&](const TLanguage& l) { calls.push_back("report:" + l.LanguageName); });
    language.SelectLanguage("Deutsch");
    EXPECT_EQ(calls, (std::vector<std::string>{"main:Tidewell DE", "report:Deutsch"}));
}

}  // namespace
}  // namespace tidewell
