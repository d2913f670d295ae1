// The processors the process may run on, as the Windows call gives them: limited to one of
// them (as `taskset` or a container limits a process), the mask holds that one alone.
#include "platform/winapi/WinApi.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <bit>
#include <thread>

namespace tidewell::win {
namespace {

TEST(ProcessAffinity, TheMaskHoldsTheProcessorsTheProcessMayRunOn) {
    DWORD_PTR mine = 0, all = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &mine, &all));
    ASSERT_NE(mine, 0u);
    EXPECT_EQ(mine & ~all, 0u);  // the process's processors are the machine's
    const int first = std::countr_zero(mine);

    // A thread limited to one processor, as a process started by `taskset -c N` would be.
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
        DWORD_PTR limited = 0, machine = 0;
        ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &limited, &machine));
        EXPECT_EQ(limited, DWORD_PTR(1) << first);
        EXPECT_EQ(machine, all);
    }).join();

    // Another process's handle, or nowhere to put the answer: refused.
    EXPECT_FALSE(GetProcessAffinityMask(reinterpret_cast<HANDLE>(intptr_t(42)), &mine, &all));
    EXPECT_FALSE(GetProcessAffinityMask(GetCurrentProcess(), nullptr, &all));
}

}  // namespace
}  // namespace tidewell::win
