#pragma once
// One narrow interface for all volume I/O: positioned reads and writes, size and flush.
// FileBlockDevice serves image files and block devices; tests wrap any device in a
// FaultyBlockDevice that fails a chosen read, or fails or stops the process at a chosen write.

#include "base/Result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace tidewell::ondisk {

// A stretch of a device: its first byte and its length in bytes.
struct ByteRange {
    uint64_t offset = 0;
    uint64_t length = 0;
};

class BlockDevice {
public:
    virtual ~BlockDevice() = default;

    virtual uint64_t size() const = 0;
    // Reads exactly data.size() bytes at offset; a short read is an error. Threads may
    // call it at the same time: it reads at a position and changes nothing.
    virtual Result<void> readAt(uint64_t offset, std::span<std::byte> data) = 0;
    // Reads as readAt does, for reads that sweep through the volume in many small pieces,
    // forward or backward (the data a pass copies): when the bytes are not in memory, the
    // disk is asked in the same request for the bytes next to them on the side the sweep
    // goes on. readAt fetches only what it is asked for, which suits lookups scattered over
    // the volume.
    virtual Result<void> readStreaming(uint64_t offset, std::span<std::byte> data) { return readAt(offset, data); }
    // Reads as readStreaming does, for a copy that reads the pieces `next` straight after
    // this one (a file in pieces spaced apart): when this read has to wait for the disk, the
    // disk is asked for those pieces as well, without waiting for them, so that their
    // requests are under way while this one is waited for instead of going one after
    // another. When this read finds its bytes in memory nothing more is asked: the pieces
    // after it are then most likely in memory too.
    virtual Result<void> readStreamingAhead(uint64_t offset, std::span<std::byte> data, std::span<const ByteRange> next) {
        (void)next;
        return readStreaming(offset, data);
    }
    // Writes exactly data.size() bytes at offset. Fails unless beginWrite() succeeded.
    virtual Result<void> writeAt(uint64_t offset, std::span<const std::byte> data) = 0;
    virtual Result<void> flush() = 0;
    // Switches the device to writing: reopens it read-write with exclusive access
    // (O_EXCL for block devices, an exclusive lock for image files). Idempotent.
    virtual Result<void> beginWrite() = 0;
    virtual bool writable() const = 0;
    // The path the device was opened from (image file or /dev node), for messages.
    virtual const std::string& path() const = 0;
};

// Opens an image file or block device read-only. Writing needs beginWrite().
Result<std::unique_ptr<BlockDevice>> openBlockDevice(const std::string& path);

// What a fault hook asks the faulty device to do with the write it is about to make.
enum class FaultAction { Proceed, Fail, Exit, Drop };

// Wraps a device; the hook sees every write (numbered from 1) before it happens.
// Exit ends the process at once with _exit(0x5A) without writing: the way a crash or
// power cut stops a move. Fail makes the write return an I/O error without writing. Drop
// reports the write done but never makes it: a power cut losing a write not yet flushed.
// The read hook sees every read; true makes it fail with an I/O error, as a bad sector would.
class FaultyBlockDevice final : public BlockDevice {
public:
    using Hook = std::function<FaultAction(uint64_t writeNumber, uint64_t offset, size_t length)>;
    using ReadHook = std::function<bool(uint64_t offset, size_t length)>;

    FaultyBlockDevice(std::unique_ptr<BlockDevice> inner, Hook hook, ReadHook readHook = {});

    uint64_t size() const override;
    Result<void> readAt(uint64_t offset, std::span<std::byte> data) override;
    Result<void> readStreaming(uint64_t offset, std::span<std::byte> data) override;
    Result<void> readStreamingAhead(uint64_t offset, std::span<std::byte> data, std::span<const ByteRange> next) override;
    Result<void> writeAt(uint64_t offset, std::span<const std::byte> data) override;
    Result<void> flush() override;
    Result<void> beginWrite() override;
    bool writable() const override;
    const std::string& path() const override;

    uint64_t writes() const { return m_writes; }

private:
    std::unique_ptr<BlockDevice> m_inner;
    Hook m_hook;
    ReadHook m_readHook;
    uint64_t m_writes = 0;
};

}  // namespace tidewell::ondisk
