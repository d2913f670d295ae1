#pragma once
// A drive table for winapi tests: fake /sys, /proc and /dev roots (nothing of the host's)
// and a drives.ini that maps letters to the given images.

#include "Fat32Fixture.h"
#include "base/Utf16.h"
#include "platform/drives/DriveTable.h"
#include "platform/winapi/WinApi.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tidewell::testing {

class FakeDriveTable {
public:
    // letters[i] maps to images[i].
    explicit FakeDriveTable(const std::vector<std::pair<char, std::string>>& drives) {
        namespace fs = std::filesystem;
        for (const char* d : {"sys/class/block", "sys/block", "proc/self", "dev", "config"})
            fs::create_directories(m_root.file(d));
        std::ofstream(m_root.file("proc/self/mountinfo")).flush();
        std::ofstream ini(m_root.file("config/drives.ini"));
        ini << "[Drives]\n";
        for (const auto& [letter, path] : drives) ini << letter << "=" << path << "\n";
        ini.close();
        platform::drives::setEnvironment({m_root.file("sys"), m_root.file("proc"), m_root.file("dev"), m_root.file("config")});
    }
    ~FakeDriveTable() { platform::drives::setEnvironment({}); }

    void setMountInfo(const std::string& text) { std::ofstream(m_root.file("proc/self/mountinfo")) << text; }
    const TempDir& root() const { return m_root; }

private:
    TempDir m_root;
};

inline std::u16string u16(const std::string& s) { return ondisk::utf8ToUtf16(s); }
inline std::string u8(const std::u16string& s) { return ondisk::utf16ToUtf8(s); }

}  // namespace tidewell::testing
