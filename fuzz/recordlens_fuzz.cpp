// Recordlens's three record questions on arbitrary 1,024-byte records: the fixup either
// succeeds or leaves the buffer untouched, and the two readers never read outside it, on
// fixed-up and on raw records alike.
#include "recordlens/Recordlens.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size heap buffer, so that any read past the record trips AddressSanitizer.
    std::vector<uint8_t> record(RECORDLENS_RECORD_SIZE, 0);
    std::memcpy(record.data(), data, size < record.size() ? size : record.size());
    const std::vector<uint8_t> before = record;

    int32_t first = -1, length = -1;
    (void)GetRunlistByFilerecord(record.data(), &first, &length);
    (void)GetLastWriteTimeByFilerecord(record.data());
    if (record != before) std::abort();  // the readers take the record as const

    if (!FixupFilerecord(record.data())) {
        if (record != before) std::abort();  // a refused fixup must leave the buffer alone
        return 0;
    }
    first = length = -1;
    if (GetRunlistByFilerecord(record.data(), &first, &length)) {
        if (length < 0 || (length == 0 && first != 0)) std::abort();
    }
    (void)GetLastWriteTimeByFilerecord(record.data());
    return 0;
}
