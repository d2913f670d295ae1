/*
 * Chooses folders from environment variables with fixed fallbacks. A variable that is set but
 * empty counts as unset, because both cases arrive as an empty string. The paths are only put
 * together here; nothing creates them or checks that they exist.
 */
#include "platform/folders/SpecialFolders.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

namespace tidewell::platform {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string homeFolder() {
    std::string home = environment("HOME");
    if (!home.empty()) return home;
    // Reached only without HOME; the null checks cover a user id that has no entry in the password
    // database.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

}  // namespace

std::string applicationDataFolder() {
    if (std::string appData = environment("APPDATA"); !appData.empty()) return appData;
    if (std::string xdg = environment("XDG_CONFIG_HOME"); !xdg.empty()) return xdg;
    return homeFolder() + "/.config";
}

std::string configFolder() { return applicationDataFolder() + "/Norvane/Norvane Tidewell"; }

std::string temporaryFolder() {
    std::string tmp = environment("TMPDIR");
    return tmp.empty() ? std::string("/tmp") : tmp;
}

}  // namespace tidewell::platform
