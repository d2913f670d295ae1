// Preloaded into tidewell-cli by the crash sweep: stops the process the way a power cut
// would, just before its N-th positioned write to the volume, and counts the writes of a
// whole pass when no stop is asked for. The volume code writes through pwrite() only
// (BlockDevice), so every write that reaches the image passes here.
//
//   TIDEWELL_CRASH_AT=N          _exit(0x5A) instead of the N-th pwrite (N >= 1)
//   TIDEWELL_CRASH_COUNT=FILE    writes the number of pwrite calls made to FILE at exit
//
// It also keeps the volume worker at normal priority: at the idle scheduling class a
// worker only runs when no other test wants the processor, which makes the sweep's many
// short passes crawl under a parallel test run without changing what they do.
#include <dlfcn.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

namespace {
unsigned long long g_writes = 0;
unsigned long long g_crashAt = 0;
bool g_loaded = false;

void load() {
    if (g_loaded) return;
    g_loaded = true;
    if (const char* at = std::getenv("TIDEWELL_CRASH_AT")) g_crashAt = std::strtoull(at, nullptr, 10);
}

void before() {
    load();
    ++g_writes;
    if (g_crashAt != 0 && g_writes == g_crashAt) _exit(0x5A);
}

__attribute__((destructor)) void reportCount() {
    const char* file = std::getenv("TIDEWELL_CRASH_COUNT");
    if (!file) return;
    if (FILE* f = std::fopen(file, "w")) {
        std::fprintf(f, "%llu\n", g_writes);
        std::fclose(f);
    }
}
}  // namespace

extern "C" {
// The write itself goes straight to the kernel, so no other interposer sees it twice.
ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
    before();
    return syscall(SYS_pwrite64, fd, buf, count, offset);
}
ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) {
    before();
    return syscall(SYS_pwrite64, fd, buf, count, offset);
}
int sched_setscheduler(pid_t, int, const struct sched_param*) noexcept { return 0; }
int setpriority(__priority_which_t, id_t, int) noexcept { return 0; }
}
