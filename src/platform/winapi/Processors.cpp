// The processors a process may use: the calling thread's affinity (which a process started
// under `taskset` or in a container limited to some processors inherits), as Windows gives
// a process's.
#include "platform/winapi/WinApi.h"

#include <sched.h>
#include <unistd.h>

namespace tidewell::win {

namespace {
constexpr int kMaskBits = 64;
// Windows' pseudo handle of the current process: the value -1.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}  // namespace

HANDLE GetCurrentProcess() { return kCurrentProcess; }

BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* processAffinityMask, DWORD_PTR* systemAffinityMask) {
    if (process != kCurrentProcess || !processAffinityMask || !systemAffinityMask) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const long online = sysconf(_SC_NPROCESSORS_CONF);
    DWORD_PTR mine = 0, all = 0;
    for (int cpu = 0; cpu < kMaskBits; ++cpu) {
        if (CPU_ISSET(cpu, &set)) mine |= DWORD_PTR(1) << cpu;
        if (cpu < online) all |= DWORD_PTR(1) << cpu;
    }
    *processAffinityMask = mine;
    *systemAffinityMask = all | mine;
    return TRUE;
}

}  // namespace tidewell::win
