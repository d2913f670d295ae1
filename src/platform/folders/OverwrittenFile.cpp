/*
 * Gathers stream output in a 256 KiB buffer and passes it to one descriptor, counting the bytes
 * the kernel accepts. All output goes through writeOut(), and the first failure text stops every
 * later write. Callers must end with finish(), since the destructor drops bytes still buffered.
 */
#include "platform/folders/OverwrittenFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace tidewell::platform {

namespace {

std::string describe(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

}  // namespace

OverwrittenFile::OverwrittenFile(const std::string& path)
    : m_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666)),
      m_buffer(std::make_unique_for_overwrite<char[]>(kBufferBytes)) {
    if (m_fd < 0) m_failure = describe("cannot open", errno);
    setp(m_buffer.get(), m_buffer.get() + kBufferBytes);
}

OverwrittenFile::~OverwrittenFile() {
    if (m_fd >= 0) ::close(m_fd);
}

bool OverwrittenFile::writeOut(const char* p, size_t n) {
    if (!m_failure.empty()) return false;
    while (n > 0) {
        const ssize_t done = ::write(m_fd, p, n);
        if (done < 0) {
            if (errno == EINTR) continue;
            m_failure = describe("cannot write", errno);
            return false;
        }
        p += done;
        n -= static_cast<size_t>(done);
        m_written += static_cast<uint64_t>(done);
    }
    return true;
}

bool OverwrittenFile::drain() {
    const bool ok = writeOut(pbase(), static_cast<size_t>(pptr() - pbase()));
    // Emptied even after a failure, so later small writes still appear to succeed until the next
    // drain returns false.
    setp(m_buffer.get(), m_buffer.get() + kBufferBytes);
    return ok;
}

OverwrittenFile::int_type OverwrittenFile::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    // An eof argument asks for the drain alone; returning eof here would signal failure.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize OverwrittenFile::xsputn(const char* s, std::streamsize n) {
    if (n > epptr() - pptr()) {
        // What the buffer holds goes out first; bytes that would fill it again go straight
        // out after it, the others wait in it.
        if (!drain()) return 0;
        if (static_cast<size_t>(n) >= kBufferBytes) return writeOut(s, static_cast<size_t>(n)) ? n : 0;
    }
    // The bytes fit by now: with 200000 of 262144 held, a further 100000 first drains the buffer,
    // then is copied to its start.
    std::memcpy(pptr(), s, static_cast<size_t>(n));
    pbump(static_cast<int>(n));
    return n;
}

// Hands the bytes to the kernel only; nothing forces them to the disk.
int OverwrittenFile::sync() { return drain() ? 0 : -1; }

std::string OverwrittenFile::finish() {
    drain();
    if (m_fd < 0) return m_failure;
    struct stat st {};
    if (m_failure.empty() && ::fstat(m_fd, &st) != 0) m_failure = describe("cannot examine", errno);
    // Writing began at offset 0, so m_written is the new length: 600 bytes over an old 1000 leave
    // 400 stale ones to cut.
    if (m_failure.empty() && S_ISREG(st.st_mode) && ::ftruncate(m_fd, static_cast<off_t>(m_written)) != 0)
        m_failure = describe("cannot cut to its length", errno);
    const int fd = m_fd;
    // Cleared so that the destructor does not close the descriptor again.
    m_fd = -1;
    if (::close(fd) != 0 && m_failure.empty()) m_failure = describe("cannot close", errno);
    return m_failure;
}

}  // namespace tidewell::platform
