// The launchpost program as the toolbar runs it: a registry store in a temporary folder,
// product programs and an xdg-open that record how they were started.
#include "platform/registry/RegistryStore.h"

#include "DesktopTestSupport.h"

#include <sys/wait.h>

namespace tidewell::testing {
namespace {

namespace reg = platform::registry;

// The trailing backslash lets a key name follow directly. The same text builds the section headers
// of HKLM.ini and the key path given to keyExists.
constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

struct Toolbar {
    TempFolder Dir;
    // Members are initialised in declaration order, so Dir has to stay above Registry, whose
    // initialiser reads Dir.Path().
    std::string Registry = Dir.Path() + "/registry";

    Toolbar() {
        // Tidewell and Clearmoor 3 get install folders, Brightwater an entry without one, and
        // saltmarsh no entry, so it counts as not installed. The space in "Tide well" makes a
        // start fail if the program path is split into words.
        WriteText(Registry + "/HKLM.ini", std::string("[") + kUninstall + "Tidewell_is1]\nInstallLocation=" + Dir.Path() +
                                              "/Tide well\n" + "[" + kUninstall +
                                              "Clearmoor 3_is1]\nInstallLocation=" + Dir.Path() + "/Clearmoor/\n" + "[" +
                                              kUninstall + "Brightwater_is1]\nDisplayName=Brightwater\n");
        WriteRecorder(Dir.Path() + "/Tide well/Norvane Tidewell.exe", Record("tidewell"));
        WriteRecorder(Dir.Path() + "/Clearmoor/DiskCleaner.exe", Record("diskcleaner"));
        WriteRecorder(Dir.Path() + "/bin/xdg-open", Record("xdg-open"));
    }

    std::string Record(const std::string& who) const { return Dir.Path() + "/" + who + ".txt"; }

    // args goes into the shell command unquoted, so the row's own quotes decide the words:
    // TIDEWELL 'a b' c becomes three. The temporary bin folder leads PATH, so the recording
    // xdg-open is found before a system one.
    int Run(const std::string& args, const std::string& registry = "") const {
        const std::string command = "cd '" + Dir.Path() + "' && env -u DISPLAY -u WAYLAND_DISPLAY PATH='" + Dir.Path() +
                                    "/bin:/usr/bin:/bin' TIDEWELL_REGISTRY_DIR='" + (registry.empty() ? Registry : registry) +
                                    "' '" + LAUNCHPOST + "' " + args;
        // std::system returns a wait status, not an exit code. A child ended by a signal gives -1
        // here and so fails a comparison with 0.
        const int rc = std::system(command.c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
};

TEST(Launchpost, StartsProductsAndToolsOrOpensTheirPages) {
    const std::string web = TIDEWELL_WEB_URL;
    const struct {
        const char* args;
        const char* who;       // the recorder that must run, or nullptr for none
        const char* expected;  // its record
    } rows[] = {
        {"TIDEWELL 'a b' c", "tidewell", "argc=2\narg=a b\narg=c\n"},
        {"clearmoordisk /scan", "diskcleaner", "argc=1\narg=/scan\n"},
        {"-O http://other.example/x tidewell", "tidewell", "argc=0\n"},  // installed: the URL is ignored
        {"-o http://other.example/x saltmarsh", "xdg-open", "argc=1\narg=http://other.example/x\n"},
        {"saltmarshclone --now", "xdg-open", nullptr},  // not installed: the owning product's page
        {"BrightWater", nullptr, nullptr},              // installed without a folder: nothing
        {"", nullptr, nullptr},
        {"nosuchprogram", nullptr, nullptr},
        {"-O http://other.example/x", nullptr, nullptr},
        {"-O http://other.example/x nosuchprogram", nullptr, nullptr},
    };
    for (const auto& row : rows) {
        // A new folder for each row keeps one row's records from satisfying or failing the next
        // row's checks.
        Toolbar t;
        EXPECT_EQ(t.Run(row.args), 0) << row.args;
        if (row.who) {
            // The started program can outlive launchpost, so the record is read once its ".done"
            // file exists.
            ASSERT_TRUE(WaitForFile(t.Record(row.who) + ".done")) << row.args;
            const std::string record = ReadText(t.Record(row.who));
            if (row.expected) {
                EXPECT_NE(record.find(row.expected), std::string::npos) << row.args << "\n" << record;
            }
            // The working directory is the one Run changed into, not the product's install folder.
            if (std::string(row.who) == "tidewell") {
                EXPECT_NE(record.find("cwd=" + t.Dir.Path() + "\n"), std::string::npos) << record;
            }
        }
        if (std::string(row.args).starts_with("saltmarshclone")) {
            // The whole record is compared: a tool of a missing product opens that product's page,
            // and "--now" is not passed on, hence argc=1.
            EXPECT_EQ(ReadText(t.Record("xdg-open")), "cwd=" + t.Dir.Path() + "\nargc=1\narg=" + web + "/saltmarsh.html\n");
        }
        // A program that must not start gives nothing to wait for, so this pause leaves a wrongly
        // started one time to write its record.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (const char* other : {"tidewell", "diskcleaner", "xdg-open"})
            if (!row.who || std::string(other) != row.who) {
                EXPECT_FALSE(fs::exists(t.Record(other))) << row.args << " started " << other;
            }
    }
}

TEST(Launchpost, RegRecordsItsOwnPathAndIsSilentWhenItCannot) {
    for (const char* form : {"/reg", "/Reg"}) {
        Toolbar t;
        EXPECT_EQ(t.Run(form), 0);
        ::setenv(reg::kRegistryDirVariable, t.Registry.c_str(), 1);
        // Run sets the registry folder for the child alone, so this process needs the variable too
        // before it can read the same store. The recorded path must equal the canonical one, with
        // symbolic links resolved.
        EXPECT_EQ(reg::readString(reg::Hive::LocalMachine, "SOFTWARE\\Conduit\\AppPaths\\NorvaneLauncher", "AppPath"),
                  fs::canonical(LAUNCHPOST).string())
            << form;
        // Recording the path must keep the entries already in the hive.
        EXPECT_TRUE(reg::keyExists(reg::Hive::LocalMachine, std::string(kUninstall) + "Tidewell_is1"));
        ::unsetenv(reg::kRegistryDirVariable);
    }
    Toolbar t;
    // A folder cannot be created beneath a regular file, so the store cannot be written, yet the
    // exit status must still be 0.
    WriteText(t.Dir.Path() + "/a-file", "x");
    EXPECT_EQ(t.Run("/reg", t.Dir.Path() + "/a-file/registry"), 0);
}

}  // namespace
}  // namespace tidewell::testing
