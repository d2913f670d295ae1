// Moves on FAT32 images through FSCTL_MOVE_FILE, checked with fsck.fat and mcopy.

#include "MoveTestSupport.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tidewell::win;
using namespace tidewell::testing;

namespace {

// The chain mshowfat reports for one path.
ClusterRuns chainOf(const std::string& image, const std::string& path) { return mtoolsChains(image, {path})[path]; }

std::vector<uint32_t> clustersOf(const ClusterRuns& runs) {
    std::vector<uint32_t> out;
    for (auto [first, count] : runs)
        for (uint32_t i = 0; i < count; ++i) out.push_back(first + i);
    return out;
}

ClusterRuns runsOf(const std::vector<uint32_t>& clusters) {
    ClusterRuns runs;
    for (uint32_t c : clusters) {
        if (!runs.empty() && runs.back().first + runs.back().second == c)
            ++runs.back().second;
        else
            runs.emplace_back(c, 1);
    }
    return runs;
}

void expectHealthy(const std::string& image, const std::map<std::string, uint64_t>& before) {
    auto verdict = fsck(image);
    EXPECT_TRUE(verdict.clean) << verdict.output;
    EXPECT_EQ(contentHashes(image), before);
}

TEST(Fat32Move, WholeFragmentedFileBecomesOneExtent) {
    WinApiVolume v(fixtureImage("tree.img"));
    const auto before = contentHashes(v.image());
    const auto oldChain = clustersOf(chainOf(v.image(), "/frag/big1.bin"));
    ASSERT_GT(runsOf(oldChain).size(), 10u);
    const auto n = static_cast<uint32_t>(oldChain.size());
    DWORD spc, bps, freeBefore, total, freeAfter;
    ASSERT_TRUE(GetDiskFreeSpaceW(u"D:\\", &spc, &bps, &freeBefore, &total));
    const int64_t target = v.freeRun(n, 10000);
    ASSERT_EQ(v.move("/frag/big1.bin", 0, target, n), STATUS_SUCCESS) << v.lastMessage();

    // Until the move is on disk its old clusters are still the file's there: answered in
    // use, and not counted free. Once it is, they are free.
    ASSERT_TRUE(GetDiskFreeSpaceW(u"D:\\", &spc, &bps, &freeAfter, &total));
    EXPECT_EQ(freeAfter, freeBefore - n);
    auto used = v.bitmap();
    for (uint32_t c : oldChain) EXPECT_TRUE(used[c - 2]) << "old cluster " << c << " answered free before the commit";
    ASSERT_TRUE(FlushFileBuffers(v.volume())) << GetLastErrorMessage();
    ASSERT_TRUE(GetDiskFreeSpaceW(u"D:\\", &spc, &bps, &freeAfter, &total));
    EXPECT_EQ(freeAfter, freeBefore);
    used = v.bitmap();
    for (uint32_t c : oldChain) EXPECT_FALSE(used[c - 2]) << "old cluster " << c << " still in use";
    v.closeVolume();
    EXPECT_EQ(chainOf(v.image(), "/frag/big1.bin"), (ClusterRuns{{static_cast<uint32_t>(target + 2), n}}));
    expectHealthy(v.image(), before);
}

TEST(Fat32Move, ChunksMoveAPartOfTheChainAtATime) {
    WinApiVolume v(fixtureImage("tree.img"));
    const auto before = contentHashes(v.image());
    // A middle piece alone: the chain runs old head, new piece, old tail.
    const auto big2 = clustersOf(chainOf(v.image(), "/frag/big2.bin"));
    const int64_t t1 = v.freeRun(20, 20000);
    ASSERT_EQ(v.move("/frag/big2.bin", 20, t1, 20), STATUS_SUCCESS) << v.lastMessage();
    std::vector<uint32_t> expected(big2.begin(), big2.begin() + 20);
    for (uint32_t i = 0; i < 20; ++i) expected.push_back(static_cast<uint32_t>(t1 + 2 + i));
    expected.insert(expected.end(), big2.begin() + 40, big2.end());
    // The tail piece alone: its last link stays end of chain.
    const auto tailCount = static_cast<uint32_t>(big2.size() - 40);
    const int64_t t2 = v.freeRun(tailCount, 30000);
    ASSERT_EQ(v.move("/frag/big2.bin", 40, t2, tailCount), STATUS_SUCCESS) << v.lastMessage();
    expected.resize(40);
    for (uint32_t i = 0; i < tailCount; ++i) expected.push_back(static_cast<uint32_t>(t2 + 2 + i));

    // A file of more than 511 fragments in consecutive chunks, as the engine moves it.
    const auto many = clustersOf(chainOf(v.image(), "/holes/manyfrags.bin"));
    const auto n = static_cast<uint32_t>(many.size());
    const int64_t t3 = v.freeRun(n, 40000);
    for (uint32_t vcn = 0; vcn < n; vcn += 300)
        ASSERT_EQ(v.move("/holes/manyfrags.bin", vcn, t3 + vcn, std::min(300u, n - vcn)), STATUS_SUCCESS) << v.lastMessage();

    v.closeVolume();
    EXPECT_EQ(chainOf(v.image(), "/frag/big2.bin"), runsOf(expected));
    EXPECT_EQ(chainOf(v.image(), "/holes/manyfrags.bin"), (ClusterRuns{{static_cast<uint32_t>(t3 + 2), n}}));
    expectHealthy(v.image(), before);
}

TEST(Fat32Move, DirectoryMoveUpdatesDotAndDotDot) {
    WinApiVolume v(fixtureImage("tree.img"));
    const auto before = contentHashes(v.image());
    const auto old = clustersOf(chainOf(v.image(), "/bigdir"));
    ASSERT_GT(runsOf(old).size(), 5u);
    const auto n = static_cast<uint32_t>(old.size());
    const int64_t target = v.freeRun(n, 25000);
    ASSERT_EQ(v.move("/bigdir", 0, target, n, true), STATUS_SUCCESS) << v.lastMessage();
    // Its subdirectory moves too, so that its own "." and its children's ".." are checked.
    const auto sub = clustersOf(chainOf(v.image(), "/bigdir/sub1"));
    const int64_t subTarget = v.freeRun(static_cast<uint32_t>(sub.size()), 35000);
    ASSERT_EQ(v.move("/bigdir/sub1", 0, subTarget, static_cast<uint32_t>(sub.size()), true), STATUS_SUCCESS) << v.lastMessage();
    // Files inside are still found through the moved directory, by the same open volume.
    HANDLE h = CreateFileW(u"D:\\bigdir\\sub1\\inside.dat", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    v.closeVolume();
    EXPECT_EQ(chainOf(v.image(), "/bigdir"), (ClusterRuns{{static_cast<uint32_t>(target + 2), n}}));
    expectHealthy(v.image(), before);
}

// Moves are answered at once and held as a group: the disk keeps the old layout until a
// flush, a raw read of the volume, or a move whose target lies on clusters the group still
// holds on disk (free in the bitmap it answers) commits the group; that move then goes on.
TEST(Fat32Move, GroupsReachTheDiskBeforeAnythingThatNeedsIt) {
    WinApiVolume v(fixtureImage("tree.img"));
    const auto before = contentHashes(v.image());
    const auto three = clustersOf(chainOf(v.image(), "/frag/big three.bin"));
    const auto deep = chainOf(v.image(), "/level1/level2/level3/deep.txt");
    const auto n = static_cast<uint32_t>(three.size());
    const int64_t t = v.freeRun(n, 30000);
    ASSERT_EQ(v.move("/frag/big three.bin", 0, t, n), STATUS_SUCCESS) << v.lastMessage();
    EXPECT_EQ(chainOf(v.image(), "/frag/big three.bin"), runsOf(three));
    // Its old clusters are answered in use until the group is on disk; a move asked onto
    // them all the same commits the group first.
    EXPECT_TRUE(v.bitmap()[three[0] - 2]);

    ASSERT_EQ(v.move("/level1/level2/level3/deep.txt", 0, three[0] - 2, 10), STATUS_SUCCESS) << v.lastMessage();
    EXPECT_EQ(chainOf(v.image(), "/frag/big three.bin"), (ClusterRuns{{static_cast<uint32_t>(t + 2), n}}));
    EXPECT_EQ(chainOf(v.image(), "/level1/level2/level3/deep.txt"), deep);
    ASSERT_TRUE(FlushFileBuffers(v.volume())) << GetLastErrorMessage();
    EXPECT_EQ(chainOf(v.image(), "/level1/level2/level3/deep.txt"), (ClusterRuns{{three[0], 10}}));
    expectHealthy(v.image(), before);

    // A raw read of the volume sees what the moves answered.
    const auto inside = chainOf(v.image(), "/a.b/inside.dat");
    const int64_t t2 = v.freeRun(2, 40000);
    ASSERT_EQ(v.move("/a.b/inside.dat", 0, t2, 2), STATUS_SUCCESS) << v.lastMessage();
    EXPECT_EQ(chainOf(v.image(), "/a.b/inside.dat"), inside);
    std::vector<char> sector(512);
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(v.volume(), sector.data(), 512, &got, nullptr));
    EXPECT_EQ(chainOf(v.image(), "/a.b/inside.dat"), (ClusterRuns{{static_cast<uint32_t>(t2 + 2), 2}}));
    v.closeVolume();
    expectHealthy(v.image(), before);
}

TEST(Fat32Move, NearlyFullVolumeUsesItsLastFreeClusters) {
    WinApiVolume v(fixtureImage("full.img"));
    const auto before = contentHashes(v.image());
    const int64_t target = v.freeRun(40, 0, true);
    ASSERT_GE(target, 0);
    ASSERT_EQ(v.move("/a.bin", 100, target, 40), STATUS_SUCCESS) << v.lastMessage();
    v.closeVolume();
    expectHealthy(v.image(), before);
}

TEST(Fat32Move, RefusedMovesWriteNothing) {
    struct Case {
        const char* name;
        std::function<void(WinApiVolume&)> prepare;
        int64_t vcn, lcn;  // lcn -1: a free run
        uint32_t count;
        NTSTATUS expected;
        const char* messagePart;
    };
    const std::vector<Case> cases = {
        {"target in use", {}, 0, 0, 4, STATUS_ALREADY_COMMITTED, "in use"},
        {"beyond the file", {}, 100, -1, 50, STATUS_INVALID_PARAMETER, "outside the file"},
        {"beyond the volume", {}, 0, 80626, 4, STATUS_INVALID_PARAMETER, "outside the volume"},
        {"mounted through FUSE",
         [](WinApiVolume& v) {
             v.table().setMountInfo("36 25 0:42 / /mnt/usb rw,relatime shared:1 - fuseblk " + v.image() + " rw\n");
         },
         0, -1, 4, STATUS_ACCESS_DENIED, "mounted at /mnt/usb"},
        {"marked dirty", [](WinApiVolume& v) { setFatEntry(v.image(), 1, 0x07FFFFFF); }, 0, -1, 4, STATUS_ACCESS_DENIED, "dirty"},
        {"mounted by Linux", [](WinApiVolume& v) { patchBytes(v.image(), 0x41, {0x01}); }, 0, -1, 4, STATUS_ACCESS_DENIED,
         "dirty"},
        {"FAT copies differ",
         [](WinApiVolume& v) {
             auto l = fatLayout(v.image());
             patchU32(v.image(), l.entry(1, 70000), 0x0FFFFFFF);
         },
         0, -1, 4, STATUS_ACCESS_DENIED, "fsck.fat"},
        {"chain longer than the size",
         [](WinApiVolume& v) {
             auto chain = clustersOf(chainOf(v.image(), "/SHORT.TXT"));
             setFatEntry(v.image(), chain.back(), 70000);
             setFatEntry(v.image(), 70000, 0x0FFFFFFF);
         },
         0, -1, 4, STATUS_ACCESS_DENIED, "fsck.fat"},
        {"cross-linked files",
         [](WinApiVolume& v) {
             auto a = clustersOf(chainOf(v.image(), "/level1/level2/level3/deep.txt"));
             auto b = clustersOf(chainOf(v.image(), "/a.b/inside.dat"));
             // inside.dat's second cluster becomes deep.txt's last: its chain keeps its length.
             setFatEntry(v.image(), b[0], a.back());
         },
         0, -1, 4, STATUS_ACCESS_DENIED, "belongs to both \\a.b\\inside.dat and \\level1\\level2\\level3\\deep.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WinApiVolume v(fixtureImage("tree.img"));
        if (c.prepare) c.prepare(v);
        const uint64_t imageBefore = fileHash(v.image());
        const int64_t lcn = c.lcn >= 0 ? c.lcn : v.freeRun(c.count, 10000);
        EXPECT_EQ(v.move("/level1/level2/level3/deep.txt", c.vcn, lcn, c.count), c.expected);
        EXPECT_NE(v.lastMessage().find(c.messagePart), std::string::npos) << v.lastMessage();
        v.closeVolume();
        EXPECT_EQ(fileHash(v.image()), imageBefore) << "the image was written";
    }
}

TEST(Fat32Move, ChangesMadeOnDiskSinceOpeningRefuseTheMove) {
    WinApiVolume v(fixtureImage("tree.img"));
    const int64_t target = v.freeRun(4, 10000);  // the volume is open from here on
    // A first move runs the consistency check; the next relies on its own re-reading.
    ASSERT_EQ(v.move("/a.b/inside.dat", 0, v.freeRun(2, 20000), 2), STATUS_SUCCESS) << v.lastMessage();
    ASSERT_TRUE(FlushFileBuffers(v.volume())) << GetLastErrorMessage();  // that move on disk
    // Another writer takes the target clusters behind the open volume's back.
    setFatEntry(v.image(), static_cast<uint32_t>(target + 2), static_cast<uint32_t>(target + 3));
    setFatEntry(v.image(), static_cast<uint32_t>(target + 3), 0x0FFFFFFF);
    const uint64_t imageBefore = fileHash(v.image());
    EXPECT_EQ(v.move("/level1/level2/level3/deep.txt", 0, target, 4), STATUS_ACCESS_DENIED);
    EXPECT_NE(v.lastMessage().find("changed on disk"), std::string::npos) << v.lastMessage();
    v.closeVolume();
    EXPECT_EQ(fileHash(v.image()), imageBefore);

    // Changed before the first move: the consistency check sees it.
    WinApiVolume w(fixtureImage("tree.img"));
    const int64_t t2 = w.freeRun(4, 10000);
    setFatEntry(w.image(), static_cast<uint32_t>(t2 + 2), 0x0FFFFFFF);
    EXPECT_EQ(w.move("/level1/level2/level3/deep.txt", 0, t2, 4), STATUS_ACCESS_DENIED);
    EXPECT_NE(w.lastMessage().find("changed on disk"), std::string::npos) << w.lastMessage();
}

// While a group is pending, an outside change to a FAT sector the next move relies on, to an
// entry the group changed in memory or to one beside it, refuses that move; the group is
// then refused as well when the volume closes, so nothing is written.
TEST(Fat32Move, ChangesBesideAPendingGroupRefuseTheNextMove) {
    for (const bool groupEntry : {true, false}) {
        SCOPED_TRACE(groupEntry ? "an entry the group changed" : "an entry beside the group's");
        WinApiVolume v(fixtureImage("tree.img"));
        // Clusters whose FAT entries start a sector (128 entries of 512 bytes), so that both
        // moves' targets and the changed entry share it.
        const int64_t first = v.freeRun(16, 10238);
        ASSERT_EQ((first + 2) % 128, 0);
        const uint64_t imageBefore = fileHash(v.image());
        ASSERT_EQ(v.move("/a.b/inside.dat", 0, first, 2), STATUS_SUCCESS) << v.lastMessage();  // pending
        const uint32_t entry = static_cast<uint32_t>(first + 2 + (groupEntry ? 0 : 10));
        setFatEntry(v.image(), entry, 0x0FFFFFFF);
        const uint64_t changed = fileHash(v.image());
        EXPECT_EQ(v.move("/level1/level2/level3/deep.txt", 0, first + 2, 4), STATUS_ACCESS_DENIED);
        EXPECT_NE(v.lastMessage().find("changed on disk"), std::string::npos) << v.lastMessage();
        v.closeVolume();
        EXPECT_EQ(fileHash(v.image()), changed);
        EXPECT_NE(changed, imageBefore);
    }
}

// A mount made while a pass runs, after its first moves were answered: the next request is
// refused without a write, and the one after the unmount goes ahead. Once with the test
// roots' table file, and once with the kernel's own table, whose answers are kept between
// its change signals: a tmpfs that names the image as its source (as a FUSE mount of the
// image does), mounted in a private mount namespace of a child process.
enum class MountTable { TestRoots, Kernel };
constexpr int kNoNamespace = 77;

int mountDuringPass(WinApiVolume& v, MountTable table, const std::string& mountDir) {
    if (table == MountTable::Kernel) {
        if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return kNoNamespace;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kNoNamespace;
        const TempDir& root = v.table().root();
        tidewell::platform::drives::setEnvironment({root.file("sys"), "/proc", root.file("dev"), root.file("config")});
    }
    if (v.move("/a.b/inside.dat", 0, v.freeRun(2, 20000), 2) != STATUS_SUCCESS) return 10;
    const int64_t target = v.freeRun(4, 10000);
    if (table == MountTable::Kernel) {
        if (::mount(v.image().c_str(), mountDir.c_str(), "tmpfs", 0, "size=16k") != 0) return kNoNamespace;
    } else {
        v.table().setMountInfo("36 25 0:42 / " + mountDir + " rw,relatime shared:1 - fuseblk " + v.image() + " rw\n");
    }
    const uint64_t imageBefore = fileHash(v.image());
    if (v.move("/level1/level2/level3/deep.txt", 0, target, 4) != STATUS_ACCESS_DENIED) return 11;
    if (v.lastMessage().find("mounted at " + mountDir) == std::string::npos) return 12;
    if (fileHash(v.image()) != imageBefore) return 13;
    if (table == MountTable::Kernel) {
        if (::umount(mountDir.c_str()) != 0) return 14;
    } else {
        v.table().setMountInfo("");
    }
    if (v.move("/level1/level2/level3/deep.txt", 0, target, 4) != STATUS_SUCCESS) return 15;
    v.closeVolume();
    return 0;
}

class MountDuringPass : public ::testing::TestWithParam<MountTable> {};

TEST_P(MountDuringPass, RefusesTheNextMoveUntilUnmounted) {
    WinApiVolume v(fixtureImage("tree.img"));
    const auto before = contentHashes(v.image());
    TempDir mountDir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(mountDuringPass(v, GetParam(), mountDir.path()));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no private mount namespace may be made here";
    // 10: the first move failed; 11, 12: the move after the mount was not refused as mounted;
    // 13: the refused move wrote; 14: no unmount; 15: the move after the unmount failed.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    expectHealthy(v.image(), before);
}

INSTANTIATE_TEST_SUITE_P(Tables, MountDuringPass, ::testing::Values(MountTable::TestRoots, MountTable::Kernel),
                         [](const auto& info) { return info.param == MountTable::Kernel ? "Kernel" : "TestRoots"; });

}  // namespace
