/*
 * Keeps the running result of a volume's analysis and defragment pass: outcome counters, one
 * record per file name, and the elapsed and remaining time as clock text. AddFile raises a counter
 * by the file's status and stores its record in FFiles, where FIndex finds it again by name;
 * MarkNotMoved takes a defragmented result back. Start has to run before Finish and RemainingText,
 * since both measure from FStartTime. Times are fractions of days until Milliseconds turns them
 * into whole numbers.
 */
#include "engine/DefragReport.h"

#include "engine/ReportFormat.h"

#include <cmath>
#include <cstdio>

namespace tidewell {

namespace {

constexpr double kMillisecondsPerDay = 86400000.0;
constexpr std::int64_t kMaxRemainingHours = 24;

std::string TwoDigits(std::int64_t hours, std::int64_t minutes, std::int64_t seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2lld:%.2lld:%.2lld", static_cast<long long>(hours),
                  static_cast<long long>(minutes), static_cast<long long>(seconds));
    return text;
}

// Whole milliseconds in a span of days. Rounding to the millisecond first keeps a span that
// is meant to be a whole number of seconds from reading one second short.
std::int64_t Milliseconds(double days)
{
    const double ms = std::round(days * kMillisecondsPerDay);
    if (!(ms > 0))
        return 0;  // also NaN
    // Capped before the cast, because converting a double beyond the 64-bit range is undefined;
    // infinity ends here too.
    if (ms > 9.0e15)
        return static_cast<std::int64_t>(9.0e15);
    return static_cast<std::int64_t>(ms);
}

}  // namespace

TDefragReport::TDefragReport() : TDefragReport(TClock{}) {}

TDefragReport::TDefragReport(TClock clock) : FClock(std::move(clock))
{
    // An empty clock, as the default constructor passes, is replaced here, so the other methods
    // can call FClock unchecked.
    if (!FClock)
        FClock = ReportNow;
}

// Leaves the start and end times, FElapsed and the cluster counters as they are.
void TDefragReport::Reset()
{
    FFiles.clear();
    FIndex.clear();
    for (auto* counter :
         {&FFileCount, &FDirCount, &FFragmentedDirs, &FFragmentedFiles, &FDefragmentedDirs, &FDefragmentedFiles}) {
        counter->store(0, std::memory_order_relaxed);
    }
}

void TDefragReport::AddFile(const FILE_INFO& file)
{
    if (file.Status == FS_FRAGMENTED) {
        (file.Directory ? FFragmentedDirs : FFragmentedFiles).fetch_add(1, std::memory_order_relaxed);
    } else if (file.Status == FS_DEFRAGMENTED) {
        (file.Directory ? FDefragmentedDirs : FDefragmentedFiles).fetch_add(1, std::memory_order_relaxed);
    }

    const auto found = FIndex.find(std::u16string_view(file.FileName));
    if (found != FIndex.end()) {
        FILE_INFO& kept = FFiles[*found];
        // A defragmented record stays until MarkNotMoved changes its status; any other is replaced
        // by the newer outcome.
        if (kept.Status != FS_DEFRAGMENTED)
            kept = file;
        return;
    }
    // Stored first, because the index holds the record's position in FFiles.
    FFiles.push_back(file);
    FIndex.insert(FFiles.size() - 1);
}

void TDefragReport::MarkNotMoved(const std::u16string& fileName, uint8_t status)
{
    const auto found = FIndex.find(std::u16string_view(fileName));
    if (found == FIndex.end() || FFiles[*found].Status != FS_DEFRAGMENTED)
        return;
    FILE_INFO& kept = FFiles[*found];
    (kept.Directory ? FDefragmentedDirs : FDefragmentedFiles).fetch_sub(1, std::memory_order_relaxed);
    kept.Status = status;
}

void TDefragReport::Start()
{
    FStartTime.store(FClock(), std::memory_order_relaxed);
}

void TDefragReport::Finish()
{
    const double end = FClock();
    FEndTime.store(end, std::memory_order_relaxed);
    FElapsed = FormatDuration(end - FStartTime.load(std::memory_order_relaxed));
}

// A span of 1.5 days is 129,600,000 ms, leaves 43,200,000 and reads 12:00:00.
std::string TDefragReport::FormatDuration(double days)
{
    // Only the time of day counts: whole days are dropped.
    const std::int64_t ms = Milliseconds(days) % static_cast<std::int64_t>(kMillisecondsPerDay);
    const std::int64_t s = ms / 1000;
    return TwoDigits(s / 3600, (s / 60) % 60, s % 60);
}

std::string TDefragReport::RemainingText() const
{
    const double elapsed = FClock() - FStartTime.load(std::memory_order_relaxed);
    const std::uint32_t toMove = FClustersToMove.load(std::memory_order_relaxed);
    const std::uint32_t moved = FClustersMoved.load(std::memory_order_relaxed);
    // Both taken as unsigned 32-bit numbers, as the counters are.
    const std::uint32_t left = toMove - moved;
    const std::uint32_t divisor = moved + 1;
    // Scales the time so far by clusters left over clusters moved. With 400 to move, 99 moved and
    // 10 minutes gone, 10 * 301 / 100 gives 30.1 minutes, shown as 00:30:06. The added 1 permits
    // an estimate before the first move.
    const double remaining = divisor == 0 ? 0.0 : elapsed * left / divisor;
    const std::int64_t s = Milliseconds(remaining) / 1000;
    const std::int64_t hours = s / 3600 < kMaxRemainingHours ? s / 3600 : kMaxRemainingHours;
    return TwoDigits(hours, (s / 60) % 60, s % 60);
}

std::int32_t TDefragReport::FilesAndDirs() const
{
    return FFileCount.load(std::memory_order_relaxed) + FDirCount.load(std::memory_order_relaxed);
}

// Five files added as fragmented and two later as defragmented give 3.
std::int32_t TDefragReport::FragmentedStill() const
{
    return FFragmentedDirs.load(std::memory_order_relaxed) + FFragmentedFiles.load(std::memory_order_relaxed) -
           FDefragmentedDirs.load(std::memory_order_relaxed) - FDefragmentedFiles.load(std::memory_order_relaxed);
}

}  // namespace tidewell
