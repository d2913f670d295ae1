/*
 * Derives the install location from the running executable: one path level is cut off to get the
 * program's folder, and a second to get the prefix that holds the shared data.
 */
#include "platform/folders/ProgramFolder.h"

#include <limits.h>
#include <unistd.h>

namespace tidewell::platform {

std::string programFolder() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    // readlink writes no terminating zero, so the returned length bounds the string.
    std::string path(buffer, static_cast<size_t>(n));
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::vector<std::string> installedDataFolders(const std::string& configuredDataFolder) {
    std::vector<std::string> folders;
    if (std::string program = programFolder(); !program.empty()) {
        auto slash = program.find_last_of('/');
        // "/opt/x/bin" gives the prefix "/opt/x"; "/bin" gives an empty one, hence
        // "/share/tidewell".
        std::string prefix = slash == std::string::npos ? std::string() : program.substr(0, slash);
        folders.push_back(prefix + "/share/tidewell");
    }
    if (!configuredDataFolder.empty() && (folders.empty() || folders.front() != configuredDataFolder))
        folders.push_back(configuredDataFolder);
    return folders;
}

}  // namespace tidewell::platform
