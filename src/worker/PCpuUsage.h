#pragma once
// TCpuUsage: how busy the computer is, sampled once a second by the automatic mode, which
// waits for an idle machine and pauses when the processor or a disk gets busy. This is the
// sampling half; each sample covers the time since the previous one.

#include "platform/load/LoadCounters.h"

#include <cstdint>
#include <map>
#include <string>

namespace tidewell {

class TCpuUsage {
public:
    explicit TCpuUsage(platform::load::LoadCounters counters = platform::load::LoadCounters());

    /// Processor load in percent since the previous call, all processors together:
    /// 100 - idle share + 0.5, rounded to the nearest integer (ties to even), so a fully
    /// idle machine reads 1 and one busy processor of two reads 51.
    /// The first call has nothing to compare with and reports 100, so a caller waiting for
    /// an idle machine never starts on its first tick. -1 when the counters cannot be
    /// read (the previous values are kept); 1 when they make no sense (they went back).
    std::int32_t SampleCpu();

    /// Busy percent of the busiest whole disk since the previous call, 0 to 100, taken as
    /// 100 minus its idle time in hundredths of a second: calls one second apart give the
    /// share of that second, and a longer gap counts more idle time, clamped to 100 (so
    /// busy 0). The first call reports 0. 0 when the disk counters cannot be read.
    std::int32_t SampleDisk();

private:
    void InitCpuCounters();

    platform::load::LoadCounters FCounters;
    double FIdleRatio = 0;
    double FTimeDelta = 0;
    std::uint64_t FPrevIdleTime = 0;    ///< idle ticks at the previous processor sample
    std::uint64_t FPrevSystemTime = 0;  ///< total ticks at the previous processor sample
    bool FCpuBaseline = false;
    std::uint64_t FPrevDiskTime = 0;                     ///< milliseconds since boot at the previous disk sample
    std::map<std::string, std::uint64_t> FPrevDiskBusy;  ///< busy ms of each disk then
};

}  // namespace tidewell
