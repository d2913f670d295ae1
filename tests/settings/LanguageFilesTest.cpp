// The language files we ship: every translation has exactly the keys of english.lng with the
// same printf placeholders, and english.lng carries every message of the program with the
// text of its call-site default.

#include "settings/IniDocument.h"
#include "settings/Language.h"
#include "settings/Messages.h"
#include "settings/TextEncoding.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

namespace tidewell {
namespace {

const std::string kFolder = TIDEWELL_LANGUAGE_DIR;

// Section -> key -> value, names folded to lower case; duplicates are reported.
using Entries = std::map<std::string, std::map<std::string, std::string>>;

// Folds only A to Z and leaves other bytes alone, so the bytes of multi-byte UTF-8 characters pass
// through unchanged.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Flattens one language file into nested maps with folded names, so that files differing only in
// the case of their keys compare equal. Problems are reported with EXPECT because a fatal gtest
// assertion cannot be used in a function that returns a value; the caller gets a map even after a
// failure.
Entries entriesOf(const std::string& path) {
    const std::string bytes = test::readFile(path);
    const TDecodedText text = DecodeText(bytes);
    // Windows-1252 is what the decoder falls back to when the bytes are not valid UTF-8, so this
    // result means the file was saved in the wrong encoding.
    EXPECT_NE(text.Encoding, TTextEncoding::Windows1252) << path << " is not UTF-8 or UTF-16";
    const TIniDocument doc = TIniDocument::Parse(text.Utf8);
    Entries entries;
    for (const std::string& section : doc.SectionNames()) {
        // Must come before the operator[] below, which inserts the section and would make this
        // check fail every time.
        EXPECT_FALSE(entries.contains(lower(section))) << path << ": section twice: " << section;
        auto& keys = entries[lower(section)];
        for (const std::string& key : doc.KeyNames(section)) {
            EXPECT_FALSE(keys.contains(lower(key))) << path << ": key twice: " << section << "/" << key;
            keys[lower(key)] = doc.Value(section, key).value_or("");
        }
    }
    return entries;
}

// The printf conversions of a text, in order ("%d", "%%", "%s", ...).
std::vector<std::string> placeholders(std::string_view text) {
    std::vector<std::string> found;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        // Flags, width and precision are skipped, and the character after them closes the
        // placeholder, so "%.2f" is captured whole.
        size_t j = i + 1;
        while (j < text.size() && std::string_view("-+ #0123456789.").find(text[j]) != std::string_view::npos) ++j;
        // A text that ends before the conversion character still yields its fragment, so a cut-off
        // "%5" shows up in the comparison instead of vanishing.
        found.emplace_back(text.substr(i, j < text.size() ? j - i + 1 : j - i));
        // Resumes after the conversion character. In "%%%d" the first match covers positions 0 and
        // 1, the scan goes on at 2 and finds "%d"; without this jump the second percent sign would
        // start a placeholder of its own.
        i = j;
    }
    return found;
}

TEST(LanguageFiles, PlaceholderScanner) {
    EXPECT_EQ(placeholders("exceeds(%%%d)"), (std::vector<std::string>{"%%", "%d"}));
    EXPECT_EQ(placeholders("%d files, %.2f%%"), (std::vector<std::string>{"%d", "%.2f", "%%"}));
    EXPECT_TRUE(placeholders("none").empty());
}

TEST(LanguageFiles, TranslationsMatchEnglishKeyByKey) {
    const Entries english = entriesOf(kFolder + "/english.lng");
    // Stops here because the key loops below would have nothing to compare against an empty
    // reference.
    ASSERT_FALSE(english.empty());
    int translations = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kFolder)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".lng" || name == "english.lng") continue;
        ++translations;
        SCOPED_TRACE(name);
        const Entries translated = entriesOf(entry.path().string());
        std::set<std::string> englishSections, translatedSections;
        for (const auto& [section, keys] : english) englishSections.insert(section);
        for (const auto& [section, keys] : translated) translatedSections.insert(section);
        // Comparing whole sets reports missing and extra sections together, which is why the loop
        // below may silently skip a section the translation lacks.
        EXPECT_EQ(translatedSections, englishSections);
        for (const auto& [section, keys] : english) {
            auto found = translated.find(section);
            if (found == translated.end()) continue;
            for (const auto& [key, text] : keys) {
                auto other = found->second.find(key);
                if (other == found->second.end()) {
                    ADD_FAILURE() << "missing " << section << "/" << key;
                    continue;
                }
                EXPECT_FALSE(other->second.empty()) << section << "/" << key;
                // The order counts as well as the kind, since printf takes its arguments by
                // position: "%s %d" against "%d %s" fails.
                EXPECT_EQ(placeholders(other->second), placeholders(text)) << section << "/" << key;
            }
            // The reverse direction: the loop above finds keys the translation lacks, this one
            // finds keys that English does not have.
            for (const auto& [key, text] : found->second) EXPECT_TRUE(keys.contains(key)) << "extra " << section << "/" << key;
        }
    }
    // Without a lower bound the test would pass when the folder holds no translation at all.
    EXPECT_GE(translations, 2);  // at least German and French ship
}

TEST(LanguageFiles, EnglishCarriesEveryMessageWithItsDefault) {
    const Entries english = entriesOf(kFolder + "/english.lng");
    ASSERT_TRUE(english.contains("m"));
    const auto& messages = english.at("m");
    std::set<std::string> expected;
    // The ASSERT inside leaves only this lambda, so one missing message does not keep the
    // remaining ones from being checked.
    auto check = [&](const TMessageText& m) {
        expected.insert(lower(std::string(m.Key)));
        auto found = messages.find(lower(std::string(m.Key)));
        ASSERT_NE(found, messages.end()) << m.Key;
        EXPECT_EQ(placeholders(found->second), placeholders(m.Default)) << m.Key;
        // "AutoDefrag" serves two call sites with different defaults.
        if (m.Key != "AutoDefrag") {
            EXPECT_EQ(found->second, m.Default) << m.Key;
        }
    };
    for (const auto& m : kStatusTexts) check(m);
    for (const auto& m : kMessages) check(m);
    // Needs both tables checked first, because the lambda collects the expected keys as it goes.
    for (const auto& [key, text] : messages) EXPECT_TRUE(expected.contains(key)) << "unused message " << key;
    for (const char* window : {"mainform", "reportform", "reportcontent", "choosevolumeform"})
        EXPECT_TRUE(english.contains(window)) << window;
}

TEST(LanguageFiles, ShippedFolderIsListedAndTranslates) {
    // No language is selected before the first lookup, so "Idle" also shows that English is active
    // from construction. The "?" default would expose any text that did not come from a file.
    TLanguage language(kFolder);
    for (const char* name : {"english", "Deutsch",
                             "Fran\xC3\xA7"
                             "ais"})
        EXPECT_NE(std::find(language.Languages.begin(), language.Languages.end(), name), language.Languages.end()) << name;
    EXPECT_EQ(language.ReadText("M", "Idle", "?"), "Idle");
    language.SelectLanguage("Deutsch");
    EXPECT_EQ(language.ReadText("M", "Idle", "?"), "Leerlauf");
    language.SelectLanguage(
        "Fran\xC3\xA7"
        "ais");
    EXPECT_EQ(language.ReadText("M", "Idle", "?"), "Inactif");
}

}  // namespace
}  // namespace tidewell
