#include "platform/ondisk/WriteBehind.h"

#include <fcntl.h>

#include <algorithm>
#include <system_error>

namespace tidewell::ondisk {

WriteBehind::~WriteBehind() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

void WriteBehind::written(uint64_t offset, size_t bytes) {
    m_unsent += bytes;
    m_from = std::min(m_from, offset);
    m_to = std::max(m_to, offset + bytes);
    if (m_unsent < kBatch || m_noThread) return;
    {
        std::lock_guard lock(m_mutex);
        // Made by the writer's thread, the sender shares its scheduling and I/O priority.
        // Without one (the process at its limit of threads) the flushes write everything
        // back, as they would anyway.
        if (!m_thread.joinable()) {
            try {
                m_thread = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                m_noThread = true;
                return;
            }
        }
        // Joined to a range the sender has not taken yet.
        m_askedFrom = std::min(m_askedFrom, m_from);
        m_askedTo = std::max(m_askedTo, m_to);
    }
    forget();
    m_wake.notify_one();
}

void WriteBehind::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_askedTo > m_askedFrom || m_stop; });
        if (m_stop) return;
        const uint64_t from = m_askedFrom, to = m_askedTo;
        m_askedFrom = UINT64_MAX;
        m_askedTo = 0;
        lock.unlock();
        // The kernel visits the range's dirty pages only. A failure here shows again in the
        // flush that the writer makes, which reports it.
        ::sync_file_range(m_fd, off_t(from), off_t(to - from), SYNC_FILE_RANGE_WRITE);
        lock.lock();
    }
}

}  // namespace tidewell::ondisk
