/*
 * Runs a Python HTTP server as a child process for the lifetime of one object, so that update
 * tests talk to a real socket. The constructor blocks until the child prints its port on standard
 * output, so the address can be used as soon as the object exists. The destructor ends the child
 * and waits for it. A separate helper supplies a port for the case where the connection is
 * refused.
 */
#pragma once
// A loopback HTTP server (serve.py) started by the test and ended with it.

#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <string>

extern char** environ;

namespace tidewell::testing {

class TestServer {
public:
    /// "files ROOT LOG" or "silent".
    explicit TestServer(std::vector<std::string> args) {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> all{"/usr/bin/python3", UPDATE_TEST_SERVER};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // These pointers refer to the strings in "all", which must not change until the spawn is
        // done.
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The parent has closed its own write end by now, so if the child dies early the read loop
        // ends instead of hanging.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        FPort = std::atoi(line.c_str());
    }
    ~TestServer() {
        // The check matters because kill() with -1 would signal every process the user may reach.
        if (FPid > 0) {
            ::kill(FPid, SIGTERM);
            ::waitpid(FPid, nullptr, 0);
        }
    }
    int Port() const { return FPort; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort); }

private:
    pid_t FPid = -1;
    int FPort = 0;
};

/// A loopback port nobody listens on (bound, then released).
inline int DeadPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port asks the kernel to choose a free one, which getsockname then reports.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

}  // namespace tidewell::testing
