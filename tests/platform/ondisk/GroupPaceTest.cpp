// A group's bound in bytes follows the disk's pace: groups on a fast disk grow to the cap,
// on a slow one they shrink until a commit takes about kCommitSeconds, never below the floor.
#include "platform/ondisk/GroupBounds.h"

#include <gtest/gtest.h>

namespace tidewell::ondisk {
namespace {

constexpr uint64_t MiB = uint64_t(1) << 20;

TEST(GroupPace, FollowsHowLongCommitsTake) {
    struct Case {
        const char* what;
        uint64_t groupBytes;
        double seconds;
        uint64_t expected;  // the bound after one commit, from the first bound of 32 MiB
    };
    const Case cases[] = {
        {"a full group committed quickly doubles it", 32 * MiB, 0.1, 64 * MiB},
        {"a group half full committed quickly doubles it", 16 * MiB, 0.1, 64 * MiB},
        {"a small group says nothing about large ones", 15 * MiB, 0.1, 32 * MiB},
        {"a commit of between half and the whole target leaves it", 32 * MiB, 0.8, 32 * MiB},
        {"a slow commit cuts it to what the disk takes in the target", 32 * MiB, 2.0, 16 * MiB},
        {"a very slow commit leaves the floor", 32 * MiB, 100.0, GroupPace::kMinBytes},
        {"a slow commit of a small group cuts it too", 8 * MiB, 4.0, GroupPace::kMinBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GroupPace pace;
        ASSERT_EQ(pace.bytes(), GroupPace::kFirstBytes);
        pace.committed(c.groupBytes, c.seconds);
        EXPECT_EQ(pace.bytes(), c.expected);
    }
}

TEST(GroupPace, SettlesOnTheDisksSpeedAndRecovers) {
    // A disk that writes 20 MiB a second, each commit flushing what its group copied.
    GroupPace pace;
    for (int i = 0; i < 10; ++i) pace.committed(pace.bytes(), double(pace.bytes()) / (20 * MiB));
    EXPECT_GE(pace.bytes(), 10 * MiB);
    EXPECT_LE(pace.bytes(), 20 * MiB);
    // Then a fast one: back to the cap, and never past it.
    for (int i = 0; i < 10; ++i) pace.committed(pace.bytes(), 0.01);
    EXPECT_EQ(pace.bytes(), GroupPace::kMaxBytes);
}

}  // namespace
}  // namespace tidewell::ondisk
