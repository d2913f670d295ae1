// Writes through the device: the bytes a pass writes are sent on to the disk in the
// background before its flush, and that changes nothing about what the file holds, however
// the writes, rewrites, flushes and the device's closing fall.

#include "platform/ondisk/BlockDevice.h"
#include "platform/ondisk/WriteBehind.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace tidewell::ondisk;

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kPiece = 256 * 1024;
constexpr size_t kImageBytes = 3 * WriteBehind::kBatch;
constexpr size_t kRewriteFrom = kPage / 2, kRewrite = 3 * kPage, kRewriteStep = 5 * kPage;

uint8_t patternAt(uint64_t offset, unsigned round) { return uint8_t(((offset + round * 977) * 2654435761u) >> 13); }

// The page-cache state of a file (cachestat(2), Linux 6.5 on; the C library has no wrapper).
struct CacheState {
    uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
};
std::optional<CacheState> cacheState(int fd) {
#ifdef SYS_cachestat
    const long number = SYS_cachestat;
#else
    const long number = 451;  // x86-64's, shared by the architectures that number new calls alike
#endif
    struct {
        uint64_t offset, length;
    } range{0, 0};  // the whole file
    CacheState state{};
    if (::syscall(number, fd, &range, &state, 0) != 0) return std::nullopt;
    return state;
}

class BlockDeviceWrite : public ::testing::Test {
protected:
    void SetUp() override {
        // Not in /tmp, which may be kept in memory with no write-back at all.
        m_dir = std::filesystem::current_path() / ("blockwrite-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        m_path = m_dir + "/image.bin";
        const int fd = ::open(m_path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, kImageBytes), 0);
        ASSERT_EQ(::fsync(fd), 0);
        ::close(fd);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    static std::vector<std::byte> piece(uint64_t offset, size_t length, unsigned round) {
        std::vector<std::byte> bytes(length);
        for (size_t i = 0; i < length; ++i) bytes[i] = std::byte{patternAt(offset + i, round)};
        return bytes;
    }

    std::string m_dir, m_path;
};

TEST_F(BlockDeviceWrite, WrittenBytesAreOnTheirWayToTheDiskBeforeAnyFlush) {
    auto device = openBlockDevice(m_path);
    ASSERT_TRUE(device) << device.error().message;
    ASSERT_TRUE((*device)->beginWrite());
    const int watch = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(watch, 0);
    const auto before = cacheState(watch);
    if (!before) {
        ::close(watch);
        GTEST_SKIP() << "no cachestat on this kernel: " << std::strerror(errno);
    }
    // Half a batch: nothing is sent yet, so its pages are dirty, unless the file system
    // holding the test folder keeps no dirty pages to write back (one kept in memory).
    const uint64_t half = WriteBehind::kBatch / 2;
    for (uint64_t at = 0; at < half; at += kPiece) ASSERT_TRUE((*device)->writeAt(at, piece(at, kPiece, 1)));
    const auto unsent = cacheState(watch);
    ASSERT_TRUE(unsent);
    if (unsent->dirty == 0) {
        ::close(watch);
        GTEST_SKIP() << "the file system holding the test folder writes nothing back";
    }
    // Two batches' worth in all: the second is asked for by the last write.
    for (uint64_t at = half; at < 2 * WriteBehind::kBatch; at += kPiece)
        ASSERT_TRUE((*device)->writeAt(at, piece(at, kPiece, 1)));
    const auto written = cacheState(watch);
    ASSERT_TRUE(written);
    // The kernel would leave them dirty for half a minute or more on its own; sent on, they
    // are written back as soon as the disk takes them.
    auto now = written;
    for (int i = 0; i < 1000 && now && now->dirty + now->writeback > 0; ++i) {
        ::usleep(10000);
        now = cacheState(watch);
    }
    ::close(watch);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->dirty + now->writeback, 0u) << "of " << written->dirty << " pages dirty after the writes";
}

TEST_F(BlockDeviceWrite, TheFileHoldsTheLastWriteOfEveryByteHoweverTheSendingFalls) {
    struct Case {
        const char* what;
        bool flushBetween;  // a flush after the first round
        bool flushAtEnd;    // or the device closed with writes unflushed
    };
    const Case cases[] = {
        {"rewrites while the first round is sent, closed unflushed", false, false},
        {"a flush between the rounds, closed unflushed", true, false},
        {"a flush between the rounds and at the end", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            auto device = openBlockDevice(m_path);
            ASSERT_TRUE(device) << device.error().message;
            ASSERT_TRUE((*device)->beginWrite());
            // Round 1: every piece of the image, in an order that jumps about.
            const size_t pieces = kImageBytes / kPiece;
            for (size_t k = 0; k < pieces; ++k) {
                const uint64_t at = (k * 7 % pieces) * kPiece;
                ASSERT_TRUE((*device)->writeAt(at, piece(at, kPiece, 1)));
            }
            if (c.flushBetween) {
                ASSERT_TRUE((*device)->flush());
            }
            // Round 2: writes over pages just sent, across page boundaries, more than a batch.
            for (uint64_t at = kRewriteFrom; at + kRewrite < kImageBytes; at += kRewriteStep) {
                ASSERT_TRUE((*device)->writeAt(at, piece(at, kRewrite, 2)));
            }
            if (c.flushAtEnd) {
                ASSERT_TRUE((*device)->flush());
            }
        }
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> got(kImageBytes);
        ASSERT_EQ(::pread(fd, got.data(), got.size(), 0), ssize_t(got.size()));
        ::close(fd);
        // Every byte is round 2's where round 2 wrote it, round 1's elsewhere.
        std::vector<unsigned> expectedRound(kImageBytes, 1);
        for (uint64_t at = kRewriteFrom; at + kRewrite < kImageBytes; at += kRewriteStep)
            std::fill_n(expectedRound.begin() + at, kRewrite, 2u);
        size_t wrong = 0;
        for (size_t i = 0; i < got.size(); ++i) wrong += got[i] != patternAt(i, expectedRound[i]);
        EXPECT_EQ(wrong, 0u);
    }
}

}  // namespace
