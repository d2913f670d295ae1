// The whole-FAT scans: a value of 0 in the low 28 bits is free whatever the high four bits
// hold, and the bitmap's last byte has only the bits of real entries.
#include "platform/ondisk/fat32/Fat32Scan.h"

#include <gtest/gtest.h>

#include <vector>

namespace tidewell::ondisk::fat32 {
namespace {

TEST(Fat32Scan, FreeEntriesAndBitmapAgreeWithEachEntrysValue) {
    // Free: 0 and 0xF0000000 (high bits only); in use: everything else, the end-of-chain
    // and bad-cluster marks too.
    const std::vector<uint32_t> pattern = {0, 3, 0xF0000000, 0x0FFFFFFF, 0, 0x0FFFFFF7, 0x10000001, 0, 9, 0, 0};
    for (const size_t count : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(64), size_t(1001)}) {
        SCOPED_TRACE(count);
        std::vector<uint32_t> entries(count);
        for (size_t i = 0; i < count; ++i) entries[i] = pattern[(i * 7) % pattern.size()];
        uint64_t free = 0;
        std::vector<uint8_t> expected((count + 7) / 8, 0);
        for (size_t i = 0; i < count; ++i) {
            const bool used = (entries[i] & 0x0FFFFFFF) != 0;
            free += !used;
            if (used) expected[i / 8] = uint8_t(expected[i / 8] | (1u << (i % 8)));
        }
        EXPECT_EQ(countFreeEntries(entries.data(), count), free);
        std::vector<uint8_t> bits(expected.size() + 1, 0xAA);  // one byte past the end stays
        entriesInUseToBits(entries.data(), count, bits.data());
        EXPECT_EQ(std::vector<uint8_t>(bits.begin(), bits.end() - 1), expected);
        EXPECT_EQ(bits.back(), 0xAA) << "written past the last byte";
    }
}

}  // namespace
}  // namespace tidewell::ondisk::fat32
