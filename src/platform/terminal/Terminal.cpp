/*
 * Queries and switches terminal settings through termios, and turns stop signals into a flag.
 * RawKeys saves the settings, changes them and puts them back in its destructor; its reads stop
 * retrying once the flag is set. The flag is process-wide and is not reset here.
 */
#include "platform/terminal/Terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace tidewell::platform::terminal {

namespace {
std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler stores without a lock");

extern "C" void onInterrupt(int) { gInterrupted.store(true); }

static_assert(sizeof(termios) <= 64, "the saved terminal settings must fit");
constexpr int kDefaultColumns = 80;
}  // namespace

bool isTerminal(int fd) { return isatty(fd) == 1; }

int columns(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultColumns;
}

RawKeys::RawKeys(int fd) : m_fd(fd) {
    if (!isTerminal(fd)) return;
    termios saved{};
    if (tcgetattr(fd, &saved) != 0) return;
    std::memcpy(m_saved.data(), &saved, sizeof(saved));
    termios raw = saved;
    // ISIG stays as it was, so turning off line mode and echo does not stop Ctrl-C from raising
    // SIGINT.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // With both at zero, read returns at once even without input; the waiting is left to poll.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    m_active = tcsetattr(fd, TCSANOW, &raw) == 0;
}

RawKeys::~RawKeys() {
    if (!m_active) return;
    termios saved{};
    std::memcpy(&saved, m_saved.data(), sizeof(saved));
    tcsetattr(m_fd, TCSANOW, &saved);
}

int RawKeys::readKey(int timeoutMs) {
    if (!m_active) return -1;
    pollfd waiting{m_fd, POLLIN, 0};
    int ready;
    do {
        // A negative timeout counts as 0, because poll would otherwise wait without end. Each
        // retry after a signal starts the full timeout again.
        ready = poll(&waiting, 1, timeoutMs < 0 ? 0 : timeoutMs);
    } while (ready < 0 && errno == EINTR && !gInterrupted.load());
    if (ready <= 0 || !(waiting.revents & POLLIN)) return -1;
    unsigned char c = 0;
    return read(m_fd, &c, 1) == 1 ? c : -1;
}

void installInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interruptRequested() { return gInterrupted.load(); }

}  // namespace tidewell::platform::terminal
