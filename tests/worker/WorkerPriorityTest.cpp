// A volume worker lowers its own thread to the idle processor and I/O class, and leaves
// the thread that created it alone.
#include "E2eSupport.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <vector>

namespace tidewell::e2e {
namespace {

// Scheduling state of one thread as the kernel reports it. An ioClass of -1 means that the I/O
// priority could not be read.
struct ThreadPriority {
    pid_t tid;
    int policy;
    int nice;
    int ioClass;
};

// Linux lists a process's threads as folders named by thread id, and the calls below accept such
// an id in place of a process id. If the list cannot be opened the result is empty, and the test
// then fails on its count of idle threads.
std::vector<ThreadPriority> ThreadsOfThisProcess() {
    std::vector<ThreadPriority> threads;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return threads;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        const long ioprio = syscall(SYS_ioprio_get, 1 /* IOPRIO_WHO_PROCESS */, tid);
        // The class sits above the lower 13 bits of the I/O priority: 24576 >> 13 is 3, the idle
        // class.
        threads.push_back({tid, sched_getscheduler(tid), nice, ioprio < 0 ? -1 : int(ioprio >> 13)});
    }
    closedir(dir);
    return threads;
}

TEST(WorkerPriority, TheWorkerThreadRunsAtIdlePriorityAndTheCallerDoesNot) {
    Volume v("fat32");
    ASSERT_FALSE(v.Letter.empty());
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    const ThreadPriority before{self, sched_getscheduler(0), getpriority(PRIO_PROCESS, 0), 0};
    TDefragThread worker(v.Letter);
    // The worker has passed its start-up once it has finished a job.
    ASSERT_TRUE(RunJob(worker, [&] { worker.AnalyzeVolume(dmDefrag); }));

    int idleThreads = 0;
    for (const ThreadPriority& t : ThreadsOfThisProcess()) {
        if (t.tid == self) {
            EXPECT_EQ(t.policy, before.policy) << "the caller's scheduling class changed";
            EXPECT_EQ(t.nice, before.nice) << "the caller's nice value changed";
            EXPECT_NE(t.ioClass, 3) << "the caller went to the idle I/O class";
            continue;
        }
        // The worker is recognised by its scheduling class, as its thread id is not known here. A
        // worker that was not lowered is skipped at this point and shows up as a count of 0 at the
        // end.
        if (t.policy != SCHED_IDLE) continue;
        ++idleThreads;
        EXPECT_EQ(t.nice, 19);
        EXPECT_EQ(t.ioClass, 3) << "idle I/O class";
    }
    EXPECT_EQ(idleThreads, 1) << "exactly the worker thread runs at the idle class";
}

}  // namespace
}  // namespace tidewell::e2e
