#pragma once
// TMftScan: reads the MFT's records and makes what the analysis needs of each on helper
// threads, a chunk of records at a time, and hands the results out in record order. The
// records are parsed on the thread that read them, while they are still in its cache;
// the analysis thread only takes the results.

#include "engine/DefragDefine.h"
#include "platform/winapi/WinTypes.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace tidewell {

class TMFT;

/// What one MFT record says to the analysis.
struct TRecordOutcome {
    int64_t Number = 0;
    bool Accepted = false;  ///< the fields below describe the file; otherwise the file system is asked
    /// A FILE record marked in use that was not read here (its check words fail, or it is
    /// larger than what is read): a file lost unless the file system reads it.
    bool InUseRefused = false;
    bool Free = false;      ///< a FILE record marked not in use: no file
    uint16_t Sequence = 0;  ///< the record's sequence number
    // The file, when accepted.
    bool Directory = false;
    bool Frequent = false;
    uint32_t Clusters = 0;
    int64_t FileSize = 0;
    uint32_t ExtentCount = 0;
    std::span<const EXTENT> Extents;  ///< set by Next, valid until its next call
    uint32_t ExtentsFrom = 0;         ///< where the extents start in the chunk's list
};

class TMftScan {
public:
    /// Records per chunk: 1 MiB of 1,024-byte records, about an eighth of a millisecond of
    /// one thread's work. A helper reads its chunk in one request: the helpers' requests
    /// then lie next to one another on the disk, which a spinning disk takes as one sweep,
    /// where requests of 256 KiB from each would send its heads back and forth between them.
    /// (Read whole, chunks of 1,024 records measured 2.5% slower than in 256 KiB pieces from
    /// the page cache, chunks of 2,048 5%.)
    static constexpr int32_t kChunkRecords = 1024;
    /// Describes the file of a record from its first 1,024 bytes, which it may fix up in
    /// place: true when `info` (fresh, RecordNumber set) describes it. Sets the marks of
    /// `outcome` (InUseRefused, Free, Sequence) either way. Runs on the helper threads side by
    /// side; each thread's time of day is held per chunk.
    using TParse = std::function<bool(uint8_t* record, FILE_INFO& info, TRecordOutcome& outcome)>;

    /// Scans records 1 to end - 1 that the MFT's bitmap may mark in use. `helpers` threads
    /// read and parse ahead, at most a few chunks each; with none (or when no thread can be
    /// started), Next reads and parses each chunk itself when it gets there. The first three
    /// chunks hold an eighth, a quarter and a half of `chunkRecords` (when that is 8 or more).
    TMftScan(const TMFT& mft, int64_t end, TParse parse, unsigned helpers, int32_t chunkRecords = kChunkRecords);
    /// Stops the helpers (a chunk being parsed is finished first) and waits for them.
    ~TMftScan();
    TMftScan(const TMftScan&) = delete;
    TMftScan& operator=(const TMftScan&) = delete;

    /// The next record's outcome, in record order, or nullptr after the last. It stays the
    /// caller's until the next call. Rethrows what a helper threw.
    TRecordOutcome* Next();

    /// The helper threads an analysis uses: the processors the process may run on but one,
    /// at most four; none on fewer than three processors.
    static unsigned DefaultHelpers();

private:
    // Each slot on cache lines of its own: the helper filling one and the caller reading
    // another do not pull the same line back and forth.
    struct alignas(64) TChunk {
        int64_t Index = -1;  // the chunk this slot holds, or is being filled with
        bool Ready = false;
        std::vector<TRecordOutcome> Outcomes;
        size_t Used = 0;              // outcomes filled
        std::vector<EXTENT> Extents;  // the accepted files' extents, one after another
    };
    void Help();
    // What a thread that fills chunks reads and parses with, kept from chunk to chunk.
    struct TFiller {
        win::HANDLE Volume = win::INVALID_HANDLE_VALUE;
        std::unique_ptr<uint8_t[]> Buffer;
        int32_t Capacity = 0;  // records the buffer holds
        FILE_INFO Info;
    };
    void Fill(int64_t index, TChunk& chunk, TFiller& filler);

    const TMFT& FMft;
    const int64_t FEnd;
    const TParse FParse;
    const int32_t FChunkRecords;
    const int64_t FChunkCount;
    std::vector<TChunk> FSlots;  // chunk i lives in slot i % size
    std::mutex FLock;
    // Each side is woken only when the other has something for it: a wake-up costs the
    // waker a system call, and the caller makes one for every chunk.
    std::condition_variable FChunkDone;  // the caller waits here for the chunk it is at
    std::condition_variable FRoom;       // helpers wait here for a slot to fill
    int64_t FCallerWaitsFor = -1;        // the chunk the caller waits for, or -1
    unsigned FHelpersWaiting = 0;        // helpers waiting for a slot
    int64_t FNextToFill = 0;             // the next chunk a helper takes
    int64_t FConsumed = 0;               // chunks the caller is done with; their slots may be filled again
    alignas(64) int64_t FCurrent = -1;  // the chunk the caller reads from; only the caller's,
    size_t FPosition = 0;               // its next outcome there: written for every record
    std::atomic<bool> FQuit = false;
    std::exception_ptr FFailure;
    TFiller FOwn;  // without helpers: the caller's
    std::vector<std::thread> FHelpers;
};

}  // namespace tidewell
