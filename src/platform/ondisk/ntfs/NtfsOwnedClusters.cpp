#include "platform/ondisk/ntfs/NtfsOwnedClusters.h"

#include "base/LittleEndian.h"

#include <algorithm>
#include <bit>

namespace tidewell::ondisk::ntfs {

namespace {

bool bitOf(std::span<const uint8_t> bitmap, uint64_t c) { return (bitmap[c / 8] >> (c % 8)) & 1; }

// The 64 clusters from c on, c a multiple of 64: cluster c + k in bit k.
uint64_t wordAt(std::span<const uint8_t> bitmap, uint64_t c) { return readU64(std::as_bytes(bitmap), c / 8); }

// Half of bitsSet: each byte of the answer holds the bits set in that byte of v (at most 8),
// so the counts of up to 31 words add up without carrying from byte to byte.
uint64_t bitsSetPerByte(uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    return (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
}

}  // namespace

uint64_t setBitsIn(std::span<const uint8_t> bitmap, uint64_t first, uint64_t count) {
    const uint64_t end = first + count;
    uint64_t c = first, n = 0;
    for (; c < end && c % 64 != 0; ++c) n += bitOf(bitmap, c);
    // Eight words at a time, their byte counts summed (at most 64 a byte) before they are
    // added up: a 2 TiB volume's $Bitmap is eight million words. The block's total, up to
    // 512, does not fit a byte: the bytes go into 16-bit lanes first, and one multiply adds
    // the four lanes into the top one.
    for (; end - c >= 512; c += 512) {
        uint64_t bytes = 0;
        for (unsigned k = 0; k < 8; ++k) bytes += bitsSetPerByte(wordAt(bitmap, c + 64 * k));
        const uint64_t lanes = (bytes & 0x00FF00FF00FF00FFull) + ((bytes >> 8) & 0x00FF00FF00FF00FFull);
        n += (lanes * 0x0001000100010001ull) >> 48;
    }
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
