#pragma once
// An INI text held line by line, so that writing a value changes that one line and every
// other line (comments, blank lines, unknown keys, malformed lines, other programs' sections)
// comes back out byte for byte.
//
// Reading follows the profile-string rules the files were made for:
// - section and key names are compared without regard to (ASCII) case;
// - a line "[name]" opens a section; a line starting with ';' is a comment;
// - a key line is "name=value"; name and value are trimmed of blanks and tabs, and a value
//   enclosed in a pair of matching quotes (" or ') loses them;
// - when a section or a key occurs more than once, the first one counts.
// Writing changes the first matching key in place, adds a missing key after the last key of
// the first matching section, and adds a missing section at the end of the text under the
// name it was first written with.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

/// Section and key names compare equal without regard to ASCII case.
bool SameIniName(std::string_view a, std::string_view b);

class TIniDocument {
public:
    /// Splits UTF-8 text into lines; "\r\n" and "\n" line ends are both understood, and the
    /// text's own line end is used again for lines added later.
    static TIniDocument Parse(std::string_view text);

    /// The value of the key in the first section of that name, if both exist.
    std::optional<std::string> Value(std::string_view section, std::string_view key) const;
    bool SectionExists(std::string_view section) const;

    /// Sets the key's value (see the writing rules above). Line breaks in the value become
    /// blanks, and a value that reading would change (outer blanks, outer quotes) is quoted.
    void SetValue(std::string_view section, std::string_view key, std::string_view value);

    /// Adds an empty section at the end of the text unless one of that name exists.
    void AddSection(std::string_view section);
    /// Removes every line of the key from every section of that name, so that no later copy
    /// comes to light; true when a line was removed.
    bool DeleteKey(std::string_view section, std::string_view key);
    /// Removes every section of that name with all its lines; true when one was removed.
    bool DeleteSection(std::string_view section);

    /// The names of all section headers, in order, duplicates included.
    std::vector<std::string> SectionNames() const;
    /// The key names of the first section of that name, in order, duplicates included.
    std::vector<std::string> KeyNames(std::string_view section) const;

    /// The whole text again, with the line ends it was read with.
    std::string Text() const;

private:
    struct TSectionRange {
        size_t Header;  // index of the "[name]" line
        size_t End;     // index of the next header, or the line count
    };

    std::optional<TSectionRange> findSection(std::string_view section) const;
    std::optional<size_t> findKey(const TSectionRange& range, std::string_view key) const;

    std::vector<std::string> FLines;
    std::string FNewline = "\n";
    bool FFinalNewline = true;
};

}  // namespace tidewell
