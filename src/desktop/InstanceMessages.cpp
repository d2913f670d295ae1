/*
 * Converts between message numbers and their one-line text form, and picks the message for a set
 * of start arguments. Parsing strips blanks, detects the base, reads the digits and then accepts
 * only the three known numbers, so callers need no further check.
 */
#include "desktop/InstanceMessages.h"

#include <cstdio>

namespace tidewell::desktop {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

int DigitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    // Letters count only in base 16: 'a' is 10, which base 10 rejects.
    return v < base ? v : -1;
}

}  // namespace

std::optional<int> ParseInstanceMessage(std::string_view line) {
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    int base = 10;
    // A bare "0x" is too short to count as a prefix and then fails on the 'x'.
    if (line.size() > 2 && line[0] == '0' && (line[1] == 'x' || line[1] == 'X')) {
        base = 16;
        line.remove_prefix(2);
    } else if (line.size() > 1 && line[0] == '$') {
        base = 16;
        line.remove_prefix(1);
    }
    // Eight digits at most: enough for any message number, and no overflow below.
    if (line.empty() || line.size() > 8) return std::nullopt;
    int value = 0;
    for (char c : line) {
        const int digit = DigitValue(c, base);
        if (digit < 0) return std::nullopt;
        // "0x0464" builds up as 0, 4, 70, 1124.
        value = value * base + digit;
    }
    if (value != WM_RESTOREWINDOW && value != WM_STOPANDEXIT && value != WM_RUNSCHEDULE) {
        return std::nullopt;
    }
    return value;
}

std::string FormatInstanceMessage(int message) {
    char text[16];
    // The mask limits the number to four hex digits, so the text always fits the array.
    std::snprintf(text, sizeof(text), "0x%04X\n", static_cast<unsigned>(message) & 0xFFFFu);
    return text;
}

int MessageForArguments(const std::vector<std::string>& arguments) {
    // The match is case-sensitive, and an extra argument turns the request into a restore.
    return arguments.size() == 1 && arguments[0] == "/Schedule" ? WM_RUNSCHEDULE : WM_RESTOREWINDOW;
}

}  // namespace tidewell::desktop
