// The jobwright library through its C functions, its files checked with systemd-analyze and
// desktop-file-validate.
#include "jobwright/Jobwright.h"

#include "../settings/TempFolder.h"
#include "ToolRun.h"
#include "base/Utf16.h"
#include "jobwright/JobFiles.h"
#include "platform/folders/FileStore.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <cstring>
#include <filesystem>

namespace tidewell::jobwright {
namespace {

using test::runTool;
using test::ScopedEnv;
using test::TempFolder;

// The library's C functions take and return UTF-16, while the paths and expectations here are
// UTF-8.
std::u16string u16(const std::string& s) { return ondisk::utf8ToUtf16(s); }
std::string u8(const char16_t* s) { return ondisk::utf16ToUtf8(s); }

// Gives 0 when the file cannot be examined. A file replaced through a rename gets another inode,
// which is how a test notices that it was written anew.
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Both XDG variables point into the temporary folder, so neither the units nor the running manager
// of the user who starts the tests are involved. The folder is declared first because the
// variables are built from its path, and members are destroyed in reverse, so it also outlives
// them.
class Jobwright : public ::testing::Test {
protected:
    TempFolder dir;
    ScopedEnv config{"XDG_CONFIG_HOME", dir / "config"};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir / "run"};
    std::string program;

    // Creates the runtime folder but not the config folder, whose absence
    // RefusedRequestsWriteNothing relies on.
    void SetUp() override {
        std::filesystem::create_directories(dir / "run");
        // A program path that needs quoting; verify checks that it exists and is executable.
        std::filesystem::create_directories(dir / "my apps");
        // The space forces quoting and the percent sign has to be doubled, in unit files as well
        // as in desktop files.
        program = dir / "my apps/tide%well";
        std::filesystem::copy_file("/bin/true", program);
    }
    // The library keeps the editor and its context after the call, and a context may point to a
    // local of the test body, so both are cleared before the next test.
    void TearDown() override { SetTaskEditor(nullptr, nullptr); }

    // The paths are spelled out in lower case, the form the file names take whatever the case of
    // the job name.
    std::string units() const { return dir / "config/systemd/user"; }
    std::string timer() const { return units() + "/jobwright-tidewell.job.timer"; }
    std::string service() const { return units() + "/jobwright-tidewell.job.service"; }
    std::string desktop() const { return dir / "config/autostart/jobwright-autotidewell.job.desktop"; }

    // The time is fixed at 22:00, so the tests vary just the name and the first day. The converted
    // program path is a temporary that lives until the call returns.
    int32_t newWeekly(const char16_t* name, int y, int m, int d) {
        return NewTaskWeekly(name, u16(program).c_str(), u"/Schedule", JOBWRIGHT_EVERY_WEEK, JOBWRIGHT_CATCH_UP, y, m, d, 22, 0);
    }

    // The first start systemd computes for the timer's OnCalendar line.
    std::string nextElapse() {
        auto text = platform::readWholeFile(timer());
        EXPECT_TRUE(text);
        auto at = text->find("OnCalendar=");
        // "OnCalendar=" has 11 characters; the value runs from there up to the line end. Two
        // iterations are requested so that the weekly repeat can be seen as well.
        std::string calendar = text->substr(at + 11, text->find('\n', at) - at - 11);
        auto r = runTool({"systemd-analyze", "calendar", "--iterations=2", calendar});
        EXPECT_EQ(r.Status, 0) << r.Output;
        return r.Output;
    }
};

TEST_F(Jobwright, WeeklyJobPassesVerifyAndStartsAt22OnTheFirstDaysWeekday) {
    const struct {
        int y, m, d;
        const char* weekday;
    } days[] = {{2030, 1, 2, "Wed"}, {2028, 2, 29, "Tue"}, {2031, 6, 1, "Sun"}, {2029, 12, 15, "Sat"}};
    // The same job name is used each time, so from the second day on the call has to replace the
    // existing files. systemd counts from the present moment and not from the job's first day,
    // which is why weekday and hour are compared but no date.
    for (const auto& day : days) {
        SCOPED_TRACE(day.weekday);
        ASSERT_EQ(newWeekly(u"Tidewell.job", day.y, day.m, day.d), 1);
        auto verify = runTool({"systemd-analyze", "--user", "verify", timer(), service()});
        EXPECT_EQ(verify.Status, 0) << verify.Output;
        // systemd-analyze can print a warning and still end with 0, so the output has to be empty
        // too.
        EXPECT_EQ(verify.Output, "");
        const std::string next = nextElapse();
        EXPECT_NE(next.find(std::string("Next elapse: ") + day.weekday + " "), std::string::npos) << next;
        EXPECT_NE(next.find(" 22:00:00 "), std::string::npos) << next;
        EXPECT_NE(next.find("Iter. #2: " + std::string(day.weekday)), std::string::npos) << next;  // weekly
    }
    const std::string text = *platform::readWholeFile(timer());
    EXPECT_NE(text.find("\nPersistent=true\n"), std::string::npos);  // a missed start runs at the next boot
    // A sleeping machine is not woken for the job.
    EXPECT_EQ(text.find("WakeSystem"), std::string::npos);
    // Enabled as `systemctl --user enable` would: the link in timers.target.wants.
    EXPECT_EQ(std::filesystem::read_symlink(units() + "/timers.target.wants/jobwright-tidewell.job.timer"),
              "../jobwright-tidewell.job.timer");

    // The service's command line, read as systemd reads it, names the program and "/Schedule".
    const std::string svc = *platform::readWholeFile(service());
    // "ExecStart=" has 10 characters. Reading the words back instead of comparing text leaves the
    // style of quoting open.
    auto at = svc.find("ExecStart=");
    auto words = parseSystemdCommandLine(svc.substr(at + 10, svc.find('\n', at) - at - 10));
    EXPECT_EQ(words, (std::vector<std::string>{program, "/Schedule"}));
}

TEST_F(Jobwright, OddJobNamesStillMakeUnitsSystemdAccepts) {
    ASSERT_EQ(newWeekly(u"Wöchentlich: Disk C/D", 2030, 1, 2), 1);
    // The stem comes from unitStem because the file names contain escapes for the space, the slash
    // and the letter ö. The tool reads the files under those names, so it judges the names along
    // with the contents.
    const std::string stem = *unitStem("Wöchentlich: Disk C/D");
    auto verify =
        runTool({"systemd-analyze", "--user", "verify", units() + "/" + stem + ".timer", units() + "/" + stem + ".service"});
    EXPECT_EQ(verify.Status, 0) << verify.Output;
}

TEST_F(Jobwright, LogonJobPassesDesktopFileValidate) {
    ASSERT_EQ(NewTaskAtLogOn(u"AutoTidewell.job", u16(program).c_str(), u"/StartUp"), 1);
    auto validate = runTool({"desktop-file-validate", desktop()});
    EXPECT_EQ(validate.Status, 0) << validate.Output;
    EXPECT_EQ(validate.Output, "");
    const std::string text = *platform::readWholeFile(desktop());
    // The leading and trailing line ends make this match the whole line. Each word is quoted, and
    // % becomes %% because a single one starts a field code in a desktop file.
    EXPECT_NE(text.find("\nExec=\"" + dir.path() + "/my apps/tide%%well\" \"/StartUp\"\n"), std::string::npos) << text;
    EXPECT_EQ(IsTaskExist(u"autotidewell.JOB"), 1);
    EXPECT_EQ(u8(GetTaskTime(u"AutoTidewell.job")), "At logon");
    EXPECT_FALSE(std::filesystem::exists(units()));  // a logon job is no unit
}

TEST_F(Jobwright, CreateReadEditDeleteWhateverTheCaseOfTheName) {
    EXPECT_EQ(IsTaskExist(u"Tidewell.job"), 0);
    EXPECT_EQ(u8(GetTaskTime(u"Tidewell.job")), "");
    ASSERT_EQ(newWeekly(u"Tidewell.job", 2026, 12, 16), 1);
    EXPECT_EQ(IsTaskExist(u"tidewell.job"), 1);
    EXPECT_EQ(u8(GetTaskTime(u"tidewell.job")), "Every Wednesday at 22:00, starting 2026-12-16");

    // No editor registered: returns at once, nothing changes.
    const std::string before = *platform::readWholeFile(timer());
    // The job exists, so the 0 comes from the absent editor and not from an unknown name.
    EXPECT_EQ(EditTask(u"tidewell.job"), 0);
    EXPECT_EQ(platform::readWholeFile(timer()), before);

    // The fields start at -1, a value no job has, so one the library failed to pass on would show.
    struct Seen {
        int32_t weekday = -1, hour = -1, minute = -1;
        std::string name;
        int32_t accept = 1;
    } seen;
    // The editor is a plain C function pointer, so the lambda captures nothing and reaches its
    // state through the context. The three pointers carry the current values in and the chosen
    // ones out; a result of 0 means cancelled.
    SetTaskEditor(
        [](void* context, const JOBWRIGHT_CHAR* name, int32_t* weekday, int32_t* hour, int32_t* minute) -> int32_t {
            auto* s = static_cast<Seen*>(context);
            s->name = u8(name);
            s->weekday = *weekday;
            s->hour = *hour;
            s->minute = *minute;
            *weekday = 5;
            *hour = 6;
            *minute = 30;
            return s->accept;
        },
        &seen);
    EXPECT_EQ(EditTask(u"tidewell.job"), 1);
    // The editor is given the name as this call spelled it, not as the job was created.
    EXPECT_EQ(seen.name, "tidewell.job");
    // Weekdays count from Sunday as 0, so Wednesday is 3 and the 5 the editor answers is Friday.
    EXPECT_EQ(seen.weekday, 3);
    EXPECT_EQ(seen.hour, 22);
    EXPECT_EQ(seen.minute, 0);
    // Weekday and time change, but the first day stays 2026-12-16 although that is a Wednesday.
    EXPECT_EQ(u8(GetTaskTime(u"Tidewell.job")), "Every Friday at 06:30, starting 2026-12-16");
    EXPECT_NE(nextElapse().find("Next elapse: Fri "), std::string::npos);
    EXPECT_NE(nextElapse().find(" 06:30:00 "), std::string::npos);
    EXPECT_NE(platform::readWholeFile(timer())->find("Persistent=true"), std::string::npos);  // kept
    auto verify = runTool({"systemd-analyze", "--user", "verify", timer(), service()});
    EXPECT_EQ(verify.Status, 0) << verify.Output;

    // Cancelled, or out-of-range answers: nothing written.
    const std::string edited = *platform::readWholeFile(timer());
    seen.accept = 0;
    EXPECT_EQ(EditTask(u"Tidewell.job"), 0);
    EXPECT_EQ(platform::readWholeFile(timer()), edited);
    // 7 is one past Saturday. Hour and minute stay as they were passed in and the editor accepts,
    // so the weekday alone causes the refusal.
    SetTaskEditor(
        [](void*, const JOBWRIGHT_CHAR*, int32_t* weekday, int32_t*, int32_t*) -> int32_t {
            *weekday = 7;
            return 1;
        },
        nullptr);
    EXPECT_EQ(EditTask(u"Tidewell.job"), 0);
    EXPECT_EQ(platform::readWholeFile(timer()), edited);

    EXPECT_EQ(DeleteTask(u"TIDEWELL.JOB"), 1);
    EXPECT_EQ(IsTaskExist(u"Tidewell.job"), 0);
    EXPECT_EQ(u8(GetTaskTime(u"Tidewell.job")), "");
    EXPECT_FALSE(std::filesystem::exists(timer()));
    EXPECT_FALSE(std::filesystem::exists(service()));
    // is_symlink looks at the link itself. exists would follow it, find the timer gone and report
    // false even with a dangling link left behind.
    EXPECT_FALSE(std::filesystem::is_symlink(units() + "/timers.target.wants/jobwright-tidewell.job.timer"));
    EXPECT_EQ(DeleteTask(u"Tidewell.job"), 1);  // gone already: still gone
}

TEST_F(Jobwright, RepeatedCallsLeaveTheSameFilesUntouched) {
    ASSERT_EQ(newWeekly(u"Tidewell.job", 2026, 12, 16), 1);
    ASSERT_EQ(NewTaskAtLogOn(u"AutoTidewell.job", u16(program).c_str(), u"/StartUp"), 1);
    // All three are taken after the first calls; equal inodes after the second ones show that no
    // file was replaced when the request had not changed.
    const ino_t t = inodeOf(timer()), s = inodeOf(service()), d = inodeOf(desktop());
    ASSERT_EQ(newWeekly(u"Tidewell.job", 2026, 12, 16), 1);
    ASSERT_EQ(NewTaskAtLogOn(u"AutoTidewell.job", u16(program).c_str(), u"/StartUp"), 1);
    EXPECT_EQ(inodeOf(timer()), t);
    EXPECT_EQ(inodeOf(service()), s);
    EXPECT_EQ(inodeOf(desktop()), d);
}

TEST_F(Jobwright, RefusedRequestsWriteNothing) {
    const std::u16string p = u16(program);
    // Apart from the name, each weekly call departs from a valid request in a single argument, so
    // that argument must be the reason for the 0. The valid form here is 1, 2, 2026-12-16, 22:00.
    EXPECT_EQ(NewTaskWeekly(u"J", p.c_str(), u"/Schedule", 2, 2, 2026, 12, 16, 22, 0), 0);  // every 2 weeks
    EXPECT_EQ(NewTaskWeekly(u"J", p.c_str(), u"/Schedule", 1, 4, 2026, 12, 16, 22, 0), 0);  // unknown flag
    EXPECT_EQ(NewTaskWeekly(u"J", p.c_str(), u"/Schedule", 1, 2, 2027, 2, 29, 22, 0), 0);   // no such day
    EXPECT_EQ(NewTaskWeekly(u"J", p.c_str(), u"/Schedule", 1, 2, 2026, 12, 16, 24, 0), 0);
    EXPECT_EQ(NewTaskWeekly(u"J", p.c_str(), u"/Schedule", 1, 2, 2026, 12, 16, 22, 60), 0);
    EXPECT_EQ(NewTaskWeekly(u"J", u"tidewell", u"/Schedule", 1, 2, 2026, 12, 16, 22, 0), 0);  // no full path
    EXPECT_EQ(NewTaskWeekly(u"", p.c_str(), u"/Schedule", 1, 2, 2026, 12, 16, 22, 0), 0);
    // Written as it is, the line break would end the Exec line and start another group in the
    // desktop file.
    EXPECT_EQ(NewTaskAtLogOn(u"J", u"/usr/bin/x\n[Desktop Entry]", u"/StartUp"), 0);
    // Even an empty folder counts as a write, so the checks have to come before any folder is
    // created.
    EXPECT_FALSE(std::filesystem::exists(dir / "config"));
}

// A user manager seen through its socket; the systemctl calls are recorded by a script.
TEST_F(Jobwright, ARunningUserManagerIsAskedToReloadAndStartOrStopTheTimer) {
    const std::string log = dir / "calls.log";
    const std::string fake = dir / "systemctl";
    // "$*" joins the arguments of one call into one line, so the log shows each call and their
    // order.
    platform::writeFileAtomically(fake, "#!/bin/sh\necho \"$*\" >> '" + log + "'\n");
    ::chmod(fake.c_str(), 0755);
    ScopedEnv systemctl("JOBWRIGHT_SYSTEMCTL", fake);

    // No manager running: nothing is asked.
    ASSERT_EQ(newWeekly(u"Tidewell.job", 2026, 12, 16), 1);
    // The script would have created the log on its first call, so a missing log means it was not
    // run.
    EXPECT_FALSE(std::filesystem::exists(log));

    std::filesystem::create_directories(dir / "run/systemd");
    // bind alone creates the socket file. Nothing listens or answers on it, yet that is enough for
    // the library to take the manager as running.
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir / "run/systemd/private";
    // sun_path is a small fixed array and strcpy checks no length. The strict comparison leaves
    // room for the ending zero byte.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    ASSERT_EQ(DeleteTask(u"Tidewell.job"), 1);
    ASSERT_EQ(newWeekly(u"Tidewell.job", 2026, 12, 16), 1);
    ::close(sock);
    // The first two lines come from DeleteTask, the other two from creating the job again. The
    // reload comes before the restart because the manager has to read the new timer file before it
    // can start that timer.
    EXPECT_EQ(*platform::readWholeFile(log),
              "--user stop jobwright-tidewell.job.timer\n"
              "--user daemon-reload\n"
              "--user daemon-reload\n"
              "--user restart jobwright-tidewell.job.timer\n");
}

}  // namespace
}  // namespace tidewell::jobwright
