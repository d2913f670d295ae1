#pragma once
// TMFT: reads the Master File Table in batches of raw 1,024-byte file records through the
// volume handle, and opens files by record number.

#include "engine/DefragDefine.h"
#include "platform/winapi/WinTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tidewell {

class TMFT {
public:
    static constexpr uint32_t kRecordSize = 1024;
    /// Records read in one batch during an analysis.
    static constexpr int32_t kBatchRecords = 200;

    /// Opens "\\.\" + volumeName for reading and lists the MFT's extents in record units.
    TMFT(const std::u16string& volumeName, uint32_t bytesPerCluster);
    ~TMFT();
    TMFT(const TMFT&) = delete;
    TMFT& operator=(const TMFT&) = delete;

    /// Resizes the record cache (records × the record size) and empties it.
    void SetCapacity(int32_t records);
    /// Tells the reader the volume's file record size. Records larger than 1,024 bytes
    /// (a multiple of it) are still read directly, but only their first 1,024 bytes are
    /// handed out: enough to tell whether a record holds a file, never enough to parse it.
    /// Any other size turns direct reads off.
    void SetRecordSize(uint32_t bytes);
    uint32_t RecordSize() const { return FRecordSize; }
    /// Copies the first 1,024 bytes of record n into dest. A record beyond the MFT's
    /// extents leaves dest zero-filled, which no record check accepts.
    void ReadRecord(int64_t n, uint8_t* dest);
    /// Opens a file by MFT record number on the given volume handle, or returns
    /// INVALID_HANDLE_VALUE when the record is not in use or cannot be opened.
    static win::HANDLE OpenByRecordNumber(win::HANDLE volume, int64_t n);

    const FILE_INFO& MftInfo() const { return FMftInfo; }

private:
    bool GetMftExtents();

    win::HANDLE FVolume;
    FILE_INFO FMftInfo;
    std::vector<uint8_t> FBuffer;
    uint32_t FRecordSize = kRecordSize;
    int32_t FCapacity = 0;
    int64_t FFirstCached = 0;
    int32_t FCachedCount = 0;
};

}  // namespace tidewell
