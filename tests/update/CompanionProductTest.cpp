// Companion product detection and the maker's links.
#include "platform/registry/RegistryStore.h"
#include "update/CompanionProduct.h"
#include "update/MakerLinks.h"

#include "DesktopTestSupport.h"

namespace tidewell::testing {
namespace {

namespace reg = platform::registry;

// Each row writes a registry hive and, if asked, an icon file into a temporary folder, then
// compares the answer. The registry store is pointed at that folder through an environment
// variable, which is removed again at the end.
TEST(Companion, InstalledExactlyWhenTheIconFileExists) {
    TempFolder dir;
    ::setenv(reg::kRegistryDirVariable, (dir.Path() + "/registry").c_str(), 1);
    const std::string icon = dir.Path() + "/Clearmoor/clearmoor.ico";
    const struct {
        const char* hive;  // HKLM.ini content, %s for the icon path
        bool iconFile;
        bool installed;
    } rows[] = {
        {"[SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Clearmoor 3_is1]\nDisplayIcon=%s\n", true, true},
        {"[software\\microsoft\\windows\\currentversion\\uninstall\\clearmoor 3_is1]\ndisplayicon=%s\n", true, true},
        {"[SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Clearmoor 3_is1]\nDisplayIcon=%s\n", false, false},
        {"[SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Clearmoor 3_is1]\nDisplayName=x\n", true, false},
        {"[SOFTWARE\\Other]\nDisplayIcon=%s\n", true, false},
        {nullptr, true, false},  // no hive at all
    };
    for (const auto& row : rows) {
        // Clears what the previous row left behind. Otherwise the row without a hive or the one
        // without an icon would still find the older files.
        fs::remove_all(dir.Path() + "/registry");
        fs::remove_all(dir.Path() + "/Clearmoor");
        if (row.hive) {
            std::string text = row.hive;
            // The placeholder is replaced by hand, not by printf. The row that has only a
            // DisplayName contains none and is written as it stands.
            if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, icon);
            WriteText(dir.Path() + "/registry/HKLM.ini", text);
        }
        if (row.iconFile) WriteText(icon, "icon");
        // The files change between rows within one process, so the answer must be worked out
        // afresh on every call.
        EXPECT_EQ(update::CompanionInstalled(), row.installed) << (row.hive ? row.hive : "no hive") << row.iconFile;
    }
    // A folder where the icon should be is no icon file.
    WriteText(dir.Path() + "/registry/HKLM.ini",
              "[SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Clearmoor 3_is1]\nDisplayIcon=" + dir.Path() + "\n");
    // The path in DisplayIcon exists here, but it is a directory, so mere existence is not enough.
    EXPECT_FALSE(update::CompanionInstalled());
    ::unsetenv(reg::kRegistryDirVariable);
}

TEST(MakerLinks, PagesAndTheUnencodedMailLink) {
    const std::string web = TIDEWELL_WEB_URL;
    EXPECT_EQ(update::DownloadPage(), web + "/norvanetidewell.html?Str=download");
    EXPECT_EQ(update::HomePage(), web + "/norvanetidewell.html");
    // Only the end of the address is compared for these two pages, which leaves the host open.
    EXPECT_TRUE(update::ForumPage().ends_with("/forumdisplay.php?f=9"));
    EXPECT_TRUE(update::CompanionPage().ends_with("/clearmoorper.html"));
    // Spaces and commas appear in the link as they are, not percent-encoded.
    EXPECT_EQ(update::TellAFriendLink(update::kMailSubjectDefault, update::kMailBodyDefault),
              "mailto:?subject=A good software,Tidewell 1.01&body=Tidewell 1.01 was press,it is free,you can try it "
              "to fight fragment of files...");
    // Subject and body are inserted verbatim, and even an ampersand in the text stays unchanged.
    EXPECT_EQ(update::TellAFriendLink("Tom & Jerry", "a b"), "mailto:?subject=Tom & Jerry&body=a b");
}

}  // namespace
}  // namespace tidewell::testing
