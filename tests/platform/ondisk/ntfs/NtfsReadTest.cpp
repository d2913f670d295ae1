// The NTFS driver's answers on a fixture image, each checked against what the ntfs-3g tools
// (ntfsinfo, ntfsls, ntfscluster) or an ntfs-3g mount say of the same image.

#include "NtfsTestSupport.h"
#include "platform/ondisk/ntfs/NtfsDriver.h"
#include "platform/ondisk/ntfs/NtfsVolume.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <set>
#include <sstream>

namespace tidewell::ntfstest {
namespace {

using namespace ondisk;
using ntfs::NtfsDriver;

// A value from an "ntfsinfo" line "Key:  value".
std::string infoField(const std::string& text, const std::string& key) {
    // Scans line by line for the first line where the key is followed, after optional blanks, by a
    // colon. A line that has the key inside a longer label, such as "Cluster Size" followed by
    // more words, is passed over. "Cluster Size: 4096" gives "4096". A key that is absent gives an
    // empty string, which then fails the caller's comparison.
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find(key);
        if (at == std::string::npos) continue;
        const auto colon = line.find_first_not_of(" \t", at + key.size());
        if (colon == std::string::npos || line[colon] != ':') continue;
        auto v = line.substr(colon + 1);
        v.erase(0, v.find_first_not_of(" \t"));
        return v;
    }
    return {};
}

// One driver is opened on base.img for the whole suite and shared by its tests, which only query
// it, so they need no private image copy and do not depend on each other's order. The same image
// path goes to the command-line tools, so both sides read the same bytes.
class NtfsRead : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        image = fixtureDir() + "/base.img";
        auto d = NtfsDriver::open(openFileDevice(image));
        ASSERT_TRUE(d.ok()) << d.error().message;
        // Ownership leaves the smart pointer here, because the suite keeps the driver in a raw
        // static; TearDownTestSuite deletes it. If opening failed, the assertion above has already
        // returned and driver stays null, which delete accepts.
        driver = std::move(d.value()).release();
    }
    static void TearDownTestSuite() {
        delete driver;
        driver = nullptr;
    }

    // Walks down from the root with one lookup per path component. Empty parts are skipped, so the
    // leading slash costs nothing and "/" gives the root's own id; "/dir1/dir2" takes two lookups.
    static NodeId resolve(const std::string& path) {
        NodeId id = driver->rootId();
        std::istringstream in(path);
        std::string part;
        while (std::getline(in, part, '/')) {
            if (part.empty()) continue;
            auto e = driver->lookup(id, u16(part));
            // EXPECT is used because gtest's ASSERT macros return without a value and so cannot
            // stand in a function that returns one. A failed lookup is recorded and the caller
            // goes on with id 0.
            EXPECT_TRUE(e.ok()) << path << ": " << e.error().message;
            if (!e) return 0;
            id = e->id;
        }
        return id;
    }

    static inline std::string image;
    static inline NtfsDriver* driver = nullptr;
};

TEST_F(NtfsRead, VolumeDataAgreesWithNtfsinfo) {
    const std::string info = run("ntfsinfo -m " + quote(image) + " 2>/dev/null");
    const auto v = driver->volumeData();
    // The tool prints text, so the driver's numbers are turned into decimal strings and compared
    // as such; a label missing from the output reads as empty and cannot equal a number.
    EXPECT_EQ(std::to_string(v.bytesPerCluster), infoField(info, "Cluster Size"));
    EXPECT_EQ(std::to_string(v.totalClusters), infoField(info, "Volume Size in Clusters"));
    EXPECT_EQ(std::to_string(v.bytesPerFileRecordSegment), infoField(info, "MFT Record Size"));
    EXPECT_EQ(std::to_string(v.mftStartLcn), infoField(info, "LCN of Data Attribute for FILE_MFT"));
    EXPECT_EQ(std::to_string(v.mft2StartLcn), infoField(info, "LCN of Data Attribute for File_MFTMirr"));
    EXPECT_EQ(utf8(driver->geometry().label), infoField(info, "Volume Name"));
    // ntfscluster -i counts the free space from $Bitmap too.
    const std::string free = infoField(run("ntfscluster -i " + quote(image) + " 2>/dev/null"), "bytes of free space");
    EXPECT_EQ(std::to_string(v.freeClusters * v.bytesPerCluster), free);
    // The count inside the volume data and the driver's separate freeClusters() answer must not
    // drift apart.
    EXPECT_EQ(v.freeClusters, driver->freeClusters());
    // MFT valid data: every record the MFT's initialized data holds.
    const auto mftInfo = run("ntfsinfo -v -i 0 " + quote(image) + " 2>/dev/null");
    // infoField stops at the first match, so the text before $DATA is cut off; otherwise the
    // Initialized size of an earlier attribute of record 0 could be taken for that of the MFT's
    // data.
    const auto dataPos = mftInfo.find("Dumping attribute $DATA");
    ASSERT_NE(dataPos, std::string::npos);
    // The value in the tool's line is followed by " (" and more text. Comparing the digits
    // together with " (" makes the match exact: 262144 is checked as the eight characters "262144
    // (", so a longer number that merely begins with 262144 does not pass.
    EXPECT_EQ(std::to_string(v.mftValidDataLength) + " (",
              infoField(mftInfo.substr(dataPos), "Initialized size").substr(0, std::to_string(v.mftValidDataLength).size() + 2));
    // No tool value is compared for the MFT zone, so only its shape is checked: it is not empty,
    // does not begin below the MFT and does not end beyond the volume.
    EXPECT_GT(v.mftZoneEnd, v.mftZoneStart);
    EXPECT_GE(v.mftZoneStart, v.mftStartLcn);
    EXPECT_LE(v.mftZoneEnd, v.totalClusters);
}

TEST_F(NtfsRead, RunsAgreeWithNtfscluster) {
    struct Case {
        const char* path;
        unsigned type;
    };
    // Files are compared by their data (0x80) and directories by their index allocation (0xa0).
    // Where ntfscluster shows no non-resident attribute of that type, toolRuns gives an empty list
    // and the driver must report no runs either.
    const Case cases[] = {
        {"/contig.bin", 0x80},       {"/frag1.bin", 0x80},
        {"/frag2.bin", 0x80},        {"/many.bin", 0x80},
        {"/sparse.bin", 0x80},       {"/compressed/text.txt", 0x80},
        {"/dir1/movable.bin", 0x80}, {"/links/orig.txt", 0x80},
        {"/bigdir", 0xa0},           {"/holes", 0xa0},
        {"/empty.txt", 0x80},        {"/small.txt", 0x80},
        {"/dir1/dir2", 0xa0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The driver is given only the node and picks the attribute itself; c.type just tells
        // toolRuns which part of the tool's output to keep.
        auto runs = driver->runs(resolve(c.path));
        ASSERT_TRUE(runs.ok()) << runs.error().message;
        const auto expected = toolRuns(image, c.path, c.type);
        // This has to be an ASSERT: the loop below indexes the driver's runs by the tool's count,
        // and a shorter list would be read past its end.
        ASSERT_EQ(runs->size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ((*runs)[i].vcn, expected[i].vcn);
            EXPECT_EQ((*runs)[i].lcn, expected[i].lcn);
            EXPECT_EQ((*runs)[i].length, expected[i].length);
        }
    }
    // The fixture must really contain what the table claims to cover.
    EXPECT_GT(toolRuns(image, "/many.bin").size(), 100u);
    EXPECT_GT(toolRuns(image, "/frag1.bin").size(), 1u);
}

TEST_F(NtfsRead, ListingsAgreeWithNtfsls) {
    for (const std::string dir : {"/", "/dir1", "/bigdir", "/links/sub", "/holes"}) {
        SCOPED_TRACE(dir);
        // Sets make the comparison independent of the order in which either side lists a
        // directory.
        std::set<std::string> expected;
        std::istringstream in(run("ntfsls -p " + quote(dir) + " " + quote(image) + " 2>/dev/null"));
        for (std::string line; std::getline(in, line);)
            if (line != "." && line != ".." && !line.empty()) expected.insert(line);
        auto entries = driver->listDirectory(resolve(dir));
        ASSERT_TRUE(entries.ok()) << entries.error().message;
        std::set<std::string> names;
        // Nothing is filtered on the driver's side, so any entry that ntfsls does not print, "."
        // and ".." included, makes the sets differ.
        for (const auto& e : *entries) names.insert(utf8(e.name));
        EXPECT_EQ(names, expected);
    }
}

TEST_F(NtfsRead, EveryFileIsFoundAndNamedByItsWholePath) {
    // Walk the tree; every regular file's path must be one the mounted volume shows, and
    // pathOf must give it back whole, however long.
    const auto sums = readSums(fixtureDir() + "/base.sums");
    std::set<std::string> found;
    size_t longest = 0;
    // A std::function captured by reference lets the lambda call itself. It returns void, so an
    // ASSERT inside leaves only the current directory's call and the walk goes on in its caller.
    std::function<void(NodeId, const std::string&)> walk = [&](NodeId dir, const std::string& prefix) {
        auto entries = driver->listDirectory(dir);
        ASSERT_TRUE(entries.ok()) << prefix << ": " << entries.error().message;
        for (const auto& e : *entries) {
            const std::string path = prefix + "/" + utf8(e.name);
            // 0x10 is the directory attribute. Directories are descended into but not added to
            // found, since the checksum list holds regular files only.
            if (e.info.attributes & 0x10) {
                walk(e.id, path);
                continue;
            }
            // The keys in the checksum list are relative to the volume root, as in "./contig.bin",
            // hence the dot before the slash.
            found.insert("." + path);
            auto p = driver->pathOf(e.id);
            ASSERT_TRUE(p.ok()) << path << ": " << p.error().message;
            std::string back = utf8(*p);
            for (auto& ch : back)
                if (ch == '\\') ch = '/';
            longest = std::max(longest, back.size());
            // pathOf gets an id, not the name by which the walk reached the file. A file with two
            // hard links may therefore come back under either name, while a file outside /links
            // must give exactly the path just walked.
            if (path.rfind("/links/", 0) != 0)
                EXPECT_EQ(back, path);
            else
                EXPECT_TRUE(back == "/links/orig.txt" || back == "/links/sub/link.txt") << back;
        }
    };
    walk(driver->rootId(), "");
    std::set<std::string> expected;
    for (const auto& [path, sum] : sums) expected.insert(path);
    // Equality works both ways: a file the walk missed fails, and so does one that the mounted
    // volume does not show.
    EXPECT_EQ(found, expected);
    EXPECT_GT(longest, 262u);  // longer than a 524-byte name buffer holds
    auto root = driver->pathOf(driver->rootId());
    ASSERT_TRUE(root.ok());
    // The root has no name of its own, yet its path is a single backslash and not an empty string.
    EXPECT_EQ(*root, u"\\");
}

TEST_F(NtfsRead, LookupFoldsCaseAndKnowsShortNames) {
    const NodeId longName = resolve("/LongFileName.Document");
    // The short name is asked for in lower case. It must lead to the same id as the long name, and
    // the entry must carry the short name as stored, in upper case.
    auto byShort = driver->lookup(driver->rootId(), u"longfi~1.doc");
    ASSERT_TRUE(byShort.ok());
    EXPECT_EQ(byShort->id, longName);
    EXPECT_EQ(byShort->shortName, u"LONGFI~1.DOC");
    EXPECT_EQ(*driver->pathOf(longName), u"\\LongFileName.Document");  // the long name wins
    EXPECT_EQ(driver->lookup(driver->rootId(), u"CONTIG.BIN")->id, resolve("/contig.bin"));
    // Folding has to reach beyond ASCII: Ü, Ï and Ñ are matched with ü, ï and ñ, while the
    // Japanese characters have no case and must pass unchanged.
    EXPECT_EQ(driver->lookup(driver->rootId(), u16("ÜNÏCÖDÉ ÑAME — 日本語.TXT"))->id, resolve("/Ünïcödé ñame — 日本語.txt"));
    EXPECT_EQ(driver->lookup(driver->rootId(), u"no-such-file").error().kind, ErrorKind::NotFound);
    // Hard links are two directory entries for one file record, so both paths resolve to one id.
    EXPECT_EQ(resolve("/links/orig.txt"), resolve("/links/sub/link.txt"));
}

TEST_F(NtfsRead, NodeInfoAgreesWithNtfsinfo) {
    struct Case {
        const char* path;
        uint64_t size;
        uint32_t setBits;
        uint32_t links;
    };
    // setBits names attribute bits that must be present: 0x200 sparse, 0x800 compressed, 0x10
    // directory. A zero there checks nothing. Sizes are logical ones, so sparse.bin counts its
    // full 4 MiB (4u << 20 = 4194304) whatever it occupies on disk.
    const Case cases[] = {
        {"/contig.bin", 262144, 0, 1},
        {"/sparse.bin", 4u << 20, 0x200, 1},
        {"/compressed/text.txt", 300000, 0x800, 1},
        {"/links/orig.txt", 20000, 0, 2},
        {"/empty.txt", 0, 0, 1},
        {"/dir1", 0, 0x10, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto info = driver->nodeInfo(resolve(c.path));
        ASSERT_TRUE(info.ok()) << info.error().message;
        EXPECT_EQ(info->size, c.size);
        EXPECT_EQ(info->attributes & c.setBits, c.setBits);
        EXPECT_EQ(info->linkCount, c.links);
        const std::string altered =
            infoField(run("ntfsinfo -F " + quote(c.path) + " " + quote(image) + " 2>/dev/null"), "File Altered Time");
        std::tm tm{};
        // strptime stops after the year and ignores whatever text follows. timegm then reads the
        // fields as UTC, so the result does not depend on the time zone of the machine.
        ASSERT_NE(strptime(altered.c_str(), "%a %b %d %H:%M:%S %Y", &tm), nullptr) << altered;
        const int64_t unixSeconds = timegm(&tm);
        // NTFS counts 100-nanosecond steps from 1601, Unix seconds from 1970, and 11644473600
        // seconds lie between. A time of 116444736000000000 gives 11644473600 after the division
        // and so Unix second 0. The division drops the fraction, which the tool's text does not
        // show.
        EXPECT_EQ(int64_t(info->lastWriteTime / 10000000) - 11644473600LL, unixSeconds);
    }
}

TEST_F(NtfsRead, FileRecordsAndReferences) {
    // holes/f899 was deleted: its record is free, so the nearest record in use lies below.
    const NodeId f2 = resolve("/holes/f900");
    const uint64_t freed = recordlens::recordOf(f2) - 1;
    // That the deleted file's record sits just below that of f900 is an assumption about the
    // fixture; ntfsinfo must report an error for the record, or the checks below would prove
    // nothing.
    ASSERT_NE(run("ntfsinfo -i " + std::to_string(freed) + " " + quote(image) + " 2>&1").find("Error"), std::string::npos);
    auto rec = driver->fileRecord(freed);
    ASSERT_TRUE(rec.ok());
    EXPECT_LT(rec->fileReferenceNumber, freed);
    auto exact = driver->fileRecord(recordlens::recordOf(f2));
    ASSERT_TRUE(exact.ok());
    EXPECT_EQ(exact->fileReferenceNumber, recordlens::recordOf(f2));
    EXPECT_EQ(exact->bytes.size(), 1024u);
    // A number far beyond the end of the MFT is no error: the answer falls back to a record that
    // exists.
    auto past = driver->fileRecord(1u << 30);
    ASSERT_TRUE(past.ok());
    EXPECT_LT(past->fileReferenceNumber, driver->recordCount());

    EXPECT_EQ(*driver->openByFileReference(f2), f2);
    // A reference holds the record number in its low 48 bits and the sequence number above. Adding
    // 1 << 48 raises the sequence by one and leaves the record number as it was.
    EXPECT_EQ(driver->openByFileReference(f2 + (uint64_t{1} << 48)).error().kind, ErrorKind::NotFound);  // stale sequence
    EXPECT_EQ(driver->openByFileReference(freed).error().kind, ErrorKind::NotFound);
    // An extension record of many.bin is not a file of its own.
    const std::string dump = run("ntfsinfo -F /many.bin " + quote(image) + " 2>/dev/null");
    const uint64_t base = recordlens::recordOf(resolve("/many.bin"));
    std::istringstream in(dump);
    uint64_t extension = 0;
    for (std::string line; std::getline(in, line);) {
        unsigned long long n;
        // The tool names the record that each $DATA piece comes from. One that differs from the
        // base record is an extension; if there are several, the last is kept. Zero can mean "none
        // found" because record 0 is the MFT itself.
        if (std::sscanf(line.c_str(), "Dumping attribute $DATA (0x80) from mft record %llu", &n) == 1 && n != base) extension = n;
    }
    ASSERT_NE(extension, 0u);
    auto ext = driver->fileRecord(extension);
    ASSERT_TRUE(ext.ok());
    // The extension record is in use, so reading it gives exactly that record with no step down to
    // a lower one. Opening it as a file, just below, must still be refused.
    EXPECT_EQ(ext->fileReferenceNumber, extension);
    EXPECT_EQ(driver->openByFileReference(recordlens::makeReference(extension, 0)).error().kind, ErrorKind::NotFound);
}

TEST_F(NtfsRead, BitmapMatchesRunlistsAndFreeCount) {
    const uint64_t total = driver->geometry().totalClusters;
    // One bit per cluster, rounded up to whole bytes: 1001 clusters need (1001 + 7) / 8 = 126
    // bytes.
    std::vector<uint8_t> bits((total + 7) / 8);
    ASSERT_TRUE(driver->readBitmap(0, total, bits).ok());
    uint64_t used = 0;
    // Bits run from the lowest upwards within a byte, so cluster 13 is bit 5 of byte 1.
    for (uint64_t c = 0; c < total; ++c) used += (bits[c / 8] >> (c % 8)) & 1;
    EXPECT_EQ(total - used, driver->freeClusters());
    for (const auto& r : toolRuns(image, "/frag1.bin"))
        for (uint64_t c = r.lcn; c < r.lcn + r.length; ++c) EXPECT_TRUE((bits[c / 8] >> (c % 8)) & 1) << c;
    // An unaligned window gives the same bits.
    std::vector<uint8_t> window(8);
    // 1003 is 125 * 8 + 3, so the window starts in the middle of a byte and bit 3 of byte 125 has
    // to arrive as bit 0 of the result. The 61 bits fit in the 8 bytes given.
    ASSERT_TRUE(driver->readBitmap(1003, 61, window).ok());
    for (uint64_t i = 0; i < 61; ++i) EXPECT_EQ((window[i / 8] >> (i % 8)) & 1, (bits[(1003 + i) / 8] >> ((1003 + i) % 8)) & 1);
    // Two clusters from the last one reach one past the end; the request must be refused as a
    // whole, not shortened.
    EXPECT_FALSE(driver->readBitmap(total - 1, 2, window).ok());
    EXPECT_EQ(driver->writeRefusal(), std::nullopt);
}

TEST(NtfsOpen, NearlyFullVolumeAndGenericOpen) {
    const std::string full = fixtureDir() + "/full.img";
    auto v = ntfs::openNtfsVolume(openFileDevice(full));
    ASSERT_TRUE(v.ok()) << v.error().message;
    const std::string free = infoField(run("ntfscluster -i " + quote(full) + " 2>/dev/null"), "bytes of free space");
    // The fixture's cluster size of 4096 is written out here, so the driver's cluster count can be
    // compared with the tool's byte count.
    EXPECT_EQ(std::to_string((*v)->freeClusters() * 4096), free);
    // Confirms that the image is nearly full: fewer than 16 clusters, which is under 64 KiB.
    EXPECT_LT((*v)->freeClusters(), 16u);
    EXPECT_EQ((*v)->writeRefusal(), std::nullopt);
    EXPECT_STREQ((*v)->fileSystemName(), "NTFS");
}

}  // namespace
}  // namespace tidewell::ntfstest
