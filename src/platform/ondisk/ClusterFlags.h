#pragma once
// A flag for every cluster of a volume, a bit each: the tables a driver keeps beside the
// volume's own map of its clusters while moves are pending. On a FAT32 volume of 67
// million clusters two of them take 17 MB, where a byte per cluster would take 134 MB.

#include <bit>
#include <cstdint>
#include <vector>

namespace tidewell::ondisk {

class ClusterFlags {
public:
    bool empty() const { return m_words.empty(); }
    // Room for `clusters` flags, all clear.
    void assign(uint64_t clusters) { m_words.assign((clusters + 63) / 64, 0); }
    bool test(uint64_t c) const { return (m_words[c / 64] >> (c % 64)) & 1; }
    void set(uint64_t c) { m_words[c / 64] |= uint64_t{1} << (c % 64); }
    void reset(uint64_t c) { m_words[c / 64] &= ~(uint64_t{1} << (c % 64)); }
    // The first flagged cluster of [from, end), or end when there is none.
    uint64_t firstSetIn(uint64_t from, uint64_t end) const {
        if (from >= end) return end;
        uint64_t w = from / 64;
        const uint64_t last = (end - 1) / 64;
        uint64_t bits = m_words[w] & (~uint64_t{0} << (from % 64));
        while (bits == 0) {
            if (w == last) return end;
            bits = m_words[++w];
        }
        const uint64_t c = w * 64 + uint64_t(std::countr_zero(bits));
        return c < end ? c : end;
    }

private:
    std::vector<uint64_t> m_words;
};

}  // namespace tidewell::ondisk
