#include "platform/processes/ProcessList.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tidewell::platform::processes {

namespace {

// The kernel appends this to the link of a program file that was replaced or removed while
// it runs; the process still runs that program under that name.
constexpr std::string_view kDeletedSuffix = " (deleted)";

bool allDigits(const char* name) {
    if (!*name) return false;
    for (const char* p = name; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    return true;
}

bool readUid(const std::string& statusPath, uid_t& uid) {
    std::ifstream in(statusPath);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream fields(line.substr(4));
            unsigned long real = 0;
            if (!(fields >> real)) return false;
            uid = static_cast<uid_t>(real);
            return true;
        }
    }
    return false;
}

std::string readExecutable(const std::string& folder) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink((folder + "/exe").c_str(), buffer, sizeof buffer - 1);
    if (n > 0) {
        std::string link(buffer, static_cast<size_t>(n));
        if (link.ends_with(kDeletedSuffix)) link.resize(link.size() - kDeletedSuffix.size());
        return link;
    }
    // Without the right to follow the link (another user's process, a kernel thread) the
    // command line's first word is what is left; arguments are separated by NUL bytes.
    std::ifstream in(folder + "/cmdline", std::ios::binary);
    std::string first;
    std::getline(in, first, '\0');
    return first;
}

}  // namespace

std::vector<ProcessInfo> listProcesses(const std::string& procRoot) {
    std::vector<ProcessInfo> out;
    DIR* dir = ::opendir(procRoot.c_str());
    if (!dir) return out;
    while (const dirent* entry = ::readdir(dir)) {
        if (!allDigits(entry->d_name)) continue;
        const std::string folder = procRoot + "/" + entry->d_name;
        ProcessInfo info;
        info.Pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        if (!readUid(folder + "/status", info.Uid)) continue;
        info.Executable = readExecutable(folder);
        out.push_back(std::move(info));
    }
    ::closedir(dir);
    return out;
}

bool requestTermination(pid_t pid) { return pid > 0 && ::kill(pid, SIGTERM) == 0; }

}  // namespace tidewell::platform::processes
