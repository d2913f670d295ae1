/*
 * Reads drives.ini into two letter lists and keeps its lines beside them. remember() adds to the
 * list and to the lines together, and text() and save() write from the lines alone, so a change
 * made only to a list would never reach the file. Parsing does not fail: a line that is not a
 * usable letter=value pair is kept but has no effect.
 */
#include "platform/drives/DrivesIni.h"

#include "platform/folders/FileStore.h"

#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tidewell::platform::drives {

namespace {

constexpr const char* kHeader =
    "; Tidewell drive table.\n"
    "; [Drives]: one line per drive letter, naming an image file or a block device, e.g.\n"
    ";   D=/home/me/images/usb-stick.img\n"
    ";   E=/dev/sdb1\n"
    "; [Remembered]: letters Tidewell gave to discovered devices, by volume id, so that a\n"
    "; device keeps its letter. Lines may be edited or deleted.\n"
    "[Drives]\n";

std::string trim(std::string s) {
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    // base() points one past the last non-blank character, so only the trailing blanks go.
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool hasLetter(const std::vector<std::pair<char, std::string>>& v, char letter) {
    return std::any_of(v.begin(), v.end(), [&](const auto& p) { return p.first == letter; });
}

}  // namespace

DrivesIni DrivesIni::load(const std::string& path) {
    std::ifstream in(path);
    if (!in) return DrivesIni{};
    std::stringstream ss;
    ss << in.rdbuf();
    return parse(ss.str());
}

DrivesIni DrivesIni::parse(const std::string& text) {
    DrivesIni ini;
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        // A file with Windows line ends is read alike and is written back with plain newlines.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ini.m_lines.push_back(line);
        std::string t = trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t.front() == '[' && t.back() == ']') {
            // A lone "[" has failed the test above, so the length here is at least 2 and the
            // subtraction cannot wrap.
            section = lower(trim(t.substr(1, t.size() - 2)));
            continue;
        }
        // Only the first '=' separates: D=/img/a=b.img names the path /img/a=b.img.
        auto eq = t.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(t.substr(0, eq));
        std::string value = trim(t.substr(eq + 1));
        // A trailing comment after the value needs whitespace before its ';'.
        for (size_t i = 1; i < value.size(); ++i)
            if (value[i] == ';' && std::isspace(static_cast<unsigned char>(value[i - 1]))) {
                // "/img/a.img ; stick" becomes "/img/a.img", while "/img/a;b.img" stays whole.
                value = trim(value.substr(0, i));
                break;
            }
        if (key.size() == 2 && key[1] == ':') key.pop_back();
        if (key.size() != 1 || !std::isalpha(static_cast<unsigned char>(key[0])) || value.empty()) continue;
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
        if (section == "drives" && !hasLetter(ini.m_drives, letter)) ini.m_drives.emplace_back(letter, value);
        if (section == "remembered" && !hasLetter(ini.m_remembered, letter)) ini.m_remembered.emplace_back(letter, value);
    }
    return ini;
}

// Does not look for an earlier entry. The letter must not be remembered yet, because the next load
// would ignore a second line for it.
void DrivesIni::remember(char letter, const std::string& id) {
    m_remembered.emplace_back(letter, id);
    const std::string entry = std::string(1, letter) + "=" + id;
    // Append to the [Remembered] section, creating it at the end when absent.
    std::string section;
    // Ends up one past the section's last line that is not blank. With [Remembered] at index 0, an
    // entry at 1 and a blank line at 2, it is 2, and the new entry goes in above the blank line.
    size_t insertAt = std::string::npos;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        std::string t = trim(m_lines[i]);
        if (!t.empty() && t.front() == '[' && t.back() == ']') {
            section = lower(trim(t.substr(1, t.size() - 2)));
            if (section == "remembered") insertAt = i + 1;
            continue;
        }
        if (section == "remembered" && !t.empty()) insertAt = i + 1;
    }
    if (insertAt == std::string::npos) {
        // Only a table with no lines at all gets the explanatory header; a user's own file just
        // gains the section at its end.
        if (m_lines.empty()) {
            std::istringstream header(kHeader);
            for (std::string l; std::getline(header, l);) m_lines.push_back(l);
        }
        m_lines.push_back("[Remembered]");
        m_lines.push_back(entry);
    } else {
        m_lines.insert(m_lines.begin() + static_cast<ptrdiff_t>(insertAt), entry);
    }
}

std::string DrivesIni::text() const {
    std::string out;
    for (const auto& l : m_lines) out += l + "\n";
    return out;
}

bool DrivesIni::save(const std::string& path) const {
    if (!createFolderChain(std::filesystem::path(path).parent_path().string())) return false;
    // An empty result means that the write succeeded.
    return writeFileAtomically(path, text()).empty();
}

}  // namespace tidewell::platform::drives
