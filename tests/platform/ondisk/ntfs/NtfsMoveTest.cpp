// Moves on copies of the fixture image, checked from outside: ntfs-3g mounts the volume and
// every file keeps its checksum, ntfscluster shows the new runlists, ntfsfix -n is content,
// and $Bitmap agrees with every runlist. Refused moves and interrupted moves change no file.

#include "NtfsTestSupport.h"
#include "base/LittleEndian.h"
#include "platform/ondisk/MoveJournal.h"
#include "platform/ondisk/ntfs/NtfsDriver.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace tidewell::ntfstest {
namespace {

using namespace ondisk;
using ntfs::NtfsDriver;

std::unique_ptr<NtfsDriver> openDriver(std::unique_ptr<BlockDevice> device, const std::string& journal = {}) {
    auto d = NtfsDriver::open(std::move(device), journal);
    EXPECT_TRUE(d.ok()) << d.error().message;
    return d ? std::move(d.value()) : nullptr;
}

NodeId resolve(NtfsDriver& d, const std::string& path) {
    NodeId id = d.rootId();
    std::istringstream in(path);
    for (std::string part; std::getline(in, part, '/');) {
        if (part.empty()) continue;
        auto e = d.lookup(id, u16(part));
        if (!e) return 0;
        id = e->id;
    }
    return id;
}

// First free run of at least `length` clusters at or after `from`.
uint64_t freeRunAt(NtfsDriver& d, uint64_t length, uint64_t from = 4096) {
    const uint64_t total = d.geometry().totalClusters;
    std::vector<uint8_t> bits((total + 7) / 8);
    EXPECT_TRUE(d.readBitmap(0, total, bits).ok());
    uint64_t run = 0;
    for (uint64_t c = from; c < total; ++c) {
        run = ((bits[c / 8] >> (c % 8)) & 1) ? 0 : run + 1;
        if (run == length) return c + 1 - length;
    }
    ADD_FAILURE() << "no free run of " << length;
    return 0;
}

uint64_t clustersOf(const std::vector<Run>& runs) {
    uint64_t n = 0;
    for (const auto& r : runs) n += r.length;
    return n;
}

// Everything an outside checker can say about a volume after writes.
void expectVolumeIntact(const std::string& image) {
    bool mounted = false;
    EXPECT_EQ(mountedSums(image, &mounted), readSums(fixtureDir() + "/base.sums"));
    EXPECT_TRUE(mounted);
    std::string out;
    EXPECT_TRUE(ntfsfixClean(image, &out)) << out;
    EXPECT_TRUE(bitmapAgreesWithRunlists(image, &out)) << out;
    auto again = openDriver(openFileDevice(image));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->checkConsistency(), std::nullopt);
}

class NtfsMove : public ::testing::Test {
protected:
    void SetUp() override {
        copy = std::make_unique<ImageCopy>("base.img");
        driver = openDriver(openFileDevice(copy->path()), copy->journal());
        ASSERT_TRUE(driver);
    }
    void reopen() { driver = openDriver(openFileDevice(copy->path()), copy->journal()); }

    std::unique_ptr<ImageCopy> copy;
    std::unique_ptr<NtfsDriver> driver;
};

TEST_F(NtfsMove, WholeFilesAndDirectoriesBecomeOneRun) {
    for (const std::string path : {"/frag1.bin", "/frag2.bin", "/bigdir", "/dir1/movable.bin"}) {
        SCOPED_TRACE(path);
        const NodeId id = resolve(*driver, path);
        auto before = driver->runs(id);
        ASSERT_TRUE(before.ok());
        const uint64_t clusters = clustersOf(*before);
        const uint64_t target = freeRunAt(*driver, clusters);
        const uint64_t freeBefore = driver->freeClusters();
        auto outcome = driver->moveClusters(id, 0, target, clusters);
        ASSERT_EQ(outcome.status, MoveStatus::Success) << outcome.message;
        EXPECT_EQ(driver->freeClusters(), freeBefore);
        // The count the driver keeps as bits change is the one ntfscluster finds on disk.
        EXPECT_EQ(driver->freeClusters() * driver->volumeData().bytesPerCluster, freeBytesOnDisk(copy->path()));
        const auto after = toolRuns(copy->path(), path, path == "/bigdir" ? 0xa0 : 0x80);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].lcn, int64_t(target));
        EXPECT_EQ(after[0].length, clusters);
    }
    EXPECT_EQ(run("ntfsls -p /bigdir " + quote(copy->path()) + " 2>/dev/null | grep -c entry_with"), "150\n");
    EXPECT_NE(run("ntfsinfo -m " + quote(copy->path()) + " 2>/dev/null").find("Volume Flags: 0x0000"), std::string::npos);
    expectVolumeIntact(copy->path());
}

TEST_F(NtfsMove, ChunksOfOneFileLandInOrder) {
    const NodeId id = resolve(*driver, "/contig.bin");
    const uint64_t clusters = clustersOf(*driver->runs(id));  // 64
    const uint64_t target = freeRunAt(*driver, clusters);
    for (uint64_t vcn = 0; vcn < clusters; vcn += 24) {
        const uint64_t n = std::min<uint64_t>(24, clusters - vcn);
        auto outcome = driver->moveClusters(id, vcn, target + vcn, n);
        ASSERT_EQ(outcome.status, MoveStatus::Success) << outcome.message;
        // Between chunks the file is in two places, and the volume stays sound.
        EXPECT_EQ(driver->checkConsistency(), std::nullopt);
    }
    const auto after = toolRuns(copy->path(), "/contig.bin");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].lcn, int64_t(target));
    // A middle chunk of a fragmented file moves on its own.
    const NodeId frag = resolve(*driver, "/frag1.bin");
    auto runs = *driver->runs(frag);
    ASSERT_GT(runs.size(), 2u);
    const uint64_t spot = freeRunAt(*driver, runs[1].length);
    ASSERT_EQ(driver->moveClusters(frag, runs[1].vcn, spot, runs[1].length).status, MoveStatus::Success);
    const auto fragAfter = toolRuns(copy->path(), "/frag1.bin");
    ASSERT_EQ(fragAfter.size(), runs.size());
    EXPECT_EQ(fragAfter[1].lcn, int64_t(spot));
    EXPECT_EQ(fragAfter[0].lcn, runs[0].lcn);
    expectVolumeIntact(copy->path());
}

TEST_F(NtfsMove, RefusalsWriteNothing) {
    const std::string hash = fileHash(copy->path());
    const NodeId contig = resolve(*driver, "/contig.bin");
    const auto contigRuns = *driver->runs(contig);
    const NodeId frag = resolve(*driver, "/frag1.bin");
    const uint64_t fragClusters = clustersOf(*driver->runs(frag));
    auto raw = driver->fileRecord(ntfs::kBitmapRecord);
    ASSERT_TRUE(raw.ok());
    const NodeId bitmapFile = recordlens::makeReference(ntfs::kBitmapRecord, readU16(raw->bytes, 0x10));
    auto mftRaw = driver->fileRecord(0);
    const NodeId mft = recordlens::makeReference(0, readU16(mftRaw->bytes, 0x10));
    // mkntfs puts $Extend's $Quota at record 24, the first one past the system files' range.
    auto quotaRaw = driver->fileRecord(24);
    ASSERT_TRUE(quotaRaw.ok());
    const NodeId quota = recordlens::makeReference(24, readU16(quotaRaw->bytes, 0x10));
    ASSERT_EQ(*driver->pathOf(quota), u"\\$Extend\\$Quota");
    const uint64_t total = driver->geometry().totalClusters;
    const uint64_t spot = freeRunAt(*driver, 64);

    struct Case {
        const char* what;
        NodeId node;
        uint64_t vcn, lcn, count;
        MoveStatus status;
    };
    const Case cases[] = {
        {"target in use", frag, 0, uint64_t(contigRuns[0].lcn) + 1, fragClusters, MoveStatus::TargetInUse},
        {"target overlaps the file itself", frag, 0, uint64_t(driver->runs(frag)->at(0).lcn), 1, MoveStatus::TargetInUse},
        {"$MFT", mft, 0, spot, 1, MoveStatus::AccessDenied},
        {"$Bitmap", bitmapFile, 0, spot, 1, MoveStatus::AccessDenied},
        {"a file in $Extend", quota, 0, spot, 1, MoveStatus::AccessDenied},
        {"compressed", resolve(*driver, "/compressed/text.txt"), 0, spot, 2, MoveStatus::NotSupported},
        {"sparse", resolve(*driver, "/sparse.bin"), 256, spot, 16, MoveStatus::NotSupported},
        {"attribute list", resolve(*driver, "/many.bin"), 0, spot, 1, MoveStatus::NotSupported},
        {"resident", resolve(*driver, "/small.txt"), 0, spot, 1, MoveStatus::NotSupported},
        {"small directory", resolve(*driver, "/dir1/dir2"), 0, spot, 1, MoveStatus::NotSupported},
        {"range past the file", frag, 1, spot, fragClusters, MoveStatus::InvalidParameter},
        {"target past the volume", frag, 0, total - 1, fragClusters, MoveStatus::InvalidParameter},
        {"stale reference", frag + (uint64_t{1} << 48), 0, spot, 1, MoveStatus::InvalidParameter},
    };
    for (const auto& c : cases) {
        auto outcome = driver->moveClusters(c.node, c.vcn, c.lcn, c.count);
        EXPECT_EQ(outcome.status, c.status) << c.what << ": " << outcome.message;
        EXPECT_FALSE(outcome.message.empty()) << c.what;
    }
    EXPECT_EQ(fileHash(copy->path()), hash);
}

// Patches a copy so the volume looks unsafe to write, then checks that moves are refused
// with the reason and that not one byte changes.
class NtfsUnsafeVolume : public NtfsMove {
protected:
    void patch(uint64_t offset, const std::string& bytes) {
        std::fstream f(copy->path(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(offset));
        f.write(bytes.data(), std::streamsize(bytes.size()));
    }
    uint64_t recordOffset(uint64_t n) { return driver->boot().mftLcn * driver->boot().clusterSize + n * 1024; }
    // Writes `bytes` over the start of the runlist of a file's unnamed $DATA attribute.
    void patchRunlist(NodeId file, const std::string& bytes) {
        auto raw = driver->fileRecord(recordlens::recordOf(file));
        ASSERT_TRUE(raw.ok());
        std::vector<std::byte> rec = raw->bytes;
        ASSERT_TRUE(recordlens::applyFixup(rec, recordlens::kFileSignature));
        recordlens::ParsedRecord parsed;
        ASSERT_TRUE(recordlens::parseRecord(rec, parsed));
        const auto* data = recordlens::findAttribute(rec, parsed, recordlens::kAttrData);
        ASSERT_NE(data, nullptr);
        patch(recordOffset(recordlens::recordOf(file)) + data->runlistOffset, bytes);
    }
    uint64_t volumeFlagsOffset() {
        auto raw = driver->fileRecord(ntfs::kVolumeRecord);
        std::vector<std::byte> rec = raw->bytes;
        EXPECT_TRUE(recordlens::applyFixup(rec, recordlens::kFileSignature));
        recordlens::ParsedRecord parsed;
        EXPECT_TRUE(recordlens::parseRecord(rec, parsed));
        auto* info = recordlens::findAttribute(rec, parsed, recordlens::kAttrVolumeInformation);
        return info->valueOffset + 0x0A;
    }
    void expectRefused(const std::string& reason) {
        reopen();
        ASSERT_TRUE(driver);
        const std::string hash = fileHash(copy->path());
        auto why = driver->writeRefusal();
        ASSERT_TRUE(why.has_value());
        EXPECT_NE(why->find(reason), std::string::npos) << *why;
        const NodeId movable = resolve(*driver, "/dir1/movable.bin");
        auto outcome = driver->moveClusters(movable, 0, freeRunAt(*driver, 16), 1);
        EXPECT_EQ(outcome.status, MoveStatus::AccessDenied);
        EXPECT_EQ(outcome.message, *why);
        EXPECT_EQ(fileHash(copy->path()), hash);
        // Analysis still works.
        auto analysed = driver->runs(movable);
        EXPECT_TRUE(analysed.ok()) << analysed.error().message;
    }
};

TEST_F(NtfsUnsafeVolume, DirtyVolume) {
    // As Windows marks it: in $MFT and in its mirror.
    const uint64_t at = volumeFlagsOffset();
    patch(recordOffset(ntfs::kVolumeRecord) + at, std::string("\x01", 1));
    patch(driver->boot().mftMirrLcn * driver->boot().clusterSize + ntfs::kVolumeRecord * 1024 + at, std::string("\x01", 1));
    const std::string info = run("ntfsinfo -m " + quote(copy->path()) + " 2>&1");
    EXPECT_NE(info.find("Volume is scheduled for check"), std::string::npos) << info;  // ntfs-3g sees it dirty too
    expectRefused("dirty");
}

TEST_F(NtfsUnsafeVolume, UnreadableMirror) {
    // A move marks $Volume dirty in $MFT and in $MFTMirr, and the next open after a stop
    // needs both: a volume whose mirror cannot be read is not written (found by fuzzing:
    // the pass left a journal entry no open could clean).
    const uint64_t mirrorVolume = driver->boot().mftMirrLcn * driver->boot().clusterSize + ntfs::kVolumeRecord * 1024;
    const struct {
        const char* what;
        uint64_t offset;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"$MFTMirr's own record with its update sequence past the record", recordOffset(ntfs::kMftMirrRecord) + 4,
         std::string("\x45\x30", 2), "$MFTMirr cannot be read"},
        {"the mirror's copy of $Volume torn at its first sector end", mirrorVolume + 510, std::string("\xEE\xEE", 2),
         "$MFTMirr copy of $Volume is damaged"},
    };
    const std::string pristine = copy->path() + ".pristine";
    std::filesystem::copy_file(copy->path(), pristine, std::filesystem::copy_options::overwrite_existing);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::copy_file(pristine, copy->path(), std::filesystem::copy_options::overwrite_existing);
        patch(c.offset, c.bytes);
        int status = 0;
        run("ntfsfix -n " + quote(copy->path()) + " 2>&1", &status);
        EXPECT_NE(status, 0) << "ntfsfix accepts the damaged volume";
        expectRefused(c.reason);
    }
    std::filesystem::remove(pristine);
}

TEST_F(NtfsUnsafeVolume, UncleanJournal) {
    const auto log = toolRuns(copy->path(), "/$LogFile");
    ASSERT_FALSE(log.empty());
    patch(uint64_t(log[0].lcn) * 4096, "RSTR\x1e\x00\x09\x00garbage");
    expectRefused("journal");
}

TEST_F(NtfsUnsafeVolume, HibernatedWindows) {
    driver.reset();
    char dir[] = "/tmp/tidewell-hib-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    int status = 0;
    run("ntfs-3g " + quote(copy->path()) + " " + dir + " && printf 'hibrXXXXXXXX' > " + dir + "/hiberfil.sys; umount " + dir,
        &status);
    rmdir(dir);
    ASSERT_EQ(status, 0);
    expectRefused("hibernated");
}

TEST_F(NtfsUnsafeVolume, ClusterInUseButFree) {
    const auto runs = toolRuns(copy->path(), "/contig.bin");
    const auto bitmap = toolRuns(copy->path(), "/$Bitmap");
    ASSERT_FALSE(runs.empty());
    ASSERT_FALSE(bitmap.empty());
    // Clear the byte of $Bitmap that holds contig.bin's first eight clusters.
    const uint64_t lcn = runs[0].lcn + 8 - runs[0].lcn % 8;
    ASSERT_GE(runs[0].lcn + runs[0].length, lcn + 8);
    patch(uint64_t(bitmap[0].lcn) * 4096 + lcn / 8, std::string("\0", 1));
    expectRefused("8 clusters are in use but marked free in $Bitmap (the first is cluster " + std::to_string(lcn) + ")");
}

TEST_F(NtfsUnsafeVolume, RunlistPastTheVolume) {
    // The last run of frag1.bin's runlist pointed far past the end: the runlist header byte
    // 0x21 (1-byte length, 2-byte delta) becomes 0x31 with a 3-byte delta of 0x7F0000.
    const NodeId frag = resolve(*driver, "/frag1.bin");
    // Replace the whole runlist with one run of 15 clusters at LCN 0x7F0000.
    patchRunlist(frag, std::string("\x31\x0f\x00\x00\x7f\x00", 6));
    EXPECT_NE(run("ntfscluster -f -F /frag1.bin " + quote(copy->path()) + " 2>&1"), "");
    reopen();
    auto runs = driver->runs(frag);
    ASSERT_FALSE(runs.ok());
    EXPECT_EQ(runs.error().kind, ErrorKind::Corrupt);
    expectRefused("past the end of the volume");
}

TEST_F(NtfsUnsafeVolume, ClustersOwnedTwice) {
    // frag1.bin's runlist becomes one run of 15 clusters inside contig.bin's: header 0x41
    // (1-byte length, 4-byte start), then the end mark.
    const NodeId frag = resolve(*driver, "/frag1.bin");
    const auto contig = toolRuns(copy->path(), "/contig.bin");
    ASSERT_EQ(contig.size(), 1u);
    ASSERT_GE(contig[0].length, 17u);
    const uint64_t shared = uint64_t(contig[0].lcn) + 2;
    std::string runlist("\x41\x0f", 2);
    for (unsigned k = 0; k < 4; ++k) runlist.push_back(char((shared >> (8 * k)) & 0xFF));
    runlist.push_back('\0');
    patchRunlist(frag, runlist);
    // A walk in record order meets the shared cluster at the later of the two records.
    const uint64_t later = std::max(recordlens::recordOf(frag), recordlens::recordOf(resolve(*driver, "/contig.bin")));
    expectRefused("cluster " + std::to_string(shared) + " is owned twice (again by MFT record " + std::to_string(later) + ")");
}

// A volume left dirty with a journal entry in place, as an interrupted move leaves it, but
// with entries and damage no move makes: the cleanup may touch only what the entry's move
// can have left, and refuses the rest without writing.
class NtfsJournaledVolume : public NtfsUnsafeVolume {
protected:
    void markDirty() {
        const uint64_t at = volumeFlagsOffset();
        patch(recordOffset(ntfs::kVolumeRecord) + at, std::string("\x01", 1));
        patch(driver->boot().mftMirrLcn * driver->boot().clusterSize + ntfs::kVolumeRecord * 1024 + at, std::string("\x01", 1));
    }
    MoveIntent intent(uint64_t target, uint64_t source, uint64_t count) {
        MoveIntent i;
        i.volumeKey = driver->volumeKey();
        i.node = resolve(*driver, "/contig.bin");
        i.targetLcn = target;
        i.sourceLcn = source;
        i.count = count;
        i.flags = ntfs::kIntentSourcesRecorded;
        return i;
    }
    void record(const MoveIntent& i) { ASSERT_TRUE(MoveJournal(copy->journal()).record(i).ok()); }
    bool pending() { return MoveJournal(copy->journal()).pending(driver->volumeKey()).value().has_value(); }
    // Marks eight free clusters in use in $Bitmap, owned by nothing.
    void leak(uint64_t lcn) {
        const auto bitmap = toolRuns(copy->path(), "/$Bitmap");
        ASSERT_EQ(lcn % 8, 0u);
        patch(uint64_t(bitmap[0].lcn) * 4096 + lcn / 8, std::string("\xff", 1));
    }
};

TEST_F(NtfsJournaledVolume, CleanupFreesOnlyUnownedClustersInsideTheEntrysRanges) {
    // A stale entry on a clean volume is dropped without a write.
    const auto contig = *driver->runs(resolve(*driver, "/contig.bin"));
    record(intent(uint64_t(contig[0].lcn), uint64_t(contig[0].lcn), 8));
    std::string hash = fileHash(copy->path());
    reopen();
    EXPECT_EQ(driver->writeRefusal(), std::nullopt);
    EXPECT_FALSE(pending());
    EXPECT_EQ(fileHash(copy->path()), hash);

    // Dirty, eight clusters leaked inside the entry's target range and eight outside it;
    // the entry's source range is contig.bin's, which a file owns.
    const uint64_t inside = (freeRunAt(*driver, 64) + 7) / 8 * 8, outside = inside + 32;
    leak(inside);
    leak(outside);
    markDirty();
    record(intent(inside, uint64_t(contig[0].lcn), 16));
    reopen();
    EXPECT_EQ(driver->writeRefusal(), std::nullopt);
    EXPECT_FALSE(pending());
    const auto after = *driver->runs(resolve(*driver, "/contig.bin"));
    ASSERT_EQ(after.size(), contig.size());
    EXPECT_EQ(after[0].lcn, contig[0].lcn);
    EXPECT_EQ(after[0].length, contig[0].length);
    EXPECT_EQ(driver->unownedClusters().value(), 8u);
    std::string out;
    EXPECT_FALSE(bitmapAgreesWithRunlists(copy->path(), &out));
    EXPECT_NE(out.find("Totally 8 cluster accounting mismatches"), std::string::npos) << out;
    EXPECT_NE(run("ntfsinfo -m " + quote(copy->path()) + " 2>/dev/null").find("Volume Flags: 0x0000"), std::string::npos);
    bool mounted = false;
    EXPECT_EQ(mountedSums(copy->path(), &mounted), readSums(fixtureDir() + "/base.sums"));
    EXPECT_TRUE(mounted);
}

TEST_F(NtfsJournaledVolume, EntriesAndStatesNoMoveLeavesAreRefusedUnwritten) {
    const uint64_t total = driver->geometry().totalClusters;
    const uint64_t spot = freeRunAt(*driver, 16);
    struct Case {
        const char* what;
        std::function<void()> setUp;
        const char* reason;
    };
    const Case cases[] = {
        {"entry for a system file",
         [&] {
             auto i = intent(spot, spot, 8);
             i.node = ntfs::kBitmapRecord;
             record(i);
         },
         "does not fit"},
        {"target past the volume", [&] { record(intent(total - 4, spot, 8)); }, "does not fit"},
        {"unknown flags",
         [&] {
             auto i = intent(spot, spot, 8);
             i.flags = 0x80;
             record(i);
         },
         "does not fit"},
        {"damaged entry",
         [&] {
             record(intent(spot, spot, 8));
             for (const auto& e : std::filesystem::directory_iterator(copy->journal()))
                 std::ofstream(e.path(), std::ios::app) << "x";
         },
         "cannot be read"},
        {"$MFTMirr differs beyond the flags",
         [&] {
             record(intent(spot, spot, 8));
             patch(driver->boot().mftMirrLcn * driver->boot().clusterSize + ntfs::kVolumeRecord * 1024 + 0x100, "\x5a");
         },
         "$MFTMirr and $MFT differ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        copy = std::make_unique<ImageCopy>("base.img");
        reopen();
        markDirty();
        c.setUp();
        const std::string hash = fileHash(copy->path());
        reopen();
        auto why = driver->writeRefusal();
        ASSERT_TRUE(why.has_value());
        EXPECT_NE(why->find(c.reason), std::string::npos) << *why;
        EXPECT_EQ(driver->moveClusters(resolve(*driver, "/frag1.bin"), 0, spot, 1).status, MoveStatus::AccessDenied);
        EXPECT_EQ(fileHash(copy->path()), hash);
        EXPECT_TRUE(std::filesystem::exists(copy->journal()));
    }
}

// The raw $Volume record in $MFT and in $MFTMirr, read straight from the image.
std::pair<std::string, std::string> volumeCopies(const std::string& image, const ntfs::BootSector& boot) {
    std::ifstream f(image, std::ios::binary);
    std::string mft(1024, '\0'), mirror(1024, '\0');
    f.seekg(std::streamoff(boot.mftLcn * boot.clusterSize + ntfs::kVolumeRecord * 1024));
    f.read(mft.data(), 1024);
    f.seekg(std::streamoff(boot.mftMirrLcn * boot.clusterSize + ntfs::kVolumeRecord * 1024));
    f.read(mirror.data(), 1024);
    return {mft, mirror};
}

// Fault injection: a move stopped at its N-th write (the process exits there, like a
// crash), or whose N-th write fails, leaves every file's content as it was. The next open
// for writing cleans what the move left, from its journal entry, before anything else is
// written; a following move succeeds, and the outside tools then find the volume sound
// without ntfsfix: ntfs-3g mounts it, every file keeps its content, ntfsfix -n is content
// and $Bitmap agrees with every runlist.
TEST(NtfsMoveFaults, StopOrFailureAtEveryWriteKeepsContentAndNextOpenCleansUp) {
    // The move: frag1.bin's first three runs, moved as one group (one journal entry naming
    // the three source runs, one copy, one record write). First count its writes.
    uint64_t writes = 0, clusters = 0;
    {
        ImageCopy probe("base.img");
        auto d = openDriver(wrapFaulty(openFileDevice(probe.path()),
                                       [&](uint64_t n) {
                                           writes = n;
                                           return WriteFault::Proceed;
                                       }),
                            probe.journal());
        const NodeId frag = resolve(*d, "/frag1.bin");
        const auto runs = *d->runs(frag);
        ASSERT_GT(runs.size(), 3u);
        clusters = runs[0].length + runs[1].length + runs[2].length;
        auto usn = [&] {
            const auto raw = d->fileRecord(recordlens::recordOf(frag)).value().bytes;
            return readU16(raw, readU16(raw, 0x04));
        };
        const uint16_t before = usn();
        ASSERT_EQ(d->moveClusters(frag, 0, freeRunAt(*d, clusters), clusters).status, MoveStatus::Success);
        EXPECT_FALSE(MoveJournal(probe.journal()).pending(d->volumeKey()).value().has_value());
        // The group's one record write has a fresh update-sequence number, so a torn one
        // cannot pass for whole.
        EXPECT_EQ(usn(), uint16_t(before + 1));
    }
    ASSERT_GT(writes, 6u);
    int mirrorBehind = 0, dirtyLeft = 0;
    for (uint64_t stopAt = 1; stopAt <= writes; ++stopAt) {
        for (const WriteFault fault : {WriteFault::Exit, WriteFault::Fail}) {
            SCOPED_TRACE("write " + std::to_string(stopAt) + (fault == WriteFault::Exit ? " stops" : " fails"));
            ImageCopy image("base.img");
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                auto d = NtfsDriver::open(wrapFaulty(openFileDevice(image.path()),
                                                     [&](uint64_t n) { return n == stopAt ? fault : WriteFault::Proceed; }),
                                          image.journal());
                if (!d) _exit(1);
                const NodeId frag = resolve(**d, "/frag1.bin");
                auto outcome = (*d)->moveClusters(frag, 0, freeRunAt(**d, clusters), clusters);
                if (fault == WriteFault::Fail) {
                    // A failed write ends the move with an I/O error and blocks further writes.
                    if (outcome.status != MoveStatus::IoError) _exit(2);
                    if ((*d)->moveClusters(resolve(**d, "/frag2.bin"), 0, freeRunAt(**d, 10), 10).status !=
                        MoveStatus::AccessDenied)
                        _exit(3);
                }
                _exit(0);
            }
            int status = 0;
            waitpid(child, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_EQ(WEXITSTATUS(status), fault == WriteFault::Exit ? 0x5A : 0);

            auto d = openDriver(openFileDevice(image.path()), image.journal());
            ASSERT_TRUE(d);
            const auto [mft, mirror] = volumeCopies(image.path(), d->boot());
            mirrorBehind += mft != mirror;
            {
                // Before Tidewell opens it again every file is intact. ntfs-3g refuses the
                // volume only when the stop fell between the two copies of $Volume; a copy
                // mended by ntfsfix shows the files then.
                bool mounted = false;
                auto sums = mountedSums(image.path(), &mounted);
                if (!mounted) {
                    EXPECT_NE(mft, mirror);
                    ImageCopy mended("base.img");
                    run("cp --sparse=always " + quote(image.path()) + " " + quote(mended.path()) + " && ntfsfix " +
                        quote(mended.path()) + " 2>&1");
                    sums = mountedSums(mended.path(), &mounted);
                }
                EXPECT_TRUE(mounted);
                EXPECT_EQ(sums, readSums(fixtureDir() + "/base.sums"));
            }
            {
                std::vector<std::byte> rec(1024);
                std::memcpy(rec.data(), mft.data(), rec.size());
                recordlens::ParsedRecord parsed;
                ASSERT_TRUE(recordlens::applyFixup(rec, recordlens::kFileSignature) && recordlens::parseRecord(rec, parsed));
                const auto* info = recordlens::findAttribute(rec, parsed, recordlens::kAttrVolumeInformation);
                ASSERT_NE(info, nullptr);
                dirtyLeft += readU16(rec, info->valueOffset + ntfs::kVolumeFlagsOffset) & ntfs::kVolumeFlagDirty;
            }
            EXPECT_EQ(d->writeRefusal(), std::nullopt);
            EXPECT_FALSE(MoveJournal(image.journal()).pending(d->volumeKey()).value().has_value());
            const NodeId frag2 = resolve(*d, "/frag2.bin");
            auto next = d->moveClusters(frag2, 0, freeRunAt(*d, 10), 10);
            EXPECT_EQ(next.status, MoveStatus::Success) << next.message;
            d.reset();
            expectVolumeIntact(image.path());
        }
    }
    // The stops cover both states that only the journal can mend without ntfsfix.
    EXPECT_GE(mirrorBehind, 2);
    EXPECT_GT(dirtyLeft, int(writes));
}

}  // namespace
}  // namespace tidewell::ntfstest
