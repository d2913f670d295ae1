#include "platform/ondisk/BlockDevice.h"

#include "platform/ondisk/WriteBehind.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tidewell::ondisk {
namespace {

std::string errnoText(int err) { return std::strerror(err); }

// What a small streaming read that has to wait for the disk asks for: 1 MiB, the size of
// request a sequential copy makes. A read of 64 KiB or more is a fair request on its own, and
// the bytes next to it are as likely another file's (a large file cut into pieces lies
// between other pieces): it asks for its own bytes only.
constexpr uint64_t kReadAhead = uint64_t(1) << 20;
constexpr uint64_t kSmallRead = uint64_t(64) << 10;
// How much of the pieces a copy reads next one read that waits asks for: a copy's piece.
constexpr uint64_t kCopyAhead = uint64_t(8) << 20;

// An image file or a block device, read and written with positioned I/O on one descriptor.
class FileBlockDevice final : public BlockDevice {
public:
    FileBlockDevice(std::string path, int fd, uint64_t size, bool isBlock)
        : m_path(std::move(path)), m_fd(fd), m_size(size), m_isBlock(isBlock) {}
    ~FileBlockDevice() override {
        m_behind.reset();  // before the descriptor it sends on is closed
        if (m_fd >= 0) ::close(m_fd);
    }

    uint64_t size() const override { return m_size; }

    Result<void> readAt(uint64_t offset, std::span<std::byte> data) override { return readFrom(offset, data, 0); }

    Result<void> readStreaming(uint64_t offset, std::span<std::byte> data) override {
        return readStreamingAhead(offset, data, {});
    }

    Result<void> readStreamingAhead(uint64_t offset, std::span<std::byte> data, std::span<const ByteRange> next) override {
        if (!inRange(offset, data.size())) return readFrom(offset, data, 0);
        const size_t got = readCached(offset, data);
        // Only where the probe tells what is in memory: without it every read would ask.
        if (got < data.size() && m_cachedReads) askFor(next);
        return readFrom(offset, data, got);
    }

    Result<void> writeAt(uint64_t offset, std::span<const std::byte> data) override {
        if (!m_writable) return makeError(ErrorKind::Refused, m_path + " is open for reading only");
        if (!inRange(offset, data.size()))
            return makeError(ErrorKind::Io, "write at byte " + std::to_string(offset) + " lies past the end of " + m_path);
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::pwrite(m_fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                return makeError(ErrorKind::Io, "cannot write " + m_path + " at byte " + std::to_string(offset + done) + ": " +
                                                    errnoText(n < 0 ? errno : EIO));
            done += static_cast<size_t>(n);
        }
        m_behind->written(offset, data.size());
        return {};
    }

    Result<void> flush() override {
        if (!m_writable) return {};
        // The data and what reading it back needs (an image file's block allocation and
        // size), not the file's times: a flush of a pass costs no journal commit for them.
        if (::fdatasync(m_fd) != 0) return makeError(ErrorKind::Io, "cannot flush " + m_path + ": " + errnoText(errno));
        m_behind->flushed();
        return {};
    }

    Result<void> beginWrite() override {
        if (m_writable) return {};
        // Block devices: O_EXCL fails while the kernel holds the device (mounted, in a
        // RAID, ...). Image files: an exclusive lock keeps a second writer of ours away.
        int flags = O_RDWR | O_CLOEXEC | (m_isBlock ? O_EXCL : 0);
        int fd = ::open(m_path.c_str(), flags);
        if (fd < 0) {
            int err = errno;
            if (err == EBUSY) return makeError(ErrorKind::Refused, m_path + " is in use (mounted or held by the system)");
            return makeError(ErrorKind::Refused, "cannot open " + m_path + " for writing: " + errnoText(err));
        }
        if (!m_isBlock && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int err = errno;
            ::close(fd);
            return makeError(ErrorKind::Refused, m_path + " is locked by another program: " + errnoText(err));
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || (!m_isBlock && static_cast<uint64_t>(st.st_size) != m_size)) {
            ::close(fd);
            return makeError(ErrorKind::Refused, m_path + " changed size since it was opened");
        }
        ::close(m_fd);
        m_fd = fd;
        m_behind = std::make_unique<WriteBehind>(m_fd);
        m_writable = true;
        return {};
    }

    bool writable() const override { return m_writable; }
    const std::string& path() const override { return m_path; }

private:
    // Reads data from `done` bytes in on, the bytes before it already in place.
    Result<void> readFrom(uint64_t offset, std::span<std::byte> data, size_t done) {
        if (!inRange(offset, data.size()))
            return makeError(ErrorKind::Io, "read of " + std::to_string(data.size()) + " bytes at byte " +
                                                std::to_string(offset) + " lies past the end of " + m_path);
        while (done < data.size()) {
            ssize_t n = ::pread(m_fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                return makeError(ErrorKind::Io,
                                 "cannot read " + m_path + " at byte " + std::to_string(offset + done) + ": " + errnoText(errno));
            if (n == 0) return makeError(ErrorKind::Io, "short read of " + m_path + " at byte " + std::to_string(offset + done));
            done += static_cast<size_t>(n);
        }
        return {};
    }

    // The bytes of a read that are in memory already, read without waiting for the disk
    // (one call, as a plain read would be). When some are not, the disk is asked for them
    // together with their neighbours on the side the reads go: a pass reads many small files
    // in the order they lie on the disk (an optimisation from the end of the volume down),
    // and the kernel reads ahead only for reads that follow one another exactly forward, so
    // each would otherwise be a request of its own. Anything that goes wrong here is left to
    // the plain read that follows, which reports it.
    size_t readCached(uint64_t offset, std::span<std::byte> data) {
        const bool backward = offset < m_lastStreamed;
        m_lastStreamed = offset;
        if (!m_cachedReads || data.empty()) return 0;
        iovec piece{data.data(), data.size()};
        const ssize_t n = ::preadv2(m_fd, &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT);
        if (n < 0 && (errno == EOPNOTSUPP || errno == EINVAL)) {
            m_cachedReads = false;  // a kernel or file system without the flag
            return 0;
        }
        const size_t got = n > 0 ? static_cast<size_t>(n) : 0;
        m_askedFrom = m_askedTo = 0;
        if (got < data.size() && data.size() - got < kSmallRead) {
            // The missing bytes, widened to the read-ahead on the side the reads go.
            uint64_t from = offset + got, to = offset + data.size();
            if (backward)
                from = to > kReadAhead ? to - kReadAhead : 0;
            else
                to = std::min(m_size, from + kReadAhead);
            ::posix_fadvise(m_fd, static_cast<off_t>(from), static_cast<off_t>(to - from), POSIX_FADV_WILLNEED);
            m_askedFrom = from;
            m_askedTo = to;
        }
        return got;
    }

    // The kernel queues the reads and returns; what is in memory already is left alone.
    // Pieces within the neighbours readCached asked for are not asked again, and pieces
    // close behind one another are asked for in one call with what lies between them: a
    // call costs about as much as the pages it asks for (tens of microseconds when cold).
    void askFor(std::span<const ByteRange> pieces) {
        uint64_t asked = 0, from = 0, to = 0;
        const auto ask = [&] {
            if (to > from) ::posix_fadvise(m_fd, static_cast<off_t>(from), static_cast<off_t>(to - from), POSIX_FADV_WILLNEED);
            asked += to - from;
            from = to = 0;
        };
        for (const ByteRange& r : pieces) {
            if (r.length == 0 || !inRange(r.offset, r.length)) continue;
            if (r.offset >= m_askedFrom && r.offset + r.length <= m_askedTo) continue;
            if (to > from && (r.offset < to || r.offset - to > kSmallRead)) ask();
            if (to == from) from = r.offset;
            to = r.offset + r.length;
            if (asked + (to - from) >= kCopyAhead) break;
        }
        ask();
    }

    bool inRange(uint64_t offset, uint64_t length) const { return inBoundsSize(offset, length, m_size); }
    static bool inBoundsSize(uint64_t offset, uint64_t length, uint64_t size) {
        // Written as a subtraction because offset + length could wrap around. With size 100,
        // offset 90 and length 20, only 10 bytes remain and the range is refused; an empty range
        // at offset 100 is accepted.
        return offset <= size && length <= size - offset;
    }

    std::string m_path;
    int m_fd = -1;
    uint64_t m_size = 0;
    bool m_isBlock = false;
    bool m_writable = false;
    bool m_cachedReads = true;
    uint64_t m_lastStreamed = 0;  // where the last streaming read began
    uint64_t m_askedFrom = 0, m_askedTo = 0;  // the neighbours the last one asked for, if any
    std::unique_ptr<WriteBehind> m_behind;  // from beginWrite on
};

}  // namespace

Result<std::unique_ptr<BlockDevice>> openBlockDevice(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        // Missing permission is told apart from a missing path, and other failures count as I/O
        // errors.
        ErrorKind kind = (err == EACCES || err == EPERM) ? ErrorKind::Refused
                         : err == ENOENT                 ? ErrorKind::NotFound
                                                         : ErrorKind::Io;
        return makeError(kind, "cannot open " + path + ": " + errnoText(err));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return makeError(ErrorKind::Io, "cannot examine " + path + ": " + errnoText(err));
    }
    uint64_t size = 0;
    bool isBlock = S_ISBLK(st.st_mode);
    if (isBlock) {
        // fstat gives no usable size for a block device, so the kernel is asked for its length in
        // bytes.
        if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
            int err = errno;
            ::close(fd);
            return makeError(ErrorKind::Io, "cannot read the size of " + path + ": " + errnoText(err));
        }
    } else if (S_ISREG(st.st_mode)) {
        size = static_cast<uint64_t>(st.st_size);
    } else {
        ::close(fd);
        return makeError(ErrorKind::InvalidArgument, path + " is neither an image file nor a block device");
    }
    // The new object takes over the descriptor and closes it in its destructor; the error paths
    // above close it themselves.
    return std::unique_ptr<BlockDevice>(std::make_unique<FileBlockDevice>(path, fd, size, isBlock));
}

FaultyBlockDevice::FaultyBlockDevice(std::unique_ptr<BlockDevice> inner, Hook hook, ReadHook readHook)
    : m_inner(std::move(inner)), m_hook(std::move(hook)), m_readHook(std::move(readHook)) {}

uint64_t FaultyBlockDevice::size() const { return m_inner->size(); }
Result<void> FaultyBlockDevice::readAt(uint64_t offset, std::span<std::byte> data) {
    if (m_readHook && m_readHook(offset, data.size()))
        return makeError(ErrorKind::Io, "injected read failure at byte " + std::to_string(offset));
    return m_inner->readAt(offset, data);
}
Result<void> FaultyBlockDevice::readStreaming(uint64_t offset, std::span<std::byte> data) {
    return readStreamingAhead(offset, data, {});
}

Result<void> FaultyBlockDevice::readStreamingAhead(uint64_t offset, std::span<std::byte> data, std::span<const ByteRange> next) {
    if (m_readHook && m_readHook(offset, data.size()))
        return makeError(ErrorKind::Io, "injected read failure at byte " + std::to_string(offset));
    return m_inner->readStreamingAhead(offset, data, next);
}

Result<void> FaultyBlockDevice::writeAt(uint64_t offset, std::span<const std::byte> data) {
    // Counting comes before the hook, so the first write is number 1, and failed or dropped writes
    // count too.
    ++m_writes;
    FaultAction action = m_hook ? m_hook(m_writes, offset, data.size()) : FaultAction::Proceed;
    switch (action) {
    case FaultAction::Proceed: return m_inner->writeAt(offset, data);
    case FaultAction::Fail: return makeError(ErrorKind::Io, "injected write failure at byte " + std::to_string(offset));
    // _exit runs no destructors and flushes no streams, so nothing gets tidied up on the way out.
    case FaultAction::Exit: ::_exit(0x5A);
    // The wrapped device is not asked, so this reports success even when beginWrite has not been
    // called.
    case FaultAction::Drop: return {};
    }
    return makeError(ErrorKind::Io, "unknown fault action");
}

// Flushes pass straight through, unseen by the hooks and not counted; a flush does not bring back
// a dropped write.
Result<void> FaultyBlockDevice::flush() { return m_inner->flush(); }
Result<void> FaultyBlockDevice::beginWrite() { return m_inner->beginWrite(); }
bool FaultyBlockDevice::writable() const { return m_inner->writable(); }
const std::string& FaultyBlockDevice::path() const { return m_inner->path(); }

}  // namespace tidewell::ondisk
