#include "settings/IniDocument.h"
#include "settings/IniFile.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <optional>

namespace tidewell {
namespace {

const char* const kReadFixture =
    "orphan=before any section\n"
    "[Setting]\n"
    "  Language =  Deutsch  \n"
    "; CloseMinimize=1\n"
    "Quoted=\"  padded \"\n"
    "Single='x'\n"
    "Lone\"=\"\n"
    "Url=a=b;c\n"
    "not a key line\n"
    "Language=second copy is ignored\n"
    "[ other ]\n"
    "Key=1\n"
    "[SETTING]\n"
    "Extra=in the second block of the same name\n";

struct ReadCase {
    const char* section;
    const char* key;
    std::optional<std::string> expected;
};

TEST(IniDocument, ReadsWithProfileRules) {
    const TIniDocument doc = TIniDocument::Parse(kReadFixture);
    const ReadCase cases[] = {
        {"setting", "LANGUAGE", "Deutsch"},          // names without regard to case, value trimmed
        {"Setting", "CloseMinimize", std::nullopt},  // a comment is no key
        {"Setting", "Quoted", "  padded "},          // matching quotes are removed, inside kept
        {"Setting", "Single", "x"},
        {"Setting", "Lone\"", "\""},  // a lone quote stays
        {"Setting", "Url", "a=b;c"},  // the first '=' splits; ';' inside a value stays
        {"Setting", "not a key line", std::nullopt},
        {"Setting", "orphan", std::nullopt},  // lines before the first header belong nowhere
        {"Setting", "Extra", std::nullopt},   // only the first section of a name counts
        {"Other", "key", "1"},                // header names are trimmed
        {"Missing", "Key", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(doc.Value(c.section, c.key), c.expected) << c.section << "/" << c.key;
}

TEST(IniDocument, WritesOnlyTheLinesItChanges) {
    const std::string original =
        "; written by hand\r\n"
        "[setting]\r\n"
        "  language = English\r\n"
        "Unknown=kept\r\n"
        "; trailing note\r\n"
        "\r\n"
        "[Firstrun]\r\n"
        "Weird line without equals\r\n"
        "Value=1";  // no final line end
    TIniDocument doc = TIniDocument::Parse(original);
    doc.SetValue("SETTING", "Language", "Deutsch");  // in place, the file's spelling kept
    doc.SetValue("Setting", "ExcludeSize", "100");   // after the section's last key
    doc.SetValue("Interface", "color[1]", "5");      // a new section at the end
    EXPECT_EQ(doc.Text(),
              "; written by hand\r\n"
              "[setting]\r\n"
              "  language =Deutsch\r\n"
              "Unknown=kept\r\n"
              "ExcludeSize=100\r\n"
              "; trailing note\r\n"
              "\r\n"
              "[Firstrun]\r\n"
              "Weird line without equals\r\n"
              "Value=1\r\n"
              "\r\n"
              "[Interface]\r\n"
              "color[1]=5");
}

TEST(IniDocument, ValuesThatReadingWouldChangeSurviveARoundTrip) {
    TIniDocument doc;
    const std::string values[] = {" leading", "trailing ", "\"quoted\"", "'single'", "plain"};
    for (size_t i = 0; i < std::size(values); ++i) doc.SetValue("S", "K" + std::to_string(i), values[i]);
    doc.SetValue("S", "Injected", "a\n[Setting]\nLanguage=evil");
    const TIniDocument reread = TIniDocument::Parse(doc.Text());
    for (size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(reread.Value("S", "K" + std::to_string(i)), values[i]);
    EXPECT_EQ(reread.SectionNames(), std::vector<std::string>{"S"});
    EXPECT_EQ(reread.Value("S", "Injected"), "a [Setting] Language=evil");
}

TEST(IniDocument, StrayCarriageReturnsAtLineEndsReadTheSameAfterSaving) {
    // A fuzz finding: "\r\r\n" in a file of "\n" lines. The stray carriage return is a blank,
    // so the value and the header read the same before and after the text is written out.
    for (const char* text : {"[S]\nA=1\r\r\nB=2\n", "[S]\r\r\nA=1\r\nB=2\r\n", "[S]\nA=1\r"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        const TIniDocument doc = TIniDocument::Parse(text);
        const TIniDocument reread = TIniDocument::Parse(doc.Text());
        for (const TIniDocument* d : {&doc, &reread}) {
            EXPECT_EQ(d->SectionNames(), std::vector<std::string>{"S"});
            EXPECT_EQ(d->Value("S", "A"), "1");
        }
    }
}

TEST(IniDocument, DeletingLeavesNoHiddenCopyAndKeepsOtherLines) {
    TIniDocument doc = TIniDocument::Parse("; note\n[A]\nK=1\nk=dup\nOther=x\n[B]\nK=b\n[a]\nK=second block\n");
    EXPECT_TRUE(doc.DeleteKey("a", "k"));
    EXPECT_FALSE(doc.DeleteKey("a", "k"));
    EXPECT_EQ(doc.Value("A", "K"), std::nullopt);  // neither the duplicate nor the second block shows
    EXPECT_EQ(doc.Value("A", "Other"), "x");
    EXPECT_EQ(doc.Value("B", "K"), "b");

    EXPECT_TRUE(doc.DeleteSection("A"));
    EXPECT_FALSE(doc.SectionExists("a"));
    EXPECT_EQ(doc.Text(), "; note\n[B]\nK=b\n");

    doc.AddSection("C");
    doc.AddSection("c");  // already there: no second header
    EXPECT_EQ(doc.SectionNames(), (std::vector<std::string>{"B", "C"}));
    EXPECT_TRUE(doc.KeyNames("C").empty());
}

TEST(IniFile, KeepsAUtf16FileInUtf16) {
    test::TempFolder dir;
    const std::string path = dir / "config.ini";
    // "[setting]\r\nLanguage=Français\r\n" in UTF-16 LE with its byte-order mark.
    std::string utf16 = "\xFF\xFE";
    for (char16_t c : std::u16string(u"[setting]\r\nLanguage=Fran\u00E7ais\r\n")) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    test::writeFile(path, utf16);
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("Setting", "Language", ""),
              "Fran\xC3\xA7"
              "ais");
    ini.WriteInteger("Setting", "ExcludeSize", 7);
    ini.UpdateFile();
    const std::string written = test::readFile(path);
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(TIniFile(path).ReadInteger("setting", "excludesize", 0), 7);
    EXPECT_EQ(TIniFile(path).ReadString("setting", "Language", ""),
              "Fran\xC3\xA7"
              "ais");
}

}  // namespace
}  // namespace tidewell
