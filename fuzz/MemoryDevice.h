#pragma once
// A read-only block device over a fuzz input: the input is the start of the image and the
// rest, up to the size the boot sector announces (capped), reads as zeros. Nothing is ever
// allocated for the zero part, so a 40 MiB FAT32 volume costs only its metadata.

#include "base/LittleEndian.h"
#include "platform/ondisk/BlockDevice.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tidewell::fuzz {

class MemoryDevice final : public ondisk::BlockDevice {
public:
    static constexpr uint64_t kMaxBytes = 256ull << 20;

    MemoryDevice(const uint8_t* data, size_t size) : m_bytes(data, data + size) {
        m_size = std::max<uint64_t>(size, announcedSize());
    }

    uint64_t size() const override { return m_size; }
    ondisk::Result<void> readAt(uint64_t offset, std::span<std::byte> out) override {
        if (offset > m_size || out.size() > m_size - offset) return ondisk::makeError(ondisk::ErrorKind::Io, "read past the end");
        std::memset(out.data(), 0, out.size());
        if (offset < m_bytes.size()) {
            const size_t n = std::min<uint64_t>(out.size(), m_bytes.size() - offset);
            std::memcpy(out.data(), m_bytes.data() + offset, n);
        }
        return {};
    }
    ondisk::Result<void> writeAt(uint64_t, std::span<const std::byte>) override {
        ++m_writeAttempts;
        return ondisk::makeError(ondisk::ErrorKind::Refused, "read-only fuzz image");
    }
    ondisk::Result<void> flush() override { return {}; }
    ondisk::Result<void> beginWrite() override { return ondisk::makeError(ondisk::ErrorKind::Refused, "read-only fuzz image"); }
    bool writable() const override { return false; }
    const std::string& path() const override { return m_path; }

    uint64_t writeAttempts() const { return m_writeAttempts; }

private:
    // Total sectors times sector size, from the FAT32 (0x20, 32-bit) or NTFS (0x28, 64-bit,
    // plus the backup boot sector after the volume) field, capped at kMaxBytes.
    uint64_t announcedSize() const {
        if (m_bytes.size() < 512) return 0;
        std::span<const std::byte> s(reinterpret_cast<const std::byte*>(m_bytes.data()), 512);
        const uint64_t bps = ondisk::readU16(s, 0x0B);
        if (bps == 0) return 0;
        uint64_t sectors =
            std::memcmp(m_bytes.data() + 3, "NTFS    ", 8) == 0 ? ondisk::readU64(s, 0x28) + 1 : ondisk::readU32(s, 0x20);
        if (sectors > kMaxBytes / bps) return kMaxBytes;
        return sectors * bps;
    }

    std::vector<uint8_t> m_bytes;
    uint64_t m_size = 0;
    uint64_t m_writeAttempts = 0;
    std::string m_path = "fuzz-image";
};

}  // namespace tidewell::fuzz
