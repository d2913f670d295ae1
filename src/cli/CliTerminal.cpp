/*
 * Wraps the Linux terminal, signal and scheduling calls in plain functions. Signals only set a
 * flag, so a loop has to poll InterruptRequested after InstallInterruptHandler has run; the flag
 * is not cleared again. Raw key mode lasts as long as its TRawKeys object, whose destructor
 * restores the saved settings.
 */
#include "cli/CliTerminal.h"

#include "drives/DriveTable.h"

#include <cstdlib>

#include <csignal>
#include <cstring>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace tidewell::cli {

namespace {
std::atomic<bool> gInterrupted{false};

// A handler may interrupt any code, even an allocation, so it does no more than store the flag.
extern "C" void OnInterrupt(int) { gInterrupted.store(true); }

// The I/O priority class of ioprio_set (linux/ioprio.h).
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;
static_assert(sizeof(termios) <= 64, "saved terminal settings must fit");
}  // namespace

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

TRawKeys::TRawKeys()
{
    if (!StdinIsTerminal())
        return;
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0)
        return;
    std::memcpy(FSaved, &saved, sizeof(saved));
    termios raw = saved;
    // ISIG stays set, so Ctrl-C still raises SIGINT instead of arriving as a key.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // With both values 0, read returns at once when no key waits, which ReadKey reports as -1.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    FActive = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

TRawKeys::~TRawKeys()
{
    if (!FActive)
        return;
    termios saved{};
    std::memcpy(&saved, FSaved, sizeof(saved));
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

int TRawKeys::ReadKey()
{
    if (!FActive)
        return -1;
    unsigned char c = 0;
    return read(STDIN_FILENO, &c, 1) == 1 ? c : -1;
}

void InstallInterruptHandler()
{
    struct sigaction action{};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool InterruptRequested() { return gInterrupted.load(); }

void LowerThreadPriority()
{
    sched_param param{};
    sched_setscheduler(0, SCHED_IDLE, &param);  // 0: the calling thread
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
    // The class sits above bit 13: 3 << 13 is 24576. glibc has no wrapper for this call.
    syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kIoprioClassIdle << kIoprioClassShift);
}

void ApplyDriveTableOverrides()
{
    const char* sys = std::getenv("TIDEWELL_SYS_ROOT");
    const char* dev = std::getenv("TIDEWELL_DEV_ROOT");
    if (!sys && !dev)
        return;
    // Starts from the current settings, so a root whose variable is unset keeps its value.
    platform::drives::Environment env = platform::drives::environment();
    if (sys)
        env.sysRoot = sys;
    if (dev)
        env.devRoot = dev;
    platform::drives::setEnvironment(env);
}

int TerminalColumns()
{
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

}  // namespace tidewell::cli
