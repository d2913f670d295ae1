// Moves of several files held as one group and committed together, checked from outside:
// until the commit the disk keeps the old layout while the driver answers the new one; the
// commit puts every file at its new place; a stop at any write leaves every file wholly at
// its old or its new place and the next open cleans the rest; a failed write takes the group
// back and the driver's answers stay true.

#include "NtfsTestSupport.h"
#include "PowerCutDevice.h"
#include "platform/ondisk/MoveJournal.h"
#include "platform/ondisk/ntfs/NtfsDriver.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <functional>
#include <map>
#include <sstream>

namespace tidewell::ntfstest {
namespace {

using namespace ondisk;
using ntfs::NtfsDriver;

std::unique_ptr<NtfsDriver> openDriver(std::unique_ptr<BlockDevice> device, const std::string& journal) {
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

std::vector<uint8_t> bitmapOf(NtfsDriver& d) {
    const uint64_t total = d.geometry().totalClusters;
    std::vector<uint8_t> bits((total + 7) / 8);
    EXPECT_TRUE(d.readBitmap(0, total, bits).ok());
    return bits;
}
bool used(const std::vector<uint8_t>& bits, uint64_t c) { return (bits[c / 8] >> (c % 8)) & 1; }

// The free count the driver keeps as bits change, against one counted from its bitmap now.
void expectFreeCountOfTheBitmap(NtfsDriver& d) {
    const auto bits = bitmapOf(d);
    uint64_t inUse = 0;
    for (uint64_t c = 0; c < d.geometry().totalClusters; ++c) inUse += used(bits, c);
    EXPECT_EQ(d.freeClusters(), d.geometry().totalClusters - inUse);
}

uint64_t freeRunAt(NtfsDriver& d, uint64_t length, uint64_t from = 4096) {
    const auto bits = bitmapOf(d);
    uint64_t run = 0;
    for (uint64_t c = from; c < d.geometry().totalClusters; ++c) {
        run = used(bits, c) ? 0 : run + 1;
        if (run == length) return c + 1 - length;
    }
    ADD_FAILURE() << "no free run of " << length;
    return 0;
}

uint64_t clustersOf(const std::vector<ondisk::Run>& runs) {
    uint64_t n = 0;
    for (const auto& r : runs) n += r.length;
    return n;
}

bool sameRuns(const std::vector<ondisk::Run>& a, const std::vector<ondisk::Run>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ondisk::Run& x, const ondisk::Run& y) {
        return x.vcn == y.vcn && x.length == y.length && x.lcn == y.lcn;
    });
}

// Fragmented files and files deep in folders; their records share MFT blocks, and the
// targets follow one another without gaps from a cluster inside a $Bitmap byte, so the
// moves share $Bitmap bytes too.
const std::vector<std::string> kFiles = {"/frag1.bin", "/frag2.bin", "/dir1/dir2/dir3/deep.txt", "/dir1/movable.bin"};
// Directories with an index allocation (that of /holes in many fragments), files inside
// them and one beside them.
const std::vector<std::string> kDirectories = {"/holes", "/bigdir"};
const std::vector<std::string> kWithDirectories = {"/holes",  "/holes/f2",        "/holes/g2",
                                                   "/bigdir", "/bigdir/data.bin", "/frag1.bin"};

// A one-cluster file that the sweeps and the test of groups one after the other move onto
// the first old cluster of kFiles' first file.
const std::string kChainedFile = "/holes/f2";

// What ntfscluster shows of a path: a directory's $I30 index allocation, a file's data.
unsigned attributeOf(const std::string& path) {
    return std::find(kDirectories.begin(), kDirectories.end(), path) != kDirectories.end() ? 0xa0 : 0x80;
}

// The names in each directory of kDirectories, sorted.
std::map<std::string, std::vector<std::string>> listings(NtfsDriver& d) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& dir : kDirectories) {
        auto entries = d.listDirectory(resolve(d, dir));
        EXPECT_TRUE(entries.ok()) << dir << ": " << entries.error().message;
        if (!entries) continue;
        for (const auto& e : *entries) out[dir].push_back(utf8(e.name));
        std::sort(out[dir].begin(), out[dir].end());
    }
    return out;
}

// The listings of a fresh copy of the base image.
std::map<std::string, std::vector<std::string>> baseListings() {
    ImageCopy base("base.img");
    auto d = openDriver(openFileDevice(base.path()), base.journal());
    EXPECT_TRUE(d);
    return d ? listings(*d) : std::map<std::string, std::vector<std::string>>{};
}

// Where each file of the group goes: one run each, one after the other, `gap` clusters
// apart (0: the copies join into one write; 1: one write each, in the same $Bitmap bytes).
std::map<std::string, uint64_t> targetsFor(NtfsDriver& d, const std::vector<std::string>& files, uint64_t gap = 0) {
    uint64_t total = 0;
    for (const auto& f : files) total += clustersOf(*d.runs(resolve(d, f))) + gap;
    uint64_t at = (freeRunAt(d, total + 16) + 7) / 8 * 8 + 3;
    std::map<std::string, uint64_t> out;
    for (const auto& f : files) {
        out[f] = at;
        at += clustersOf(*d.runs(resolve(d, f))) + gap;
    }
    return out;
}

// Answers the move of every file of the group, whole, then commits when asked; false when
// something was refused or failed. With pieces > 1 each file is asked for in that many
// requests, the first piece of every file first, then the second, and so on.
bool moveGroup(NtfsDriver& d, const std::vector<std::string>& files, const std::map<std::string, uint64_t>& targets, bool commit,
               uint64_t pieces = 1) {
    d.holdMovesInGroups(true);
    std::map<std::string, uint64_t> length;
    for (const auto& f : files) length[f] = clustersOf(*d.runs(resolve(d, f)));
    bool ok = true;
    for (uint64_t k = 0; k < pieces; ++k)
        for (const auto& f : files) {
            const uint64_t from = length[f] * k / pieces, to = length[f] * (k + 1) / pieces;
            if (from == to) continue;
            ok = d.moveClusters(resolve(d, f), from, targets.at(f) + from, to - from).status == MoveStatus::Success && ok;
        }
    return commit ? d.commitPending().ok() && ok : ok;
}

bool sameLayout(const std::map<std::string, std::vector<ondisk::Run>>& a,
                const std::map<std::string, std::vector<ondisk::Run>>& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [f, runs] : a)
        if (!b.count(f) || !sameRuns(runs, b.at(f))) return false;
    return true;
}

std::map<std::string, std::vector<ondisk::Run>> toolRunsOf(const std::string& image, const std::vector<std::string>& files) {
    std::map<std::string, std::vector<ondisk::Run>> out;
    for (const auto& f : files) out[f] = toolRuns(image, f, attributeOf(f));
    return out;
}

std::map<std::string, std::vector<ondisk::Run>> answeredRuns(NtfsDriver& d, const std::vector<std::string>& files) {
    std::map<std::string, std::vector<ondisk::Run>> out;
    for (const auto& f : files) out[f] = d.runs(resolve(d, f)).value();
    return out;
}

bool groupPending(const std::string& journal, NtfsDriver& d) {
    return !MoveJournal(journal).pendingGroup(d.volumeKey())->empty();
}

// Every file's content through ntfs-3g; a volume it refuses (a stop between the two copies
// of $Volume) is read from a copy mended by ntfsfix.
void expectContentKept(const std::string& image) {
    bool mounted = false;
    auto sums = mountedSums(image, &mounted);
    if (!mounted) {
        ImageCopy mended("base.img");
        run("cp --sparse=always " + quote(image) + " " + quote(mended.path()) + " && ntfsfix " + quote(mended.path()) + " 2>&1");
        sums = mountedSums(mended.path(), &mounted);
    }
    EXPECT_TRUE(mounted);
    EXPECT_EQ(sums, readSums(fixtureDir() + "/base.sums"));
}

// What the outside tools say after the driver is done: sound volume, every file kept.
void expectVolumeIntact(const std::string& image) {
    bool mounted = false;
    EXPECT_EQ(mountedSums(image, &mounted), readSums(fixtureDir() + "/base.sums"));
    EXPECT_TRUE(mounted);
    std::string out;
    EXPECT_TRUE(ntfsfixClean(image, &out)) << out;
    EXPECT_TRUE(bitmapAgreesWithRunlists(image, &out)) << out;
}

TEST(NtfsGroup, AnsweredMovesReachTheDiskTogetherAtTheCommit) {
    ImageCopy copy("base.img");
    auto d = openDriver(openFileDevice(copy.path()), copy.journal());
    ASSERT_TRUE(d);
    std::vector<std::string> files = kFiles;
    files.push_back("/links/orig.txt");  // two names, one record
    files.push_back("/contig.bin");
    const auto oldRuns = toolRunsOf(copy.path(), files);
    const auto targets = targetsFor(*d, files);
    const uint64_t freeBefore = d->freeClusters();
    ASSERT_TRUE(moveGroup(*d, files, targets, false));

    // Nothing but copies to free clusters is on disk: no journal entry, nothing a checker sees.
    EXPECT_TRUE(sameLayout(toolRunsOf(copy.path(), files), oldRuns));
    std::string out;
    EXPECT_TRUE(ntfsfixClean(copy.path(), &out)) << out;
    EXPECT_FALSE(groupPending(copy.journal(), *d));
    // The answers show the new layout: runs, file records, the targets used in $Bitmap.
    // The old clusters are answered in use, and are not in the free count, until the group
    // is on disk: they are the files' clusters there.
    const auto bits = bitmapOf(*d);
    std::map<NodeId, uint64_t> moved;
    for (const auto& f : files) {
        SCOPED_TRACE(f);
        const NodeId id = resolve(*d, f);
        const auto runs = d->runs(id).value();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].lcn, int64_t(targets.at(f)));
        for (uint64_t c = targets.at(f); c < targets.at(f) + runs[0].length; ++c) EXPECT_TRUE(used(bits, c)) << c;
        for (const ondisk::Run& r : oldRuns.at(f)) EXPECT_TRUE(used(bits, uint64_t(r.lcn)));
        moved[id] = runs[0].length;
        const auto rec = d->fileRecord(recordlens::recordOf(id)).value();
        recordlens::ParsedRecord parsed;
        auto fixed = rec.bytes;
        ASSERT_TRUE(recordlens::applyFixup(fixed, recordlens::kFileSignature) && recordlens::parseRecord(fixed, parsed));
        const auto* data = recordlens::findAttribute(fixed, parsed, recordlens::kAttrData);
        ASSERT_NE(data, nullptr);
        std::vector<recordlens::RunlistEntry> decoded;
        ASSERT_TRUE(recordlens::decodeRunlist(recordlens::runlistBytes(fixed, *data), 0, d->geometry().totalClusters, decoded));
        ASSERT_EQ(decoded.size(), 1u);
        EXPECT_EQ(decoded[0].lcn, int64_t(targets.at(f)));
    }
    uint64_t held = 0;
    for (const auto& [id, clusters] : moved) held += clusters;
    EXPECT_EQ(d->freeClusters(), freeBefore - held);
    expectFreeCountOfTheBitmap(*d);
    EXPECT_EQ(d->checkConsistency(), std::nullopt);

    ASSERT_TRUE(d->commitPending().ok());
    EXPECT_EQ(d->freeClusters(), freeBefore);
    expectFreeCountOfTheBitmap(*d);
    EXPECT_EQ(d->freeClusters() * d->volumeData().bytesPerCluster, freeBytesOnDisk(copy.path()));
    const auto committed = bitmapOf(*d);
    for (const auto& f : files)
        for (const ondisk::Run& r : oldRuns.at(f)) EXPECT_FALSE(used(committed, uint64_t(r.lcn))) << f;
    for (const auto& f : files) {
        const auto after = toolRuns(copy.path(), f);
        ASSERT_EQ(after.size(), 1u) << f;
        EXPECT_EQ(after[0].lcn, int64_t(targets.at(f))) << f;
    }
    EXPECT_FALSE(groupPending(copy.journal(), *d));
    EXPECT_NE(run("ntfsinfo -m " + quote(copy.path()) + " 2>/dev/null").find("Volume Flags: 0x0000"), std::string::npos);
    d.reset();
    expectVolumeIntact(copy.path());
    auto again = openDriver(openFileDevice(copy.path()), copy.journal());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->unownedClusters().value(), 0u);
}

// Directories join the group beside files, those inside them too, whole or each asked for
// in pieces: nothing reaches the disk before the commit, their listings read the same
// meanwhile, and the commit puts every one at its new place with the listings and every
// file's content intact.
TEST(NtfsGroup, DirectoriesMoveInTheGroupWithTheFilesInThem) {
    std::map<std::string, std::vector<std::string>> before = baseListings();
    ASSERT_FALSE(before.empty());
    ASSERT_GT(before["/holes"].size(), 400u);
    for (const uint64_t pieces : {1, 3}) {
        SCOPED_TRACE(std::to_string(pieces) + " pieces");
        ImageCopy copy("base.img");
        auto d = openDriver(openFileDevice(copy.path()), copy.journal());
        ASSERT_TRUE(d);
        const auto oldRuns = toolRunsOf(copy.path(), kWithDirectories);
        ASSERT_GT(oldRuns.at("/holes").size(), 1u);
        // The directories first, found through the root alone: their listings are then read
        // for the first time while their moves wait in the group.
        const auto dirTargets = targetsFor(*d, kDirectories);
        ASSERT_TRUE(moveGroup(*d, kDirectories, dirTargets, false, pieces));
        EXPECT_EQ(listings(*d), before);
        const std::vector<std::string>& files = kWithDirectories;
        std::vector<std::string> rest;
        for (const auto& f : files)
            if (!dirTargets.count(f)) rest.push_back(f);
        auto targets = targetsFor(*d, rest);
        ASSERT_TRUE(moveGroup(*d, rest, targets, false, pieces));
        targets.insert(dirTargets.begin(), dirTargets.end());

        // One group: the disk still has every old layout, and the answers show the new one.
        EXPECT_TRUE(sameLayout(toolRunsOf(copy.path(), files), oldRuns));
        EXPECT_FALSE(groupPending(copy.journal(), *d));
        std::string out;
        EXPECT_TRUE(ntfsfixClean(copy.path(), &out)) << out;
        for (const auto& f : files) {
            const auto runs = d->runs(resolve(*d, f)).value();
            ASSERT_EQ(runs.size(), 1u) << f;
            EXPECT_EQ(runs[0].lcn, int64_t(targets.at(f))) << f;
        }
        EXPECT_EQ(d->checkConsistency(), std::nullopt);

        ASSERT_TRUE(d->commitPending().ok());
        for (const auto& [f, runs] : toolRunsOf(copy.path(), files)) {
            ASSERT_EQ(runs.size(), 1u) << f;
            EXPECT_EQ(runs[0].lcn, int64_t(targets.at(f))) << f;
        }
        EXPECT_FALSE(groupPending(copy.journal(), *d));
        d.reset();
        expectVolumeIntact(copy.path());
        auto again = openDriver(openFileDevice(copy.path()), copy.journal());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->unownedClusters().value(), 0u);
        EXPECT_EQ(listings(*again), before);
    }
}

// A request the group cannot take commits the group first and then goes ahead; a refused
// one writes nothing, the group included.
TEST(NtfsGroup, RequestsTheGroupCannotTakeCommitItFirst) {
    struct Case {
        const char* what;
        // The request after frag1.bin's move was answered: its outcome.
        std::function<MoveStatus(NtfsDriver&, const std::vector<ondisk::Run>& frag1Old)> request;
        bool commits;
    };
    const Case cases[] = {
        {"a target over the group's old clusters",
         [](NtfsDriver& d, const std::vector<ondisk::Run>& old) {
             const uint64_t n = std::min<uint64_t>(old[0].length, 2);
             return d.moveClusters(resolve(d, "/frag2.bin"), 0, uint64_t(old[0].lcn), n).status;
         },
         true},
        {"a file already in the group, over clusters its pending move moved",
         [](NtfsDriver& d, const std::vector<ondisk::Run>&) {
             const NodeId id = resolve(d, "/frag1.bin");
             return d.moveClusters(id, 4, freeRunAt(d, 4, 8000), 4).status;
         },
         true},
        {"a target in use (refused)",
         [](NtfsDriver& d, const std::vector<ondisk::Run>&) {
             const auto contig = *d.runs(resolve(d, "/contig.bin"));
             return d.moveClusters(resolve(d, "/frag2.bin"), 0, uint64_t(contig[0].lcn), 2).status;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageCopy copy("base.img");
        auto d = openDriver(openFileDevice(copy.path()), copy.journal());
        ASSERT_TRUE(d);
        const auto old = toolRuns(copy.path(), "/frag1.bin");
        const std::map<std::string, uint64_t> target{{"/frag1.bin", freeRunAt(*d, 15)}};
        ASSERT_TRUE(moveGroup(*d, {"/frag1.bin"}, target, false));
        ASSERT_TRUE(sameRuns(toolRuns(copy.path(), "/frag1.bin"), old));
        const std::string hash = fileHash(copy.path());
        const MoveStatus status = c.request(*d, old);
        if (c.commits) {
            EXPECT_EQ(status, MoveStatus::Success);
            EXPECT_EQ(toolRuns(copy.path(), "/frag1.bin").front().lcn, int64_t(target.at("/frag1.bin")));
        } else {
            EXPECT_EQ(status, MoveStatus::TargetInUse);
            EXPECT_EQ(fileHash(copy.path()), hash);
        }
        ASSERT_TRUE(d->commitPending().ok());
        d.reset();
        expectVolumeIntact(copy.path());
    }
}

// A request over the old clusters of the group commits it and starts the next group at once:
// the volume stays marked dirty between the two, with the finished group's journal entry,
// and the flush that commits the second group marks it clean and removes the entry.
TEST(NtfsGroup, GroupsOneAfterTheOtherLeaveTheVolumeDirtyUntilTheFlush) {
    ImageCopy copy("base.img");
    auto d = openDriver(openFileDevice(copy.path()), copy.journal());
    ASSERT_TRUE(d);
    const auto oldRuns = toolRunsOf(copy.path(), kFiles);
    const auto targets = targetsFor(*d, kFiles);
    const uint64_t over = uint64_t(oldRuns.at(kFiles.front()).front().lcn);
    auto flags = [&] { return run("ntfsinfo -f -m " + quote(copy.path()) + " 2>/dev/null | grep 'Volume Flags'"); };
    ASSERT_TRUE(moveGroup(*d, kFiles, targets, false));
    const NodeId id = resolve(*d, kChainedFile);
    ASSERT_EQ(d->moveClusters(id, 0, over, clustersOf(*d->runs(id))).status, MoveStatus::Success);

    for (const auto& [f, runs] : toolRunsOf(copy.path(), kFiles)) EXPECT_EQ(runs.front().lcn, int64_t(targets.at(f))) << f;
    EXPECT_NE(toolRuns(copy.path(), kChainedFile).front().lcn, int64_t(over));
    EXPECT_NE(flags().find("0x0001"), std::string::npos) << flags();
    EXPECT_TRUE(groupPending(copy.journal(), *d));

    ASSERT_TRUE(d->commitPending().ok());
    EXPECT_EQ(toolRuns(copy.path(), kChainedFile).front().lcn, int64_t(over));
    EXPECT_NE(flags().find("0x0000"), std::string::npos) << flags();
    EXPECT_FALSE(groupPending(copy.journal(), *d));
    d.reset();
    expectVolumeIntact(copy.path());
    auto again = openDriver(openFileDevice(copy.path()), copy.journal());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->unownedClusters().value(), 0u);
}

// A copy of the volume shares its journal key: while the volume's group is pending the copy
// is refused without a write, and asked again once the volume's pass is over it moves.
TEST(NtfsGroup, ACopyOfAVolumeBeingWrittenWaitsForItsPass) {
    ImageCopy image("base.img"), copy("base.img");
    auto d = openDriver(openFileDevice(image.path()), image.journal());
    auto c = openDriver(openFileDevice(copy.path()), image.journal());
    ASSERT_TRUE(d && c);
    ASSERT_EQ(d->volumeKey(), c->volumeKey());
    const auto targets = targetsFor(*d, kFiles, 1);
    ASSERT_TRUE(moveGroup(*d, kFiles, targets, false, 1));
    const std::string copyBefore = fileHash(copy.path());
    const auto why = c->writeRefusal();
    ASSERT_TRUE(why.has_value());
    EXPECT_NE(why->find("same serial number"), std::string::npos) << *why;
    const NodeId first = resolve(*c, kFiles.front());
    EXPECT_EQ(c->moveClusters(first, 0, targets.at(kFiles.front()), clustersOf(*c->runs(first))).status,
              MoveStatus::AccessDenied);
    EXPECT_EQ(fileHash(copy.path()), copyBefore) << "the copy was written";
    ASSERT_TRUE(d->commitPending().ok());
    EXPECT_EQ(c->writeRefusal(), std::nullopt);
    ASSERT_TRUE(moveGroup(*c, kFiles, targets, true, 1));
    d.reset();
    c.reset();
    for (const ImageCopy* i : {&image, &copy}) {
        expectContentKept(i->path());
        std::string out;
        EXPECT_TRUE(ntfsfixClean(i->path(), &out)) << out;
        EXPECT_TRUE(bitmapAgreesWithRunlists(i->path(), &out)) << out;
    }
}

// The groups the sweeps below stop or fail at every write of: files alone, directories with
// files inside them and beside them, and two groups one after the other.
struct SweptGroup {
    const char* what;
    const std::vector<std::string>* files;
    uint64_t pieces;  // requests per file
    // Then kChainedFile is moved onto the first old cluster of the first file: the request
    // commits the group before it and starts another.
    bool chained;
};
const SweptGroup kSwept[] = {{"files", &kFiles, 1, false},
                             {"directories and files", &kWithDirectories, 1, false},
                             {"directories and files, each in pieces", &kWithDirectories, 3, false},
                             {"files, then a file over their old clusters", &kFiles, 1, true}};

std::vector<std::string> sweptFiles(const SweptGroup& g) {
    std::vector<std::string> files = *g.files;
    if (g.chained) files.push_back(kChainedFile);
    return files;
}

// Where each file goes, worked out before anything moves.
std::map<std::string, uint64_t> sweptTargets(NtfsDriver& d, const SweptGroup& g) {
    auto targets = targetsFor(d, *g.files, 1);
    if (g.chained) targets[kChainedFile] = uint64_t(d.runs(resolve(d, g.files->front())).value().front().lcn);
    return targets;
}

bool moveSwept(NtfsDriver& d, const SweptGroup& g, const std::map<std::string, uint64_t>& targets, bool commit) {
    bool ok = moveGroup(d, *g.files, targets, false, g.pieces);
    if (g.chained) {
        const NodeId id = resolve(d, kChainedFile);
        ok = d.moveClusters(id, 0, targets.at(kChainedFile), clustersOf(*d.runs(id))).status == MoveStatus::Success && ok;
    }
    return commit ? d.commitPending().ok() && ok : ok;
}

// The writes of the whole sweep (a copy for each file, then the commits), counted on a copy
// of the image.
uint64_t groupWrites(const SweptGroup& g) {
    uint64_t writes = 0;
    ImageCopy probe("base.img");
    auto d = openDriver(wrapFaulty(openFileDevice(probe.path()),
                                   [&](uint64_t n) {
                                       writes = n;
                                       return WriteFault::Proceed;
                                   }),
                        probe.journal());
    if (!d || !moveSwept(*d, g, sweptTargets(*d, g), true)) return 0;
    return writes;
}

std::map<std::string, uint64_t> sweptTargets(const SweptGroup& g) {
    ImageCopy probe("base.img");
    auto d = openDriver(openFileDevice(probe.path()), probe.journal());
    return d ? sweptTargets(*d, g) : std::map<std::string, uint64_t>{};
}

// Runs `interrupted` (a pass of the swept group that a stop or power cut ends with 0x5A) in a
// child on a fresh copy of the image, then judges what it left: every file's content kept,
// the next open cleans up with no cluster left allocated unused and no entry left, every
// listing as it was, every file whole at its old place or its target (counted in `kept` and
// `moved`), and the outside tools find the volume sound.
void expectWholeAndCleaned(const std::function<void(const ImageCopy&)>& interrupted, const std::vector<std::string>& files,
                           const std::map<std::string, uint64_t>& targets,
                           const std::map<std::string, std::vector<std::string>>& before, int& kept, int& moved) {
    ImageCopy image("base.img");
    const auto oldRuns = toolRunsOf(image.path(), files);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        interrupted(image);
        _exit(2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0x5A);
    expectContentKept(image.path());

    auto d = openDriver(openFileDevice(image.path()), image.journal());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->writeRefusal(), std::nullopt);
    EXPECT_FALSE(groupPending(image.journal(), *d));
    EXPECT_EQ(d->unownedClusters().value(), 0u);
    EXPECT_EQ(listings(*d), before);
    for (const auto& [f, now] : toolRunsOf(image.path(), files)) {
        const bool same = sameRuns(now, oldRuns.at(f));
        EXPECT_TRUE(same || (now.size() == 1u && now[0].lcn == int64_t(targets.at(f)))) << f;
        (same ? kept : moved)++;
    }
    d.reset();
    std::string out;
    EXPECT_TRUE(ntfsfixClean(image.path(), &out)) << out;
    EXPECT_TRUE(bitmapAgreesWithRunlists(image.path(), &out)) << out;
}

// A stop at any write of the group, or after its moves were answered and before anything
// was committed, leaves every file whole at its old or its new place and every listing as
// it was; the next open cleans what the group left from its journal entry, with no cluster
// left allocated unused.
TEST(NtfsGroup, StoppedAtAnyWriteEveryFileIsWholeAndCleaned) {
    std::map<std::string, std::vector<std::string>> before = baseListings();
    ASSERT_FALSE(before.empty());
    for (const SweptGroup& g : kSwept) {
        SCOPED_TRACE(g.what);
        const std::vector<std::string> files = sweptFiles(g);
        const uint64_t total = groupWrites(g);
        ASSERT_GE(total, files.size() + 7);
        const auto targets = sweptTargets(g);
        ASSERT_EQ(targets.size(), files.size());
        int movedFiles = 0, keptFiles = 0;
        for (uint64_t stopAt = 0; stopAt <= total; ++stopAt) {
            SCOPED_TRACE(stopAt == 0 ? std::string("stopped before the commit") : "stopped at write " + std::to_string(stopAt));
            expectWholeAndCleaned(
                [&](const ImageCopy& image) {
                    auto d = NtfsDriver::open(
                        wrapFaulty(openFileDevice(image.path()),
                                   [&](uint64_t n) { return n == stopAt ? WriteFault::Exit : WriteFault::Proceed; }),
                        image.journal());
                    if (!d) _exit(1);
                    (void)moveSwept(**d, g, targets, stopAt != 0);
                    _exit(stopAt == 0 ? 0x5A : 2);
                },
                files, targets, before, keptFiles, movedFiles);
        }
        // The sweep saw the group both before and after its records were switched.
        EXPECT_GT(movedFiles, 0);
        EXPECT_GT(keptFiles, 0);
    }
}

// A power cut in any flush interval of the swept groups, losing all, the even or the odd
// writes made since the last flush: every file is wholly at its old or its new place, and the
// next open cleans the rest with no cluster left allocated unused. Between two groups the
// freeing of the first group's old clusters is not flushed before the second group's entry
// replaces the first's, so the second entry must name them.
TEST(NtfsGroup, PowerCutInAnyFlushIntervalEveryFileIsWholeAndCleaned) {
    std::map<std::string, std::vector<std::string>> before = baseListings();
    ASSERT_FALSE(before.empty());
    const std::pair<const char*, std::function<bool(uint64_t)>> losses[] = {
        {"all", [](uint64_t) { return true; }},
        {"even", [](uint64_t i) { return i % 2 == 0; }},
        {"odd", [](uint64_t i) { return i % 2 == 1; }},
    };
    for (const SweptGroup& g : kSwept) {
        if (g.pieces > 1) continue;  // the same writes, in more pieces: the stop sweep covers it
        SCOPED_TRACE(g.what);
        const std::vector<std::string> files = sweptFiles(g);
        const auto targets = sweptTargets(g);
        auto cutPass = [&](const std::string& image, const std::string& journal, uint64_t interval,
                           std::function<bool(uint64_t)> lose) -> uint64_t {
            auto cut = std::make_unique<tidewell::testing::PowerCutDevice>(openFileDevice(image), interval, std::move(lose));
            tidewell::testing::PowerCutDevice* seen = cut.get();
            auto d = NtfsDriver::open(std::move(cut), journal);
            if (!d) return 0;
            (void)moveSwept(**d, g, targets, true);
            return seen->flushes();
        };
        uint64_t flushes = 0;
        {
            ImageCopy probe("base.img");
            flushes = cutPass(probe.path(), probe.journal(), UINT64_MAX, [](uint64_t) { return false; });
        }
        ASSERT_GE(flushes, 4u);
        int movedFiles = 0, keptFiles = 0;
        for (uint64_t interval = 0; interval < flushes; ++interval) {
            for (const auto& [name, lose] : losses) {
                SCOPED_TRACE("power cut in flush interval " + std::to_string(interval) + ", " + name + " lost");
                expectWholeAndCleaned(
                    [&, lose = lose](const ImageCopy& image) { (void)cutPass(image.path(), image.journal(), interval, lose); },
                    files, targets, before, keptFiles, movedFiles);
            }
        }
        EXPECT_GT(movedFiles, 0);
        EXPECT_GT(keptFiles, 0);
    }
}

// A write of the group that fails: the group is taken back when its records were not yet
// switched, the error reaches the commit and the next request, and the driver's answers
// afterwards are where the files are once the next open has cleaned the volume.
TEST(NtfsGroup, FailedWriteTakesTheGroupBackAndTheAnswersStayTrue) {
    for (const SweptGroup& g : kSwept) {
        SCOPED_TRACE(g.what);
        const std::vector<std::string> files = sweptFiles(g);
        const uint64_t total = groupWrites(g);
        ASSERT_GE(total, files.size() + 7);
        int takenBack = 0;
        for (uint64_t failAt = 1; failAt <= total; ++failAt) {
            SCOPED_TRACE("failure at write " + std::to_string(failAt));
            ImageCopy image("base.img");
            const auto oldRuns = toolRunsOf(image.path(), files);
            std::map<std::string, std::vector<ondisk::Run>> answered;
            {
                auto d = openDriver(wrapFaulty(openFileDevice(image.path()),
                                               [&](uint64_t n) { return n == failAt ? WriteFault::Fail : WriteFault::Proceed; }),
                                    image.journal());
                ASSERT_TRUE(d);
                EXPECT_FALSE(moveSwept(*d, g, sweptTargets(*d, g), true));
                answered = answeredRuns(*d, files);
                takenBack += sameLayout(answered, oldRuns);
                expectFreeCountOfTheBitmap(*d);
                EXPECT_NE(d->moveClusters(resolve(*d, "/contig.bin"), 0, freeRunAt(*d, 64, 8000), 64).status,
                          MoveStatus::Success);
                EXPECT_EQ(d->checkConsistency(), std::nullopt);
            }
            expectContentKept(image.path());
            auto d = openDriver(openFileDevice(image.path()), image.journal());
            ASSERT_TRUE(d);
            EXPECT_EQ(d->writeRefusal(), std::nullopt);
            EXPECT_EQ(d->unownedClusters().value(), 0u);
            EXPECT_TRUE(sameLayout(toolRunsOf(image.path(), files), answered));
            d.reset();
            std::string out;
            EXPECT_TRUE(ntfsfixClean(image.path(), &out)) << out;
            EXPECT_TRUE(bitmapAgreesWithRunlists(image.path(), &out)) << out;
        }
        EXPECT_GT(takenBack, 0);
    }
}

}  // namespace
}  // namespace tidewell::ntfstest
