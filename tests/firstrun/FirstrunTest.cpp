// firstrun's decisions: the system locale to a language identifier to a language file name,
// the language recorded in the settings file, and which processes "/check" asks to end.
#include "firstrun/Firstrun.h"
#include "firstrun/LanguageTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tidewell::firstrun {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are, so a comparison also covers line ends. A file that
// cannot be opened reads as an empty string, and the expectation that looks for a line in it then
// fails instead of throwing.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Owns one fresh directory under /tmp and removes it with its contents at the end of the scope, so
// a Folder declared inside a loop gives each row an empty start. A copy would remove the same
// directory a second time; the tests construct it in place.
class Folder {
public:
    Folder() {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/tidewell-firstrun-XXXXXX";
        FPath = ::mkdtemp(tmpl);
    }
    ~Folder() { fs::remove_all(FPath); }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

TEST(FirstrunLanguage, LocalesSelectTheTablesLanguage) {
    // The identifier must match as a whole: 1031, 2055 and 3079 are 1024, 2048 and 3072 plus the
    // same 7, so a lookup by the low ten bits would give "Deutsch" for all three. An encoding
    // after the dot does not prevent a match, but a modifier can decide: sr_RS@latin is 2074 and
    // sr_RS is 3098. Identifier 0 stands for a locale that is not known, be it an unknown language
    // or a known one with an unknown country, and ends at "English".
    const struct {
        const char* locale;
        uint16_t id;
        const char* name;
    } rows[] = {
        {"de_DE.UTF-8", 1031, "Deutsch"},
        {"de_CH", 2055, "English"},  // only exact identifiers are listed
        {"de_AT.UTF-8@euro", 3079, "English"},
        {"de", 1031, "Deutsch"},
        {"fr_FR.UTF-8", 1036, "Français"},
        {"fr_CA", 3084, "English"},
        {"zh_CN.GB18030", 2052, "简体中文"},
        {"zh_TW.UTF-8", 1028, "繁體中文"},
        {"zh_HK", 3076, "简体中文"},
        {"pt_BR", 1046, "Portuguese(PT-BR)"},
        {"pt_PT.UTF-8", 2070, "Portuguese(PT-PT)"},
        {"es_ES.UTF-8", 3082, "Español"},
        {"es_MX", 2058, "English"},
        {"ja_JP.eucJP", 1041, "日本語"},
        {"ru_RU.KOI8-R", 1049, "Русский"},
        {"he_IL", 1037, "עברית"},
        {"th_TH", 1054, "ไทย"},
        {"nb_NO.UTF-8", 1044, "Norwegian"},
        {"sr_RS@latin", 2074, "Serbian"},
        {"sr_RS", 3098, "English"},
        {"hr_HR", 1050, "English"},
        {"hr_BA", 4122, "Hrvatski"},
        {"el_GR.UTF-8", 1032, "English"},  // no Greek file: not the German one either
        {"en_US.UTF-8", 1033, "English"},
        {"C", 0, "English"},
        {"C.UTF-8", 0, "English"},
        {"POSIX", 0, "English"},
        {"", 0, "English"},
        {"xx_YY", 0, "English"},
        {"de_XX", 0, "English"},
    };
    for (const auto& row : rows) {
        // The two halves are checked apart, so a failure tells whether the locale was misread or
        // the identifier has the wrong name.
        EXPECT_EQ(LanguageIdFromLocale(row.locale), row.id) << row.locale;
        EXPECT_EQ(LanguageNameForId(LanguageIdFromLocale(row.locale)), row.name) << row.locale;
    }
}

TEST(FirstrunLanguage, EveryOtherIdentifierOfTheTableHasItsName) {
    // No identifiers are listed here because a locale that was not recognised would give 0, come
    // back as "English" and fail on the name.
    const struct {
        const char* locale;
        const char* name;
    } rows[] = {{"ar_SA", "Arabic"},     {"bg_BG", "Bulgarian"}, {"cs_CZ", "Czech"},     {"da_DK", "Danish"},
                {"fi_FI", "Finnish"},    {"hu_HU", "Magyar"},    {"it_IT", "Italiano"},  {"ko_KR", "Korean"},
                {"nl_NL", "Nederlands"}, {"pl_PL", "Polish"},    {"ro_RO", "Român"},     {"sk_SK", "Slovak"},
                {"sv_SE", "Svenska"},    {"tr_TR", "Turkish"},   {"sl_SI", "Slovenski"}, {"et_EE", "Eesti"},
                {"lv_LV", "Latviešu"},   {"lt_LT", "Lietuvių"}};
    for (const auto& row : rows) EXPECT_EQ(LanguageNameForId(LanguageIdFromLocale(row.locale)), row.name) << row.locale;
}

TEST(FirstrunLanguage, SystemLocaleFollowsTheMessageVariablesInOrder) {
    // An empty value counts like an unset one: in the second row LC_ALL is "" and LC_MESSAGES
    // decides. With none of the three set the result is an empty string, which
    // LanguageIdFromLocale turns into 0.
    const struct {
        const char* all;
        const char* messages;
        const char* lang;
        const char* expected;
    } rows[] = {
        {"fr_FR.UTF-8", "de_DE.UTF-8", "es_ES.UTF-8", "fr_FR.UTF-8"},
        {"", "de_DE.UTF-8", "es_ES.UTF-8", "de_DE.UTF-8"},
        {nullptr, nullptr, "es_ES.UTF-8", "es_ES.UTF-8"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const auto& row : rows) {
        const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
        const char* values[] = {row.all, row.messages, row.lang};
        // nullptr removes the variable while "" sets it to nothing, two cases that must stay
        // distinct. Each row writes all three, so neither the caller's environment nor the row
        // before can leak in.
        for (int i = 0; i < 3; ++i) values[i] ? ::setenv(names[i], values[i], 1) : ::unsetenv(names[i]);
        EXPECT_EQ(SystemLocale(), row.expected);
    }
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::unsetenv("LANG");
}

TEST(FirstrunLanguage, RecordsTheChoiceUnlessAUsableOneIsThere) {
    // A recorded language is usable when its .lng file exists. Deutsch therefore stays although
    // 1036 asks for Français, while Klingon, which has no file, and an empty value are replaced.
    // The section is found as "[Setting]" as well as "[setting]".
    const struct {
        uint16_t id;
        std::vector<std::string> files;
        const char* existing;  // the settings file's content before, or nullptr for no file
        const char* expected;  // the "Language" value afterwards
    } rows[] = {
        {1031, {"English", "Deutsch"}, nullptr, "Deutsch"},
        {2055, {"English", "Deutsch"}, nullptr, "English"},
        {1036, {"English", "Deutsch"}, nullptr, "English"},  // the Français file is missing
        {1036, {"Français"}, nullptr, "Français"},
        {1032, {"English", "Deutsch"}, nullptr, "English"},
        {1036, {"Français", "Deutsch"}, "[Setting]\nLanguage=Deutsch\n", "Deutsch"},
        {1036, {"Français"}, "[setting]\nLanguage=Klingon\n", "Français"},
        {1036, {"Français"}, "[Setting]\nLanguage=\n", "Français"},
        {1031, {}, "[Other]\nx=1\n", "English"},  // English is written without a check
    };
    for (const auto& row : rows) {
        Folder dir;
        const std::string languages = dir.Path() + "/language";
        fs::create_directories(languages);
        // The name of the file is what counts here, so a stub is enough as content. The temporary
        // stream closes at the end of the statement, which puts the file on disk before
        // ChooseLanguage looks for it.
        for (const std::string& f : row.files) std::ofstream(languages + "/" + f + ".lng") << "[M]\n";
        const std::string settings = dir.Path() + "/config.ini";
        if (row.existing) std::ofstream(settings) << row.existing;
        ChooseLanguage(languages, settings, row.id);

        const std::string after = ReadText(settings);
        // The line end belongs to the search text, otherwise a longer value that merely begins
        // with the expected name would pass.
        const std::string line = std::string("Language=") + row.expected + "\n";
        EXPECT_NE(after.find(line), std::string::npos) << row.id << " " << (row.existing ? row.existing : "") << after;
        // When the expected line was there beforehand, as in the Deutsch row, nothing may be
        // rewritten, not even the spelling of the section name.
        if (row.existing && std::string(row.existing).find(line) != std::string::npos) {
            EXPECT_EQ(after, row.existing) << "a usable setting must leave the file untouched";
        }
        // Adding the language must keep foreign sections and their place at the start of the file.
        if (row.existing && std::string(row.existing).starts_with("[Other]")) {
            EXPECT_TRUE(after.starts_with("[Other]\nx=1\n")) << after;
        }
    }
}

// Identifier 1031 and its Deutsch file would allow a choice, so the missing folder is the one
// thing that stops the write. The check looks at the topmost missing folder, so creating just a
// part of the path fails too.
TEST(FirstrunLanguage, MissingSettingsFolderIsLeftAlone) {
    Folder dir;
    fs::create_directories(dir.Path() + "/language");
    std::ofstream(dir.Path() + "/language/Deutsch.lng") << "[M]\n";
    ChooseLanguage(dir.Path() + "/language", dir.Path() + "/Norvane/Norvane Tidewell/config.ini", 1031);
    EXPECT_FALSE(fs::exists(dir.Path() + "/Norvane"));
}

TEST(FirstrunCheck, EndsEveryCopyOfTheProgramsOfTheCallingUserOnly) {
    using platform::processes::ProcessInfo;
    // An arbitrary number is enough: the process list is made up and the callback stands in for
    // the signal, so no real process is touched.
    const uid_t me = 1000;
    const std::vector<ProcessInfo> processes = {
        {10, me, "/opt/Norvane/Norvane Tidewell.exe"},
        {11, me, "NTWNEW.EXE"},  // case ignored
        {12, me, "/usr/bin/tidewell"},
        {13, me, "/usr/local/bin/tidewell-cli"},
        {14, 0, "/usr/bin/tidewell"},       // another user's
        {15, me, "/usr/bin/tidewell-cli"},  // the caller (it never is, but the rule holds)
        {16, me, "/usr/bin/tidewell-clix"},
        {17, me, "/usr/bin/ntwNew.exe.bak"},
        {18, me, ""},
        {19, me, "/home/u/Tidewell"},
        {20, me, "/tmp/tidewell/other"},  // a folder named like a program is no match
    };
    std::vector<pid_t> asked;
    // The callback's result tells whether the request reached the process. Five processes are
    // asked, but 12 answers false, so the count is 4. Process 15 is passed as the caller and left
    // out although its name and user match.
    const int delivered = EndPrograms(processes, 15, me, [&](pid_t pid) {
        asked.push_back(pid);
        return pid != 12;  // one that went away in between
    });
    // The order in which EndPrograms asks is not part of the check, so the list is sorted before
    // it is compared.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<pid_t>{10, 11, 12, 13, 19}));
    EXPECT_EQ(delivered, 4);
}

// A process field may be a path or a bare name, so either the part after the last slash or the
// whole field has to match. With a slash at the end that part is empty and nothing matches. The
// two bytes 0x89 and 0xc9 - 0x20 = 0xa9 aside, the last pair differs by exactly 0x20, the distance
// between ASCII upper and lower case, so a fold applied to every byte would wrongly accept it.
TEST(FirstrunCheck, FileNameOrWholeFieldIgnoringAsciiCase) {
    EXPECT_TRUE(SameProgram("C:/Program Files/Norvane/NORVANE TIDEWELL.EXE", "Norvane Tidewell.exe"));
    EXPECT_TRUE(SameProgram("ntwnew.exe", "ntwNew.exe"));
    EXPECT_FALSE(SameProgram("ntwnew.ex", "ntwNew.exe"));
    EXPECT_FALSE(SameProgram("/usr/bin/ntwNew.exe/", "ntwNew.exe"));
    // Only ASCII letters fold: a non-ASCII byte must match exactly.
    EXPECT_FALSE(SameProgram("tid\xc3\x89well", "tid\xc3\xa9well"));
}

}  // namespace
}  // namespace tidewell::firstrun
