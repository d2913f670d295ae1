#pragma once
// The interface languages: which language files exist, which one is current, and single
// text lookups with the caller's English default.
//
// A language is a file "<name>.lng" in the language folder, an INI file read with the same
// rules as config.ini. The folder is "language" beside the program, or the installed data
// folder's "language" when the program folder has none. The current file is read anew for
// every lookup, so nothing is cached.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

class TLanguage {
public:
    /// The current language: a file name without ".lng". "english" after construction when
    /// the folder could be listed, otherwise empty.
    std::string LanguageName;
    /// Every entry of the language folder, named by the part before its first '.', in the
    /// order of the folder listing (not sorted; duplicates and empty names kept).
    std::vector<std::string> Languages;

    /// Lists the default language folder (see DefaultFolder).
    TLanguage();
    /// Lists the given folder instead.
    explicit TLanguage(std::string folder);

    /// "language" beside the program when that folder exists; else the first existing
    /// "language" folder of the installed data folders; else the one beside the program.
    static std::string DefaultFolder();

    const std::string& Folder() const { return FFolder; }

    /// The value of the key in the current language file, or `def` when the file, the
    /// section or the key is missing.
    std::string ReadText(std::string_view section, std::string_view key, std::string_view def) const;

    /// True when the current language file has that key in that section.
    bool KeyExists(std::string_view section, std::string_view key) const;

    /// Path of the current language file, or empty when there is none. File names match the
    /// language name without regard to case, as on the file systems the files come from.
    std::string CurrentFile() const;

    /// Makes `name` the current language without any check, then runs the translation
    /// targets in the order they were added (the windows translate themselves there).
    void SelectLanguage(std::string name);

    /// Adds a window (or anything else with texts) to be translated by SelectLanguage.
    void AddTranslationTarget(std::function<void(const TLanguage&)> target);

private:
    std::string FFolder;
    std::vector<std::function<void(const TLanguage&)>> FTargets;
};

}  // namespace tidewell
