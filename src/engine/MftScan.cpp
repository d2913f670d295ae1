#include "engine/MftScan.h"

#include "engine/FileTimeRules.h"
#include "engine/PMFT.h"
#include "platform/winapi/WinApi.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <system_error>

namespace tidewell {

namespace {

// The first chunks are smaller, each twice the one before it: the caller has its first
// records while the helpers still fill their first whole chunks (a whole first chunk kept it
// waiting for most of a millisecond). Chunks of fewer than 2^kGradedChunks records are all
// alike.
constexpr int kGradedChunks = 3;

int64_t ChunkStart(int64_t index, int32_t chunkRecords)
{
    const int64_t first = chunkRecords >> kGradedChunks;
    if (first == 0)
        return index * chunkRecords;
    if (index < kGradedChunks)
        return first * ((int64_t(1) << index) - 1);
    return chunkRecords - first + (index - kGradedChunks) * chunkRecords;
}

int64_t ChunkCount(int64_t end, int32_t chunkRecords)
{
    int64_t count = 0;
    while (count < kGradedChunks && ChunkStart(count, chunkRecords) < end)
        ++count;
    const int64_t rest = end - ChunkStart(count, chunkRecords);
    return rest > 0 ? count + (rest + chunkRecords - 1) / chunkRecords : count;
}

}  // namespace

TMftScan::TMftScan(const TMFT& mft, int64_t end, TParse parse, unsigned helpers, int32_t chunkRecords)
    : FMft(mft),
      FEnd(std::max<int64_t>(end, 1)),
      FParse(std::move(parse)),
      FChunkRecords(std::max(chunkRecords, 1)),
      FChunkCount(ChunkCount(FEnd, FChunkRecords))
{
    // A helper more than there are chunks after the first would only wait.
    helpers = unsigned(std::min<int64_t>(helpers, FChunkCount - 1));
    // Each helper may be a chunk ahead while another waits for its slot, and the caller
    // reads a chunk of its own.
    FSlots.resize(size_t(helpers) * 2 + 1);
    FHelpers.reserve(helpers);
    for (unsigned i = 0; i < helpers; ++i) {
        try {
            FHelpers.emplace_back([this] { Help(); });
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones started do the work, or Next alone
        }
    }
    if (FHelpers.empty()) {
        FOwn.Volume = FMft.OpenVolume();
        FOwn.Buffer = std::make_unique_for_overwrite<uint8_t[]>(size_t(TMFT::kBatchRecords) * FMft.RecordSize());
        FOwn.Capacity = TMFT::kBatchRecords;
    }
}

TMftScan::~TMftScan()
{
    {
        std::lock_guard lock(FLock);
        FQuit = true;
    }
    FRoom.notify_all();
    for (std::thread& helper : FHelpers)
        helper.join();
    if (FOwn.Volume != win::INVALID_HANDLE_VALUE)
        win::CloseHandle(FOwn.Volume);
}

unsigned TMftScan::DefaultHelpers()
{
    // The processors this process may run on, but the one the analysis thread takes, at
    // most four: four measured about 6% faster than three, and faster than five. A single
    // helper measured no faster than none (it reads and parses as long as one thread does
    // all of it), so two processors keep the analysis to its own thread.
    win::DWORD_PTR mine = 0;
    win::DWORD_PTR all = 0;
    const unsigned processors = win::GetProcessAffinityMask(win::GetCurrentProcess(), &mine, &all)
                                    ? unsigned(std::popcount(mine))
                                    : std::thread::hardware_concurrency();
    return processors <= 2 ? 0 : std::min(processors - 1, 4u);
}

TRecordOutcome* TMftScan::Next()
{
    for (;;) {
        if (FCurrent >= 0) {
            TChunk& chunk = FSlots[size_t(FCurrent) % FSlots.size()];
            if (FPosition < chunk.Used) {
                TRecordOutcome& outcome = chunk.Outcomes[FPosition++];
                if (outcome.Accepted)
                    outcome.Extents = std::span(chunk.Extents).subspan(outcome.ExtentsFrom, outcome.ExtentCount);
                return &outcome;
            }
        }
        // The chunk is done with: its slot may take the chunk after the next ones.
        const int64_t next = FCurrent + 1;
        if (next >= FChunkCount)
            return nullptr;
        TChunk& chunk = FSlots[size_t(next) % FSlots.size()];
        if (FHelpers.empty()) {
            Fill(next, chunk, FOwn);
        } else {
            std::unique_lock lock(FLock);
            // The slot of the chunk done with may take a chunk further on: one helper more
            // may go on.
            FConsumed = next;
            if (FHelpersWaiting > 0)
                FRoom.notify_one();
            FCallerWaitsFor = next;
            FChunkDone.wait(lock, [&] { return FFailure || (chunk.Index == next && chunk.Ready); });
            FCallerWaitsFor = -1;
            if (FFailure)
                std::rethrow_exception(FFailure);
        }
        FCurrent = next;
        FPosition = 0;
    }
}

void TMftScan::Help()
{
    TNowHold now;
    TFiller filler;
    try {
        // A whole chunk, read in one request, and left as it comes: the reads fill it, and
        // the first chunks, smaller, touch only the first of its pages.
        filler.Buffer = std::make_unique_for_overwrite<uint8_t[]>(size_t(FChunkRecords) * FMft.RecordSize());
        filler.Capacity = FChunkRecords;
        filler.Volume = FMft.OpenVolume();
    } catch (...) {
        // Nothing may leave a thread: the caller gets the failure from Next.
        std::lock_guard lock(FLock);
        if (!FFailure)
            FFailure = std::current_exception();
        FChunkDone.notify_one();
        FRoom.notify_all();
        return;
    }
    std::unique_lock lock(FLock);
    for (;;) {
        const auto mayGoOn = [&] {
            return FQuit || FFailure || FNextToFill >= FChunkCount || FNextToFill < FConsumed + int64_t(FSlots.size());
        };
        if (!mayGoOn()) {
            ++FHelpersWaiting;
            FRoom.wait(lock, mayGoOn);
            --FHelpersWaiting;
        }
        if (FQuit || FFailure || FNextToFill >= FChunkCount)
            break;
        const int64_t index = FNextToFill++;
        TChunk& chunk = FSlots[size_t(index) % FSlots.size()];
        chunk.Index = index;
        chunk.Ready = false;
        lock.unlock();
        std::exception_ptr failure;
        try {
            now.Refresh();
            Fill(index, chunk, filler);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        chunk.Ready = true;
        if (failure && !FFailure) {
            FFailure = failure;
            FRoom.notify_all();  // the other helpers stop too
        }
        if (FCallerWaitsFor == index || FFailure)
            FChunkDone.notify_one();
    }
    lock.unlock();
    if (filler.Volume != win::INVALID_HANDLE_VALUE)
        win::CloseHandle(filler.Volume);
}

void TMftScan::Fill(int64_t index, TChunk& chunk, TFiller& filler)
{
    // What the loop reads is taken into locals first: the members around the caller's
    // position are on lines the caller writes for every record.
    const TMFT& mft = FMft;
    const TParse& parse = FParse;
    const int64_t first = std::max<int64_t>(ChunkStart(index, FChunkRecords), 1);
    const int64_t last = std::min<int64_t>(FEnd, ChunkStart(index + 1, FChunkRecords));
    const uint32_t recordSize = mft.RecordSize();
    const int32_t batchCapacity = filler.Capacity;
    alignas(8) uint8_t zeros[TMFT::kRecordSize];  // a record outside the MFT's extents
    int64_t batchFirst = 0;
    int32_t batchCount = 0;
    size_t used = 0;
    chunk.Used = 0;
    chunk.Extents.clear();
    FILE_INFO& info = filler.Info;
    for (int64_t n = first; n < last; ++n) {
        if (!mft.RecordMayBeInUse(n))
            continue;
        uint8_t* record = zeros;
        if (n >= batchFirst + batchCount) {
            if (FQuit.load(std::memory_order_relaxed))
                break;
            batchFirst = n;
            batchCount = mft.ReadBatch(filler.Volume, n, int32_t(std::min<int64_t>(batchCapacity, last - n)),
                                       filler.Buffer.get());
        }
        if (batchCount > 0)
            record = filler.Buffer.get() + size_t(n - batchFirst) * recordSize;
        else
            std::memset(zeros, 0, sizeof(zeros));
        if (used == chunk.Outcomes.size())
            chunk.Outcomes.emplace_back();
        TRecordOutcome& outcome = chunk.Outcomes[used++];
        outcome = TRecordOutcome{};
        outcome.Number = n;
        // A fresh description whose extent list keeps its memory: the parse
        // allocates nothing per record, and the heap the threads share is left alone.
        std::vector<EXTENT> extents = std::move(info.Extents);
        extents.clear();
        info = FILE_INFO{};
        info.Extents = std::move(extents);
        info.RecordNumber = n;
        if (!parse(record, info, outcome))
            continue;
        outcome.Accepted = true;
        outcome.Directory = info.Directory;
        outcome.Frequent = info.Frequent;
        outcome.Clusters = info.Clusters;
        outcome.FileSize = info.FileSize;
        outcome.ExtentsFrom = static_cast<uint32_t>(chunk.Extents.size());
        outcome.ExtentCount = static_cast<uint32_t>(info.Extents.size());
        chunk.Extents.insert(chunk.Extents.end(), info.Extents.begin(), info.Extents.end());
    }
    chunk.Used = used;
}

}  // namespace tidewell
