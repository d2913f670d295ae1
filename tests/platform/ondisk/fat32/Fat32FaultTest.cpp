// A move that meets a failing write, or a process stopped at its N-th write, loses no file
// content and leaves at most what fsck.fat calls harmless (unused clusters, the dirty mark);
// the next open cleans even that from the move journal.

#include "DriverTestSupport.h"
#include "MoveTestSupport.h"
#include "platform/ondisk/MoveJournal.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace tidewell::ondisk;
using namespace tidewell::testing;

namespace {

struct Scenario {
    const char* name;
    const char* path;
    uint64_t vcn;
    uint64_t count;
    uint64_t targetLcn;  // free in the fixture
    // Moving the start of a directory with subdirectories rewrites their ".." entries after
    // the commit; a stop between the two leaves ".." naming the old (still allocated) copy,
    // which fsck.fat repairs. No content is lost.
    bool staleDotDotAllowed = false;
};

// Commit through the directory entry (start of a file), through a FAT link (middle of a
// file), and a directory whose "." entry is rewritten.
const Scenario kScenarios[] = {
    {"file start", "/frag/big1.bin", 0, 12, 50000},
    {"file middle", "/frag/big2.bin", 5, 10, 51000},
    {"directory", "/bigdir/sub1", 0, 1, 52000},
    {"directory with subdirectories", "/bigdir", 0, 2, 53000, true},
};

std::vector<uint32_t> clustersOfRuns(const ClusterRuns& runs) {
    std::vector<uint32_t> out;
    for (auto [first, count] : runs)
        for (uint32_t i = 0; i < count; ++i) out.push_back(first + i);
    return out;
}

uint64_t countWrites(const std::string& pristine, const Scenario& s) {
    TempDir dir;
    const std::string image = dir.file("count.img");
    copySparse(pristine, image);
    uint64_t writes = 0;
    auto driver = openDriver(image, [&](uint64_t n, uint64_t, size_t) {
        writes = n;
        return FaultAction::Proceed;
    });
    EXPECT_TRUE(driver.ok());
    auto outcome = (*driver)->moveClusters(nodeOf(**driver, s.path), s.vcn, s.targetLcn, s.count);
    EXPECT_EQ(outcome.status, MoveStatus::Success) << outcome.message;
    EXPECT_TRUE(fsck(image).clean);
    return writes;
}

// What the stop left, before anything cleans it: fsck.fat finds only what a stopped move may
// leave. (File content is compared after the cleaning, which touches no file's chain.)
void expectOnlyHarmlessFindings(const std::string& image, const std::string& what, bool staleDotDotAllowed = false) {
    auto verdict = fsck(image);
    if (staleDotDotAllowed)
        std::erase_if(verdict.findings, [](const std::string& f) {
            // fsck.fat names the directory on its own line before the finding.
            return f.find("Invalid '..' entry") != std::string::npos || f.starts_with("/BIGDIR/SUB");
        });
    EXPECT_TRUE(onlyHarmlessFindings(verdict)) << what << "\n" << verdict.output;
}

// The next open of a volume a move left behind cleans what it left before anything else is
// written: fsck.fat then finds nothing at all, every file is unchanged, the journal entry
// is gone and a new move goes ahead.
void expectCleanedOnNextOpen(const std::string& image, const std::map<std::string, uint64_t>& before, const std::string& what) {
    expectReopenedClean(image, before, what);
    auto driver = openDriver(image);
    ASSERT_TRUE(driver.ok());
    auto outcome = (*driver)->moveClusters(nodeOf(**driver, "/frag/big three.bin"), 0, 54000, 3);
    EXPECT_EQ(outcome.status, MoveStatus::Success) << what << ": " << outcome.message;
}

TEST(Fat32Fault, FailingWriteKeepsEveryFileAndRefusesFurtherMoves) {
    const std::string pristine = fixtureImage("tree.img");
    const auto before = contentHashes(pristine);
    const Scenario& s = kScenarios[0];
    const uint64_t total = countWrites(pristine, s);
    ASSERT_GT(total, 8u);
    for (uint64_t failAt = 1; failAt <= total; ++failAt) {
        TempDir dir;
        const std::string image = dir.file("fail.img");
        copySparse(pristine, image);
        {
            auto driver = openDriver(
                image, [&](uint64_t n, uint64_t, size_t) { return n == failAt ? FaultAction::Fail : FaultAction::Proceed; });
            ASSERT_TRUE(driver.ok());
            auto outcome = (*driver)->moveClusters(nodeOf(**driver, s.path), s.vcn, s.targetLcn, s.count);
            EXPECT_EQ(outcome.status, MoveStatus::IoError) << "write " << failAt;
            EXPECT_NE(outcome.message.find("fsck.fat"), std::string::npos);
            auto again = (*driver)->moveClusters(nodeOf(**driver, "/frag/big2.bin"), 0, 53000, 4);
            EXPECT_EQ(again.status, MoveStatus::AccessDenied) << "write " << failAt;
        }
        expectOnlyHarmlessFindings(image, "failure at write " + std::to_string(failAt));
        expectCleanedOnNextOpen(image, before, "after a failure at write " + std::to_string(failAt));
    }
}

// A read of the data being moved fails (a bad sector under the source): the move is
// refused, or ends with an I/O error, naming the read; it leaves at most what a stopped
// move leaves, and the next open cleans that from the journal.
TEST(Fat32Fault, FailingReadOfTheSourceKeepsEveryFile) {
    const std::string pristine = fixtureImage("tree.img");
    const auto before = contentHashes(pristine);
    const FatLayout layout = fatLayout(pristine);
    const uint64_t dataStart = layout.fatStart + layout.fatCount * layout.fatBytes;
    for (const auto& s : kScenarios) {
        SCOPED_TRACE(s.name);
        TempDir dir;
        const std::string image = dir.file("badread.img");
        copySparse(pristine, image);
        {
            bool armed = false;
            uint64_t bad = 0, failed = 0;
            auto driver = openDriver(image, {}, [&](uint64_t offset, size_t length) {
                const bool hit = armed && offset <= bad && bad < offset + length;
                failed += hit;
                return hit;
            });
            ASSERT_TRUE(driver.ok()) << driver.error().message;
            const NodeId node = nodeOf(**driver, s.path);
            auto runs = (*driver)->runs(node);
            ASSERT_TRUE(runs.ok() && !runs->empty());
            const auto& g = (*driver)->geometry();
            uint64_t lcn = 0;
            for (const tidewell::ondisk::Run& r : *runs)
                if (r.vcn <= s.vcn && s.vcn < r.vcn + r.length) lcn = r.lcn + (s.vcn - r.vcn);
            bad = dataStart + lcn * g.bytesPerSector * g.sectorsPerCluster + 7;
            armed = true;
            auto outcome = (*driver)->moveClusters(node, s.vcn, s.targetLcn, s.count);
            // A folder's cluster is read by the check before the first write: refused there.
            EXPECT_TRUE(outcome.status == MoveStatus::IoError || outcome.status == MoveStatus::AccessDenied) << outcome.message;
            EXPECT_NE(outcome.message.find("read"), std::string::npos) << outcome.message;
            EXPECT_GT(failed, 0u) << "the source was never read";
        }
        expectOnlyHarmlessFindings(image, std::string(s.name) + ", failed read", s.staleDotDotAllowed);
        expectCleanedOnNextOpen(image, before, std::string(s.name) + ", after a failed read");
    }
}

TEST(Fat32Fault, ProcessStoppedAtAnyWriteLosesNothing) {
    const std::string pristine = fixtureImage("tree.img");
    const auto before = contentHashes(pristine);
    for (const auto& s : kScenarios) {
        SCOPED_TRACE(s.name);
        const uint64_t total = countWrites(pristine, s);
        for (uint64_t stopAt = 1; stopAt <= total; ++stopAt) {
            TempDir dir;
            const std::string image = dir.file("stop.img");
            copySparse(pristine, image);
            const int status = exitStatusOfChild([&] {
                auto driver = openDriver(image, exitAtWrite(stopAt));
                if (!driver) ::_exit(1);
                (void)(*driver)->moveClusters(nodeOf(**driver, s.path), s.vcn, s.targetLcn, s.count);
            });
            ASSERT_EQ(status, 0x5A) << "write " << stopAt;
            expectOnlyHarmlessFindings(image, std::string(s.name) + ", stopped at write " + std::to_string(stopAt),
                                       s.staleDotDotAllowed);
            expectCleanedOnNextOpen(image, before, std::string(s.name) + ", stopped at write " + std::to_string(stopAt));
        }
    }
}

// A stop after the commit of a one-cluster directory move (writes: dirty mark 1-3,
// allocation 4-5, copy 6, directory entry 7, freeing 8-9, clean mark 10-12) leaves the old
// cluster allocated but unused. What the journal says about it is checked, never believed:
TEST(Fat32Fault, JournalEntryIsUsedOnlyWhereTheVolumeAgrees) {
    const std::string pristine = fixtureImage("tree.img");
    const auto before = contentHashes(pristine);
    struct Case {
        const char* name;
        // What happens to the journal entry the stopped move left.
        std::function<void(const std::string& image)> edit;
        const char* refusal;  // non-null: writing stays refused, the image untouched
    };
    auto forge = [](const std::string& image, auto&& change) {
        auto entry = MoveJournal().pending(journalKey(image));
        ASSERT_TRUE(entry.ok() && entry->has_value());
        MoveIntent m = **entry;
        change(m);
        ASSERT_TRUE(MoveJournal().record(m).ok());
    };
    const std::vector<Case> cases = {
        {"no entry: dirty from elsewhere", [](const std::string& i) { ASSERT_TRUE(MoveJournal().clear(journalKey(i)).ok()); },
         "marked dirty"},
        {"malformed entry",
         [](const std::string& i) {
             for (auto& f : std::filesystem::directory_iterator(MoveJournal().folder()))
                 std::ofstream(f.path(), std::ios::app) << "junk\n";
             (void)i;
         },
         "malformed"},
        {"ranges outside the volume", [&](const std::string& i) { forge(i, [](MoveIntent& m) { m.targetLcn = 0xFFFFFFF0ull; }); },
         "does not match"},
        {"ranges over a file's clusters",
         [&](const std::string& i) {
             auto runs = mtoolsChains(i, {"/frag/big2.bin"})["/frag/big2.bin"];
             forge(i, [&](MoveIntent& m) {
                 m.targetLcn = runs.at(0).first - 2;
                 m.sourceLcn = runs.at(1).first - 2;
                 m.sources.clear();
             });
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string image = dir.file("stop.img");
        copySparse(pristine, image);
        ASSERT_TRUE(MoveJournal().clear(journalKey(image)).ok());
        const int status = exitStatusOfChild([&] {
            auto driver = openDriver(image, exitAtWrite(8));
            if (!driver) ::_exit(1);
            (void)(*driver)->moveClusters(nodeOf(**driver, "/bigdir/sub1"), 0, 52000, 1);
        });
        ASSERT_EQ(status, 0x5A);
        const auto chainsBefore = mtoolsChains(image, {"/frag/big2.bin"});
        c.edit(image);
        const uint64_t hashBefore = fileHash(image);
        {
            auto driver = openDriver(image);
            ASSERT_TRUE(driver.ok());
            auto refusal = (*driver)->writeRefusal();
            if (c.refusal) {
                ASSERT_TRUE(refusal.has_value());
                EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;
                EXPECT_NE(refusal->find("fsck.fat"), std::string::npos) << *refusal;
            } else {
                EXPECT_FALSE(refusal.has_value()) << (refusal ? *refusal : "");
            }
        }
        if (c.refusal) {
            EXPECT_EQ(fileHash(image), hashBefore) << "a refused volume was written";
        }
        // Whatever happened, no file lost a cluster and the checker finds nothing worse than
        // the unused cluster the stop left.
        EXPECT_EQ(mtoolsChains(image, {"/frag/big2.bin"}), chainsBefore);
        EXPECT_TRUE(onlyHarmlessFindings(fsck(image))) << fsck(image).output;
        EXPECT_EQ(contentHashes(image), before);
    }
}

// A power cut may lose any write made since the last flush, so the two FAT copies of the
// link that commits a move can end up either way round. Both are states the next open must
// clean (a crash state the power-loss sweep found refused when only FAT 2 had the link).
TEST(Fat32Fault, PowerCutBetweenTheFatCopiesOfTheCommitLink) {
    const std::string pristine = fixtureImage("tree.img");
    const auto before = contentHashes(pristine);
    const FatLayout fat = fatLayout(pristine);
    for (uint32_t lostCopy : {0u, 1u}) {
        SCOPED_TRACE("the link is lost in FAT " + std::to_string(lostCopy + 1));
        TempDir dir;
        const std::string image = dir.file("cut.img");
        copySparse(pristine, image);
        ASSERT_TRUE(MoveJournal().clear(journalKey(image)).ok());
        // The link that commits the move: the FAT entry of the cluster before the range.
        const uint32_t pred = clustersOfRuns(mtoolsChains(pristine, {"/frag/big2.bin"})["/frag/big2.bin"]).at(4);
        const int status = exitStatusOfChild([&] {
            // The link goes to FAT 1 then FAT 2 (each within a write of its FAT sector); one
            // of them is lost, and the power goes before the next write.
            int seen = 0;
            auto driver = openDriver(image, [&](uint64_t, uint64_t offset, size_t length) {
                if (seen == 2) return FaultAction::Exit;
                for (uint32_t copy = 0; copy < fat.fatCount; ++copy) {
                    const uint64_t at = fat.entry(copy, pred);
                    if (at < offset || at + 4 > offset + length) continue;
                    ++seen;
                    if (copy == lostCopy) return FaultAction::Drop;
                }
                return FaultAction::Proceed;
            });
            if (!driver) ::_exit(1);
            (void)(*driver)->moveClusters(nodeOf(**driver, "/frag/big2.bin"), 5, 51000, 10);
        });
        ASSERT_EQ(status, 0x5A);
        expectOnlyHarmlessFindings(image, "power cut in the commit");
        EXPECT_EQ(contentHashes(image), before);
        expectCleanedOnNextOpen(image, before, "after a power cut in the commit");
    }
}

}  // namespace

namespace {

// Moves of four files held as one group and committed together: three commit through their
// directory entries, one through a FAT link (the middle of big2.bin).
struct GroupMove {
    const char* path;
    uint64_t vcn, count, targetLcn;
};
const GroupMove kGroup[] = {
    {"/frag/big1.bin", 0, 12, 50000},
    {"/frag/big1.bin", 12, 8, 50012},  // the next piece of the same file joins the group
    {"/frag/big2.bin", 5, 10, 51000},
    {"/a.b/inside.dat", 0, 2, 52000},
    {"/level1/level2/level3/deep.txt", 0, 1, 53000},
};

// Each file's clusters as mtools sees them.
std::map<std::string, std::vector<uint32_t>> groupChains(const std::string& image) {
    std::vector<std::string> paths;
    for (const GroupMove& g : kGroup) paths.push_back(g.path);
    std::map<std::string, std::vector<uint32_t>> out;
    for (auto& [path, runs] : mtoolsChains(image, paths)) out[path] = clustersOfRuns(runs);
    return out;
}

// The same as the driver answers it.
std::map<std::string, std::vector<uint32_t>> answeredChains(VolumeDriver& driver) {
    return answeredChainsOf(driver, kGroup);
}

// Answers every move of the group, then commits it; false when something refused or failed.
bool moveGroup(VolumeDriver& driver, bool commit = true) {
    driver.holdMovesInGroups(true);
    bool ok = true;
    for (const GroupMove& g : kGroup) ok = driver.moveClusters(nodeOf(driver, g.path), g.vcn, g.targetLcn, g.count).status == MoveStatus::Success && ok;
    return commit ? driver.commitPending().ok() && ok : ok;
}

}  // namespace

// The moves of a group are answered with the new layout while the disk keeps the old one
// until the commit, which then writes them all under one journal entry.
TEST(Fat32Group, AnsweredMovesReachTheDiskTogetherAtTheCommit) {
    const std::string pristine = fixtureImage("tree.img");
    const auto before = contentHashes(pristine);
    TempDir dir;
    const std::string image = dir.file("group.img");
    copySparse(pristine, image);
    const auto oldChains = groupChains(image);
    uint64_t writesBeforeCommit = 0, writes = 0;
    auto driver = openDriver(image, [&](uint64_t n, uint64_t, size_t) {
        writes = n;
        return FaultAction::Proceed;
    });
    ASSERT_TRUE(driver.ok());
    ASSERT_TRUE(moveGroup(**driver, false));
    writesBeforeCommit = writes;
    const auto answered = answeredChains(**driver);
    EXPECT_NE(answered, oldChains);
    // Nothing but the copies to free clusters is on disk yet: no journal entry, no change
    // a checker could see.
    EXPECT_EQ(groupChains(image), oldChains);
    EXPECT_TRUE(fsck(image).clean);
    EXPECT_FALSE(MoveJournal().pending(journalKey(image))->has_value());
    // The bitmap shows the targets used. The old clusters are answered in use, and are not
    // in the free count, until the group is on disk: they are the files' clusters there.
    std::vector<uint8_t> bits((*driver)->geometry().totalClusters / 8 + 1);
    auto usedBit = [&](uint32_t c) { return (bits[(c - 2) / 8] >> ((c - 2) % 8)) & 1; };
    ASSERT_TRUE((*driver)->readBitmap(0, (*driver)->geometry().totalClusters, bits).ok());
    uint64_t held = 0;
    for (const GroupMove& g : kGroup) {
        for (uint64_t i = 0; i < g.count; ++i) EXPECT_TRUE(usedBit(static_cast<uint32_t>(g.targetLcn + 2 + i))) << g.path;
        held += g.count;
    }
    EXPECT_TRUE(usedBit(oldChains.at("/frag/big1.bin").front()));
    const uint64_t freeHeld = (*driver)->freeClusters();

    ASSERT_TRUE((*driver)->commitPending().ok());
    EXPECT_EQ((*driver)->freeClusters(), freeHeld + held);
    ASSERT_TRUE((*driver)->readBitmap(0, (*driver)->geometry().totalClusters, bits).ok());
    EXPECT_FALSE(usedBit(oldChains.at("/frag/big1.bin").front()));
    EXPECT_GT(writes, writesBeforeCommit);
    EXPECT_EQ(groupChains(image), answered);
    EXPECT_TRUE(fsck(image).clean) << fsck(image).output;
    EXPECT_EQ(contentHashes(image), before);
    EXPECT_FALSE(MoveJournal().pending(journalKey(image))->has_value());
}

// The writes a whole group makes on a copy of the image, counted by the fault hook.
uint64_t groupWrites(const std::string& pristine) {
    uint64_t total = 0;
    TempDir dir;
    const std::string image = dir.file("count.img");
    copySparse(pristine, image);
    auto driver = openDriver(image, [&](uint64_t n, uint64_t, size_t) {
        total = n;
        return FaultAction::Proceed;
    });
    if (!driver || !moveGroup(**driver)) return 0;
    return total;
}

// A stop at any write of a group, or after its moves were answered and before anything was
// committed, leaves every file whole at its old or its new place; the next open cleans what
// the group left from its journal entry.
TEST(Fat32Group, StoppedAtAnyWriteEveryFileIsWholeAndCleaned) {
    const std::string pristine = fixtureImage("tree.img");
    const auto before = contentHashes(pristine);
    const uint64_t total = groupWrites(pristine);
    ASSERT_GT(total, 15u);
    // 0: the process ends after the answers, before the commit.
    for (uint64_t stopAt = 0; stopAt <= total; ++stopAt) {
        const std::string what = stopAt == 0 ? std::string("stopped before the commit") : "stopped at write " + std::to_string(stopAt);
        TempDir dir;
        const std::string image = dir.file("stop.img");
        copySparse(pristine, image);
        const auto oldChains = groupChains(image);
        const int status = exitStatusOfChild([&] {
            auto driver = openDriver(image, exitAtWrite(stopAt));
            if (!driver) ::_exit(1);
            (void)moveGroup(**driver, stopAt != 0);
            if (stopAt == 0) ::_exit(0x5A);
        });
        ASSERT_EQ(status, 0x5A) << what;
        if (stopAt == 0) {
            EXPECT_EQ(groupChains(image), oldChains) << what;
        }
        expectOnlyHarmlessFindings(image, what);
        expectCleanedOnNextOpen(image, before, what);
    }
}

// A write of a group that fails: the driver's answers afterwards are where the files are
// once the next open has cleaned the volume, and no content is lost.
TEST(Fat32Group, FailingWriteLeavesTheAnswersTrue) {
    const std::string pristine = fixtureImage("tree.img");
    const auto before = contentHashes(pristine);
    const uint64_t total = groupWrites(pristine);
    ASSERT_GT(total, 0u);
    for (uint64_t failAt = 1; failAt <= total; ++failAt) {
        const std::string what = "failure at write " + std::to_string(failAt);
        TempDir dir;
        const std::string image = dir.file("fail.img");
        copySparse(pristine, image);
        std::map<std::string, std::vector<uint32_t>> answered;
        {
            auto driver = openDriver(
                image, [&](uint64_t n, uint64_t, size_t) { return n == failAt ? FaultAction::Fail : FaultAction::Proceed; });
            ASSERT_TRUE(driver.ok());
            EXPECT_FALSE(moveGroup(**driver)) << what;
            answered = answeredChains(**driver);
            auto again = (*driver)->moveClusters(nodeOf(**driver, "/frag/big three.bin"), 0, 54000, 3);
            EXPECT_NE(again.status, MoveStatus::Success) << what;
        }
        expectOnlyHarmlessFindings(image, what);
        {
            auto driver = openDriver(image);
            ASSERT_TRUE(driver.ok());
            EXPECT_FALSE((*driver)->writeRefusal().has_value()) << what;
        }
        EXPECT_EQ(groupChains(image), answered) << what;
        expectCleanedOnNextOpen(image, before, what);
    }
}

namespace {

// A volume with a file of more source runs than one journal entry lists, which is moved on
// its own (in consecutive groups of its own), and a small file moved in held groups.
constexpr uint32_t kLongRuns = 4200;  // clusters of /big.bin, each a run of its own
constexpr uint64_t kLongTarget = 20000, kSmallTarget = 40000;

std::string makeLongChainImage(const TempDir& dir) {
    const std::string image = dir.file("long.img");
    std::ofstream(image, std::ios::binary).close();
    std::filesystem::resize_file(image, 40 << 20);
    EXPECT_EQ(run({"mkfs.fat", "-F", "32", "-s", "1", "-S", "512", "-n", "LONG", image}).exitCode, 0);
    {
        std::ofstream(dir.file("a.bin"), std::ios::binary) << std::string(1500, 'a');
        std::string big(kLongRuns * 512ull, '\0');
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + i / 512) & 0xFF);
        std::ofstream(dir.file("big.bin"), std::ios::binary) << big;
    }
    EXPECT_EQ(run({"mcopy", "-i", image, dir.file("a.bin"), dir.file("big.bin"), "::/"}).exitCode, 0);
    // The chain of big.bin with every pair of clusters swapped: kLongRuns runs of one.
    const uint32_t first = mtoolsChains(image, {"/big.bin"}).at("/big.bin").at(0).first;
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < kLongRuns; i += 2) order.insert(order.end(), {first + i + 1, first + i});
    std::vector<uint8_t> fatBytes(kLongRuns * 4);
    for (uint32_t i = 0; i < kLongRuns; ++i) {
        const uint32_t value = i + 1 < kLongRuns ? order[i + 1] : 0x0FFFFFFF;
        for (int b = 0; b < 4; ++b) fatBytes[(order[i] - first) * 4 + b] = static_cast<uint8_t>(value >> (8 * b));
    }
    const FatLayout fat = fatLayout(image);
    for (uint32_t copy = 0; copy < fat.fatCount; ++copy) patchBytes(image, fat.entry(copy, first), fatBytes);
    const uint64_t root = fat.fatStart + fat.fatCount * fat.fatBytes + (readU32At(image, 0x2C) - 2) * 512ull;
    for (uint64_t at = root; at < root + 512; at += 32) {
        if ((readU32At(image, at) & 0xFFFFFF) != 0x474942) continue;  // "BIG"
        patchBytes(image, at + 0x14, {static_cast<uint8_t>(order[0] >> 16), static_cast<uint8_t>(order[0] >> 24)});
        patchBytes(image, at + 0x1A, {static_cast<uint8_t>(order[0]), static_cast<uint8_t>(order[0] >> 8)});
    }
    EXPECT_EQ(mtoolsChains(image, {"/big.bin"}).at("/big.bin").size(), kLongRuns);
    EXPECT_TRUE(fsck(image).clean) << fsck(image).output;
    return image;
}

bool markedDirty(const std::string& image) { return (readU32At(image, fatLayout(image).fatStart + 4) & 0x08000000u) == 0; }

// a.bin moved twice (the second request commits the first: the volume is held dirty), then
// big.bin whole, which goes the single-move way. `checks`: what the disk shows on the way.
bool moveSmallThenLong(VolumeDriver& driver, const std::string& image, bool checks) {
    driver.holdMovesInGroups(true);
    const NodeId a = nodeOf(driver, "/a.bin"), big = nodeOf(driver, "/big.bin");
    bool ok = driver.moveClusters(a, 0, kSmallTarget, 3).status == MoveStatus::Success;
    ok = driver.moveClusters(a, 0, kSmallTarget + 10, 3).status == MoveStatus::Success && ok;
    if (checks) {
        EXPECT_TRUE(markedDirty(image));
        EXPECT_EQ(MoveJournal().pendingGroup(journalKey(image))->size(), 1u);
    }
    ok = driver.moveClusters(big, 0, kLongTarget, kLongRuns).status == MoveStatus::Success && ok;
    if (checks) {
        // The move on its own marked the volume clean at its end, its entry removed.
        EXPECT_FALSE(markedDirty(image));
        EXPECT_TRUE(MoveJournal().pendingGroup(journalKey(image))->empty());
    }
    return driver.commitPending().ok() && ok;
}

}  // namespace

// The dirty mark held groups leave is made clean before a move that marks the volume dirty
// and clean itself; a stop at any write of the sequence loses nothing and the next open
// cleans what it left.
TEST(Fat32Group, MoveOnItsOwnAfterHeldGroupsStartsFromACleanVolume) {
    TempDir dir;
    const std::string pristine = makeLongChainImage(dir);
    const auto before = contentHashes(pristine);
    const auto oldChains = mtoolsChains(pristine, {"/a.bin", "/big.bin"});
    uint64_t total = 0;
    {
        const std::string image = dir.file("whole.img");
        copySparse(pristine, image);
        auto driver = openDriver(image, [&](uint64_t n, uint64_t, size_t) {
            total = n;
            return FaultAction::Proceed;
        });
        ASSERT_TRUE(driver.ok());
        ASSERT_TRUE(moveSmallThenLong(**driver, image, true));
        driver.value().reset();
        const auto chains = mtoolsChains(image, {"/a.bin", "/big.bin"});
        EXPECT_EQ(chains.at("/a.bin"), (ClusterRuns{{kSmallTarget + 12, 3}}));
        EXPECT_EQ(chains.at("/big.bin"), (ClusterRuns{{kLongTarget + 2, kLongRuns}}));
        EXPECT_TRUE(fsck(image).clean) << fsck(image).output;
        EXPECT_EQ(contentHashes(image), before);
    }
    ASSERT_GT(total, 10u);
    for (uint64_t stopAt = 1; stopAt <= total; ++stopAt) {
        const std::string what = "stopped at write " + std::to_string(stopAt);
        const std::string image = dir.file("stop.img");
        copySparse(pristine, image);
        const int status = exitStatusOfChild([&] {
            auto driver = openDriver(image, exitAtWrite(stopAt));
            if (!driver) ::_exit(1);
            (void)moveSmallThenLong(**driver, image, false);
        });
        ASSERT_EQ(status, 0x5A) << what;
        expectOnlyHarmlessFindings(image, what);
        expectReopenedClean(image, before, what);
        const ClusterRuns a = mtoolsChains(image, {"/a.bin"}).at("/a.bin");
        EXPECT_TRUE(a == oldChains.at("/a.bin") || a == (ClusterRuns{{kSmallTarget + 2, 3}}) ||
                    a == (ClusterRuns{{kSmallTarget + 12, 3}}))
            << what;
    }
}
