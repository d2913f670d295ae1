// Preloaded into tidewell-cli by failing_reads.py: makes every positioned read of one file
// that covers a chosen byte fail with EIO, the way a bad sector answers. A read that must not
// wait for the disk (preadv2 with RWF_NOWAIT) finds such bytes never in memory, as it would
// find a bad sector's, and the plain read that follows it fails.
//
//   TIDEWELL_READ_FAULT_FILE=PATH   the image whose reads fail (compared by device and inode)
//   TIDEWELL_READ_FAULT_AT=OFFSET   the byte no read may cover
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace {
bool covers(int fd, size_t count, off_t offset) {
    const char* file = std::getenv("TIDEWELL_READ_FAULT_FILE");
    const char* at = std::getenv("TIDEWELL_READ_FAULT_AT");
    if (!file || !at) return false;
    const unsigned long long bad = std::strtoull(at, nullptr, 10);
    if (offset < 0 || bad < static_cast<unsigned long long>(offset) || bad >= static_cast<unsigned long long>(offset) + count)
        return false;
    struct stat want {
    }, have{};
    return ::stat(file, &want) == 0 && ::fstat(fd, &have) == 0 && want.st_dev == have.st_dev && want.st_ino == have.st_ino;
}
}  // namespace

extern "C" {
ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
    if (covers(fd, count, offset)) {
        errno = EIO;
        return -1;
    }
    return syscall(SYS_pread64, fd, buf, count, offset);
}
ssize_t pread64(int fd, void* buf, size_t count, off_t offset) { return pread(fd, buf, count, offset); }
ssize_t preadv2(int fd, const struct iovec* iov, int iovcnt, off_t offset, int flags) {
    size_t count = 0;
    for (int i = 0; i < iovcnt; ++i) count += iov[i].iov_len;
    if (covers(fd, count, offset)) {
        errno = (flags & RWF_NOWAIT) ? EAGAIN : EIO;
        return -1;
    }
    // The kernel's call takes the offset in two halves; on 64-bit targets the high half is 0.
    return syscall(SYS_preadv2, fd, iov, iovcnt, offset, 0L, flags);
}
ssize_t preadv64v2(int fd, const struct iovec* iov, int iovcnt, off_t offset, int flags) {
    return preadv2(fd, iov, iovcnt, offset, flags);
}
}
