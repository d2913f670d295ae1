#include "platform/ondisk/ntfs/NtfsOwnedClusters.h"

#include <algorithm>
#include <bit>

namespace tidewell::ondisk::ntfs {

namespace {

bool bitOf(std::span<const uint8_t> bitmap, uint64_t c) { return (bitmap[c / 8] >> (c % 8)) & 1; }

// The 64 clusters from c on, c a multiple of 64.
uint64_t wordAt(std::span<const uint8_t> bitmap, uint64_t c) {
    uint64_t w = 0;
    for (unsigned k = 0; k < 8; ++k) w |= uint64_t(bitmap[c / 8 + k]) << (8 * k);
    return w;
}

}  // namespace

uint64_t setBitsIn(std::span<const uint8_t> bitmap, uint64_t first, uint64_t count) {
    const uint64_t end = first + count;
    uint64_t c = first, n = 0;
    for (; c < end && c % 64 != 0; ++c) n += bitOf(bitmap, c);
    for (; end - c >= 64; c += 64) n += bitsSet(wordAt(bitmap, c));
    for (; c < end; ++c) n += bitOf(bitmap, c);
    return n;
}

std::optional<uint64_t> firstClearBitIn(std::span<const uint8_t> bitmap, uint64_t first, uint64_t count) {
    const uint64_t end = first + count;
    uint64_t c = first;
    for (; c < end && c % 64 != 0; ++c)
        if (!bitOf(bitmap, c)) return c;
    for (; end - c >= 64; c += 64)
        if (const uint64_t clear = ~wordAt(bitmap, c); clear != 0) return c + uint64_t(std::countr_zero(clear));
    for (; c < end; ++c)
        if (!bitOf(bitmap, c)) return c;
    return std::nullopt;
}

bool OwnedClusters::sort() {
    std::sort(m_runs.begin(), m_runs.end(), [](const Run& a, const Run& b) { return a.lcn < b.lcn; });
    // In this order the runs share no cluster when each starts at or after the end of the
    // one before it.
    for (size_t i = 1; i < m_runs.size(); ++i)
        if (m_runs[i].lcn < m_runs[i - 1].lcn + m_runs[i - 1].length) return false;
    return true;
}

bool OwnedClusters::owns(uint64_t cluster) const {
    auto after = std::upper_bound(m_runs.begin(), m_runs.end(), cluster, [](uint64_t c, const Run& r) { return c < r.lcn; });
    return after != m_runs.begin() && cluster - std::prev(after)->lcn < std::prev(after)->length;
}

uint64_t OwnedClusters::clearIn(std::span<const uint8_t> bitmap, uint64_t& first) const {
    uint64_t n = 0;
    for (const Run& r : m_runs) {
        const uint64_t clear = r.length - setBitsIn(bitmap, r.lcn, r.length);
        if (clear != 0 && n == 0) first = *firstClearBitIn(bitmap, r.lcn, r.length);
        n += clear;
    }
    return n;
}

uint64_t OwnedClusters::setIn(std::span<const uint8_t> bitmap) const {
    uint64_t n = 0;
    for (const Run& r : m_runs) n += setBitsIn(bitmap, r.lcn, r.length);
    return n;
}

}  // namespace tidewell::ondisk::ntfs
