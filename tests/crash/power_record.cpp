// Preloaded into tidewell-cli by the power-loss sweep: records, in the order they happen,
// every write to the volume and every flush that makes writes durable, and every flush of
// a file or folder below the configuration folder (where the move journal lives). The
// sweep then rebuilds the states a power cut at any moment could leave (power-sweep.py).
//
//   TIDEWELL_POWER_TRACE=FILE    the event log; the written bytes go to FILE.data
//   TIDEWELL_POWER_VOLUME=IMAGE  the image being defragmented (matched by device and inode)
//   TIDEWELL_POWER_CONFIG=DIR    the configuration folder to watch
//
// Event lines (fields separated by tabs):
//   W off len dataOff      a write to the volume: len bytes at off, kept at dataOff in FILE.data
//   F                      the volume flushed (fsync, fdatasync, syncfs, sync, an O_SYNC write)
//   R off len              the bytes [off, off+len) of the volume flushed (sync_file_range with WAIT_AFTER)
//   N ino path             a file created below DIR (its durable content starts empty)
//   S ino len dataOff path a file below DIR flushed: its whole content, as it is now
//   D path {name ino kind}  a folder below DIR flushed: its entries now (kind d or f)
// Paths are relative to DIR ("." for DIR itself).
//
// Like the crash sweep's library it also keeps the volume worker at normal priority.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Recorder {
    bool on = false;
    int log = -1;
    int data = -1;
    uint64_t dataEnd = 0;
    dev_t volumeDev = 0;
    ino_t volumeIno = 0;
    std::string config;  // resolved path, no trailing slash
    std::mutex lock;
};

Recorder& rec() {
    static Recorder* r = [] {
        auto* made = new Recorder;
        const char* trace = std::getenv("TIDEWELL_POWER_TRACE");
        const char* volume = std::getenv("TIDEWELL_POWER_VOLUME");
        const char* config = std::getenv("TIDEWELL_POWER_CONFIG");
        if (!trace || !volume || !config) return made;
        struct stat st {};
        if (::stat(volume, &st) != 0) return made;
        made->volumeDev = st.st_dev;
        made->volumeIno = st.st_ino;
        char resolved[PATH_MAX];
        if (::realpath(config, resolved))
            made->config = resolved;
        else
            made->config = config;
        made->log = static_cast<int>(syscall(SYS_openat, AT_FDCWD, trace, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        std::string dataPath = std::string(trace) + ".data";
        made->data =
            static_cast<int>(syscall(SYS_openat, AT_FDCWD, dataPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        made->on = made->log >= 0 && made->data >= 0;
        return made;
    }();
    return *r;
}

void rawWrite(int fd, const void* buf, size_t n) {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t w = syscall(SYS_write, fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void line(Recorder& r, const std::string& text) { rawWrite(r.log, (text + "\n").data(), text.size() + 1); }

uint64_t keep(Recorder& r, const void* buf, size_t n) {
    const uint64_t at = r.dataEnd;
    rawWrite(r.data, buf, n);
    r.dataEnd += n;
    return at;
}

bool isVolume(Recorder& r, int fd) {
    struct stat st {};
    return r.on && ::fstat(fd, &st) == 0 && st.st_dev == r.volumeDev && st.st_ino == r.volumeIno;
}

// The descriptor's path relative to the configuration folder, or empty when outside it.
std::string configPath(Recorder& r, int fd) {
    if (!r.on || r.config.empty()) return {};
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return {};
    std::string path(target, static_cast<size_t>(n));
    if (path == r.config) return ".";
    if (path.size() > r.config.size() && path.compare(0, r.config.size(), r.config) == 0 && path[r.config.size()] == '/')
        return path.substr(r.config.size() + 1);
    return {};
}

void recordWrite(int fd, const void* buf, off_t offset, ssize_t done) {
    Recorder& r = rec();
    if (done <= 0 || !isVolume(r, fd)) return;
    std::lock_guard<std::mutex> g(r.lock);
    const uint64_t at = keep(r, buf, static_cast<size_t>(done));
    line(r, "W\t" + std::to_string(offset) + "\t" + std::to_string(done) + "\t" + std::to_string(at));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & (O_SYNC | O_DSYNC))) line(r, "F");
}

// A flush of a descriptor: the volume, or a file or folder below the configuration folder.
void recordFlush(int fd) {
    Recorder& r = rec();
    if (!r.on) return;
    if (isVolume(r, fd)) {
        std::lock_guard<std::mutex> g(r.lock);
        line(r, "F");
        return;
    }
    const std::string rel = configPath(r, fd);
    if (rel.empty()) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    std::lock_guard<std::mutex> g(r.lock);
    if (S_ISDIR(st.st_mode)) {
        std::string text = "D\t" + rel;
        const std::string full = rel == "." ? r.config : r.config + "/" + rel;
        if (DIR* d = ::opendir(full.c_str())) {
            while (dirent* e = ::readdir(d)) {
                if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
                struct stat es {};
                if (::fstatat(dirfd(d), e->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0) continue;
                text += "\t" + std::string(e->d_name) + "\t" + std::to_string(es.st_ino) + (S_ISDIR(es.st_mode) ? "d" : "f");
            }
            ::closedir(d);
        }
        line(r, text);
    } else if (S_ISREG(st.st_mode)) {
        // The descriptor may be write-only: read the content through a fresh one.
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        int in = static_cast<int>(syscall(SYS_openat, AT_FDCWD, link, O_RDONLY | O_CLOEXEC));
        if (in < 0) return;
        std::vector<char> content;
        char buf[4096];
        for (;;) {
            ssize_t n = syscall(SYS_read, in, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            content.insert(content.end(), buf, buf + n);
        }
        ::close(in);
        const uint64_t at = keep(r, content.data(), content.size());
        line(r,
             "S\t" + std::to_string(st.st_ino) + "\t" + std::to_string(content.size()) + "\t" + std::to_string(at) + "\t" + rel);
    }
}

void recordCreate(int fd, int flags) {
    if (fd < 0 || !(flags & O_CREAT)) return;
    Recorder& r = rec();
    const std::string rel = configPath(r, fd);
    if (rel.empty()) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::lock_guard<std::mutex> g(r.lock);
    line(r, "N\t" + std::to_string(st.st_ino) + "\t" + rel);
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {
ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
    ssize_t n = syscall(SYS_pwrite64, fd, buf, count, offset);
    recordWrite(fd, buf, offset, n);
    return n;
}
ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) { return pwrite(fd, buf, count, offset); }

ssize_t write(int fd, const void* buf, size_t count) {
    const off_t at = isVolume(rec(), fd) ? ::lseek(fd, 0, SEEK_CUR) : -1;
    ssize_t n = syscall(SYS_write, fd, buf, count);
    if (at >= 0) recordWrite(fd, buf, at, n);
    return n;
}

ssize_t pwritev(int fd, const struct iovec* iov, int iovcnt, off_t offset) {
    ssize_t n = next<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev")(fd, iov, iovcnt, offset);
    ssize_t left = n;
    for (int i = 0; i < iovcnt && left > 0; ++i) {
        const ssize_t part = std::min<ssize_t>(left, static_cast<ssize_t>(iov[i].iov_len));
        recordWrite(fd, iov[i].iov_base, offset, part);
        offset += part;
        left -= part;
    }
    return n;
}

int fsync(int fd) {
    int rc = static_cast<int>(syscall(SYS_fsync, fd));
    if (rc == 0) recordFlush(fd);
    return rc;
}
int fdatasync(int fd) {
    int rc = static_cast<int>(syscall(SYS_fdatasync, fd));
    if (rc == 0) recordFlush(fd);
    return rc;
}
int syncfs(int fd) {
    int rc = static_cast<int>(syscall(SYS_syncfs, fd));
    Recorder& r = rec();
    if (rc == 0 && r.on) {
        std::lock_guard<std::mutex> g(r.lock);
        line(r, "F");
    }
    return rc;
}
void sync() {
    syscall(SYS_sync);
    Recorder& r = rec();
    if (!r.on) return;
    std::lock_guard<std::mutex> g(r.lock);
    line(r, "F");
}
int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags) {
    int rc = static_cast<int>(syscall(SYS_sync_file_range, fd, offset, nbytes, flags));
    Recorder& r = rec();
    if (rc == 0 && (flags & SYNC_FILE_RANGE_WAIT_AFTER) && isVolume(r, fd)) {
        std::lock_guard<std::mutex> g(r.lock);
        line(r, "R\t" + std::to_string(offset) + "\t" + std::to_string(nbytes));
    }
    return rc;
}

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
    recordCreate(fd, flags);
    return fd;
}
int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
    recordCreate(fd, flags);
    return fd;
}
int openat(int dir, const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    int fd = static_cast<int>(syscall(SYS_openat, dir, path, flags, mode));
    recordCreate(fd, flags);
    return fd;
}

int sched_setscheduler(pid_t, int, const struct sched_param*) noexcept { return 0; }
int setpriority(__priority_which_t, id_t, int) noexcept { return 0; }
}
