#pragma once
// Whole-FAT scans: the free count at open and the cluster bitmap an analysis asks for. A
// FAT32 volume of 256 GiB has 67 million entries; these loops are built to be widened by the
// compiler (Fat32Scan.cpp is compiled with -O3), a few entries per instruction.

#include <cstdint>

namespace tidewell::ondisk::fat32 {

// Entries of [entries, entries + count) whose value (the low 28 bits) is 0, free.
uint64_t countFreeEntries(const uint32_t* entries, uint64_t count);
// One bit per entry, set for an entry in use (not free), eight entries to a byte from bit
// 0: (count + 7) / 8 bytes, the last one's high bits clear.
void entriesInUseToBits(const uint32_t* entries, uint64_t count, uint8_t* out);

}  // namespace tidewell::ondisk::fat32
