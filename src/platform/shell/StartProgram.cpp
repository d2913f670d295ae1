/*
 * Resolves a program name to an executable file and spawns it directly, without a shell in
 * between. The lookup runs first, so a missing program is reported before anything is spawned.
 * After a successful spawn, a detached thread owns the wait for the child.
 */
#include "platform/shell/StartProgram.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace tidewell::platform::shell {

namespace {

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    // Folders can carry the execute bit too, so the regular-file test keeps them out.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string findOnPath(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return isExecutableFile(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    if (!path) return {};
    const std::string folders = path;
    size_t begin = 0;
    // The bound is inclusive so that a trailing colon counts: in "/bin:" begin reaches 5, the
    // size, and yields one last empty entry.
    while (begin <= folders.size()) {
        size_t end = folders.find(':', begin);
        if (end == std::string::npos) end = folders.size();
        // An empty entry means the current folder, as the shells read it.
        const std::string folder = end == begin ? std::string(".") : folders.substr(begin, end - begin);
        const std::string candidate = folder + "/" + name;
        if (isExecutableFile(candidate)) return candidate;
        begin = end + 1;
    }
    return {};
}

bool startProgram(const std::string& program, const std::vector<std::string>& arguments, const std::string& workingFolder) {
    const std::string file = findOnPath(program);
    if (file.empty()) return false;
    std::vector<char*> argv;
    // The program sees the name as the caller gave it, while the resolved path is what gets
    // spawned.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    pid_t pid = 0;
    // posix_spawn returns the error number itself and does not report through errno.
    const int rc = ::posix_spawn(&pid, file.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    // The caller does not wait for the program; a small thread collects its exit status so
    // the process table keeps no zombie while the caller runs on.
    std::thread([pid] {
        int status = 0;
        // A signal may interrupt the wait, so just EINTR repeats it.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace tidewell::platform::shell
