/* Recordlens: three questions asked of one raw 1,024-byte NTFS file record, as read from the
   volume. C linkage so the library can be bound by name. Every call takes the same buffer:
   first FixupFilerecord (in place), then the other two on the fixed-up record. */
#ifndef TIDEWELL_RECORDLENS_H
#define TIDEWELL_RECORDLENS_H

#include <stdbool.h>
#include <stdint.h>

#if defined(_WIN32)
#define RECORDLENS_API __declspec(dllexport)
#else
#define RECORDLENS_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the records the engine passes. */
#define RECORDLENS_RECORD_SIZE 1024

/* Applies the update-sequence fixup in place. False, with the buffer left as it was, for
   anything that is not a valid, consistent file record. */
RECORDLENS_API bool FixupFilerecord(void* record);

/* True when the record alone proves where the file's data lies: its unnamed $DATA (for a
   directory, its $I30 index allocation) is in exactly one run (first cluster, length) or in
   none (length 0: resident, empty or a small directory). False for several runs, sparse or
   compressed data, attribute lists, extension records, records not in use and anything that
   does not parse. */
RECORDLENS_API bool GetRunlistByFilerecord(const void* record, int32_t* firstCluster, int32_t* length);

/* Last-write time (100 ns since 1601-01-01 UTC) from $STANDARD_INFORMATION; 0 when absent. */
RECORDLENS_API uint64_t GetLastWriteTimeByFilerecord(const void* record);

#ifdef __cplusplus
}
#endif

#endif
