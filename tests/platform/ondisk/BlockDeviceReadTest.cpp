// Reads of an image whose bytes are partly in memory and partly only on the disk: every read
// returns exactly what the file holds, however the cached and uncached pages fall within
// it, and a streaming read that had to wait for the disk leaves its neighbours on the side the
// reads go asked for, and the pieces it names as the next ones too.

#include "platform/ondisk/BlockDevice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace tidewell::ondisk;

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kImageBytes = 6u << 20;

uint8_t patternAt(uint64_t offset) { return uint8_t((offset * 2654435761u) >> 13); }

class BlockDeviceRead : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/tidewell-blockread-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        m_dir = dir;
        m_path = m_dir + "/image.bin";
        std::vector<uint8_t> bytes(kImageBytes);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = patternAt(i);
        const int fd = ::open(m_path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ASSERT_EQ(::fsync(fd), 0);
        ::close(fd);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Drops the file's clean pages from memory, so that reads have to go to the disk. On a
    // file system kept in memory nothing is dropped; the reads then find every byte cached.
    void evict() const {
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    void cache(uint64_t offset, size_t length) const {
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::vector<std::byte> scratch(length);
        ASSERT_EQ(::pread(fd, scratch.data(), length, off_t(offset)), ssize_t(length));
        ::close(fd);
    }
    bool resident(uint64_t offset) const {
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const uint64_t page = offset / kPage * kPage;
        void* map = ::mmap(nullptr, kPage, PROT_READ, MAP_SHARED, fd, off_t(page));
        ::close(fd);
        if (map == MAP_FAILED) return false;
        unsigned char in = 0;
        const bool ok = ::mincore(map, kPage, &in) == 0;
        ::munmap(map, kPage);
        return ok && (in & 1);
    }

    // The kernel reads the bytes asked ahead in the background: they arrive soon after, and
    // nothing else here would ever read them. Behind the writes of a busy machine that can
    // take seconds; the wait ends as soon as they are there.
    bool arrived(uint64_t offset) const {
        for (int i = 0; i < 2000 && !resident(offset); ++i) ::usleep(10000);
        return resident(offset);
    }

    std::string m_dir, m_path;
};

TEST_F(BlockDeviceRead, ReturnsTheFilesBytesWhereverTheCachedPagesLie) {
    struct Case {
        const char* what;
        uint64_t cachedAt;  // a page read by someone else first, or kNone
        size_t cachedBytes;
        uint64_t offset;
        size_t length;
    };
    constexpr uint64_t kNone = ~uint64_t(0);
    const Case cases[] = {
        {"a few bytes inside one page", kNone, 0, 3 * kPage + 100, 37},
        {"across a page boundary", kNone, 0, 5 * kPage - 10, 20},
        {"a cached page followed by uncached ones", 8 * kPage, kPage, 8 * kPage + 512, 3 * kPage},
        {"an uncached page followed by cached ones", 20 * kPage + kPage, 2 * kPage, 20 * kPage, 3 * kPage},
        {"larger than the read-ahead", kNone, 0, 1 * 1048576 + 7, 2 * 1048576},
        {"the last bytes of the image", kNone, 0, kImageBytes - 37, 37},
        {"all of the image", 4 * 1048576, kPage, 0, kImageBytes},
    };
    auto device = openBlockDevice(m_path);
    ASSERT_TRUE(device) << device.error().message;
    // The pieces a streaming read names as the next ones: some in the image, one past its end
    // (asked for by no one, and no reason to fail the read).
    const ByteRange next[] = {{3 * 1048576, 64 * 1024}, {kImageBytes - kPage, kPage}, {kImageBytes, kPage}};
    enum class Read { At, Streaming, StreamingAhead };
    const auto read = [&](Read how, uint64_t offset, std::span<std::byte> into) {
        switch (how) {
        case Read::At: return (*device)->readAt(offset, into);
        case Read::Streaming: return (*device)->readStreaming(offset, into);
        case Read::StreamingAhead: return (*device)->readStreamingAhead(offset, into, next);
        }
        return (*device)->readAt(offset, into);
    };
    for (const Read how : {Read::At, Read::Streaming, Read::StreamingAhead}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", read " + std::to_string(int(how)));
            evict();
            if (c.cachedAt != kNone) cache(c.cachedAt, c.cachedBytes);
            std::vector<std::byte> got(c.length, std::byte{0xEE});
            auto r = read(how, c.offset, got);
            ASSERT_TRUE(r) << r.error().message;
            size_t wrong = 0;
            for (size_t i = 0; i < got.size(); ++i) wrong += uint8_t(got[i]) != patternAt(c.offset + i);
            EXPECT_EQ(wrong, 0u);
        }
        evict();
        std::vector<std::byte> past(64);
        EXPECT_FALSE(read(how, kImageBytes - 32, past));
    }
}

TEST_F(BlockDeviceRead, AStreamingReadThatWaitsForTheDiskAsksForItsNeighboursOnTheSideItGoes) {
    auto device = openBlockDevice(m_path);
    ASSERT_TRUE(device) << device.error().message;
    evict();
    // Far from the start of the file, where the kernel reads ahead of nothing on its own.
    const uint64_t forwardAt = 2 * 1048576 + 5 * kPage, backwardAt = 4 * 1048576 + 3 * kPage;
    if (resident(forwardAt + 512 * 1024)) GTEST_SKIP() << "the file system keeps the file in memory";
    std::vector<std::byte> got(100);
    ASSERT_TRUE((*device)->readStreaming(forwardAt, got));
    EXPECT_TRUE(arrived(forwardAt + 512 * 1024));
    EXPECT_TRUE(arrived(forwardAt + 1048576 - kPage));
    EXPECT_FALSE(resident(forwardAt - 512 * 1024));
    EXPECT_FALSE(resident(forwardAt + 2 * 1048576));  // only as far as asked

    // A read after a later one sweeps backward: the bytes before it are asked for.
    ASSERT_TRUE((*device)->readStreaming(backwardAt + 3 * kPage, got));
    ASSERT_TRUE(arrived(backwardAt + 3 * kPage + 1048576 - kPage));  // then dropped again
    evict();
    ASSERT_FALSE(resident(backwardAt + 512 * 1024));
    ASSERT_TRUE((*device)->readStreaming(backwardAt, got));
    EXPECT_TRUE(arrived(backwardAt - 512 * 1024));
    EXPECT_TRUE(arrived(backwardAt - 1048576 + 2 * kPage));
    EXPECT_FALSE(resident(backwardAt + 512 * 1024));

    // A large read is a request of its own: nothing beside it is asked for.
    const uint64_t largeAt = 1048576 + 7 * kPage;
    std::vector<std::byte> large(128 * 1024);
    ASSERT_TRUE((*device)->readStreaming(largeAt, large));
    ::usleep(200000);
    EXPECT_FALSE(resident(largeAt - 256 * 1024));  // it lies below the last read
    EXPECT_FALSE(resident(largeAt + large.size() + 256 * 1024));
}

TEST_F(BlockDeviceRead, AStreamingReadThatWaitsForTheDiskAsksForThePiecesNamedAfterIt) {
    auto device = openBlockDevice(m_path);
    ASSERT_TRUE(device) << device.error().message;
    evict();
    const uint64_t readAt = 1048576 + 7 * kPage;  // large: a request of its own, no neighbours asked
    if (resident(readAt + 2 * 1048576)) GTEST_SKIP() << "the file system keeps the file in memory";
    // The last two lie a few pages apart: asked for together, with the pages between them.
    const ByteRange next[] = {{3 * 1048576 + 5 * kPage, 128 * 1024}, {5 * 1048576, 2 * kPage}, {5 * 1048576 + 6 * kPage, kPage}};
    std::vector<std::byte> got(128 * 1024);
    ASSERT_TRUE((*device)->readStreamingAhead(readAt, got, next));
    EXPECT_TRUE(arrived(next[0].offset));
    EXPECT_TRUE(arrived(next[0].offset + next[0].length - kPage));
    EXPECT_TRUE(arrived(next[1].offset + kPage));
    EXPECT_TRUE(arrived(next[2].offset));
    EXPECT_TRUE(arrived(5 * 1048576 + 4 * kPage));
    EXPECT_FALSE(resident(next[0].offset + next[0].length + 256 * 1024));  // far apart: only the pieces
    EXPECT_FALSE(resident(4 * 1048576));

    // A read found in memory asks for nothing: the pieces after it are most likely there too,
    // and asking costs a call each.
    evict();
    cache(readAt, got.size());
    ASSERT_TRUE((*device)->readStreamingAhead(readAt, got, next));
    ::usleep(200000);
    for (const ByteRange& r : next) EXPECT_FALSE(resident(r.offset));
}

}  // namespace
