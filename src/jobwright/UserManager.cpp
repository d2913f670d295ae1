/*
 * Running takes one look at the environment and the socket and stores the result in the object it
 * returns, so a manager that starts later is seen only by a new call. Each request becomes one or
 * two systemctl runs, all going through run, which does nothing without a manager. Exit codes are
 * dropped, so callers learn nothing of a failure.
 */
#include "jobwright/UserManager.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace tidewell::jobwright {

TUserManager TUserManager::Running() {
    TUserManager manager;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Unset or relative: the default object is returned, which ignores every request.
    if (!runtime || runtime[0] != '/') return manager;
    struct stat st {};
    const std::string socket = std::string(runtime) + "/systemd/private";
    manager.FRunning = ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    if (const char* other = std::getenv("JOBWRIGHT_SYSTEMCTL"); other && *other) manager.FSystemctl = other;
    return manager;
}

void TUserManager::TimerChanged(const std::string& timerUnit) const {
    // The reload must finish first, or restart would act on the old unit text; run waits for each
    // command.
    run({"--user", "daemon-reload"});
    run({"--user", "restart", timerUnit});
}

void TUserManager::TimerRemoving(const std::string& timerUnit) const { run({"--user", "stop", timerUnit}); }

void TUserManager::Reload() const { run({"--user", "daemon-reload"}); }

// Runs systemctl with an argument vector (no shell), its output discarded, and waits for it.
void TUserManager::run(const std::vector<std::string>& arguments) const {
    if (!FRunning) return;
    std::vector<char*> argv;
    // The pointers borrow from FSystemctl and arguments, which both outlive the spawn.
    argv.push_back(const_cast<char*>(FSystemctl.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // A signal can interrupt the wait, which is then repeated so that the child is reaped.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

}  // namespace tidewell::jobwright
