#include "platform/winapi/MountWatch.h"

#include "platform/drives/DriveTable.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <unordered_map>

namespace tidewell::win::detail {

namespace {

struct Watch {
    std::mutex mutex;
    std::string key;  // the mountinfo path the handle is open on, and the /sys root
    uint64_t generation = 0;  // the drive table's when key was made: the roots are still key's while it holds
    int fd = -1;
    bool signals = false;  // the kernel's table: a change shows in poll()
    std::unordered_map<std::string, std::optional<std::string>> answers;

    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        signals = false;
        answers.clear();
    }

    // Drops the kept answers when the table may have changed since they were found.
    void forgetIfChanged(const std::string& table, const std::string& sysRoot) {
        const std::string now = table + '\n' + sysRoot;
        if (now != key || fd < 0) {
            close();
            key = now;
            fd = ::open(table.c_str(), O_RDONLY | O_CLOEXEC);
            struct statfs fsInfo {};
            signals = fd >= 0 && ::fstatfs(fd, &fsInfo) == 0 && fsInfo.f_type == PROC_SUPER_MAGIC;
            return;
        }
        forgetIfSignalled();
    }

    // forgetIfChanged for a table whose path is known to be the one open.
    void forgetIfSignalled() {
        if (!signals) {
            answers.clear();
            return;
        }
        pollfd p{fd, POLLPRI, 0};
        const int n = ::poll(&p, 1, 0);
        if (n < 0 || (n > 0 && (p.revents & (POLLPRI | POLLERR | POLLNVAL)))) answers.clear();
        if (n < 0 || (p.revents & POLLNVAL)) close();  // reopened on the next call
    }
};

Watch& watch() {
    static Watch w;
    return w;
}

}  // namespace

std::optional<std::string> watchedMountPointOf(const std::string& path) {
    Watch& w = watch();
    std::lock_guard lock(w.mutex);
    // Every move asks: the roots are looked at again only when the drive table says they
    // may have changed.
    const uint64_t generation = tidewell::platform::drives::tableGeneration();
    if (generation != w.generation || w.fd < 0) {
        const auto env = tidewell::platform::drives::environment();
        const std::string table = (std::filesystem::path(env.procRoot) / "self" / "mountinfo").string();
        w.forgetIfChanged(table, env.sysRoot);
        w.generation = generation;
    } else {
        w.forgetIfSignalled();
    }
    if (auto it = w.answers.find(path); it != w.answers.end()) return it->second;
    auto answer = tidewell::platform::drives::mountPointOf(path);
    if (w.signals) w.answers.emplace(path, answer);
    return answer;
}

}  // namespace tidewell::win::detail
