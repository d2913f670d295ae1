// Preloaded into a command (bench/stop_latency.sh): the files it writes behave as if they
// lay on a disk that takes TIDEWELL_DEVICE_MIBS MiB a second (default 20, a USB stick).
// Every byte written with pwrite joins a backlog that the disk empties at that rate from
// the moment it is written, as the kernel's write-back does once it is asked to start; an
// fsync or fdatasync waits until the backlog is empty, and a write waits while the backlog
// is over TIDEWELL_DEVICE_DIRTY_MIB (default 2048, about what the kernel lets a writer run
// ahead on this machine). The page cache of this machine takes a flush of hundreds of MiB in
// a fraction of a second, so without it a commit's flush never takes long.
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>

namespace {

double envNumber(const char* name, double fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    const double v = std::strtod(text, nullptr);
    return v > 0 ? v : fallback;
}

struct Disk {
    std::mutex mutex;
    double backlog = 0;  // bytes written and not yet on the disk
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    const double rate = envNumber("TIDEWELL_DEVICE_MIBS", 20) * 1048576.0;
    const double dirtyLimit = envNumber("TIDEWELL_DEVICE_DIRTY_MIB", 2048) * 1048576.0;

    // The backlog now; the caller holds the mutex.
    void drain() {
        const auto now = std::chrono::steady_clock::now();
        backlog = std::max(0.0, backlog - std::chrono::duration<double>(now - since).count() * rate);
        since = now;
    }
};

Disk& disk() {
    static Disk d;
    return d;
}

void sleepFor(double seconds) {
    if (seconds <= 0) return;
    timespec left{time_t(seconds), long((seconds - double(time_t(seconds))) * 1e9)};
    while (nanosleep(&left, &left) != 0) {
    }
}

ssize_t written(ssize_t n) {
    if (n <= 0) return n;
    Disk& d = disk();
    double wait = 0;
    {
        std::lock_guard lock(d.mutex);
        d.drain();
        d.backlog += double(n);
        if (d.backlog > d.dirtyLimit) wait = (d.backlog - d.dirtyLimit) / d.rate;
    }
    sleepFor(wait);
    return n;
}

int flushed(int rc) {
    if (rc != 0) return rc;
    Disk& d = disk();
    double wait = 0;
    {
        std::lock_guard lock(d.mutex);
        d.drain();
        wait = d.backlog / d.rate;
    }
    sleepFor(wait);
    return rc;
}

}  // namespace

extern "C" {
ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
    return written(static_cast<ssize_t>(syscall(SYS_pwrite64, fd, buf, n, offset)));
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off_t offset) {
    return written(static_cast<ssize_t>(syscall(SYS_pwrite64, fd, buf, n, offset)));
}
int fsync(int fd) { return flushed(static_cast<int>(syscall(SYS_fsync, fd))); }
int fdatasync(int fd) { return flushed(static_cast<int>(syscall(SYS_fdatasync, fd))); }
}
