// The load counters read from fake proc files: which devices count as whole disks, the
// processor counters, the clock, and files that are missing or do not parse.
#include "platform/load/LoadCounters.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <filesystem>
#include <fstream>

namespace tidewell::platform::load {
namespace {

// Gives a test its own empty folder in the role of /proc. A test puts only the files it needs, so
// a file it leaves out is simply absent for the reader.
class FakeProcTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/tidewell-proc-XXXXXX";
        const char* made = mkdtemp(tmpl);
        ASSERT_NE(made, nullptr);
        m_root = made;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed delete from throwing out of TearDown.
        std::filesystem::remove_all(m_root, ec);
    }
    // Opening the stream truncates the file, so a loop can put the same name again. The temporary
    // stream closes at the end of the statement, which flushes the text before a reader opens it.
    void put(const std::string& name, const std::string& text) const { std::ofstream(m_root + "/" + name) << text; }
    LoadCounters counters() const { return LoadCounters(m_root); }

    std::string m_root;
};

// One diskstats line: after the name come eleven counters, of which the first is completed reads
// and the tenth the milliseconds spent on I/O. The device numbers are the same in all these lines,
// so only the name can tell a disk from a partition.
std::string line(const std::string& name, int completed, int busyMs) {
    return "  259       0 " + name + " " + std::to_string(completed) + " 0 0 0 0 0 0 0 0 " + std::to_string(busyMs) + " 0\n";
}

// nvme0n10 must count although nvme0n1 is a prefix of it, while sdb drops out for having completed
// nothing. The two malformed lines are skipped without failing the whole read.
TEST_F(FakeProcTest, OnlyWholeDisksThatHaveDoneIoAreCounted) {
    put("diskstats", line("sda", 5, 100) + line("sda1", 5, 90) + line("sda12", 5, 90) + line("nvme0n1", 5, 200) +
                         line("nvme0n1p1", 5, 150) + line("nvme0n10", 5, 300) + line("mmcblk0", 5, 400) +
                         line("mmcblk0p1", 5, 350) + line("mmcblk0boot0", 5, 1) + line("sr0", 2, 7) + line("sdb", 0, 0) +
                         line("loop3", 5, 9) + line("ram0", 5, 9) + line("zram0", 5, 9) + line("dm-1", 5, 9) +
                         line("md127", 5, 9) + line("nbd0", 5, 9) +
                         "8 16 sdc 1 2 3\n"                   // too few counters
                         "8 32 sdd 1 2 3 4 5 6 7 8 9 x 11\n"  // not a number
                         "\n");
    const auto disks = counters().readDiskBusy();
    ASSERT_TRUE(disks);
    std::vector<std::pair<std::string, std::uint64_t>> got;
    for (const DiskBusy& d : *disks) got.emplace_back(d.name, d.busyMs);
    const std::vector<std::pair<std::string, std::uint64_t>> expected = {{"sda", 100},     {"nvme0n1", 200},    {"nvme0n10", 300},
                                                                         {"mmcblk0", 400}, {"mmcblk0boot0", 1}, {"sr0", 7}};
    EXPECT_EQ(got, expected);
}

// A disk name ending in a letter takes the partition number directly (sda1); one ending in a digit
// needs a p between (nvme0n1p3), so mmcblk01 is no partition. The disk must also be in the list:
// vdb1 is refused because vdb is not.
TEST(LoadCounters, PartitionNamesFollowTheKernelsNaming) {
    const std::vector<std::string> names = {"sda", "sdaa", "nvme0n1", "nvme0n10", "mmcblk0", "vda"};
    struct Case {
        const char* name;
        bool partition;
    } cases[] = {
        {"sda1", true},      {"sda15", true},         {"sdaa", false},     {"sdaa2", true},     {"nvme0n1p3", true},
        {"nvme0n10", false}, {"nvme0n11", false},     {"nvme0n1p", false}, {"mmcblk0p2", true}, {"mmcblk01", false},
        {"vdb1", false},     {"mmcblk0boot0", false}, {"sda", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isPartitionName(c.name, names), c.partition) << c.name;
}

TEST_F(FakeProcTest, ProcessorCountersAndClock) {
    struct CpuCase {
        const char* stat;
        // Idle is the fourth plus the fifth counter, 100 + 7 = 107. The total adds the first
        // eight, 132, and leaves out the guest times 50 and 60, which Linux already includes in
        // user and nice. Four counters are enough; fewer, a negative one or a sum past 64 bits
        // gives nullopt.
        std::optional<std::pair<std::uint64_t, std::uint64_t>> idleTotal;
    } cpuCases[] = {
        {"cpu  10 1 5 100 7 2 3 4 50 60\ncpu0 1 1 1 1 1 1 1 1 1 1\n", std::pair<std::uint64_t, std::uint64_t>{107, 132}},
        {"intr 1\ncpu 1 2 3 4\n", std::pair<std::uint64_t, std::uint64_t>{4, 10}},
        {"cpu0 1 2 3 4 5\n", std::nullopt},
        {"cpu 1 2 3\n", std::nullopt},
        {"cpu 1 2 -3 4\n", std::nullopt},
        {"cpu 18446744073709551615 1 0 0\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const CpuCase& c : cpuCases) {
        put("stat", c.stat);
        const auto times = counters().readCpuTimes();
        ASSERT_EQ(times.has_value(), c.idleTotal.has_value()) << c.stat;
        if (times) {
            EXPECT_EQ(times->idle, c.idleTotal->first) << c.stat;
            EXPECT_EQ(times->total, c.idleTotal->second) << c.stat;
        }
    }

    struct ClockCase {
        const char* uptime;
        // Digits after the third decimal are cut, not rounded (3.14159 gives 3141), and short
        // fractions are scaled (12.5 gives 12500). A number too large for 64 bits gives nullopt.
        std::optional<std::uint64_t> ms;
    } clockCases[] = {
        {"350735.47 1234.00\n", 350735470}, {"12.5", 12500},       {"7", 7000},        {"3.14159 0", 3141},
        {"abc 1.0", std::nullopt},          {"1.x", std::nullopt}, {"", std::nullopt}, {"99999999999999999999.00", std::nullopt},
    };
    for (const ClockCase& c : clockCases) {
        put("uptime", c.uptime);
        EXPECT_EQ(counters().readUptimeMs(), c.ms) << c.uptime;
    }
}

TEST_F(FakeProcTest, MissingFilesAnswerNothing) {
    EXPECT_FALSE(counters().readCpuTimes());
    EXPECT_FALSE(counters().readDiskBusy());
    EXPECT_FALSE(counters().readUptimeMs());
    // Here the folder itself does not exist, unlike the empty one above.
    EXPECT_FALSE(LoadCounters("/nonexistent/proc").readDiskBusy());
}

TEST(LoadCounters, ThisMachinesProcFilesParse) {
    const LoadCounters real;
    const auto times = real.readCpuTimes();
    ASSERT_TRUE(times);
    // Live counters differ from run to run, so only relations that hold for any reading are
    // checked.
    EXPECT_GT(times->total, 0u);
    EXPECT_LE(times->idle, times->total);
    EXPECT_TRUE(real.readUptimeMs());
    EXPECT_TRUE(real.readDiskBusy());
}

}  // namespace
}  // namespace tidewell::platform::load
