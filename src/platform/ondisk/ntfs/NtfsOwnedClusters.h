#pragma once
// The clusters the runlists of an NTFS volume own, as runs sorted by their first cluster,
// and bit counts over ranges of a volume bitmap (cluster c in bit c % 8 of byte c / 8).
// The write check keeps sixteen bytes per run here, where a bitmap of the clusters owned
// would take a bit of every cluster of the volume: 64 MiB on a 2 TiB volume, however few
// files it holds.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tidewell::ondisk::ntfs {

// Bits set in a word, without the processor's own instruction (the build targets every
// x86-64, where std::popcount becomes a library call).
inline unsigned bitsSet(uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<unsigned>((v * 0x0101010101010101ull) >> 56);
}

// Clusters of [first, first + count) whose bit is set; the bitmap covers all of them.
uint64_t setBitsIn(std::span<const uint8_t> bitmap, uint64_t first, uint64_t count);
// The lowest cluster of [first, first + count) whose bit is clear.
std::optional<uint64_t> firstClearBitIn(std::span<const uint8_t> bitmap, uint64_t first, uint64_t count);

class OwnedClusters {
public:
    void clear() { m_runs.clear(); }
    void add(uint64_t lcn, uint64_t length) {
        if (length != 0) m_runs.push_back({lcn, length});
    }
    // Puts the runs in the order of their first clusters; false when two share a cluster.
    bool sort();
    // The questions below are asked after sort().
    bool owns(uint64_t cluster) const;
    // Owned clusters whose bit in `bitmap` is clear, and the lowest of them.
    uint64_t clearIn(std::span<const uint8_t> bitmap, uint64_t& first) const;
    // Owned clusters whose bit in `bitmap` is set.
    uint64_t setIn(std::span<const uint8_t> bitmap) const;

private:
    struct Run {
        uint64_t lcn;
        uint64_t length;
    };
    std::vector<Run> m_runs;
};

}  // namespace tidewell::ondisk::ntfs
