// Preloaded into a command (bench/pass_throughput.sh, FLUSH_DELAY=): every fsync and
// fdatasync that succeeds takes TIDEWELL_FLUSH_DELAY_MS milliseconds longer (default 8), as
// on a disk that empties its write cache for each flush. The page cache of this machine
// takes a flush in a fraction of a millisecond, so without it a pass's flushes barely show.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {
long delayMs() {
    static const long ms = [] {
        const char* text = std::getenv("TIDEWELL_FLUSH_DELAY_MS");
        return text ? std::strtol(text, nullptr, 10) : 8L;
    }();
    return ms;
}

int delayed(int rc) {
    if (rc == 0 && delayMs() > 0) {
        timespec left{delayMs() / 1000, (delayMs() % 1000) * 1000000L};
        while (nanosleep(&left, &left) != 0) {
        }
    }
    return rc;
}
}  // namespace

extern "C" {
int fsync(int fd) { return delayed(static_cast<int>(syscall(SYS_fsync, fd))); }
int fdatasync(int fd) { return delayed(static_cast<int>(syscall(SYS_fdatasync, fd))); }
}
