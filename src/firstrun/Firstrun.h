#pragma once
// firstrun, the installer's helper: "/check" ends every running copy of the defragmenter so
// its files can be replaced; "/language" records the first interface language.

#include "platform/processes/ProcessList.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::firstrun {

/// The program names "/check" ends: the Windows names the installer knows and this
/// project's own programs.
inline constexpr std::string_view kProgramNames[] = {"Norvane Tidewell.exe", "ntwNew.exe", "tidewell", "tidewell-cli"};

/// True when a process's executable field names the target: its file-name part, else the
/// whole field, equals the target without regard to ASCII case.
bool SameProgram(std::string_view executable, std::string_view target);

/// Sends every listed process that runs one of the targets a termination request, except
/// the caller itself and processes of other users, which are passed over silently. It does
/// not wait for them to go. Returns how many requests were delivered.
int EndPrograms(const std::vector<platform::processes::ProcessInfo>& processes, pid_t self, uid_t user,
                const std::function<bool(pid_t)>& terminate);

/// Chooses the language for the identifier and records it as "Language" in section
/// "setting" of the settings file, unless that file already names a language whose file
/// exists. Any failure to read or write the settings file is swallowed.
void ChooseLanguage(const std::string& languageFolder, const std::string& settingsFile, uint16_t languageId);

/// The whole program: exactly one argument, "/check" or "/language" (compared exactly);
/// anything else does nothing. Always 0.
int RunFirstrun(const std::vector<std::string>& arguments);

}  // namespace tidewell::firstrun
