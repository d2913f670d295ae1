// Terminal services on a pseudo-terminal and on a pipe: raw keys without echo and their
// timeout, the settings restored afterwards, the width, and the interrupt flag.
#include "platform/terminal/Terminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <chrono>
#include <csignal>

namespace tidewell::platform::terminal {
namespace {

// A pseudo-terminal pair: keys written to the controlling side arrive on the terminal.
class PseudoTerminal {
public:
    // The terminal side can be opened only after grantpt and unlockpt. A failed step leaves
    // m_terminal at -1, which ok() reports. O_NOCTTY keeps the pair from becoming the test
    // process's controlling terminal.
    PseudoTerminal() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) return;
        const char* name = ptsname(m_master);
        m_terminal = name ? open(name, O_RDWR | O_NOCTTY) : -1;
    }
    ~PseudoTerminal() {
        if (m_terminal >= 0) close(m_terminal);
        if (m_master >= 0) close(m_master);
    }
    bool ok() const { return m_master >= 0 && m_terminal >= 0; }
    int terminal() const { return m_terminal; }
    // ASSERT_EQ needs a function returning void, and on failure it leaves this helper, not the
    // calling test.
    void type(const char* keys) const { ASSERT_EQ(write(m_master, keys, strlen(keys)), ssize_t(strlen(keys))); }
    tcflag_t localFlags() const {
        termios t{};
        tcgetattr(m_terminal, &t);
        return t.c_lflag;
    }

private:
    int m_master = -1;
    int m_terminal = -1;
};

TEST(Terminal, RawKeysArriveOneByOneWithoutEchoAndTheSettingsComeBack) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(isTerminal(pty.terminal()));
    const tcflag_t cooked = pty.localFlags();
    // Line mode must be on beforehand, or finding it off below would prove nothing.
    ASSERT_TRUE(cooked & ICANON);
    {
        // The inner scope ends the object's life while the terminal is still open, so the restored
        // flags can be compared afterwards.
        RawKeys keys(pty.terminal());
        ASSERT_TRUE(keys.active());
        EXPECT_EQ(pty.localFlags() & (ICANON | ECHO), 0u);

        EXPECT_EQ(keys.readKey(), -1) << "no key waiting";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(keys.readKey(150), -1);
        // Ten milliseconds below the requested 150 leave room for timer rounding.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140)) << "did not wait";

        pty.type("pr");  // no Enter: unbuffered keys need none
        // Both keys arrive in one write, yet this call must return just 'p' and leave 'r' for the
        // next, which does not wait.
        EXPECT_EQ(keys.readKey(1000), 'p');
        EXPECT_EQ(keys.readKey(), 'r');
        EXPECT_EQ(keys.readKey(), -1);
    }
    EXPECT_EQ(pty.localFlags(), cooked);
}

TEST(Terminal, AnythingButATerminalIsLeftAlone) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // With a byte waiting, the -1 from readKey below shows that the pipe is not read, not that it
    // is empty.
    ASSERT_EQ(write(pipeEnds[1], "p", 1), 1);
    EXPECT_FALSE(isTerminal(pipeEnds[0]));
    {
        RawKeys keys(pipeEnds[0]);
        EXPECT_FALSE(keys.active());
        EXPECT_EQ(keys.readKey(100), -1);
    }
    EXPECT_EQ(columns(pipeEnds[1]), 80);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

TEST(Terminal, WidthIsTheTerminalsColumns) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 132;
    ASSERT_EQ(ioctl(pty.terminal(), TIOCSWINSZ, &size), 0);
    EXPECT_EQ(columns(pty.terminal()), 132);
    size.ws_col = 0;  // a terminal that does not say
    ASSERT_EQ(ioctl(pty.terminal(), TIOCSWINSZ, &size), 0);
    EXPECT_EQ(columns(pty.terminal()), 80);
}

TEST(Terminal, InterruptAndTerminationSetTheFlagInsteadOfEndingTheProcess) {
    // Must come before raise, since SIGINT ends the process by default. raise returns after the
    // handler has run, so the flag can be checked at once. The first check also needs a process in
    // which no earlier test has set the flag.
    installInterruptHandler();
    EXPECT_FALSE(interruptRequested());
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_TRUE(interruptRequested());
    ASSERT_EQ(raise(SIGTERM), 0);  // the process is still here
    EXPECT_TRUE(interruptRequested());
}

}  // namespace
}  // namespace tidewell::platform::terminal
