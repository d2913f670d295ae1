#include "platform/threads/ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>

namespace tidewell::platform::threads {

namespace {
// ioprio_set's arguments (linux/ioprio.h); glibc has no wrapper for it.
constexpr int kIoprioWhoProcess = 1;  // with id 0: the calling thread
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;
constexpr int kLowestNice = 19;
}  // namespace

void lowerThreadPriority() {
    // TIDEWELL_WORKER_PRIORITY=normal keeps the workers at the caller's priority: for a run
    // that should finish on a busy machine, and for tests that share the processors with
    // other tests (at the idle class a worker runs only when nothing else wants a processor).
    const char* wanted = std::getenv("TIDEWELL_WORKER_PRIORITY");
    if (wanted && std::strcmp(wanted, "normal") == 0) return;
    // On Linux the scheduling class, the nice value and the I/O priority all belong to
    // the thread given by id, so the calling thread's id changes only this thread.
    sched_param param{};
    sched_setscheduler(0, SCHED_IDLE, &param);
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kLowestNice);
    syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kIoprioClassIdle << kIoprioClassShift);
}

}  // namespace tidewell::platform::threads
