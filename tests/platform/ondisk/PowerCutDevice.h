#pragma once
// A power cut in flush interval `interval` (0: before the first flush): the writes of that
// interval that `lose` picks (by their place in it) never reach the disk, and the process
// ends (status 0x5A) as the flush that closes it begins. Earlier intervals reached the disk
// whole. Until then the process reads what it wrote, lost or not, as it would from the
// page cache.

#include "platform/ondisk/BlockDevice.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tidewell::testing {

class PowerCutDevice final : public ondisk::BlockDevice {
public:
    PowerCutDevice(std::unique_ptr<ondisk::BlockDevice> inner, uint64_t interval, std::function<bool(uint64_t)> lose)
        : m_inner(std::move(inner)), m_interval(interval), m_lose(std::move(lose)) {}
    uint64_t flushes() const { return m_flushes; }

    uint64_t size() const override { return m_inner->size(); }
    ondisk::Result<void> readAt(uint64_t offset, std::span<std::byte> data) override {
        auto r = m_inner->readAt(offset, data);
        if (!r) return r;
        for (const auto& [at, bytes] : m_lost) {
            const uint64_t from = std::max(at, offset), to = std::min(at + bytes.size(), offset + data.size());
            if (from < to) std::copy(bytes.begin() + (from - at), bytes.begin() + (to - at), data.begin() + (from - offset));
        }
        return r;
    }
    ondisk::Result<void> writeAt(uint64_t offset, std::span<const std::byte> data) override {
        if (m_flushes == m_interval && m_lose(m_written++)) {
            m_lost.emplace_back(offset, std::vector<std::byte>(data.begin(), data.end()));
            return {};
        }
        // A later write over lost bytes reaches the disk; what it covers reads as written.
        for (auto& [at, bytes] : m_lost) {
            const uint64_t from = std::max(at, offset), to = std::min(at + bytes.size(), offset + data.size());
            if (from < to) std::copy(data.begin() + (from - offset), data.begin() + (to - offset), bytes.begin() + (from - at));
        }
        return m_inner->writeAt(offset, data);
    }
    ondisk::Result<void> flush() override {
        if (m_flushes == m_interval) ::_exit(0x5A);
        ++m_flushes;
        return m_inner->flush();
    }
    ondisk::Result<void> beginWrite() override { return m_inner->beginWrite(); }
    bool writable() const override { return m_inner->writable(); }
    const std::string& path() const override { return m_inner->path(); }

private:
    std::unique_ptr<ondisk::BlockDevice> m_inner;
    uint64_t m_interval;
    std::function<bool(uint64_t)> m_lose;
    uint64_t m_flushes = 0, m_written = 0;
    std::vector<std::pair<uint64_t, std::vector<std::byte>>> m_lost;  // where, what
};

}  // namespace tidewell::testing
