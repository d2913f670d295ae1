// The firstrun program as the installer runs it. Process tests run in a PID namespace of
// their own (unshare, as root), so "/check" sees only the processes the test started and
// never another program of this machine.
#include "E2eSupport.h"

namespace tidewell::e2e {
namespace {

/// A copy of firstrun in a folder of its own, beside a "language" folder with these files.
struct Installed {
    TempDir Dir;
    std::string Program;

    explicit Installed(std::initializer_list<const char*> languages) {
        Program = Dir.Path() + "/app/firstrun";
        fs::create_directories(Dir.Path() + "/app/language");
        fs::copy_file(FIRSTRUN, Program);
        for (const char* name : languages) std::ofstream(Dir.Path() + "/app/language/" + name + ".lng") << "[M]\n";
    }

    /// Runs firstrun with the settings folder under APPDATA and the given LANG.
    int Run(const std::string& args, const std::string& lang, const std::string& appdata) const {
        int status = -1;
        Shell("env -u LC_ALL -u LC_MESSAGES LANG='" + lang + "' APPDATA='" + appdata + "' '" + Program + "' " + args, &status);
        return status;
    }
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(FirstrunProgram, LanguageSwitchRecordsTheSystemLanguageAndOnlyThatSwitchDoes) {
    Installed app({"English", "Deutsch"});
    const std::string appdata = app.Dir.Path() + "/appdata";
    const std::string settings = appdata + "/Norvane/Norvane Tidewell/config.ini";
    fs::create_directories(appdata + "/Norvane/Norvane Tidewell");

    for (const char* ignored : {"/LANGUAGE", "/language /check", "language", ""}) {
        EXPECT_EQ(app.Run(ignored, "de_DE.UTF-8", appdata), 0) << ignored;
        EXPECT_FALSE(fs::exists(settings)) << ignored;
    }
    EXPECT_EQ(app.Run("/language", "de_DE.UTF-8", appdata), 0);
    EXPECT_EQ(ReadAll(settings), "[setting]\nLanguage=Deutsch\n");
    // Recorded and usable: a second run with another system language keeps it.
    EXPECT_EQ(app.Run("/language", "fr_FR.UTF-8", appdata), 0);
    EXPECT_EQ(ReadAll(settings), "[setting]\nLanguage=Deutsch\n");
}

TEST(FirstrunProgram, MissingSettingsFolderEndsWithZeroAndWritesNothing) {
    Installed app({"English", "Deutsch"});
    const std::string appdata = app.Dir.Path() + "/appdata";
    fs::create_directories(appdata);
    EXPECT_EQ(app.Run("/language", "de_DE.UTF-8", appdata), 0);
    EXPECT_TRUE(fs::is_empty(appdata));
}

/// Runs a shell script as PID 1 of a new PID namespace with its own /proc; its output.
std::string InOwnPidNamespace(const std::string& script, int* status) {
    return Shell("unshare --pid --fork --mount-proc sh -c '" + script + "'", status);
}

TEST(FirstrunProgram, CheckEndsRunningCopiesAndCapitalsDoNothing) {
    Installed app({});
    // Two copies of a harmless program under names /check ends, one in other letter case.
    const std::string bin = app.Dir.Path() + "/bin";
    fs::create_directories(bin);
    fs::copy_file("/bin/sleep", bin + "/ntwNew.exe");
    fs::copy_file("/bin/sleep", bin + "/Norvane Tidewell.EXE");
    fs::copy_file("/bin/sleep", bin + "/keepme");
    const std::string script = "cd \"" + bin +
                               "\"; ./ntwNew.exe 60 & A=$!; \"./Norvane Tidewell.EXE\" 60 & B=$!; ./keepme 60 & C=$!; "
                               "sleep 0.2; \"" +
                               app.Program +
                               "\" /CHECK; echo \"upper=$?\"; sleep 0.2; "
                               "kill -0 $A && kill -0 $B && echo alive-after-upper; "
                               "\"" +
                               app.Program +
                               "\" /check; echo \"lower=$?\"; "
                               "wait $A; echo \"a=$?\"; wait $B; echo \"b=$?\"; kill -0 $C && echo keepme-alive; kill $C";
    int status = -1;
    const std::string out = InOwnPidNamespace(script, &status);
    EXPECT_NE(out.find("upper=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("alive-after-upper\n"), std::string::npos) << out;
    EXPECT_NE(out.find("lower=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("a=143\n"), std::string::npos) << out;  // 128 + SIGTERM
    EXPECT_NE(out.find("b=143\n"), std::string::npos) << out;
    EXPECT_NE(out.find("keepme-alive\n"), std::string::npos) << out;
}

TEST(FirstrunProgram, CheckStopsADefragmentingCliCleanly) {
    TempDir dir;
    const std::string pristine = FixtureImage("fat32");
    const std::string sums = pristine.substr(0, pristine.size() - 4) + ".sums";
    const std::string image = dir.Path() + "/fat32.img";
    fs::copy_file(pristine, image);
    fs::create_directories(dir.Path() + "/sys/class/block");
    fs::create_directories(dir.Path() + "/dev");
    const std::string before = Shell("md5sum < '" + image + "'");

    // The check comes once the optimisation is under way, so moves are in progress. Every
    // flush of the pass is held 50 ms (strace), so that on an idle machine the pass on this
    // small image still lasts long enough for the check to arrive in the middle of it.
    const std::string log = dir.Path() + "/cli.txt";
    const std::string script = "XDG_CONFIG_HOME=\"" + dir.Path() + "/config\" TIDEWELL_SYS_ROOT=\"" + dir.Path() +
                               "/sys\" TIDEWELL_DEV_ROOT=\"" + dir.Path() +
                               "/dev\" strace -f -qq -o /dev/null -e trace=fsync,fdatasync -e inject=fsync,fdatasync:delay_exit=50000 \"" +
                               TIDEWELL_CLI + "\" defrag \"" + image + "\" --method deep </dev/null >\"" + log +
                               "\" 2>&1 & P=$!; "
                               "i=0; while [ $i -lt 600 ] && ! grep -q \"Optimizing [1-9]\" \"" +
                               log +
                               "\"; do sleep 0.1; i=$((i+1)); done; "
                               "\"" +
                               FIRSTRUN + "\" /check; wait $P; echo \"cli=$?\"";
    int status = -1;
    const std::string out = InOwnPidNamespace(script, &status);
    const std::string cli = ReadAll(log);
    EXPECT_NE(out.find("cli=130\n"), std::string::npos) << out << cli;
    EXPECT_NE(cli.find("stopped"), std::string::npos) << cli;
    EXPECT_NE(cli.find("Defragged"), std::string::npos) << "no move had happened before the stop:\n" << cli;
    EXPECT_NE(Shell("md5sum < '" + image + "'"), before) << "the volume was not written at all";
    ExpectVolumeIntact(image, sums, "fat32");
}

}  // namespace
}  // namespace tidewell::e2e
