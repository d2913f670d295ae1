/*
 * Both scans mask and compare entries without branching on their values, and keep no state between
 * calls.
 */
#include "platform/ondisk/fat32/Fat32Scan.h"

#include "platform/ondisk/fat32/Fat32Format.h"

namespace tidewell::ondisk::fat32 {

uint64_t countFreeEntries(const uint32_t* entries, uint64_t count) {
    uint64_t free = 0;
    // An entry with only reserved top bits set, such as 0xF0000000, still counts as free.
    for (uint64_t i = 0; i < count; ++i) free += (entries[i] & kEntryMask) == kFree;
    return free;
}

void entriesInUseToBits(const uint32_t* entries, uint64_t count, uint8_t* out) {
    const uint64_t whole = count / 8;
    for (uint64_t b = 0; b < whole; ++b) {
        const uint32_t* e = entries + b * 8;
        unsigned byte = 0;
        for (unsigned k = 0; k < 8; ++k) byte |= unsigned((e[k] & kEntryMask) != kFree) << k;
        out[b] = uint8_t(byte);
    }
    // With no remainder, out[whole] would lie past the required bytes; with count 10, entries 8
    // and 9 become bits 0 and 1 of out[1].
    if (count % 8 == 0) return;
    unsigned byte = 0;
    for (uint64_t i = whole * 8; i < count; ++i) byte |= unsigned((entries[i] & kEntryMask) != kFree) << (i % 8);
    out[whole] = uint8_t(byte);
}

}  // namespace tidewell::ondisk::fat32
