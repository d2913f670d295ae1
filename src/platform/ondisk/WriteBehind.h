#pragma once
// Sends a device's written bytes on to the disk while the writer goes on.
//
// A pass writes a group's copies and records into the page cache and then flushes; the flush
// has the kernel write every dirty page back and waits for the disk to take them, and the
// writer does nothing meanwhile. Every few MiB of writes this asks a thread of its own to
// start the write-back of the range written (`sync_file_range` with SYNC_FILE_RANGE_WRITE), so the
// kernel's work and the disk's run beside the writer's, and the flush finds most pages on
// their way or written already. It only starts writing what was written: the order a flush
// keeps does not change, as a power cut may put any write made since the last flush on the
// disk anyway, and an error in the write-back is reported by the next flush.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tidewell::ondisk {

class WriteBehind {
public:
    explicit WriteBehind(int fd) : m_fd(fd) {}
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Bytes just written; every kBatch of them starts a write-back of the dirty pages between
    // the first and the last byte written since the one before.
    void written(uint64_t offset, size_t bytes);
    // Everything written is on the disk: nothing is left to send.
    void flushed() { forget(); }

    // 4 MiB: measured on the 50,000-file passes, 1 MiB and 16 MiB were both slower.
    static constexpr uint64_t kBatch = uint64_t(4) << 20;

private:
    void run();
    void forget() {
        m_unsent = 0;
        m_from = UINT64_MAX;
        m_to = 0;
    }

    const int m_fd;
    // The writer's thread only: bytes written since the last batch, and where they lie.
    uint64_t m_unsent = 0;
    uint64_t m_from = UINT64_MAX, m_to = 0;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    uint64_t m_askedFrom = UINT64_MAX, m_askedTo = 0;  // a range to send, when m_askedTo > m_askedFrom
    bool m_stop = false;
    std::thread m_thread;     // started by the first batch: a volume only read never has one
    bool m_noThread = false;  // it could not be started
};

}  // namespace tidewell::ondisk
