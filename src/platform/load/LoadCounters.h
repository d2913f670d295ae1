#pragma once
// The kernel's cumulative load counters, read from the proc file system: processor idle
// and total time from /proc/stat, time spent with I/O in progress per whole disk from
// /proc/diskstats, and the time since boot from /proc/uptime as the clock beside them.
// Every reader answers nothing when its file is missing or does not parse.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tidewell::platform::load {

// Processor time of all processors together, in clock ticks (USER_HZ).
struct CpuTimes {
    std::uint64_t idle = 0;   // idle + iowait
    std::uint64_t total = 0;  // user, nice, system, idle, iowait, irq, softirq, steal
};

// Time one whole disk has had I/O in progress since boot, in milliseconds.
struct DiskBusy {
    std::string name;
    std::uint64_t busyMs = 0;
};

class LoadCounters {
public:
    // procRoot replaces "/proc" (tests point it at a folder of fake files).
    explicit LoadCounters(std::string procRoot = "/proc");

    std::optional<CpuTimes> readCpuTimes() const;
    // The whole disks: partitions, loop, ram, zram, device-mapper, md and nbd devices are
    // left out (they would count the same I/O twice or are not disks), and so are devices
    // that have never completed a read or a write.
    std::optional<std::vector<DiskBusy>> readDiskBusy() const;
    // Milliseconds since boot.
    std::optional<std::uint64_t> readUptimeMs() const;

private:
    std::string m_procRoot;
};

// True for a name from /proc/diskstats that is a partition of another listed name: the
// kernel names partitions <disk><n>, or <disk>p<n> when the disk's name ends in a digit.
bool isPartitionName(const std::string& name, const std::vector<std::string>& names);

}  // namespace tidewell::platform::load
