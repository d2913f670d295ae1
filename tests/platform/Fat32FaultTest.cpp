// A move that meets a failing write, or a process stopped at its N-th write, loses no file
// content and leaves at most what fsck.fat calls harmless (unused clusters, the dirty mark).

#include "DriverTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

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

void expectIntact(const std::string& image, const std::map<std::string, uint64_t>& before, const std::string& what,
                  bool staleDotDotAllowed = false) {
    auto verdict = fsck(image);
    if (staleDotDotAllowed)
        std::erase_if(verdict.findings, [](const std::string& f) {
            // fsck.fat names the directory on its own line before the finding.
            return f.find("Invalid '..' entry") != std::string::npos || f.starts_with("/BIGDIR/SUB");
        });
    EXPECT_TRUE(onlyHarmlessFindings(verdict)) << what << "\n" << verdict.output;
    EXPECT_EQ(contentHashes(image), before) << what;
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
            auto driver = openDriver(image, [&](uint64_t n, uint64_t, size_t) {
                return n == failAt ? FaultAction::Fail : FaultAction::Proceed;
            });
            ASSERT_TRUE(driver.ok());
            auto outcome = (*driver)->moveClusters(nodeOf(**driver, s.path), s.vcn, s.targetLcn, s.count);
            EXPECT_EQ(outcome.status, MoveStatus::IoError) << "write " << failAt;
            EXPECT_NE(outcome.message.find("fsck.fat"), std::string::npos);
            auto again = (*driver)->moveClusters(nodeOf(**driver, "/frag/big2.bin"), 0, 53000, 4);
            EXPECT_EQ(again.status, MoveStatus::AccessDenied) << "write " << failAt;
        }
        expectIntact(image, before, "failure at write " + std::to_string(failAt));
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
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                auto driver = openDriver(image, [&](uint64_t n, uint64_t, size_t) {
                    return n == stopAt ? FaultAction::Exit : FaultAction::Proceed;
                });
                if (!driver) ::_exit(1);
                (void)(*driver)->moveClusters(nodeOf(**driver, s.path), s.vcn, s.targetLcn, s.count);
                ::_exit(2);  // the stop never came
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_EQ(WEXITSTATUS(status), 0x5A) << "write " << stopAt;
            expectIntact(image, before, std::string(s.name) + ", stopped at write " + std::to_string(stopAt),
                         s.staleDotDotAllowed);
            // A stop after the dirty mark leaves the volume refused for writing.
            if (stopAt > 1) {
                auto driver = openDriver(image);
                ASSERT_TRUE(driver.ok());
                EXPECT_TRUE((*driver)->writeRefusal().has_value()) << "write " << stopAt;
            }
        }
    }
}

}  // namespace
