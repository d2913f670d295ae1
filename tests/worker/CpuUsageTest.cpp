// The load sampler on fake proc files: successive samples and the percentages they give,
// the first sample, clamping, and files that are missing or do not parse.
#include "FakeProc.h"
#include "worker/PCpuUsage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tidewell {
namespace {

using test::diskLine;
using test::FakeProc;

// One sample in a run. The expected value depends on the last good row before it as well as on the
// row's own text, so inserting, removing or reordering rows changes the results that follow.
struct CpuStep {
    std::optional<std::string> stat;  // no text: the file is missing
    std::int32_t expected;
    const char* what;
};

// In the second row user and idle time both rise by 100, so half of the 200 ticks were idle and 51
// is expected. In the guest row, adding the 90 guest ticks would give 290 ticks and a different
// result. The last row has no I/O wait counter, which then counts as 0: idle time goes from 8000 +
// 500 to 8600, again 100 of 200 ticks.
TEST(CpuUsage, ProcessorSamplesFollowTheIdleShareSinceTheLastSample) {
    // Two processors: 200 ticks a second in all. The load is 100 - idle share + 0.5,
    // rounded to the nearest integer (ties to even).
    const std::vector<CpuStep> run = {
        {"cpu  1000 0 500 8000 500 0 0 0 0 0\ncpu0 1 2 3 4\n", 100, "first sample: nothing to compare with"},
        {"cpu  1100 0 500 8100 500 0 0 0 0 0\n", 51, "one of two processors busy"},
        {"cpu  1100 0 500 8250 550 0 0 0 0 0\n", 1, "idle and waiting for I/O count as idle; fully idle reads 1"},
        {"cpu  1300 0 500 8250 550 0 0 0 0 0\n", 100, "fully busy: 100.5 rounds to even"},
        {"cpu  1300 0 530 8400 550 10 10 0 0 0\n", 26, "system, irq and softirq time is busy"},
        {"cpu  1400 0 530 8500 550 10 10 0 90 0\n", 51, "guest time is already part of user time"},
        {std::nullopt, -1, "missing file"},
        {"cpu  1500 0 530 8600 550 10 10 0 90 0\n", 51, "measured from the last good sample"},
        {"cpu  1500 0 x 8600 550\n", -1, "a word that is no number"},
        {"cpu  1500 0 530\n", -1, "too few counters"},
        {"intr 5 6\n", -1, "no processor line"},
        {"", -1, "empty file"},
        {"cpu  1000 0 500 8000 500 0 0 0 0 0\n", 1, "counters went back"},
        {"cpu  1100 0 500 8600\n", 51, "the four counters of an old kernel"},
    };
    FakeProc proc;
    // One sampler serves the whole run because it holds the previous good sample; a new one per
    // row would give the first-sample value each time.
    TCpuUsage usage(platform::load::LoadCounters(proc.root()));
    for (const CpuStep& step : run) {
        proc.put("stat", step.stat);
        EXPECT_EQ(usage.SampleCpu(), step.expected) << step.what;
    }
}

// One sample of the clock and the disk counters together. Either can be missing, and as with the
// processor rows the result builds on the last good row.
struct DiskStep {
    std::optional<std::string> uptime;
    std::optional<std::string> diskstats;
    std::int32_t expected;
    const char* what;
};

// Busy time is in milliseconds and uptime in seconds: from 6000 to 6250 within one second gives
// 25. Two seconds with 1000 ms of busy time give 0 and not 50, as the measure is one second and
// not the time elapsed. The last row is compared with uptime 1008.00 and 92400 ms, so 500 ms in
// one second gives 50; the four failed rows between them left that base untouched.
TEST(CpuUsage, DiskSamplesAreTheBusiestWholeDisksShareOfASecond) {
    const std::vector<DiskStep> run = {
        {"1000.00 3000.00\n", diskLine("sda", 5000), 0, "first sample"},
        {"1001.00 3000.00\n", diskLine("sda", 5000), 0, "idle for the whole second"},
        {"1002.00 3000.00\n", diskLine("sda", 6000), 100, "busy for the whole second"},
        {"1003.00 3000.00\n", diskLine("sda", 6250), 25, "busy a quarter of the second"},
        {"1005.00 3000.00\n", diskLine("sda", 7250), 0, "two seconds apart: more than 100 idle, clamped"},
        {"1006.00 3000.00\n",
         diskLine("sda", 7350) + diskLine("sda1", 50000) + diskLine("nvme0n1", 90000) + diskLine("nvme0n1p2", 99000) +
             diskLine("loop0", 99000) + diskLine("dm-0", 99000),
         10, "devices seen for the first time count as idle"},
        {"1007.00 3000.00\n",
         diskLine("sda", 7350) + diskLine("sda1", 51000) + diskLine("nvme0n1", 90900) + diskLine("nvme0n1p2", 100000) +
             diskLine("loop0", 100000) + diskLine("dm-0", 100000),
         90, "the busiest whole disk counts; partitions, loop and device-mapper do not"},
        {"1008.00 3000.00\n", diskLine("sda", 7350) + diskLine("nvme0n1", 92400), 100,
         "more busy time than elapsed time is clamped"},
        {std::nullopt, diskLine("sda", 7350) + diskLine("nvme0n1", 92400), 0, "no clock"},
        {"1009.00 3000.00\n", std::nullopt, 0, "no disk counters"},
        {"1009.00 3000.00\n", "garbage\n8 0 sda 1 2\n", 0, "no line parses"},
        {"abc\n", diskLine("sda", 7350) + diskLine("nvme0n1", 92400), 0, "clock that does not parse"},
        {"1009.00 3000.00\n", diskLine("sda", 7350) + diskLine("nvme0n1", 92900), 50, "measured from the last good sample"},
    };
    FakeProc proc;
    TCpuUsage usage(platform::load::LoadCounters(proc.root()));
    for (const DiskStep& step : run) {
        // Both files are replaced before the single sample, so the sampler sees a matching pair.
        proc.put("uptime", step.uptime);
        proc.put("diskstats", step.diskstats);
        EXPECT_EQ(usage.SampleDisk(), step.expected) << step.what;
    }
}

// Uses the default counters instead of a fake folder. The first values are fixed because there is
// nothing to compare with; the second ones depend on the real load, so they are held to a range,
// which also rules out the -1 of an unreadable processor file.
TEST(CpuUsage, ThisMachinesCountersGiveSaneFirstSamples) {
    TCpuUsage usage;
    EXPECT_EQ(usage.SampleCpu(), 100);
    EXPECT_EQ(usage.SampleDisk(), 0);
    const std::int32_t cpu = usage.SampleCpu();
    EXPECT_GE(cpu, 0);
    EXPECT_LE(cpu, 100);
    const std::int32_t disk = usage.SampleDisk();
    EXPECT_GE(disk, 0);
    EXPECT_LE(disk, 100);
}

}  // namespace
}  // namespace tidewell
