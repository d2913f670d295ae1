// The drivers' flag per cluster: the search for the next flagged cluster, which the FAT32
// driver's check of FAT sectors against the disk walks, against a search one flag at a time.

#include "platform/ondisk/ClusterFlags.h"

#include <gtest/gtest.h>

#include <random>

namespace tidewell::ondisk {
namespace {

TEST(ClusterFlags, FirstSetMatchesAFlagByFlagSearch) {
    // 200 clusters (the last word partly used), sparse flags and a stretch of set ones
    // across a word boundary; every range, the empty ones too.
    constexpr uint64_t kClusters = 200;
    std::mt19937 random(11);
    ClusterFlags flags;
    flags.assign(kClusters);
    std::vector<bool> plain(kClusters, false);
    for (uint64_t c = 0; c < kClusters; ++c)
        if (random() % 9 == 0 || (c >= 60 && c < 70)) {
            flags.set(c);
            plain[c] = true;
        }
    flags.reset(65);  // a flag cleared again
    plain[65] = false;
    for (uint64_t from = 0; from <= kClusters; ++from)
        for (uint64_t end = from; end <= kClusters; ++end) {
            uint64_t expected = end;
            for (uint64_t c = from; c < end; ++c)
                if (plain[c]) {
                    expected = c;
                    break;
                }
            ASSERT_EQ(flags.firstSetIn(from, end), expected) << from << ".." << end;
        }
    for (uint64_t c = 0; c < kClusters; ++c) EXPECT_EQ(flags.test(c), plain[c]) << c;
}

}  // namespace
}  // namespace tidewell::ondisk
