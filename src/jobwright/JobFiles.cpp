/*
 * Builds the names and texts of systemd user units and autostart entries for jobs, and reads
 * timers and command lines back. It works on strings and opens no unit or desktop file itself.
 * Command lines are escaped first, by systemdCommandLine or desktopCommandLine, and the text
 * builders then insert them unchanged. Two pairs must change together: parseTimer accepts the
 * exact layout timerText writes, and parseSystemdCommandLine undoes the quoting of
 * systemdCommandLine.
 */
#include "jobwright/JobFiles.h"

#include <pwd.h>
#include <unistd.h>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace tidewell::jobwright {

namespace {

// systemd takes unit names of up to 255 characters; ".service" is the longest suffix we add.
constexpr size_t kMaxUnitName = 255;
constexpr std::string_view kLongestSuffix = ".service";
constexpr std::string_view kStemPrefix = "jobwright-";

// Index 0 is Sunday here and in kDayNames, which matches the numbers weekdayOf returns.
constexpr std::array<const char*, 7> kCalendarDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> kDayNames = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The parameter must stay unsigned: as signed char, UTF-8 bytes from 0x80 up would be negative and
// count as control characters.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool hasControl(std::string_view s) {
    for (char c : s)
        if (isControl(static_cast<unsigned char>(c))) return true;
    return false;
}

std::string configHome() {
    // A relative XDG_CONFIG_HOME is ignored, as the base directory rules require.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    // An unset or empty HOME falls back to the password database; if that has no entry either, the
    // result is "/.config".
    if (!home || !*home) {
        if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
    }
    return std::string(home ? home : "") + "/.config";
}

// Dropping '\r' lets files with Windows line ends be read too. The result is a view into the
// caller's text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The value of `key` in `section` of a unit or desktop file (first occurrence).
std::optional<std::string> iniValue(std::string_view text, std::string_view section, std::string_view key) {
    bool inSection = false;
    size_t start = 0;
    // Equality is allowed because a text ending in a line break leaves one last empty line, which
    // is harmless; the loop then leaves through the break.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line = trim(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (!line.empty() && line.front() == '[') {
            // Any other header switches the flag off again, so a key of the same name in another
            // section is not found.
            inSection = line == "[" + std::string(section) + "]";
        } else if (inSection && !line.empty() && line.front() != '#' && line.front() != ';') {
            // Only the first '=' separates, so a value may itself contain '='.
            auto eq = line.find('=');
            if (eq != std::string_view::npos && trim(line.substr(0, eq)) == key) return std::string(trim(line.substr(eq + 1)));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

// Reads exactly `digits` decimal digits at `pos`.
std::optional<int> number(std::string_view s, size_t pos, size_t digits) {
    // The bounds check lets parseTimer ask for fields before it has tested the length of the text.
    if (pos + digits > s.size()) return std::nullopt;
    int value = 0;
    for (size_t i = pos; i < pos + digits; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

std::string twoDigits(int n) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d", n);
    return buffer;
}

// The zero padding keeps the fields at fixed places, where parseTimer looks for them: 2024, 3, 5
// gives "2024-03-05".
std::string isoDate(int y, int m, int d) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", y, m, d);
    return buffer;
}

// A Description= text: specifiers are expanded there, so '%' is doubled.
std::string description(std::string_view kind, std::string_view jobName) {
    std::string out(kind);
    out += ' ';
    for (char c : jobName) {
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

}  // namespace

// Maps a job name to a unit name without suffix: "My Job" becomes "jobwright-my\x20job". Names
// that differ only in ASCII case share one stem. A backslash is itself escaped, as \x5c, so a name
// containing the text "\x20" cannot collide with one containing a space, and '/' never reaches the
// file name.
std::optional<std::string> unitStem(std::string_view jobName) {
    if (jobName.empty() || hasControl(jobName)) return std::nullopt;
    std::string stem(kStemPrefix);
    for (char raw : jobName) {
        unsigned char c = static_cast<unsigned char>(raw);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-') {
            stem += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            stem += escaped;
        }
    }
    // Eight characters are kept for the suffix, which leaves 247 for the stem and 237 after the
    // prefix. An escaped byte uses four of them.
    if (stem.size() + kLongestSuffix.size() > kMaxUnitName) return std::nullopt;
    return stem;
}

std::string userUnitFolder() { return configHome() + "/systemd/user"; }
std::string autostartFolder() { return configHome() + "/autostart"; }

std::optional<int> weekdayOf(int year, int month, int day) {
    static constexpr int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before it serves as an index into kDaysIn.
    if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1) return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDaysIn[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
    // Days since 1970-01-01 (a Thursday) by the civil-from-days rule.
    const int y = year - (month <= 2 ? 1 : 0);
    // The year is counted from March, so that a leap day falls at its end; January and February
    // belong to the year before. Eras are blocks of 400 years with 146097 days each.
    const int era = y / 400;
    const int yoe = y - era * 400;
    // Day of the March-based year: 1 March gives 0 and 1 January gives 306.
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long days = static_cast<long>(era) * 146097 + doe - 719468;
    // Day 0 must give 4, Thursday. For 1970-01-01 the era is 4 and doe is 135080, so days is
    // 584388 + 135080 - 719468 = 0.
    return static_cast<int>((days % 7 + 4 + 7) % 7);
}

std::optional<std::string> systemdCommandLine(const std::vector<std::string>& words) {
    // The program must be an absolute path; the other words may be anything without control
    // characters, even empty.
    if (words.empty() || words.front().empty() || words.front().front() != '/') return std::nullopt;
    std::string line;
    for (const auto& word : words) {
        if (hasControl(word)) return std::nullopt;
        if (!line.empty()) line += ' ';
        // Every word is quoted, so spaces stay inside it and an empty word survives as "".
        line += '"';
        for (char c : word) {
            if (c == '"' || c == '\\')
                line += '\\';
            else if (c == '%' || c == '$')
                line += c;  // "%%" and "$$" stand for themselves
            line += c;
        }
        line += '"';
    }
    return line;
}

// Same preconditions as systemdCommandLine, but the desktop entry format needs two layers of
// escaping.
std::optional<std::string> desktopCommandLine(const std::vector<std::string>& words) {
    if (words.empty() || words.front().empty() || words.front().front() != '/') return std::nullopt;
    std::string line;
    for (const auto& word : words) {
        if (hasControl(word)) return std::nullopt;
        if (!line.empty()) line += ' ';
        // Inside the quotes '"', '`', '$' and '\' take a backslash; then the value's own
        // escaping doubles every backslash, and '%' (field codes) is doubled.
        line += '"';
        // A '$' is written as two backslashes and '$': reading the value leaves one backslash, and
        // reading the quotes removes that. A backslash becomes four, which shrink to two and then
        // to one.
        for (char c : word) {
            if (c == '"' || c == '`' || c == '$')
                line += "\\\\";
            else if (c == '\\')
                line += "\\\\\\";
            else if (c == '%')
                line += '%';
            line += c;
        }
        line += '"';
    }
    return line;
}

// Only spaces separate, and runs of them yield no empty words. Quotes have no meaning here: the
// text "b c" with its quotes gives two words, each keeping one quote.
std::vector<std::string> splitArguments(std::string_view arguments) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start < arguments.size()) {
        size_t end = arguments.find(' ', start);
        if (end == std::string_view::npos) end = arguments.size();
        if (end > start) words.emplace_back(arguments.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// execStart must already be escaped, as systemdCommandLine returns it. The job name must hold no
// line break, which would end the Description line; unitStem refuses such names.
std::string serviceText(std::string_view jobName, const std::string& execStart) {
    return "# Written by jobwright: the program the weekly job starts.\n"
           "[Unit]\n"
           "Description=" +
           description("Weekly job", jobName) +
           "\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart=" +
           execStart + "\n";
}

// Weekday 1 at 9:05 gives "Mon *-*-* 09:05:00". A Weekday outside 0 to 6 makes at() throw
// std::out_of_range.
std::string timerText(std::string_view jobName, const TWeeklySchedule& s) {
    std::string text =
        "# Written by jobwright: when the weekly job starts.\n"
        "[Unit]\n"
        "Description=" +
        description("Weekly job", jobName) +
        "\n"
        "\n"
        "[Timer]\n"
        "OnCalendar=" +
        std::string(kCalendarDays.at(static_cast<size_t>(s.Weekday))) + " *-*-* " + twoDigits(s.Hour) + ":" +
        twoDigits(s.Minute) + ":00\n";
    // The two switches are written only when on; parseTimer reads a missing line as off.
    if (s.CatchUp) text += "Persistent=true\n";
    if (s.WakeComputer) text += "WakeSystem=true\n";
    // systemd ignores keys that begin with "X-", so the date can be kept here for parseTimer.
    text += "X-Jobwright-FirstDay=" + isoDate(s.FirstYear, s.FirstMonth, s.FirstDay) +
            "\n"
            "\n"
            "[Install]\n"
            "WantedBy=timers.target\n";
    return text;
}

std::string desktopEntryText(std::string_view jobName, const std::string& exec) {
    std::string name;
    for (char c : jobName) {
        // Desktop entry values treat a backslash as an escape, so it is doubled. '%' stays single,
        // since field codes belong to Exec.
        if (c == '\\') name += '\\';
        name += c;
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           name +
           "\n"
           "Comment=Logon job written by jobwright\n"
           "Exec=" +
           exec +
           "\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::optional<TWeeklySchedule> parseTimer(std::string_view text) {
    auto calendar = iniValue(text, "Timer", "OnCalendar");
    auto firstDay = iniValue(text, "Timer", "X-Jobwright-FirstDay");
    if (!calendar || !firstDay) return std::nullopt;
    // "Www *-*-* HH:MM:SS", as timerText writes it.
    const std::string& c = *calendar;
    // The length test comes first and guards the fixed positions: day name at 0, hour at 10,
    // minute at 13, second at 16.
    if (c.size() != 18 || c.compare(3, 7, " *-*-* ") != 0 || c[12] != ':' || c[15] != ':') return std::nullopt;
    TWeeklySchedule s;
    s.Weekday = -1;
    for (size_t i = 0; i < kCalendarDays.size(); ++i)
        if (c.compare(0, 3, kCalendarDays[i]) == 0) s.Weekday = static_cast<int>(i);
    auto hour = number(c, 10, 2);
    auto minute = number(c, 13, 2);
    auto second = number(c, 16, 2);
    // An empty optional also differs from 0, so this refuses unreadable seconds as well as any but
    // "00".
    if (s.Weekday < 0 || !hour || !minute || *hour > 23 || *minute > 59 || second != 0) return std::nullopt;
    s.Hour = *hour;
    s.Minute = *minute;
    const std::string& d = *firstDay;
    auto y = number(d, 0, 4), m = number(d, 5, 2), day = number(d, 8, 2);
    // weekdayOf serves as the calendar check here: 2023-02-29 has no weekday and is refused.
    if (d.size() != 10 || d[4] != '-' || d[7] != '-' || !y || !m || !day || !weekdayOf(*y, *m, *day)) return std::nullopt;
    s.FirstYear = *y;
    s.FirstMonth = *m;
    s.FirstDay = *day;
    // Only the exact text "true" counts as on.
    s.CatchUp = iniValue(text, "Timer", "Persistent") == "true";
    s.WakeComputer = iniValue(text, "Timer", "WakeSystem") == "true";
    return s;
}

// Gives for example "Every Monday at 09:05, starting 2024-03-04". Like timerText, it throws for a
// Weekday outside 0 to 6.
std::string describeSchedule(const TWeeklySchedule& s) {
    return "Every " + std::string(kDayNames.at(static_cast<size_t>(s.Weekday))) + " at " + twoDigits(s.Hour) + ":" +
           twoDigits(s.Minute) + ", starting " + isoDate(s.FirstYear, s.FirstMonth, s.FirstDay);
}

// Splits a command line into plain words, quoted or not. An open quote, a backslash at the end, a
// single '%' or '$', or a line without words gives nullopt.
std::optional<std::vector<std::string>> parseSystemdCommandLine(std::string_view line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        // Trailing spaces end the loop here and add no empty word.
        if (i >= line.size()) break;
        std::string word;
        // A quote opens a quoted word only at its start; later in an unquoted word it is an
        // ordinary character.
        const bool quoted = line[i] == '"';
        if (quoted) ++i;
        for (;;) {
            // The end of the line completes an unquoted word, but inside quotes it means the
            // closing quote is absent.
            if (i >= line.size()) {
                if (quoted) return std::nullopt;
                break;
            }
            char c = line[i];
            if (quoted && c == '"') {
                ++i;
                break;
            }
            if (!quoted && c == ' ') break;
            if (c == '\\') {
                if (i + 1 >= line.size()) return std::nullopt;
                // The character after a backslash is taken literally, so an escaped quote does not
                // close the word.
                c = line[++i];
            } else if ((c == '%' || c == '$') && i + 1 < line.size() && line[i + 1] == c) {
                // Skips the first of a doubled pair, so "100%%" gives "100%".
                ++i;
            } else if (c == '%' || c == '$') {
                return std::nullopt;  // a specifier or variable: not a plain command line
            }
            word += c;
            ++i;
        }
        words.push_back(std::move(word));
    }
    if (words.empty()) return std::nullopt;
    return words;
}

}  // namespace tidewell::jobwright
