#include "worker/PCpuUsage.h"

#include <algorithm>
#include <cmath>

namespace tidewell {

namespace {
// The disk's idle time is counted in hundredths of a second: one idle second is 100.
constexpr std::uint64_t kMsPerIdleUnit = 10;
}  // namespace

TCpuUsage::TCpuUsage(platform::load::LoadCounters counters) : FCounters(std::move(counters))
{
    InitCpuCounters();
}

void TCpuUsage::InitCpuCounters()
{
    FPrevIdleTime = 0;
    FPrevSystemTime = 0;
    FCpuBaseline = false;
}

std::int32_t TCpuUsage::SampleCpu()
{
    const auto times = FCounters.readCpuTimes();
    if (!times)
        return -1;
    const bool first = !FCpuBaseline;
    const bool wentBack = times->idle < FPrevIdleTime || times->total < FPrevSystemTime;
    const double idle = double(times->idle - FPrevIdleTime);
    FTimeDelta = double(times->total - FPrevSystemTime);
    FPrevIdleTime = times->idle;
    FPrevSystemTime = times->total;
    FCpuBaseline = true;
    if (first)
        return 100;
    if (wentBack || idle > FTimeDelta)
        return 1;
    // The total counts every processor, so the ratio is already per processor.
    FIdleRatio = idle / (FTimeDelta + 0.0001);
    const double load = 100.0 - FIdleRatio * 100.0 + 0.5;
    return static_cast<std::int32_t>(std::nearbyint(load));  // ties to even
}

std::int32_t TCpuUsage::SampleDisk()
{
    const auto now = FCounters.readUptimeMs();
    const auto disks = FCounters.readDiskBusy();
    if (!now || !disks || disks->empty())
        return 0;
    const std::uint64_t elapsed = *now > FPrevDiskTime ? *now - FPrevDiskTime : 0;
    // A disk seen for the first time has no baseline and counts as idle this once.
    std::uint64_t busiest = 0;
    std::map<std::string, std::uint64_t> busy;
    for (const auto& disk : *disks) {
        busy[disk.name] = disk.busyMs;
        const auto prev = FPrevDiskBusy.find(disk.name);
        if (prev != FPrevDiskBusy.end() && disk.busyMs > prev->second)
            busiest = std::max(busiest, disk.busyMs - prev->second);
    }
    FPrevDiskTime = *now;
    FPrevDiskBusy = std::move(busy);
    const std::uint64_t idle = elapsed > busiest ? (elapsed - busiest) / kMsPerIdleUnit : 0;
    return 100 - static_cast<std::int32_t>(std::min<std::uint64_t>(idle, 100));
}

}  // namespace tidewell
