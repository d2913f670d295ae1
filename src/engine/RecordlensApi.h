#pragma once
// The three operations of the Recordlens library that the NTFS analysis calls, each on the
// address of one 1,024-byte file record as read from the volume.

#include <cstdint>

extern "C" {
/// Applies the update-sequence fixup in place; false when the buffer is no valid record.
bool FixupFilerecord(void* record);
/// True with the file's one run (first cluster, length; length 0 = no clusters), false
/// whenever the data does not lie in exactly one run or zero clusters.
bool GetRunlistByFilerecord(void* record, int32_t* firstCluster, int32_t* length);
/// The last-write FILETIME of the record's $STANDARD_INFORMATION.
uint64_t GetLastWriteTimeByFilerecord(void* record);
}
