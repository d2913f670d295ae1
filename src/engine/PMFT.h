#pragma once
// TMFT: reads the Master File Table in batches of raw 1,024-byte file records, through a
// volume handle of each reading thread's own; knows from $MFT's own bitmap which records
// are in use, and opens files by record number.

#include "engine/DefragDefine.h"
#include "platform/winapi/WinTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tidewell {

class TMFT {
public:
    static constexpr uint32_t kRecordSize = 1024;
    /// Records read in one batch by an analysis that reads the MFT on its own thread (256 KiB:
    /// large sequential reads into a buffer that stays in the processor cache; larger ones
    /// measured no faster).
    static constexpr int32_t kBatchRecords = 256;

    /// Opens "\\.\" + volumeName for reading and lists the MFT's extents in record units.
    TMFT(const std::u16string& volumeName, uint32_t bytesPerCluster);
    ~TMFT();
    TMFT(const TMFT&) = delete;
    TMFT& operator=(const TMFT&) = delete;

    /// Tells the reader the volume's file record size. Records larger than 1,024 bytes
    /// (a multiple of it) are still read directly, but only their first 1,024 bytes are
    /// looked at: enough to tell whether a record holds a file, never enough to parse it.
    /// Any other size turns direct reads off.
    void SetRecordSize(uint32_t bytes);
    uint32_t RecordSize() const { return FRecordSize; }
    /// A handle of its own on the volume for ReadBatch, to be closed by the caller; every
    /// thread that reads records reads through its own.
    win::HANDLE OpenVolume() const;
    /// Reads records n, n + 1, ... into `into` (room for `capacity` records of RecordSize
    /// bytes), as many as follow one another on disk, at most `capacity`. Returns how many
    /// it read: 0 when n lies outside the MFT's extents. A failed or short read leaves zeros,
    /// which no record check accepts. Reads the extents and sizes only, so threads with
    /// handles of their own read at the same time.
    int32_t ReadBatch(win::HANDLE volume, int64_t n, int32_t capacity, uint8_t* into) const;
    /// Reads $MFT's $BITMAP attribute (one bit per record, set when the record is in use)
    /// for the first `records` records. The first record of the MFT is read whole
    /// (`recordSize` bytes at `mftStartLcn`); anything that does not check out leaves no
    /// bitmap, and every record is then examined. True when the bitmap was read.
    bool LoadRecordBitmap(uint64_t mftStartLcn, uint32_t recordSize, int64_t records, uint64_t totalClusters);
    /// False only for a record that $MFT's bitmap marks unused: such a record holds no file
    /// and is skipped unread. True for every record when no bitmap was read.
    bool RecordMayBeInUse(int64_t n) const
    {
        if (n < 0 || uint64_t(n) >= FInUseRecords)
            return true;
        return (FInUse[size_t(n >> 3)] >> (n & 7)) & 1;
    }
    /// Opens a file by MFT record number on the given volume handle, or returns
    /// INVALID_HANDLE_VALUE when the record is not in use or cannot be opened.
    static win::HANDLE OpenByRecordNumber(win::HANDLE volume, int64_t n);
    /// Opens record n with the sequence number it holds (read by the caller from the
    /// record in use), or returns INVALID_HANDLE_VALUE.
    static win::HANDLE OpenByFileId(win::HANDLE volume, int64_t n, uint16_t sequence);

    const FILE_INFO& MftInfo() const { return FMftInfo; }

private:
    bool GetMftExtents();
    bool ReadVolume(uint64_t offset, uint8_t* dest, size_t bytes);

    std::u16string FPath;
    win::HANDLE FVolume;
    uint32_t FBytesPerCluster = 0;
    FILE_INFO FMftInfo;
    uint32_t FRecordSize = kRecordSize;
    std::vector<uint8_t> FInUse;  // $MFT's bitmap, or empty
    uint64_t FInUseRecords = 0;   // records the bitmap covers
};

}  // namespace tidewell
