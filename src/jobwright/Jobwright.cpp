/*
 * Every call derives the job's file paths from its name alone, so the files on disk are the only
 * record of a job. The calls that create or edit a job check all their input before the first
 * write, then build the file texts and write them. Weekly changes end with a request to the
 * running user manager, whose outcome does not affect the answer. Reading goes the other way: the
 * timer's text is parsed back into a schedule. Between calls, memory holds just the registered
 * editor with its context and the last text answered by GetTaskTime.
 */
#include "jobwright/Jobwright.h"

#include "base/Utf16.h"
#include "jobwright/JobFiles.h"
#include "jobwright/UserManager.h"
#include "platform/folders/FileStore.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <string>

namespace {

using namespace tidewell::jobwright;
namespace fs = tidewell::platform;

JobwrightEditor gEditor = nullptr;
void* gEditorContext = nullptr;

std::string toUtf8(const JOBWRIGHT_CHAR* text) {
    // Null becomes an empty string: as a name or program it is refused later, as arguments it
    // gives no words.
    return text ? tidewell::ondisk::utf16ToUtf8(std::u16string_view(text)) : std::string();
}

// The paths of one job's files.
struct TJobPaths {
    std::string Stem;
    std::string Service, Timer, Link, Desktop;
};

std::optional<TJobPaths> pathsOf(const JOBWRIGHT_CHAR* name) {
    auto stem = unitStem(toUtf8(name));
    if (!stem) return std::nullopt;
    const std::string units = userUnitFolder();
    return TJobPaths{*stem, units + "/" + *stem + ".service", units + "/" + *stem + ".timer",
                     units + "/timers.target.wants/" + *stem + ".timer", autostartFolder() + "/" + *stem + ".desktop"};
}

bool writeFile(const std::string& path, const std::string& text) {
    auto slash = path.find_last_of('/');
    // A missing file reads as nothing, which equals no text, so it gets written.
    if (fs::readWholeFile(path) == text) return true;  // the same text: the file stays untouched
    if (!fs::createFolderChain(path.substr(0, slash))) return false;
    // An empty answer from the write means success.
    return fs::writeFileAtomically(path, text).empty();
}

// The link that enables the timer, as `systemctl --user enable` makes it for WantedBy=.
bool linkTimer(const TJobPaths& p) {
    // The target is relative to the link's own folder, timers.target.wants, so "../" leads back to
    // the unit folder.
    const std::string target = "../" + p.Stem + ".timer";
    char current[4096];
    ssize_t n = ::readlink(p.Link.c_str(), current, sizeof current - 1);
    // readlink adds no terminating zero, so the text is built from its length. A missing link
    // gives -1 and is created below.
    if (n >= 0 && std::string(current, static_cast<size_t>(n)) == target) return true;
    if (!fs::createFolderChain(p.Link.substr(0, p.Link.find_last_of('/')))) return false;
    // symlink fails on an existing name while rename replaces it in one step, so the link is made
    // under a spare name first. A leftover spare would block symlink and is removed beforehand.
    const std::string temp = p.Link + ".new";
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0) return false;
    if (::rename(temp.c_str(), p.Link.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// A file that was not there counts as removed.
bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

bool writeWeekly(const TJobPaths& p, const std::string& jobName, const std::string& execStart, const TWeeklySchedule& schedule) {
    // Service, timer, link: the timer is enabled only once both files it depends on are written.
    if (!writeFile(p.Service, serviceText(jobName, execStart))) return false;
    if (!writeFile(p.Timer, timerText(jobName, schedule))) return false;
    if (!linkTimer(p)) return false;
    TUserManager::Running().TimerChanged(p.Stem + ".timer");
    return true;
}

}  // namespace

extern "C" {

int32_t IsTaskExist(const JOBWRIGHT_CHAR* name) {
    auto p = pathsOf(name);
    if (!p) return 0;
    // A timer without its service, or the reverse, does not count as a weekly job.
    return (fs::pathExists(p->Timer) && fs::pathExists(p->Service)) || fs::pathExists(p->Desktop) ? 1 : 0;
}

int32_t NewTaskWeekly(const JOBWRIGHT_CHAR* name, const JOBWRIGHT_CHAR* program, const JOBWRIGHT_CHAR* arguments,
                      int32_t weeksInterval, int32_t flags, int32_t year, int32_t month, int32_t day, int32_t hour,
                      int32_t minute) {
    auto p = pathsOf(name);
    if (!p || weeksInterval != JOBWRIGHT_EVERY_WEEK) return 0;
    // Any bit besides 1 and 2 is refused: flags 5 leaves 4 after the mask, so the answer is 0.
    if ((flags & ~(JOBWRIGHT_WAKE_COMPUTER | JOBWRIGHT_CATCH_UP)) != 0) return 0;
    // The first day fixes the weekday: 2026-12-16 gives 3, Wednesday.
    auto weekday = weekdayOf(year, month, day);
    if (!weekday || hour < 0 || hour > 23 || minute < 0 || minute > 59) return 0;
    // The program is one word and is not split, so a path with blanks stays whole.
    std::vector<std::string> words{toUtf8(program)};
    for (auto& w : splitArguments(toUtf8(arguments))) words.push_back(std::move(w));
    auto execStart = systemdCommandLine(words);
    if (!execStart) return 0;
    TWeeklySchedule s;
    s.Weekday = *weekday;
    s.Hour = hour;
    s.Minute = minute;
    s.FirstYear = year;
    s.FirstMonth = month;
    s.FirstDay = day;
    s.WakeComputer = (flags & JOBWRIGHT_WAKE_COMPUTER) != 0;
    s.CatchUp = (flags & JOBWRIGHT_CATCH_UP) != 0;
    return writeWeekly(*p, toUtf8(name), *execStart, s) ? 1 : 0;
}

int32_t NewTaskAtLogOn(const JOBWRIGHT_CHAR* name, const JOBWRIGHT_CHAR* program, const JOBWRIGHT_CHAR* arguments) {
    auto p = pathsOf(name);
    if (!p) return 0;
    std::vector<std::string> words{toUtf8(program)};
    for (auto& w : splitArguments(toUtf8(arguments))) words.push_back(std::move(w));
    auto exec = desktopCommandLine(words);
    if (!exec) return 0;
    return writeFile(p->Desktop, desktopEntryText(toUtf8(name), *exec)) ? 1 : 0;
}

const JOBWRIGHT_CHAR* GetTaskTime(const JOBWRIGHT_CHAR* name) {
    // Static per thread, so the returned pointer outlives the call; the next call on the thread
    // overwrites it.
    thread_local std::u16string answer;
    answer.clear();
    if (auto p = pathsOf(name)) {
        // When both kinds exist, the weekly job is the one described.
        if (auto timer = fs::readWholeFile(p->Timer); timer && fs::pathExists(p->Service)) {
            auto schedule = parseTimer(*timer);
            answer =
                tidewell::ondisk::utf8ToUtf16(schedule ? describeSchedule(*schedule) : "Weekly (changed outside the program)");
        } else if (fs::pathExists(p->Desktop)) {
            answer = u"At logon";
        }
    }
    return answer.c_str();
}

void SetTaskEditor(JobwrightEditor editor, void* context) {
    gEditor = editor;
    gEditorContext = editor ? context : nullptr;
}

int32_t EditTask(const JOBWRIGHT_CHAR* name) {
    if (!gEditor) return 0;
    auto p = pathsOf(name);
    if (!p) return 0;
    auto timer = fs::readWholeFile(p->Timer);
    auto service = fs::readWholeFile(p->Service);
    if (!timer || !service) return 0;
    auto schedule = parseTimer(*timer);
    // A timer that cannot be parsed is left alone, since writing it anew would discard its
    // contents.
    if (!schedule) return 0;
    int32_t weekday = schedule->Weekday, hour = schedule->Hour, minute = schedule->Minute;
    // The editor works on copies, so a cancelled edit changes nothing.
    if (gEditor(gEditorContext, name, &weekday, &hour, &minute) == 0) return 0;
    if (weekday < 0 || weekday > 6 || hour < 0 || hour > 23 || minute < 0 || minute > 59) return 0;
    // Only these three fields change; the first date and both flags stay as read from the file.
    schedule->Weekday = weekday;
    schedule->Hour = hour;
    schedule->Minute = minute;
    // The service does not depend on the schedule and is not rewritten. A missing link is made
    // again here.
    if (!writeFile(p->Timer, timerText(toUtf8(name), *schedule)) || !linkTimer(*p)) return 0;
    TUserManager::Running().TimerChanged(p->Stem + ".timer");
    return 1;
}

int32_t DeleteTask(const JOBWRIGHT_CHAR* name) {
    auto p = pathsOf(name);
    if (!p) return 0;
    // Noted now, because after the removals the files can no longer tell.
    const bool hadTimer = fs::pathExists(p->Timer) || fs::pathExists(p->Link);
    if (hadTimer) TUserManager::Running().TimerRemoving(p->Stem + ".timer");
    bool gone = removeFile(p->Link);
    // removeFile stands left of && so that it runs even when an earlier removal failed.
    gone = removeFile(p->Timer) && gone;
    gone = removeFile(p->Service) && gone;
    gone = removeFile(p->Desktop) && gone;
    // Reloading after the removals lets the manager forget the deleted units.
    if (hadTimer) TUserManager::Running().Reload();
    return gone ? 1 : 0;
}

}  // extern "C"
