/*
 * Turns the helper's single argument into one of two actions. RunFirstrun collects the
 * surroundings (process list, own process and user ids, folders, locale) and hands them to
 * EndPrograms or ChooseLanguage, which work from their parameters. The first path compares names
 * through SameProgram; the second goes from locale to identifier to language name, and looks for
 * that language's file before recording it. No state is kept between calls.
 */
#include "firstrun/Firstrun.h"

#include "firstrun/LanguageTable.h"
#include "platform/folders/ProgramFolder.h"
#include "platform/folders/SpecialFolders.h"
#include "settings/IniFile.h"

#include <unistd.h>
#include <filesystem>

namespace tidewell::firstrun {

namespace {

// Bytes outside a to z pass unchanged, so UTF-8 letters must match exactly.
char upperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upperAscii(a[i]) != upperAscii(b[i])) return false;
    return true;
}

bool languageFileExists(const std::string& folder, const std::string& name) {
    // The error_code form reports a missing folder as false instead of throwing.
    std::error_code ec;
    return std::filesystem::is_regular_file(folder + "/" + name + ".lng", ec);
}

}  // namespace

bool SameProgram(std::string_view executable, std::string_view target) {
    const size_t slash = executable.find_last_of('/');
    const std::string_view fileName = slash == std::string_view::npos ? executable : executable.substr(slash + 1);
    return sameIgnoringAsciiCase(fileName, target) || sameIgnoringAsciiCase(executable, target);
}

int EndPrograms(const std::vector<platform::processes::ProcessInfo>& processes, pid_t self, uid_t user,
                const std::function<bool(pid_t)>& terminate) {
    int ended = 0;
    // The cheap tests come first, so terminate is called only for a process that passed them all.
    for (std::string_view target : kProgramNames)
        for (const platform::processes::ProcessInfo& p : processes)
            if (p.Pid != self && p.Uid == user && SameProgram(p.Executable, target) && terminate(p.Pid)) ++ended;
    return ended;
}

void ChooseLanguage(const std::string& languageFolder, const std::string& settingsFile, uint16_t languageId) {
    std::string chosen = LanguageNameForId(languageId);
    if (!languageFileExists(languageFolder, chosen)) chosen = "English";
    try {
        TIniFile settings(settingsFile);
        const std::string current = settings.ReadString("setting", "Language", "");
        // A recorded language whose file has gone is replaced.
        if (!current.empty() && languageFileExists(languageFolder, current)) return;
        settings.WriteString("setting", "Language", chosen);
        settings.UpdateFile();
    } catch (const std::exception&) {
        // The settings folder does not exist yet or cannot be written: nothing is recorded.
    }
}

int RunFirstrun(const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) return 0;
    try {
        if (arguments[0] == "/check") {
            EndPrograms(platform::processes::listProcesses(), ::getpid(), ::getuid(), platform::processes::requestTermination);
        } else if (arguments[0] == "/language") {
            const std::string folder = platform::programFolder();
            // An empty folder would make the path "/language" at the file system root, so nothing
            // is chosen then.
            if (!folder.empty())
                ChooseLanguage(folder + "/language", platform::configFolder() + "/config.ini",
                               LanguageIdFromLocale(SystemLocale()));
        }
    } catch (...) {
        // The installer only ever sees success.
    }
    return 0;
}

}  // namespace tidewell::firstrun
