#pragma once
// drives.ini: the user's letter table ([Drives]) and the letters remembered for discovered
// devices ([Remembered]). Reading keeps every line, so that saving after remember() leaves
// comments and unknown lines as they were.

#include <string>
#include <utility>
#include <vector>

namespace tidewell::platform::drives {

class DrivesIni {
public:
    // A missing or unreadable file reads as empty.
    static DrivesIni load(const std::string& path);
    static DrivesIni parse(const std::string& text);

    // letter (upper case) -> path, in file order; the first line for a letter wins.
    const std::vector<std::pair<char, std::string>>& drives() const { return m_drives; }
    // letter -> volume id.
    const std::vector<std::pair<char, std::string>>& remembered() const { return m_remembered; }

    void remember(char letter, const std::string& id);
    std::string text() const;
    // Writes to a temporary file and renames it over the old one.
    bool save(const std::string& path) const;

private:
    std::vector<std::string> m_lines;
    std::vector<std::pair<char, std::string>> m_drives;
    std::vector<std::pair<char, std::string>> m_remembered;
};

}  // namespace tidewell::platform::drives
