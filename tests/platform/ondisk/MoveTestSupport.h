#pragma once
// Moves through the Windows-named operations on a private copy of a fixture image.

#include "WinApiTestSupport.h"

#include <gtest/gtest.h>

namespace tidewell::testing {

// Where the FATs lie, from the image's boot sector.
struct FatLayout {
    uint64_t fatStart = 0;
    uint64_t fatBytes = 0;
    uint32_t fatCount = 0;
    uint64_t entry(uint32_t copy, uint32_t cluster) const { return fatStart + copy * fatBytes + cluster * 4ULL; }
};

inline FatLayout fatLayout(const std::string& image) {
    uint32_t w = readU32At(image, 0x0C);  // bytes 0x0C..0x0F: high byte of bps, spc, reserved
    uint32_t bps = readU32At(image, 0x0B) & 0xFFFF;
    uint32_t reserved = (w >> 16) & 0xFFFF;
    uint32_t fats = readU32At(image, 0x10) & 0xFF;
    return FatLayout{static_cast<uint64_t>(reserved) * bps, static_cast<uint64_t>(readU32At(image, 0x24)) * bps, fats};
}

// Sets a FAT entry in every copy, as a consistent outside edit would.
inline void setFatEntry(const std::string& image, uint32_t cluster, uint32_t value) {
    auto l = fatLayout(image);
    for (uint32_t c = 0; c < l.fatCount; ++c) patchU32(image, l.entry(c, cluster), value);
}

class WinApiVolume {
public:
    explicit WinApiVolume(const std::string& pristine) {
        m_image = m_dir.file("volume.img");
        copySparse(pristine, m_image);
        m_table = std::make_unique<FakeDriveTable>(std::vector<std::pair<char, std::string>>{{'D', m_image}});
    }
    ~WinApiVolume() { closeVolume(); }

    const std::string& image() const { return m_image; }
    FakeDriveTable& table() { return *m_table; }

    win::HANDLE volume() {
        if (!m_volume) {
            m_volume = win::CreateFileW(u"\\\\.\\D:", win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                                        win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, nullptr);
            EXPECT_NE(m_volume, win::INVALID_HANDLE_VALUE) << win::GetLastErrorMessage();
        }
        return m_volume;
    }
    // Closing the last handle closes the volume, so the next open reads the disk afresh.
    void closeVolume() {
        if (m_volume) win::CloseHandle(m_volume);
        m_volume = nullptr;
    }

    // Moves clusters of the file named by a path ("/dir/file") the way the engine does.
    win::NTSTATUS move(const std::string& path, int64_t vcn, int64_t lcn, uint32_t count, bool directory = false) {
        win::HANDLE file = win::CreateFileW(
            u16("D:" + path).c_str(), win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
            nullptr, win::OPEN_EXISTING, directory ? win::FILE_FLAG_BACKUP_SEMANTICS : win::FILE_FLAG_NO_BUFFERING, nullptr);
        EXPECT_NE(file, win::INVALID_HANDLE_VALUE) << path << ": " << win::GetLastErrorMessage();
        win::MOVE_FILE_DATA data{file, vcn, lcn, count};
        win::IO_STATUS_BLOCK io{};
        win::NTSTATUS s =
            win::NtFsControlFile(volume(), nullptr, nullptr, nullptr, &io, win::FSCTL_MOVE_FILE, &data, sizeof data, nullptr, 0);
        m_lastMessage = s == 0 ? std::string() : win::GetLastErrorMessage();
        win::CloseHandle(file);
        return s;
    }
    const std::string& lastMessage() const { return m_lastMessage; }

    // The bitmap, one bool per LCN.
    std::vector<bool> bitmap() {
        std::vector<uint8_t> buf(16 + 65536);
        std::vector<bool> used;
        win::STARTING_LCN_INPUT_BUFFER in{0};
        for (;;) {
            win::IO_STATUS_BLOCK io{};
            auto s = win::NtFsControlFile(volume(), nullptr, nullptr, nullptr, &io, win::FSCTL_GET_VOLUME_BITMAP, &in, sizeof in,
                                          buf.data(), static_cast<win::ULONG>(buf.size()));
            auto* b = reinterpret_cast<win::VOLUME_BITMAP_BUFFER*>(buf.data());
            int64_t bits = std::min<int64_t>(b->BitmapSize, 65536 * 8);
            for (int64_t i = 0; i < bits; ++i) used.push_back((b->Buffer[i / 8] >> (i % 8)) & 1);
            if (s != win::STATUS_BUFFER_OVERFLOW) break;
            in.StartingLcn += bits;
        }
        return used;
    }

    // The first free run of at least `count` clusters at or after `from`, as an LCN.
    int64_t freeRun(uint32_t count, int64_t from = 0, bool last = false) {
        auto used = bitmap();
        int64_t found = -1;
        for (int64_t i = from, run = 0; i < static_cast<int64_t>(used.size()); ++i) {
            run = used[static_cast<size_t>(i)] ? 0 : run + 1;
            if (run >= count) {
                found = i - count + 1;
                if (!last) return found;
                run = 0;
            }
        }
        return found;
    }

private:
    TempDir m_dir;
    std::string m_image;
    std::unique_ptr<FakeDriveTable> m_table;
    win::HANDLE m_volume = nullptr;
    std::string m_lastMessage;
};

}  // namespace tidewell::testing
