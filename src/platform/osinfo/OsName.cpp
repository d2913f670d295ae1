/*
 * Builds a one-line system name by joining what uname reports with the distribution's name, which
 * prettyNameOf finds by scanning the os-release text line by line and stripping shell quoting
 * through unquote.
 */
#include "platform/osinfo/OsName.h"

#include "platform/folders/FileStore.h"

#include <sys/utsname.h>
#include <sstream>

namespace tidewell::platform::osinfo {

namespace {

// os-release values are shell-style: optionally in double or single quotes, with
// backslash escapes inside double quotes.
std::string unquote(const std::string& raw) {
    // Single quotes keep their content as it stands, backslashes included. The length check stops
    // a lone quote from counting as both ends.
    if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') return raw.substr(1, raw.size() - 2);
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
        std::string out;
        for (size_t i = 1; i + 1 < raw.size(); ++i) {
            // The bound keeps a backslash right before the closing quote as a plain character:
            // "a\"b" gives a"b, while "a\" gives a\.
            if (raw[i] == '\\' && i + 2 < raw.size()) ++i;
            out += raw[i];
        }
        return out;
    }
    return raw;
}

}  // namespace

std::string prettyNameOf(const std::string& osReleaseText) {
    std::istringstream in(osReleaseText);
    std::string line, pretty, name;
    while (std::getline(in, line)) {
        // The first non-empty value wins for either name.
        if (line.rfind("PRETTY_NAME=", 0) == 0 && pretty.empty())
            pretty = unquote(line.substr(12));
        else if (line.rfind("NAME=", 0) == 0 && name.empty())
            name = unquote(line.substr(5));
    }
    return pretty.empty() ? name : pretty;
}

std::string operatingSystemName(const std::string& osReleasePath) {
    struct utsname u {};
    if (::uname(&u) != 0) return {};
    std::string out = std::string(u.sysname) + " " + u.release;
    if (const auto text = readWholeFile(osReleasePath))
        if (const std::string pretty = prettyNameOf(*text); !pretty.empty()) out += " (" + pretty + ")";
    return out;
}

}  // namespace tidewell::platform::osinfo
