// Replays the file I/O of a recorded pass with nothing else in between: no planning, no
// parsing, no checks. The time it takes is the floor of the pass's own reads, writes and
// flushes on this device (bench/pass_io_floor.sh records the pass and runs this).
//   io_replay OPS VOLUME JOURNAL [--no-flush]
// OPS holds one call per line, "KIND FILE OFFSET LENGTH": KIND R (pread), N (preadv2 with
// RWF_NOWAIT), A (posix_fadvise with POSIX_FADV_WILLNEED), W (pwrite), F (fdatasync),
// S (sync_file_range, SYNC_FILE_RANGE_WRITE), T (ftruncate to LENGTH); FILE v for the
// volume, j for the move journal. Writes put zero bytes where the pass put data: the page
// cache and the disk take them the same. Write-back requests go to a second thread, as the
// pass's own device sends them. --no-flush leaves out every F: what is left is the calls'
// own cost without waiting for the disk.
// Prints the wall time in seconds.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Call {
    char kind = 0;
    bool journal = false;
    off_t offset = 0;
    size_t length = 0;
};

std::vector<Call> readCalls(const char* path, bool flushes) {
    std::vector<Call> calls;
    std::ifstream in(path);
    std::string kind, file;
    long long offset = 0, length = 0;
    while (in >> kind >> file >> offset >> length) {
        if (kind.size() != 1 || std::strchr("RNWFSTA", kind[0]) == nullptr || (file != "v" && file != "j") || offset < 0 ||
            length < 0)
            throw std::runtime_error("bad line in " + std::string(path) + ": " + kind + " " + file);
        if (kind[0] == 'F' && !flushes) continue;
        calls.push_back({kind[0], file == "j", static_cast<off_t>(offset), static_cast<size_t>(length)});
    }
    return calls;
}

// The write-back requests, handed on in order to one thread.
class Sender {
public:
    explicit Sender(int fd) : m_fd(fd), m_thread([this] { run(); }) {}
    ~Sender() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    void send(off_t offset, size_t length) {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back({offset, length});
        }
        m_wake.notify_one();
    }

private:
    void run() {
        for (;;) {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_done || !m_queue.empty(); });
            if (m_queue.empty()) return;
            const auto [offset, length] = m_queue.front();
            m_queue.pop_front();
            lock.unlock();
            ::sync_file_range(m_fd, offset, static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
        }
    }

    int m_fd;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::pair<off_t, size_t>> m_queue;
    bool m_done = false;
    std::thread m_thread;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: io_replay OPS VOLUME JOURNAL [--no-flush]\n");
        return 2;
    }
    const bool flushes = !(argc > 4 && std::strcmp(argv[4], "--no-flush") == 0);
    std::vector<Call> calls;
    try {
        calls = readCalls(argv[1], flushes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "io_replay: %s\n", e.what());
        return 2;
    }
    const int volume = ::open(argv[2], O_RDWR | O_CLOEXEC);
    const int journal = ::open(argv[3], O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (volume < 0 || journal < 0) {
        std::perror("io_replay: open");
        return 2;
    }
    size_t largest = 0;
    for (const Call& c : calls)
        if (c.kind == 'R' || c.kind == 'N' || c.kind == 'W') largest = std::max(largest, c.length);
    std::vector<char> buffer(largest);
    int failed = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        Sender sender(volume);
        for (const Call& c : calls) {
            const int fd = c.journal ? journal : volume;
            ssize_t rc = 0;
            switch (c.kind) {
            case 'R': rc = ::pread(fd, buffer.data(), c.length, c.offset); break;
            case 'N': {
                iovec piece{buffer.data(), c.length};
                rc = ::preadv2(fd, &piece, 1, c.offset, RWF_NOWAIT);
                if (rc < 0 && errno == EAGAIN) rc = 0;  // the pass reads the rest with pread
                break;
            }
            case 'W': rc = ::pwrite(fd, buffer.data(), c.length, c.offset); break;
            case 'F': rc = ::fdatasync(fd); break;
            case 'T': rc = ::ftruncate(fd, static_cast<off_t>(c.length)); break;
            case 'S': sender.send(c.offset, c.length); break;
            case 'A': ::posix_fadvise(fd, c.offset, static_cast<off_t>(c.length), POSIX_FADV_WILLNEED); break;
            }
            if (rc < 0) ++failed;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(volume);
    ::close(journal);
    std::printf("%.4f\n", seconds);
    if (failed) std::fprintf(stderr, "io_replay: %d calls failed\n", failed);
    return failed ? 1 : 0;
}
