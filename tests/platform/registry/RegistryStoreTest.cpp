// The registry store against real hive files in a temporary folder.
#include "platform/registry/RegistryStore.h"

#include "../../settings/TempFolder.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <functional>

namespace tidewell::platform::registry {
namespace {

using test::readFile;
using test::ScopedEnv;
using test::TempFolder;
using test::writeFile;

constexpr const char* kProductKey = "SOFTWARE\\Norvane\\Norvane Tidewell";

class RegistryStore : public ::testing::Test {
protected:
    TempFolder dir;
    ScopedEnv env{kRegistryDirVariable, dir.path()};
    std::string hklm() const { return dir / "HKLM.ini"; }
    std::string hkcu() const { return dir / "HKCU.ini"; }
};

TEST_F(RegistryStore, HiveFilesComeFromTheEnvironmentOrTheirFixedPlaces) {
    EXPECT_EQ(hiveFile(Hive::LocalMachine), hklm());
    EXPECT_EQ(hiveFile(Hive::CurrentUser), hkcu());
    {
        ScopedEnv none(kRegistryDirVariable, "");
        ScopedEnv appdata("APPDATA", "/home/someone/.config");
        EXPECT_EQ(hiveFile(Hive::LocalMachine), "/etc/tidewell/registry.ini");
        EXPECT_EQ(hiveFile(Hive::CurrentUser), "/home/someone/.config/Norvane/Norvane Tidewell/registry.ini");
    }
    // The two hives are separate files.
    ASSERT_EQ(writeString(Hive::CurrentUser, kProductKey, "custom", "user", true), Status::Ok);
    EXPECT_EQ(readString(Hive::LocalMachine, kProductKey, "custom"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(hklm()));
}

TEST_F(RegistryStore, MissingFilesKeysAndValuesAreNotFoundAndWriteNothing) {
    EXPECT_EQ(readString(Hive::LocalMachine, kProductKey, "custom"), std::nullopt);
    EXPECT_FALSE(keyExists(Hive::LocalMachine, kProductKey));
    EXPECT_TRUE(keyExists(Hive::LocalMachine, ""));  // the root always exists
    EXPECT_TRUE(valueNames(Hive::LocalMachine, kProductKey).empty());
    EXPECT_EQ(deleteValue(Hive::LocalMachine, kProductKey, "custom"), Status::NotFound);
    EXPECT_EQ(deleteKey(Hive::LocalMachine, kProductKey), Status::NotFound);
    // Opening a key without creating it: nothing written.
    EXPECT_EQ(writeString(Hive::LocalMachine, kProductKey, "custom", "japan", false), Status::NotFound);
    EXPECT_FALSE(std::filesystem::exists(hklm()));

    writeFile(hklm(), "[SOFTWARE\\Norvane\\Norvane Tidewell]\nother=1\n");
    EXPECT_EQ(readString(Hive::LocalMachine, kProductKey, "custom"), std::nullopt);
    EXPECT_EQ(writeString(Hive::LocalMachine, kProductKey, "custom", "japan", false), Status::Ok);
    EXPECT_EQ(readString(Hive::LocalMachine, kProductKey, "custom"), "japan");
}

TEST_F(RegistryStore, KeyPathsIgnoreCaseAndOuterBackslashes) {
    writeFile(hklm(),
              "; made by hand\n"
              "[\\Software\\Norvane\\Norvane Tidewell]\n"
              "custom=japan\n"
              "[SOFTWARE\\Conduit\\AppPaths\\NorvaneLauncher]\n"
              "AppPath=/opt/tidewell/launchpost\n");
    const struct {
        const char* key;
        const char* name;
        std::optional<std::string> want;
    } cases[] = {
        {"SOFTWARE\\Norvane\\Norvane Tidewell", "custom", "japan"},
        {"\\software\\NORVANE\\norvane tidewell\\", "CUSTOM", "japan"},
        {"Software\\Conduit\\AppPaths\\NorvaneLauncher", "apppath", "/opt/tidewell/launchpost"},
        {"Software\\Norvane", "custom", std::nullopt},  // a parent holds no value of a child
        {"Software\\Norvane\\Norvane Tidewell\\X", "custom", std::nullopt},
        {"Software\\Norvane\\Norvane", "custom", std::nullopt},  // a prefix of a name is no key
    };
    for (const auto& c : cases) EXPECT_EQ(readString(Hive::LocalMachine, c.key, c.name), c.want) << c.key;

    EXPECT_TRUE(keyExists(Hive::LocalMachine, "SOFTWARE"));  // parents are implied
    EXPECT_TRUE(keyExists(Hive::LocalMachine, "\\software\\conduit\\"));
    EXPECT_FALSE(keyExists(Hive::LocalMachine, "SOFTWARE\\Norv"));
    EXPECT_EQ(subkeyNames(Hive::LocalMachine, "software"), (std::vector<std::string>{"Norvane", "Conduit"}));

    // Writing through another spelling changes the existing line, adds no second section.
    ASSERT_EQ(writeString(Hive::LocalMachine, "SOFTWARE\\NORVANE\\NORVANE TIDEWELL", "Custom", "none", false), Status::Ok);
    const std::string text = readFile(hklm());
    EXPECT_EQ(text,
              "; made by hand\n"
              "[\\Software\\Norvane\\Norvane Tidewell]\n"
              "custom=none\n"
              "[SOFTWARE\\Conduit\\AppPaths\\NorvaneLauncher]\n"
              "AppPath=/opt/tidewell/launchpost\n");
}

TEST_F(RegistryStore, ValuesKeysAndTheDefaultValueRoundTrip) {
    const char* key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NorvaneCom Toolbar";
    ASSERT_EQ(writeString(Hive::LocalMachine, key, "UninstallString", "/opt/t/uninstall --quiet", true), Status::Ok);
    ASSERT_EQ(writeString(Hive::LocalMachine, key, "", "default text", false), Status::Ok);
    ASSERT_EQ(writeString(Hive::LocalMachine, key, "Padded", "  kept  ", false), Status::Ok);
    ASSERT_EQ(createKey(Hive::LocalMachine, std::string(key) + "\\Sub"), Status::Ok);
    EXPECT_EQ(readString(Hive::LocalMachine, key, ""), "default text");
    EXPECT_EQ(readString(Hive::LocalMachine, key, "Padded"), "  kept  ");
    EXPECT_EQ(valueNames(Hive::LocalMachine, key), (std::vector<std::string>{"UninstallString", "", "Padded"}));
    EXPECT_TRUE(keyExists(Hive::LocalMachine, std::string(key) + "\\sub"));

    EXPECT_EQ(deleteValue(Hive::LocalMachine, key, "uninstallstring"), Status::Ok);
    EXPECT_FALSE(valueExists(Hive::LocalMachine, key, "UninstallString"));
    EXPECT_EQ(readString(Hive::LocalMachine, key, ""), "default text");

    // Deleting a key takes the keys below it, and only those.
    ASSERT_EQ(writeString(Hive::LocalMachine, "SOFTWARE\\Other", "v", "1", true), Status::Ok);
    EXPECT_EQ(deleteKey(Hive::LocalMachine, "software\\microsoft"), Status::Ok);
    EXPECT_FALSE(keyExists(Hive::LocalMachine, key));
    EXPECT_FALSE(keyExists(Hive::LocalMachine, std::string(key) + "\\Sub"));
    EXPECT_EQ(readString(Hive::LocalMachine, "SOFTWARE\\Other", "v"), "1");
    EXPECT_EQ(deleteKey(Hive::LocalMachine, ""), Status::Invalid);
}

TEST_F(RegistryStore, NamesTheFileCannotHoldAreRefusedWithoutWriting) {
    const struct {
        const char* key;
        const char* name;
    } refused[] = {
        {"A\\\\B", "v"},       // empty component
        {"A]\nB=1\n[C", "v"},  // would forge a section
        {"A\\ B", "v"},        // blank at a component's end would be lost
        {"", "v"},             // the root holds no values here
        {"A", "x=y"},          // would split at '='
        {"A", "; note"},       // would read as a comment
        {"A", "[B]"},
        {"A", " padded"},
        {"A", "two\nlines"},
        {"A", "@"},  // the default value's stored name
    };
    for (const auto& r : refused)
        EXPECT_EQ(writeString(Hive::CurrentUser, r.key, r.name, "1", true), Status::Invalid) << r.key << " / " << r.name;
    EXPECT_FALSE(std::filesystem::exists(hkcu()));
    // A value with a line break cannot add lines either.
    ASSERT_EQ(writeString(Hive::CurrentUser, "A", "v", "1\n[B]\nw=2", true), Status::Ok);
    EXPECT_FALSE(keyExists(Hive::CurrentUser, "B"));
    EXPECT_EQ(readString(Hive::CurrentUser, "A", "v"), "1 [B] w=2");
}

TEST_F(RegistryStore, ChangesReplaceTheFileAtomicallyAndKeepOtherLines) {
    writeFile(hkcu(), "; kept comment\r\n[Keep]\r\nx=1\r\n\r\n[SOFTWARE\\A]\r\nold=1\r\n");
    struct stat before {};
    ASSERT_EQ(::stat(hkcu().c_str(), &before), 0);
    ASSERT_EQ(writeString(Hive::CurrentUser, "SOFTWARE\\A", "new", "2", false), Status::Ok);
    struct stat after {};
    ASSERT_EQ(::stat(hkcu().c_str(), &after), 0);
    // A new file was renamed over the old one (never rewritten in place), in the old line ends.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(readFile(hkcu()), "; kept comment\r\n[Keep]\r\nx=1\r\n\r\n[SOFTWARE\\A]\r\nold=1\r\nnew=2\r\n");
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries.push_back(e.path().filename());
    EXPECT_EQ(entries, std::vector<std::string>{"HKCU.ini"});  // no temporary file left

    // Writing what is there already does not touch the file.
    ASSERT_EQ(writeString(Hive::CurrentUser, "SOFTWARE\\A", "new", "2", false), Status::Ok);
    struct stat same {};
    ASSERT_EQ(::stat(hkcu().c_str(), &same), 0);
    EXPECT_EQ(same.st_ino, after.st_ino);

    // A folder that cannot be made: a failure, nothing written.
    writeFile(dir / "file", "x");
    ScopedEnv blocked(kRegistryDirVariable, dir / "file/sub");
    EXPECT_EQ(writeString(Hive::CurrentUser, "A", "v", "1", true), Status::Failed);
    EXPECT_EQ(readFile(dir / "file"), "x");
}

// Runs `body` in a child process that cannot write to the hive folder: as root the child
// becomes "nobody", otherwise the folder and its files are already read-only for us.
// Returns the child's exit status (0 when every check inside held).
int runWithoutWriteRights(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST_F(RegistryStore, AReadOnlyHiveIsReadButRefusesWritesUnchanged) {
    const std::string original = "[SOFTWARE\\Norvane\\Norvane Tidewell]\ncustom=japan\n";
    writeFile(hklm(), original);
    writeFile(hkcu(), "[Locked]\nv=1\n");
    ::chmod(hkcu().c_str(), 0);  // a hive this user may not even read
    ::chmod(hklm().c_str(), 0444);
    ::chmod(dir.path().c_str(), 0555);
    const int result = runWithoutWriteRights([&] {
        int failed = 0;
        if (readString(Hive::LocalMachine, kProductKey, "custom") != "japan") failed |= 1;
        if (writeString(Hive::LocalMachine, kProductKey, "custom", "none", false) != Status::AccessDenied) failed |= 2;
        if (createKey(Hive::LocalMachine, "SOFTWARE\\New") != Status::AccessDenied) failed |= 4;
        if (deleteValue(Hive::LocalMachine, kProductKey, "custom") != Status::AccessDenied) failed |= 8;
        if (readString(Hive::CurrentUser, "Locked", "v") != std::nullopt) failed |= 16;
        if (writeString(Hive::CurrentUser, "Locked", "v", "2", true) != Status::AccessDenied) failed |= 32;
        return failed;
    });
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(hkcu().c_str(), 0644);
    EXPECT_EQ(result, 0) << "bit mask of the checks that failed in the child";
    EXPECT_EQ(readFile(hklm()), original);
    EXPECT_EQ(readFile(hkcu()), "[Locked]\nv=1\n");
}

}  // namespace
}  // namespace tidewell::platform::registry
