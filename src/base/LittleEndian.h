#pragma once
// Reading and writing little-endian fields at byte offsets of a buffer read from disk.
// Callers check that offset + width lies inside the span; these helpers assert only that.

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tidewell::ondisk {

template <typename T>
inline T readLe(std::span<const std::byte> buf, size_t offset) {
    assert(offset + sizeof(T) <= buf.size());
    T value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // One load instead of one per byte: parsers read these fields millions of times.
        std::memcpy(&value, buf.data() + offset, sizeof(T));
    } else {
        for (size_t i = 0; i < sizeof(T); ++i)
            value |= static_cast<T>(static_cast<uint64_t>(std::to_integer<uint8_t>(buf[offset + i])) << (8 * i));
    }
    return value;
}

inline uint8_t readU8(std::span<const std::byte> b, size_t o) { return readLe<uint8_t>(b, o); }
inline uint16_t readU16(std::span<const std::byte> b, size_t o) { return readLe<uint16_t>(b, o); }
inline uint32_t readU32(std::span<const std::byte> b, size_t o) { return readLe<uint32_t>(b, o); }
inline uint64_t readU64(std::span<const std::byte> b, size_t o) { return readLe<uint64_t>(b, o); }

template <typename T>
inline void writeLe(std::span<std::byte> buf, size_t offset, T value) {
    assert(offset + sizeof(T) <= buf.size());
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(buf.data() + offset, &value, sizeof(T));
    } else {
        for (size_t i = 0; i < sizeof(T); ++i)
            buf[offset + i] = static_cast<std::byte>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF);
    }
}

inline void writeU16(std::span<std::byte> b, size_t o, uint16_t v) { writeLe<uint16_t>(b, o, v); }
inline void writeU32(std::span<std::byte> b, size_t o, uint32_t v) { writeLe<uint32_t>(b, o, v); }
inline void writeU64(std::span<std::byte> b, size_t o, uint64_t v) { writeLe<uint64_t>(b, o, v); }

// True when [offset, offset + length) lies inside a buffer of `size` bytes, without overflow.
constexpr bool inBounds(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

}  // namespace tidewell::ondisk
