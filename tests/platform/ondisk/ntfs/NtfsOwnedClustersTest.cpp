// The write check's picture of the clusters the runlists own, and the bit counts it takes
// over ranges of $Bitmap, against a count made one bit at a time.

#include "platform/ondisk/ntfs/NtfsOwnedClusters.h"

#include <gtest/gtest.h>

#include <random>

namespace tidewell::ondisk::ntfs {
namespace {

bool bitOf(const std::vector<uint8_t>& bits, uint64_t c) { return (bits[c / 8] >> (c % 8)) & 1; }

TEST(NtfsOwnedClusters, RangeCountsMatchABitByBitCount) {
    // 300 clusters (the last byte half used, as at the end of a volume), every range of
    // them: the word-at-a-time middle, the ragged ends and the empty range.
    std::mt19937 random(7);
    std::vector<uint8_t> bits((300 + 7) / 8);
    for (auto& b : bits) b = uint8_t(random());
    bits[3] = 0xFF;  // runs of set bits across a word boundary and inside one
    for (size_t i = 8; i < 16; ++i) bits[i] = 0xFF;
    for (uint64_t first = 0; first <= 300; ++first) {
        for (uint64_t count = 0; first + count <= 300; ++count) {
            uint64_t set = 0;
            std::optional<uint64_t> clear;
            for (uint64_t c = first; c < first + count; ++c) {
                set += bitOf(bits, c);
                if (!clear && !bitOf(bits, c)) clear = c;
            }
            ASSERT_EQ(setBitsIn(bits, first, count), set) << first << "+" << count;
            ASSERT_EQ(firstClearBitIn(bits, first, count), clear) << first << "+" << count;
        }
    }
}

TEST(NtfsOwnedClusters, LongRangeCountsMatchABitByBitCount) {
    // Ranges over several blocks of eight words, which are counted together, starting and
    // ending anywhere, over mostly-set, mostly-clear and random bytes.
    std::mt19937 random(11);
    std::vector<uint8_t> bits((5000 + 7) / 8);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = i < 200 ? 0xFF : i < 400 ? 0x01 : uint8_t(random());
    for (int n = 0; n < 3000; ++n) {
        const uint64_t first = random() % 5000;
        const uint64_t count = random() % (5000 - first + 1);
        uint64_t set = 0;
        for (uint64_t c = first; c < first + count; ++c) set += bitOf(bits, c);
        ASSERT_EQ(setBitsIn(bits, first, count), set) << first << "+" << count;
    }
    ASSERT_EQ(setBitsIn(bits, 0, 1600), 1600u);  // every bit of the first 200 bytes
}

TEST(NtfsOwnedClusters, SharedClustersAndTheBitmapSeenFromTheRuns) {
    const struct {
        const char* what;
        std::vector<std::pair<uint64_t, uint64_t>> runs;
        bool apart;
    } cases[] = {
        {"runs that touch", {{10, 5}, {0, 10}, {15, 1}}, true},
        {"one cluster shared", {{0, 10}, {9, 3}}, false},
        {"a run inside another, with one between", {{0, 100}, {50, 1}, {20, 2}}, false},
        {"the same run twice", {{40, 4}, {40, 4}}, false},
    };
    for (const auto& c : cases) {
        OwnedClusters owned;
        for (const auto& [lcn, length] : c.runs) owned.add(lcn, length);
        EXPECT_EQ(owned.sort(), c.apart) << c.what;
    }

    OwnedClusters owned;
    owned.add(70, 10);
    owned.add(3, 4);
    owned.add(130, 60);
    ASSERT_TRUE(owned.sort());
    for (uint64_t c : {3, 6, 70, 79, 130, 189}) EXPECT_TRUE(owned.owns(c)) << c;
    for (uint64_t c : {0, 2, 7, 69, 80, 129, 190, 1000}) EXPECT_FALSE(owned.owns(c)) << c;

    std::vector<uint8_t> bits(256 / 8, 0xFF);
    bits[72 / 8] &= uint8_t(~(1u << (74 % 8)));    // owned, clear: the lowest
    bits[150 / 8] &= uint8_t(~(1u << (150 % 8)));  // owned, clear
    bits[100 / 8] = 0;                             // clear, owned by no run
    uint64_t first = 0;
    EXPECT_EQ(owned.clearIn(bits, first), 2u);
    EXPECT_EQ(first, 74u);
    EXPECT_EQ(owned.setIn(bits), 4u + 10u + 60u - 2u);
}

}  // namespace
}  // namespace tidewell::ondisk::ntfs
