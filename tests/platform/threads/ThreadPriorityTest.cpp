// Lowering a thread's priority changes that thread's scheduling class, nice value and
// I/O class, and nothing of the thread that started it.
#include "platform/threads/ThreadPriority.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace tidewell::platform::threads {
namespace {

struct Priority {
    int policy = -1;
    int nice = -100;
    long ioprio = -1;
};

Priority current() {
    Priority p;
    p.policy = sched_getscheduler(0);
    p.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    p.ioprio = syscall(SYS_ioprio_get, 1 /* IOPRIO_WHO_PROCESS */, 0);
    return p;
}

TEST(ThreadPriority, OnlyTheCallingThreadIsLowered) {
    const Priority before = current();
    Priority lowered;
    std::thread([&] {
        lowerThreadPriority();
        lowered = current();
    }).join();
    EXPECT_EQ(lowered.policy, SCHED_IDLE);
    EXPECT_EQ(lowered.nice, 19);
    EXPECT_EQ(lowered.ioprio >> 13, 3) << "idle I/O class";

    const Priority after = current();
    EXPECT_EQ(after.policy, before.policy);
    EXPECT_EQ(after.nice, before.nice);
    EXPECT_EQ(after.ioprio, before.ioprio);
}

}  // namespace
}  // namespace tidewell::platform::threads
