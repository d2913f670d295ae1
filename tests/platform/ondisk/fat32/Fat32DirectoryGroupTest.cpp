// Directories moved in groups together with their files, checked from outside: a directory
// joins the group like a file, its children's entries follow it into its new copy whether
// they joined before or after it, the ".." entries of its subdirectories follow it, and a
// directory never shares a group with its parent directory. A stop or a failure at any write
// of the pass leaves every file and directory wholly at its old or its new place, and the
// next open cleans the rest.

#include "DriverTestSupport.h"
#include "MoveTestSupport.h"
#include "PowerCutDevice.h"
#include "platform/ondisk/MoveJournal.h"

#include <gtest/gtest.h>

#include <set>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <functional>

using namespace tidewell::ondisk;
using namespace tidewell::testing;

namespace {

// Nodes moved in this order, each to free clusters of its own: clusters [vcn, vcn + count),
// count 0 for the rest of the node.
struct PlanMove {
    const char* path;
    uint64_t targetLcn;
    uint64_t vcn = 0, count = 0;
};
const PlanMove kPlan[] = {
    // Children joining before their directory, with entries in its first and its last cluster.
    {"/bigdir/entry number 01.txt", 60000},
    {"/bigdir/entry number 59.txt", 60010},
    // 12 clusters in 12 runs, in two pieces as the engine moves a large file: the first
    // takes entry 01's slot and "." with it, the second entry 59's and the rest. The ".."
    // entries of sub1 and sub2 follow it.
    {"/bigdir", 60020, 0, 5},
    {"/bigdir", 60025, 5, 0},
    // A child joining after its directory: its entry lies in the directory's new copy.
    {"/bigdir/entry number 30.txt", 60040},
    {"/bigdir/sub1/inside.dat", 60050},
    // A second fragmented directory (4 clusters in 4 runs) and one of its files.
    {"/other", 60060},
    {"/other/o05.bin", 60070},
    // Its parent is in the group: the group goes to disk first, this one starts the next.
    {"/bigdir/sub2", 60080},
    // level3's ".." follows it.
    {"/level1/level2", 60090},
    {"/level1/level2/level3/deep.txt", 60100},
    // Its subdirectory level2 is in the group: committed first again.
    {"/level1", 60120},
    {"/level1/one.txt", 60130},
};
constexpr size_t kFirstGroup = 8;  // the moves before /bigdir/sub2

std::vector<std::string> planPaths() {
    std::vector<std::string> out;
    for (const PlanMove& m : kPlan) out.push_back(m.path);
    return out;
}

using Chains = std::map<std::string, std::vector<uint32_t>>;

// Every node of the plan's clusters as mtools sees them.
Chains diskChains(const std::string& image) {
    Chains out;
    for (auto& [path, runs] : mtoolsChains(image, planPaths()))
        for (auto [first, count] : runs)
            for (uint32_t i = 0; i < count; ++i) out[path].push_back(first + i);
    return out;
}

// The same as the driver answers it.
Chains answeredChains(VolumeDriver& driver) { return answeredChainsOf(driver, kPlan); }

uint64_t clusterCount(VolumeDriver& driver, NodeId node) {
    uint64_t n = 0;
    if (auto runs = driver.runs(node))
        for (const tidewell::ondisk::Run& r : *runs) n += r.length;
    return n;
}

// Answers the moves [from, to) of the plan, each node whole; false when one was not answered.
bool movePlan(VolumeDriver& driver, size_t from = 0, size_t to = std::size(kPlan)) {
    driver.holdMovesInGroups(true);
    bool ok = true;
    for (size_t i = from; i < to; ++i) {
        const PlanMove& m = kPlan[i];
        const NodeId node = nodeOf(driver, m.path);
        const uint64_t count = m.count ? m.count : clusterCount(driver, node) - m.vcn;
        ok = driver.moveClusters(node, m.vcn, m.targetLcn, count).status == MoveStatus::Success && ok;
    }
    return ok;
}

// The plan carried out on a copy of the fixture: the writes it makes and where every node ends.
struct PlanResult {
    uint64_t writes = 0;
    Chains chains;
};
PlanResult runWholePlan(const std::string& pristine) {
    TempDir dir;
    const std::string image = dir.file("count.img");
    copySparse(pristine, image);
    PlanResult result;
    auto driver = openDriver(image, [&](uint64_t n, uint64_t, size_t) {
        result.writes = n;
        return FaultAction::Proceed;
    });
    EXPECT_TRUE(driver.ok());
    EXPECT_TRUE(movePlan(**driver));
    EXPECT_TRUE((*driver)->commitPending().ok());
    result.chains = answeredChains(**driver);
    return result;
}

// Whether entry 1 of the first FAT lacks its clean-shutdown bit.
bool markedDirty(const std::string& image) {
    return (readU32At(image, fatLayout(image).fatStart + 4) & 0x08000000u) == 0;
}

// What a stop or failure left, before anything cleans it: only what fsck.fat calls harmless,
// and ".." entries still naming a moved directory's old copy (still allocated) until the
// next open points them at the new one.
void expectOnlyHarmlessFindings(const std::string& image, const std::string& what) {
    auto verdict = fsck(image);
    std::string named;  // fsck.fat names the directory on its own line before the finding
    std::vector<std::string> rest;
    for (const std::string& f : verdict.findings) {
        if (f.find("Invalid '..' entry") != std::string::npos) {
            EXPECT_TRUE(named == "/BIGDIR/SUB1" || named == "/BIGDIR/SUB2" || named == "/LEVEL1/LEVEL2" ||
                        named == "/LEVEL1/LEVEL2/LEVEL3")
                << what << ": " << named;
            named.clear();
            continue;
        }
        if (!named.empty()) rest.push_back(named);
        named = f.starts_with("/") ? f : std::string();
        if (named.empty()) rest.push_back(f);
    }
    if (!named.empty()) rest.push_back(named);
    verdict.findings = rest;
    EXPECT_TRUE(onlyHarmlessFindings(verdict)) << what << "\n" << verdict.output;
}

TEST(Fat32DirectoryGroup, DirectoriesMoveInGroupsWithTheirFiles) {
    const std::string pristine = fixtureImage("tree.img");
    const auto before = contentHashes(pristine);
    TempDir dir;
    const std::string image = dir.file("group.img");
    copySparse(pristine, image);
    const Chains old = diskChains(image);
    ASSERT_EQ(old.at("/bigdir").size(), 12u);
    ASSERT_EQ(old.at("/other").size(), 4u);
    auto driver = openDriver(image);
    ASSERT_TRUE(driver.ok());

    // The first group, directories with their files, answered: nothing a checker sees is on disk.
    ASSERT_TRUE(movePlan(**driver, 0, kFirstGroup));
    const Chains first = answeredChains(**driver);
    EXPECT_EQ(diskChains(image), old);
    EXPECT_TRUE(fsck(image).clean) << fsck(image).output;
    EXPECT_TRUE(MoveJournal().pendingEntry(journalKey(image))->moves.empty());

    // A subdirectory of a directory of the group: the group is committed before it. The
    // volume stays marked dirty after the commit, its journal entry in place, and the next
    // group goes on under the same mark.
    ASSERT_TRUE(movePlan(**driver, kFirstGroup, kFirstGroup + 1));
    Chains now = diskChains(image);
    for (size_t i = 0; i < kFirstGroup; ++i) EXPECT_EQ(now.at(kPlan[i].path), first.at(kPlan[i].path)) << kPlan[i].path;
    EXPECT_EQ(now.at("/bigdir/sub2"), old.at("/bigdir/sub2"));
    EXPECT_TRUE(markedDirty(image));
    expectOnlyHarmlessFindings(image, "after the first group");
    EXPECT_EQ(MoveJournal().pendingEntry(journalKey(image))->moves.size(), kFirstGroup);
    // The dirty mark is this driver's own: moves go on.
    EXPECT_FALSE((*driver)->writeRefusal().has_value()) << *(*driver)->writeRefusal();

    // /level1 starts a third group: the second's entry (sub2, level2, deep.txt) replaced the first's.
    ASSERT_TRUE(movePlan(**driver, kFirstGroup + 1, kFirstGroup + 4));
    EXPECT_TRUE(markedDirty(image));
    const auto second = MoveJournal().pendingEntry(journalKey(image));
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_EQ(second->moves.size(), 3u);
    // A commit frees its old clusters without a flush of its own: the entry that replaces its
    // entry lists them (the second group's lists the first group's), and the next group's
    // first flush puts the freeing on disk.
    std::set<uint64_t> listed, leftByFirst;
    for (const SourceRun& r : second->toFree)
        for (uint64_t k = 0; k < r.count; ++k) listed.insert(r.lcn + k + 2);
    for (size_t i = 0; i < kFirstGroup; ++i) {
        const auto& chain = old.at(kPlan[i].path);
        const uint64_t count = kPlan[i].count ? kPlan[i].count : chain.size() - kPlan[i].vcn;
        for (uint64_t k = 0; k < count; ++k) leftByFirst.insert(chain.at(kPlan[i].vcn + k));
    }
    EXPECT_EQ(listed, leftByFirst);
    ASSERT_TRUE(movePlan(**driver, kFirstGroup + 4));
    ASSERT_TRUE((*driver)->commitPending().ok());
    // The flush marks the volume clean and removes the entry.
    EXPECT_FALSE(markedDirty(image));
    EXPECT_TRUE(fsck(image).clean) << fsck(image).output;
    EXPECT_TRUE(MoveJournal().pendingEntry(journalKey(image))->moves.empty());
    const Chains answered = answeredChains(**driver);
    EXPECT_EQ(diskChains(image), answered);
    // Every piece ended at its target.
    for (const PlanMove& m : kPlan) {
        const auto& c = answered.at(m.path);
        const uint64_t count = m.count ? m.count : c.size() - m.vcn;
        for (uint64_t i = 0; i < count; ++i) EXPECT_EQ(c.at(m.vcn + i), m.targetLcn + 2 + i) << m.path;
    }
    // A group after the flush starts a new dirty mark (the second request on the file
    // commits the first), which the driver's end makes clean; the move still held in
    // memory then is dropped, its file where the committed one put it.
    const NodeId one = nodeOf(**driver, "/bigdir/entry number 01.txt");
    ASSERT_EQ((*driver)->moveClusters(one, 0, 61000, 1).status, MoveStatus::Success);
    ASSERT_EQ((*driver)->moveClusters(one, 0, 61010, 1).status, MoveStatus::Success);
    EXPECT_TRUE(markedDirty(image));
    EXPECT_EQ(MoveJournal().pendingEntry(journalKey(image))->moves.size(), 1u);
    driver.value().reset();
    EXPECT_FALSE(markedDirty(image));
    EXPECT_EQ(diskChains(image).at("/bigdir/entry number 01.txt").front(), 61002u);
    EXPECT_TRUE(fsck(image).clean) << fsck(image).output;
    EXPECT_EQ(contentHashes(image), before);
    EXPECT_TRUE(MoveJournal().pendingEntry(journalKey(image))->moves.empty());
    // Our own check, "." and ".." of every directory included, finds the volume sound.
    auto again = openDriver(image);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE((*again)->writeRefusal().has_value()) << *(*again)->writeRefusal();
}

// Where /bigdir/sub1's ".." entry lies in the image: the second slot of its first cluster
// (512-byte clusters).
uint64_t sub1DotDot(const std::string& image) {
    const FatLayout fat = fatLayout(image);
    const uint32_t sub1 = mtoolsChains(image, {"/bigdir/sub1"}).at("/bigdir/sub1").at(0).first;
    return fat.fatStart + fat.fatCount * fat.fatBytes + (sub1 - 2) * 512ull + 32;
}

// A group whose ".." entries changed on disk before its commit is refused without a write,
// and taken back wholly in memory: the same directory then moves again.
// A copy of a volume has its serial number and size, so its moves would share the journal
// entry of the volume: while one of the two is being written, the other is refused without
// a write, and once the first pass is over the copy moves as any volume does.
TEST(Fat32DirectoryGroup, ACopyOfAVolumeBeingWrittenWaitsForItsPass) {
    const std::string pristine = fixtureImage("tree.img");
    const auto before = contentHashes(pristine);
    TempDir dir;
    const std::string image = dir.file("volume.img"), copy = dir.file("copy.img");
    copySparse(pristine, image);
    copySparse(pristine, copy);
    ASSERT_EQ(journalKey(image), journalKey(copy));
    auto driver = openDriver(image);
    auto copied = openDriver(copy);
    ASSERT_TRUE(driver.ok() && copied.ok());
    ASSERT_TRUE(movePlan(**driver, 0, kFirstGroup + 1));  // one group committed, one pending
    const uint64_t copyBefore = fileHash(copy);
    const auto why = (*copied)->writeRefusal();
    ASSERT_TRUE(why.has_value());
    EXPECT_NE(why->find("same serial number"), std::string::npos) << *why;
    EXPECT_EQ((*copied)->moveClusters(nodeOf(**copied, "/other"), 0, 62000, 4).status, MoveStatus::AccessDenied);
    EXPECT_EQ(fileHash(copy), copyBefore) << "the copy was written";
    ASSERT_TRUE((*driver)->commitPending().ok());
    EXPECT_FALSE((*copied)->writeRefusal().has_value()) << *(*copied)->writeRefusal();
    ASSERT_TRUE(movePlan(**copied));
    ASSERT_TRUE((*copied)->commitPending().ok());
    driver.value().reset();
    copied.value().reset();
    for (const std::string& i : {image, copy}) {
        EXPECT_TRUE(fsck(i).clean) << i << ": " << fsck(i).output;
        EXPECT_EQ(contentHashes(i), before) << i;
    }
}

TEST(Fat32DirectoryGroup, GroupRefusedAtTheCommitIsTakenBack) {
    const std::string pristine = fixtureImage("tree.img");
    const auto before = contentHashes(pristine);
    TempDir dir;
    const std::string image = dir.file("refused.img");
    copySparse(pristine, image);
    const uint64_t dotDot = sub1DotDot(image);
    const uint32_t lowWord = readU32At(image, dotDot + 0x18);  // bytes 0x18-0x1B: date, low cluster
    auto driver = openDriver(image);
    ASSERT_TRUE(driver.ok());
    ASSERT_TRUE(movePlan(**driver, 0, 6));
    // Another writer points sub1's ".." elsewhere behind the open volume's back.
    patchU32(image, dotDot + 0x18, (lowWord & 0xFFFF) | (28u << 16));
    const uint64_t imageBefore = fileHash(image);
    auto lost = (*driver)->commitPending();
    ASSERT_FALSE(lost.ok());
    EXPECT_NE(lost.error().message.find("changed on disk"), std::string::npos) << lost.error().message;
    EXPECT_EQ(fileHash(image), imageBefore) << "a refused group was written";
    // The writer puts it back; the directory, its files and subdirectories move again.
    patchU32(image, dotDot + 0x18, lowWord);
    const NodeId bigdir = nodeOf(**driver, "/bigdir");
    EXPECT_NE((*driver)->moveClusters(bigdir, 0, 61000, 12).status, MoveStatus::Success);  // told the lost group once
    ASSERT_EQ((*driver)->moveClusters(bigdir, 0, 61000, 12).status, MoveStatus::Success);
    ASSERT_TRUE(movePlan(**driver, 4, 6));
    ASSERT_TRUE((*driver)->commitPending().ok());
    const Chains answered = answeredChains(**driver);
    driver.value().reset();
    EXPECT_EQ(diskChains(image).at("/bigdir"), answered.at("/bigdir"));
    EXPECT_EQ(answered.at("/bigdir").front(), 61002u);
    EXPECT_TRUE(fsck(image).clean) << fsck(image).output;
    EXPECT_EQ(contentHashes(image), before);
}

// A group refused at the commit after earlier groups of the pass were committed: those are
// complete, so the flush still marks the volume clean and removes their entry.
TEST(Fat32DirectoryGroup, GroupRefusedAfterCommittedGroupsLeavesTheVolumeClean) {
    const std::string pristine = fixtureImage("tree.img");
    const auto before = contentHashes(pristine);
    TempDir dir;
    const std::string image = dir.file("refused.img");
    copySparse(pristine, image);
    const uint64_t dotDot = sub1DotDot(image);
    const uint32_t lowWord = readU32At(image, dotDot + 0x18);
    auto driver = openDriver(image);
    ASSERT_TRUE(driver.ok());
    (*driver)->holdMovesInGroups(true);
    // The second request on the file commits the first: the volume is marked dirty by us.
    const NodeId o05 = nodeOf(**driver, "/other/o05.bin");
    const uint64_t n = clusterCount(**driver, o05);
    ASSERT_EQ((*driver)->moveClusters(o05, 0, 60200, n).status, MoveStatus::Success);
    ASSERT_EQ((*driver)->moveClusters(o05, 0, 60300, n).status, MoveStatus::Success);
    ASSERT_TRUE(markedDirty(image));
    ASSERT_TRUE(movePlan(**driver, 0, 6));
    patchU32(image, dotDot + 0x18, (lowWord & 0xFFFF) | (28u << 16));
    auto lost = (*driver)->commitPending();
    ASSERT_FALSE(lost.ok());
    EXPECT_NE(lost.error().message.find("changed on disk"), std::string::npos) << lost.error().message;
    patchU32(image, dotDot + 0x18, lowWord);
    EXPECT_FALSE(markedDirty(image));
    EXPECT_TRUE(MoveJournal().pendingEntry(journalKey(image))->moves.empty());
    EXPECT_EQ(diskChains(image).at("/other/o05.bin").front(), 60202u);
    EXPECT_EQ(answeredChains(**driver), diskChains(image));
    driver.value().reset();
    EXPECT_TRUE(fsck(image).clean) << fsck(image).output;
    EXPECT_EQ(contentHashes(image), before);
}

// A stop at any write of the pass leaves every node wholly old or wholly new, and the next
// open cleans what the stop left.
TEST(Fat32DirectoryGroup, StoppedAtAnyWriteEveryNodeIsWholeAndCleaned) {
    const std::string pristine = fixtureImage("tree.img");
    const auto before = contentHashes(pristine);
    const Chains old = diskChains(pristine);
    const PlanResult whole = runWholePlan(pristine);
    ASSERT_GT(whole.writes, 30u);
    // 0: the process ends between groups, the first committed and the volume marked dirty
    // beside its entry, which has nothing left to repair.
    for (uint64_t stopAt = 0; stopAt <= whole.writes; ++stopAt) {
        const std::string what = stopAt == 0 ? std::string("stopped between groups") : "stopped at write " + std::to_string(stopAt);
        TempDir dir;
        const std::string image = dir.file("stop.img");
        copySparse(pristine, image);
        const int status = exitStatusOfChild([&] {
            auto driver = openDriver(image, exitAtWrite(stopAt));
            if (!driver) ::_exit(1);
            if (stopAt == 0) {
                (void)movePlan(**driver, 0, kFirstGroup + 1);
                ::_exit(0x5A);
            }
            (void)movePlan(**driver);
            (void)(*driver)->commitPending();
        });
        ASSERT_EQ(status, 0x5A) << what;
        if (stopAt == 0) {
            EXPECT_TRUE(markedDirty(image));
            EXPECT_EQ(MoveJournal().pendingEntry(journalKey(image))->moves.size(), kFirstGroup);
        }
        expectOnlyHarmlessFindings(image, what);
        expectReopenedClean(image, before, what);
        const Chains now = diskChains(image);
        for (const PlanMove& m : kPlan)
            EXPECT_TRUE(now.at(m.path) == old.at(m.path) || now.at(m.path) == whole.chains.at(m.path)) << what << ": " << m.path;
    }
}

// The pass over a PowerCutDevice; the flushes it made when no cut came.
uint64_t planOverPowerCut(const std::string& image, uint64_t interval, std::function<bool(uint64_t)> lose) {
    auto device = openBlockDevice(image);
    if (!device) return 0;
    auto cut = std::make_unique<PowerCutDevice>(std::move(device.value()), interval, std::move(lose));
    PowerCutDevice* seen = cut.get();
    auto driver = openVolumeDriver(std::move(cut));
    if (!driver) return 0;
    (void)movePlan(**driver);
    (void)(*driver)->commitPending();
    return seen->flushes();
}

// A power cut in any flush interval of the pass, losing all, the even or the odd writes made
// since the last flush: every node is wholly old or new and the next open cleans the rest.
TEST(Fat32DirectoryGroup, PowerCutInAnyFlushIntervalEveryNodeIsWholeAndCleaned) {
    const std::string pristine = fixtureImage("tree.img");
    const auto before = contentHashes(pristine);
    const Chains old = diskChains(pristine);
    const PlanResult whole = runWholePlan(pristine);
    uint64_t flushes = 0;
    {
        TempDir dir;
        copySparse(pristine, dir.file("count.img"));
        flushes = planOverPowerCut(dir.file("count.img"), UINT64_MAX, [](uint64_t) { return false; });
    }
    ASSERT_GE(flushes, 6u);  // at least one group's: dirty, data, switch, "..", free, clean
    const std::pair<const char*, std::function<bool(uint64_t)>> losses[] = {
        {"all", [](uint64_t) { return true; }},
        {"even", [](uint64_t i) { return i % 2 == 0; }},
        {"odd", [](uint64_t i) { return i % 2 == 1; }},
    };
    for (uint64_t interval = 0; interval < flushes; ++interval) {
        for (const auto& [name, lose] : losses) {
            const std::string what = "power cut in flush interval " + std::to_string(interval) + ", " + name + " lost";
            TempDir dir;
            const std::string image = dir.file("cut.img");
            copySparse(pristine, image);
            const int status = exitStatusOfChild([&] { (void)planOverPowerCut(image, interval, lose); });
            ASSERT_EQ(status, 0x5A) << what;
            expectOnlyHarmlessFindings(image, what);
            expectReopenedClean(image, before, what);
            const Chains now = diskChains(image);
            for (const PlanMove& m : kPlan)
                EXPECT_TRUE(now.at(m.path) == old.at(m.path) || now.at(m.path) == whole.chains.at(m.path))
                    << what << ": " << m.path;
        }
    }
}

// A write of the pass that fails: the driver's answers afterwards are where every node is
// once the next open has cleaned the volume, and nothing is lost.
TEST(Fat32DirectoryGroup, FailingWriteLeavesTheAnswersTrue) {
    const std::string pristine = fixtureImage("tree.img");
    const auto before = contentHashes(pristine);
    const PlanResult whole = runWholePlan(pristine);
    ASSERT_GT(whole.writes, 30u);
    for (uint64_t failAt = 1; failAt <= whole.writes; ++failAt) {
        const std::string what = "failure at write " + std::to_string(failAt);
        TempDir dir;
        const std::string image = dir.file("fail.img");
        copySparse(pristine, image);
        Chains answered;
        {
            auto driver = openDriver(
                image, [&](uint64_t n, uint64_t, size_t) { return n == failAt ? FaultAction::Fail : FaultAction::Proceed; });
            ASSERT_TRUE(driver.ok());
            const bool answeredAll = movePlan(**driver);
            const bool committed = (*driver)->commitPending().ok();
            EXPECT_FALSE(answeredAll && committed) << what;
            answered = answeredChains(**driver);
        }
        expectOnlyHarmlessFindings(image, what);
        {
            auto driver = openDriver(image);
            ASSERT_TRUE(driver.ok());
            EXPECT_FALSE((*driver)->writeRefusal().has_value()) << what;
        }
        EXPECT_EQ(diskChains(image), answered) << what;
        expectReopenedClean(image, before, what);
    }
}

}  // namespace
