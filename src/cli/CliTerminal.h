#pragma once
// The few operating-system services the command line needs: whether the streams are
// terminals, raw key input, the interrupt key, and idle priority for worker threads.
// Everything Linux-specific of the command line lives in CliTerminal.cpp.

#include <atomic>

namespace tidewell::cli {

bool StdoutIsTerminal();
bool StdinIsTerminal();

/// Switches standard input to unbuffered keys without echo for its lifetime (when it is a
/// terminal); ReadKey returns the next key or -1 when none is waiting.
class TRawKeys {
public:
    TRawKeys();
    ~TRawKeys();
    TRawKeys(const TRawKeys&) = delete;
    TRawKeys& operator=(const TRawKeys&) = delete;
    int ReadKey();

private:
    bool FActive = false;
    unsigned char FSaved[64] = {};  // the saved terminal settings
};

/// Ctrl-C and termination requests set a flag instead of ending the process.
void InstallInterruptHandler();
bool InterruptRequested();

/// Lowers the calling thread to the idle processor class and the idle I/O class.
void LowerThreadPriority();

/// Lets TIDEWELL_SYS_ROOT and TIDEWELL_DEV_ROOT replace /sys and /dev for the drive
/// table, so tests can run the program without it looking at the host's block devices.
void ApplyDriveTableOverrides();

/// Columns of the terminal on standard output, or 80 when unknown.
int TerminalColumns();

}  // namespace tidewell::cli
