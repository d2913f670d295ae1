#pragma once
// A private temporary folder, a recording program to put on PATH, and a way to wait for a
// file that a started program writes.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tidewell::testing {

namespace fs = std::filesystem;

class TempFolder {
public:
    TempFolder() {
        char tmpl[] = "/tmp/tidewell-desktop-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        FPath = made ? made : "";
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

inline void WriteText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/// A shell script that appends its working folder, its argument count and each argument on
/// a line of its own to the record file, then renames a marker so a waiter sees it finished.
inline void WriteRecorder(const std::string& path, const std::string& record) {
    WriteText(path,
              "#!/bin/sh\n"
              "{ echo \"cwd=$(pwd)\"; echo \"argc=$#\"; for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done; } >> '" +
                  record +
                  "'\n"
                  "echo done >> '" +
                  record + ".done'\n");
    ::chmod(path.c_str(), 0755);
}

/// Waits up to five seconds for a file to exist.
inline bool WaitForFile(const std::string& path) {
    for (int i = 0; i < 250; ++i) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

/// Sets PATH for the lifetime of the object.
class ScopedPath {
public:
    explicit ScopedPath(const std::string& path) {
        const char* old = std::getenv("PATH");
        FOld = old ? old : "";
        ::setenv("PATH", path.c_str(), 1);
    }
    ~ScopedPath() { ::setenv("PATH", FOld.c_str(), 1); }

private:
    std::string FOld;
};

}  // namespace tidewell::testing
