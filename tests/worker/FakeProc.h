#pragma once
// A temporary folder standing in for /proc: tests write stat, diskstats and uptime files
// into it, or take them away, between samples.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <stdlib.h>

namespace tidewell::test {

class FakeProc {
public:
    FakeProc() {
        char tmpl[] = "/tmp/tidewell-proc-XXXXXX";
        const char* made = mkdtemp(tmpl);
        m_root = made ? made : "";
    }
    ~FakeProc() {
        std::error_code ec;
        if (!m_root.empty()) std::filesystem::remove_all(m_root, ec);
    }
    FakeProc(const FakeProc&) = delete;
    FakeProc& operator=(const FakeProc&) = delete;

    const std::string& root() const { return m_root; }

    // Writes the file, or removes it when there is no text.
    void put(const std::string& name, const std::optional<std::string>& text) const {
        const std::string path = m_root + "/" + name;
        if (!text) {
            std::filesystem::remove(path);
            return;
        }
        std::ofstream(path, std::ios::trunc) << *text;
    }

private:
    std::string m_root;
};

// One /proc/diskstats line of a device with the given completed I/Os and busy time.
inline std::string diskLine(const std::string& name, std::uint64_t busyMs, std::uint64_t completed = 10) {
    return "   8       0 " + name + " " + std::to_string(completed) + " 0 80 5 0 0 0 0 0 " + std::to_string(busyMs) +
           " 7 0 0 0 0 0 0\n";
}

}  // namespace tidewell::test
