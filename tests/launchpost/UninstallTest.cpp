// "/uninstall" in process, with the real message boxes on the offscreen platform: a bot
// reads each box (caption, text) and presses the answer the test queued.
#include "launchpost/Launchpost.h"
#include "launchpost/QtPrompts.h"
#include "platform/registry/RegistryStore.h"

#include "DesktopTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <deque>
#include <memory>

namespace tidewell::testing {
namespace {

namespace reg = platform::registry;
using launchpost::kQuestion;
using launchpost::kRestartNotice;

// This key decides the registry stage's path: when it exists, a Yes runs its UninstallString.
// Without it, the stage looks for the kClassId value under kExplorerKey.
constexpr const char* kToolbarKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NorvaneCom Toolbar";
constexpr const char* kExplorerKey = "SOFTWARE\\Microsoft\\Internet Explorer\\Toolbar";
// This is the name of a registry value, not its data; the tests store it with empty data.
constexpr const char* kClassId = "{7e2b9a14-c05d-4f83-b6e1-2d9f40a7c35e}";

// Runs RunLaunchpost inside the test process. Host and the registry variable point it at folders
// under Dir, while a timer answers the message boxes, so a test prepares files and keys, calls
// RunAnswering, then compares Seen and what is left on disk.
class Uninstall : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QApplication keeps references to argc and argv for its whole life, so they are static.
        // The platform variable has to be set before the application is constructed.
        static int argc = 1;
        static char name[] = "launchpost_test";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }

    void SetUp() override {
        ::setenv(reg::kRegistryDirVariable, (Dir.Path() + "/registry").c_str(), 1);
        // Firefox profile lists are placed under both folders: .mozilla/firefox below the home
        // folder and Mozilla/Firefox below the application data.
        Host.ApplicationDataFolder = Dir.Path() + "/appdata";
        Host.HomeFolder = Dir.Path() + "/home";
        Host.Ask = launchpost::AskInMessageBox;
        Host.Tell = launchpost::TellInMessageBox;
    }
    // The variable belongs to the whole process, so it is cleared before a later test could read
    // this test's folder.
    void TearDown() override { ::unsetenv(reg::kRegistryDirVariable); }

    /// Runs "/uninstall", answering the boxes in order ("Yes", "No", "OK"); every box seen is
    /// recorded as "caption|text|answer".
    void RunAnswering(std::deque<QMessageBox::StandardButton> answers) {
        Seen.clear();
        QTimer bot;
        // RunLaunchpost blocks while a box is open, but the box runs its own event loop, and the
        // timer fires inside it. Without the timer nothing would press a button and the call would
        // not return.
        QObject::connect(&bot, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // A tick may come between boxes or before one is shown. It returns without taking an
            // answer, so the queue stays in step with the boxes.
            if (!box || !box->isVisible()) return;
            // Once the queue is empty, a further question is answered No and still recorded, so
            // the comparison of Seen reveals it. A queued answer must be a button the box has,
            // since button() returns null otherwise.
            const QMessageBox::StandardButton answer = answers.empty() ? QMessageBox::No : answers.front();
            if (!answers.empty()) answers.pop_front();
            // Button texts can hold a mnemonic mark, so "&Yes" is recorded as "Yes".
            Seen.push_back(box->windowTitle().toStdString() + "|" + box->text().toStdString() + "|" +
                           box->button(answer)->text().remove('&').toStdString());
            box->button(answer)->click();
        });
        bot.start(10);
        // The mixed-case spelling also checks that the switch is matched without regard to case.
        launchpost::RunLaunchpost({"/UnInstall"}, Host);
    }

    std::string Question(const char* answer) const { return std::string("Norvane Toolbar|") + kQuestion + "|" + answer; }

    /// A profile with extensions: folder name → manifest text.
    std::string MakeProfile(const std::string& profileList, const std::string& pathValue, const std::string& profileFolder,
                            const std::vector<std::pair<std::string, std::string>>& extensions) {
        // pathValue is the text stored in the list, profileFolder the place where the files really
        // go. Both must mean the same folder: "Profiles\x.default" in the list matches
        // Profiles/x.default beside it.
        WriteText(profileList,
                  "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=default\nIsRelative=1\nPath=" + pathValue + "\n");
        for (const auto& [folder, manifest] : extensions)
            WriteText(profileFolder + "/extensions/" + folder + "/install.rdf", manifest);
        // The result ends in a slash, so tests append "folder/install.rdf" directly.
        return profileFolder + "/extensions/";
    }

    // The name under test comes first and "Second" follows, so a lookup that took the last em:name
    // would miss the toolbar.
    static std::string Manifest(const std::string& name) {
        return "<?xml version=\"1.0\"?>\n<RDF xmlns=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
               "xmlns:em=\"http://www.mozilla.org/2004/em-rdf#\"><Description about=\"urn:mozilla:install-manifest\">"
               "<em:id>x@y</em:id><em:name>" +
               name + "</em:name><em:name>Second</em:name></Description></RDF>\n";
    }

    TempFolder Dir;
    launchpost::THost Host;
    std::vector<std::string> Seen;
};

// Two extensions that must be passed over, one with another name and one with none, sit beside the
// matching one. No registry entry is written, so the restart notice is the last box.
TEST_F(Uninstall, YesRemovesTheFirefoxManifestAndTellsToRestart) {
    const std::string ext = MakeProfile(Dir.Path() + "/home/.mozilla/firefox/profiles.ini", "abc.default",
                                        Dir.Path() + "/home/.mozilla/firefox/abc.default",
                                        {{"a@other", Manifest("Other")},
                                         {"b@nameless", "<RDF><Description/></RDF>"},
                                         {"c@norvane", Manifest("Norvane Toolbar")}});
    RunAnswering({QMessageBox::Yes, QMessageBox::Ok});
    EXPECT_EQ(Seen, (std::vector<std::string>{Question("Yes"), std::string("Norvane Toolbar|") + kRestartNotice + "|OK"}));
    EXPECT_FALSE(fs::exists(ext + "c@norvane/install.rdf"));
    EXPECT_TRUE(fs::exists(ext + "a@other/install.rdf"));
}

TEST_F(Uninstall, NoKeepsTheManifestAndTheRegistryStageStillAsks) {
    // A list in the application-data folder in Windows spelling, with a Windows path.
    const std::string ext =
        MakeProfile(Dir.Path() + "/appdata/Mozilla/FireFox/Profiles.ini", "Profiles\\x.default",
                    Dir.Path() + "/appdata/Mozilla/FireFox/Profiles/x.default", {{"t@norvane", Manifest("NorvaneCom Toolbar")}});
    const std::string record = Dir.Path() + "/uninstaller.txt";
    WriteRecorder(Dir.Path() + "/tb/uninst", record);
    // The command has two spaces before --quiet. The record must show argc=2, so a run of spaces
    // separates words without adding an empty argument.
    ASSERT_EQ(
        reg::writeString(reg::Hive::LocalMachine, kToolbarKey, "UninstallString", Dir.Path() + "/tb/uninst /S  --quiet", true),
        reg::Status::Ok);
    ASSERT_EQ(reg::writeString(reg::Hive::LocalMachine, kExplorerKey, kClassId, "", true), reg::Status::Ok);

    // The first answer goes to the Firefox stage, the second to the registry stage, so refusing
    // one does not cancel the other. Seen holds just the two questions: no restart notice follows
    // here.
    RunAnswering({QMessageBox::No, QMessageBox::Yes});
    EXPECT_EQ(Seen, (std::vector<std::string>{Question("No"), Question("Yes")}));
    EXPECT_TRUE(fs::exists(ext + "t@norvane/install.rdf"));
    // The uninstaller runs as a separate process and may still be writing when RunAnswering
    // returns.
    ASSERT_TRUE(WaitForFile(record + ".done"));
    EXPECT_NE(ReadText(record).find("argc=2\narg=/S\narg=--quiet\n"), std::string::npos) << ReadText(record);
    // With the toolbar's uninstall key there, the Internet Explorer value is never looked at.
    EXPECT_TRUE(reg::valueExists(reg::Hive::LocalMachine, kExplorerKey, kClassId));
}

// The manifest in b@norvane would match by itself, as in the first test. It stays because the
// unreadable one beside it ends the stage before any Firefox question, while the registry stage
// still runs.
TEST_F(Uninstall, ManifestThatIsNotXmlEndsOnlyTheFirefoxStage) {
    const std::string ext =
        MakeProfile(Dir.Path() + "/home/.mozilla/firefox/profiles.ini", Dir.Path() + "/elsewhere/p.default",
                    Dir.Path() + "/elsewhere/p.default",
                    {{"a@broken", "<RDF><em:name>Norvane Toolbar</RDF"}, {"b@norvane", Manifest("Norvane Toolbar")}});
    ASSERT_EQ(reg::writeString(reg::Hive::LocalMachine, kExplorerKey, kClassId, "", true), reg::Status::Ok);
    RunAnswering({QMessageBox::Yes});
    EXPECT_EQ(Seen, (std::vector<std::string>{Question("Yes")}));  // the registry stage's question only
    EXPECT_TRUE(fs::exists(ext + "b@norvane/install.rdf"));
    // With no toolbar uninstall key, a Yes deletes the value named by kClassId.
    EXPECT_FALSE(reg::valueExists(reg::Hive::LocalMachine, kExplorerKey, kClassId));
}

// Near misses for each stage: a profile with an unrelated extension, a list with an empty Path,
// and an Internet Explorer value under another name.
TEST_F(Uninstall, NothingInstalledAsksNothing) {
    MakeProfile(Dir.Path() + "/home/.mozilla/firefox/profiles.ini", "q.default", Dir.Path() + "/home/.mozilla/firefox/q.default",
                {{"a@other", Manifest("Other")}});
    WriteText(Dir.Path() + "/appdata/Mozilla/Firefox/profiles.ini", "[Profile0]\nPath=\n");
    ASSERT_EQ(reg::writeString(reg::Hive::LocalMachine, kExplorerKey, "{another}", "", true), reg::Status::Ok);
    // With no answers queued, an unexpected question would be answered No and appear in Seen.
    RunAnswering({});
    EXPECT_TRUE(Seen.empty());
}

}  // namespace
}  // namespace tidewell::testing
