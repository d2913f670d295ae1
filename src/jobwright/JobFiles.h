#pragma once
// The files that make a job: their names and folders, their text, and the few facts read back
// from them. Pure text work; the file system is touched in Jobwright.cpp.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::jobwright {

/// The file name stem of a job: "jobwright-" + the name in lower case, every byte outside
/// [a-z0-9._-] written as \xNN; nothing when the name is empty, holds a control character or
/// would make a unit name longer than systemd takes.
std::optional<std::string> unitStem(std::string_view jobName);

/// The user's systemd unit folder and autostart folder.
std::string userUnitFolder();
std::string autostartFolder();

struct TWeeklySchedule {
    int Weekday = 0;  // 0 Sunday .. 6 Saturday
    int Hour = 0;
    int Minute = 0;
    int FirstYear = 0, FirstMonth = 0, FirstDay = 0;
    bool WakeComputer = false;
    bool CatchUp = false;
};

/// The weekday (0 Sunday .. 6 Saturday) of a date, or nothing when the date does not exist.
std::optional<int> weekdayOf(int year, int month, int day);

/// The command line as systemd reads ExecStart= (each word quoted, '%' and '$' doubled), and
/// as desktop files read their Exec= line; nothing when a word holds a control
/// character or the program is no absolute path.
std::optional<std::string> systemdCommandLine(const std::vector<std::string>& words);
std::optional<std::string> desktopCommandLine(const std::vector<std::string>& words);

/// The words of the argument text: split at blanks, empty words dropped.
std::vector<std::string> splitArguments(std::string_view arguments);

std::string serviceText(std::string_view jobName, const std::string& execStart);
std::string timerText(std::string_view jobName, const TWeeklySchedule& schedule);
std::string desktopEntryText(std::string_view jobName, const std::string& exec);

/// The schedule read back from a timer's text; nothing when it is not one of ours.
std::optional<TWeeklySchedule> parseTimer(std::string_view text);

/// "Every Wednesday at 22:00, starting 2026-12-16".
std::string describeSchedule(const TWeeklySchedule& schedule);

/// The words of a systemd command line, unquoted as systemd reads them (tests use it to run
/// the service's command exactly as written).
std::optional<std::vector<std::string>> parseSystemdCommandLine(std::string_view line);

}  // namespace tidewell::jobwright
