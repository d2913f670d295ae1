#pragma once
// The terminal services of a command-line front end: whether a stream is a terminal, its
// width, unbuffered key input without echo, and the interrupt key as a flag.

#include <array>

namespace tidewell::platform::terminal {

// The standard streams, for the functions below.
inline constexpr int kStdin = 0;
inline constexpr int kStdout = 1;

bool isTerminal(int fd);

// Columns of the terminal on fd, or 80 when it is no terminal or does not say.
int columns(int fd = kStdout);

// Switches a terminal to unbuffered keys without echo for its lifetime and restores the
// saved settings afterwards. On anything but a terminal it is inactive and reads nothing.
class RawKeys {
public:
    explicit RawKeys(int fd = kStdin);
    ~RawKeys();
    RawKeys(const RawKeys&) = delete;
    RawKeys& operator=(const RawKeys&) = delete;

    bool active() const { return m_active; }
    // The next key, waiting up to timeoutMs for one; -1 when none came.
    int readKey(int timeoutMs = 0);

private:
    int m_fd;
    bool m_active = false;
    alignas(8) std::array<unsigned char, 64> m_saved{};  // the saved terminal settings
};

// From now on Ctrl-C (SIGINT) and termination requests (SIGTERM) set a flag instead of
// ending the process.
void installInterruptHandler();
bool interruptRequested();

}  // namespace tidewell::platform::terminal
