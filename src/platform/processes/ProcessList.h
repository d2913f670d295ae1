#pragma once
// The running processes as /proc lists them, and the polite request to end one (SIGTERM).

#include <sys/types.h>
#include <string>
#include <vector>

namespace tidewell::platform::processes {

struct ProcessInfo {
    pid_t Pid = 0;
    uid_t Uid = 0;           ///< the real user id, from the "Uid:" line of /proc/PID/status
    std::string Executable;  ///< /proc/PID/exe, else the first word of /proc/PID/cmdline; may be empty
};

/// Every process below the given /proc root whose status can be read, in folder order. A
/// process that ends while it is read is left out; an unreadable root gives an empty list.
std::vector<ProcessInfo> listProcesses(const std::string& procRoot = "/proc");

/// Asks a process to end (SIGTERM); true when the request was delivered. It does not wait.
bool requestTermination(pid_t pid);

}  // namespace tidewell::platform::processes
