// Malformed FAT32 images, made by patching a mkfs.fat/mtools image: each is refused with a
// clear error or answers its requests with errors, never crashes, and is never written.

#include "DriverTestSupport.h"
#include "MoveTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tidewell::ondisk;
using namespace tidewell::testing;

namespace {

// One row of the table the first test runs through. The patch edits a private copy of the image,
// and the strings choose the path: with openError set the test stops after the failed open and
// never looks at the other two; otherwise it walks the volume and checks readError and refusal.
struct Defect {
    const char* name;
    std::function<void(const std::string& image)> patch;
    const char* openError;             // non-null: opening fails with a message holding this text
    const char* readError;             // non-null: some listing or chain fails with this text
    // The test asks for "fsck.fat" in the refusal anyway, so this default adds no demand; a row
    // that sets its own text narrows the check to one reason.
    const char* refusal = "fsck.fat";  // what the reason for refusing writes says
};

// Expands the runs in file order, so runs (10, 3) and (20, 1) give 10, 11, 12, 20. Callers rely on
// that order: front() is the cluster the directory entry names and back() the one holding the end
// mark.
std::vector<uint32_t> chainClusters(const std::string& image, const std::string& path) {
    std::vector<uint32_t> out;
    // A path missing from the result gives an empty list here, not an exception, so callers that
    // use front(), back() or an index need a path that exists and has clusters.
    const ClusterRuns runs = mtoolsChains(image, {path})[path];
    for (auto [first, count] : runs)
        for (uint32_t i = 0; i < count; ++i) out.push_back(first + i);
    return out;
}

// Points the short entry `shortName` (11 bytes, as stored) inside the directory that starts
// at `dirCluster` at another first cluster.
void setEntryCluster(const std::string& image, uint32_t dirCluster, const std::string& shortName, uint32_t cluster) {
    const FatLayout l = fatLayout(image);
    // The field is 16 bits wide, hence the mask on a 32-bit read. The next line reaches the byte
    // at 0x0D, sectors per cluster, as the second byte of the word at 0x0C.
    const uint32_t bps = readU32At(image, 0x0B) & 0xFFFF;
    const uint32_t clusterBytes = bps * ((readU32At(image, 0x0C) >> 8) & 0xFF);
    // The data area follows the last FAT and its first cluster is number 2. With 512-byte
    // clusters, directory cluster 5 lies 3 * 512 = 1536 bytes into it.
    const uint64_t at = l.fatStart + l.fatCount * l.fatBytes + static_cast<uint64_t>(dirCluster - 2) * clusterBytes;
    std::ifstream in(image, std::ios::binary);
    // Only the directory's first cluster is searched; an entry further along its chain ends in the
    // failure below.
    std::string slots(clusterBytes, '\0');
    in.seekg(static_cast<std::streamoff>(at));
    in.read(slots.data(), clusterBytes);
    for (uint64_t s = 0; s < clusterBytes; s += 32) {
        // Attribute 0x0F marks a long-name slot, whose first 11 bytes are not a short name. The
        // comparison covers all 11 bytes, so shortName needs its space padding.
        if (slots.compare(s, 11, shortName) != 0 || static_cast<uint8_t>(slots[s + 11]) == 0x0F) continue;
        // FAT32 splits the first cluster number: the high 16 bits at 0x14, the low 16 at 0x1A,
        // both little-endian. Cluster 0x00012345 is stored as 01 00 and 45 23.
        patchBytes(image, at + s + 0x14, {static_cast<uint8_t>(cluster >> 16), static_cast<uint8_t>(cluster >> 24)});
        patchBytes(image, at + s + 0x1A, {static_cast<uint8_t>(cluster), static_cast<uint8_t>(cluster >> 8)});
        return;
    }
    ADD_FAILURE() << "no entry " << shortName << " in the directory at cluster " << dirCluster;
}

uint32_t firstCluster(const std::string& image, const std::string& path) { return chainClusters(image, path).front(); }

const std::vector<Defect>& defects() {
    static const std::vector<Defect> d = {
        {"truncated", [](const std::string& i) { std::filesystem::resize_file(i, 20 << 20); }, "device holds only", nullptr},
        {"tiny", [](const std::string& i) { std::filesystem::resize_file(i, 300); }, "too small", nullptr},
        {"no boot signature",
         [](const std::string& i) {
             patchBytes(i, 510, {0, 0});
         },
         "0xAA55", nullptr},
        {"bytes per sector 100",
         [](const std::string& i) {
             patchBytes(i, 0x0B, {100, 0});
         },
         "bytes per sector", nullptr},
        {"3 sectors per cluster", [](const std::string& i) { patchBytes(i, 0x0D, {3}); }, "sectors per cluster", nullptr},
        {"no FATs", [](const std::string& i) { patchBytes(i, 0x10, {0}); }, "FAT count", nullptr},
        {"FAT size 0", [](const std::string& i) { patchU32(i, 0x24, 0); }, "FAT size is 0", nullptr},
        {"FAT too small", [](const std::string& i) { patchU32(i, 0x24, 100); }, "too small for", nullptr},
        {"root cluster outside", [](const std::string& i) { patchU32(i, 0x2C, 0x0FFFFFF0); }, "root directory cluster", nullptr},
        {"too few clusters", [](const std::string& i) { patchU32(i, 0x20, 40000); }, "outside the FAT32 range", nullptr},
        {"file chain loops",
         [](const std::string& i) {
             // The end mark is replaced by a link to the start, so following the chain never meets
             // an end.
             auto c = chainClusters(i, "/level1/level2/level3/deep.txt");
             setFatEntry(i, c.back(), c.front());
         },
         nullptr, "loop"},
        {"file chain runs past the end",
         [](const std::string& i) {
             auto c = chainClusters(i, "/level1/level2/level3/deep.txt");
             // 0x0FFFFFF0 lies below the bad-cluster mark 0x0FFFFFF7 and the end marks from
             // 0x0FFFFFF8, so it counts as a link to a cluster that does not exist. Indexing c[2]
             // needs a file of at least three clusters.
             setFatEntry(i, c[2], 0x0FFFFFF0);
         },
         nullptr, "outside the data area"},
        {"file chain reaches a free cluster",
         [](const std::string& i) {
             auto c = chainClusters(i, "/level1/level2/level3/deep.txt");
             // Cluster 70000 must exist in the fixture and be free; if a fixture change put data
             // there, this row would test something else.
             setFatEntry(i, c[2], 70000);
         },
         nullptr, "free cluster"},
        {"directory chain loops",
         [](const std::string& i) {
             // A directory entry records no size, so the length of this chain cannot be checked
             // against one; the loop itself has to be noticed.
             auto c = chainClusters(i, "/bigdir");
             setFatEntry(i, c.back(), c.front());
         },
         nullptr, "loop"},
        // Directory entries leading back into the tree: listed once, never endlessly.
        {"subdirectory starts at its parent",
         [](const std::string& i) {
             const uint32_t level1 = firstCluster(i, "/level1");
             setEntryCluster(i, level1, "LEVEL2     ", level1);
         },
         nullptr, nullptr, "which is already the directory"},
        {"subdirectory starts at its grandparent",
         [](const std::string& i) {
             const uint32_t level1 = firstCluster(i, "/level1");
             setEntryCluster(i, firstCluster(i, "/level1/level2"), "LEVEL3     ", level1);
         },
         nullptr, nullptr, "which is already the directory"},
        {"subdirectory starts at the root",
         [](const std::string& i) { setEntryCluster(i, readU32At(i, 0x2C), "LEVEL1     ", readU32At(i, 0x2C)); }, nullptr,
         nullptr, "which is already the directory"},
        {"two entries share a directory",
         [](const std::string& i) { setEntryCluster(i, readU32At(i, 0x2C), "A       B  ", firstCluster(i, "/bigdir")); }, nullptr,
         nullptr, "which is already the directory"},
        {"cross-linked files",
         [](const std::string& i) {
             // inside.dat's second cluster becomes deep.txt's last: both chains keep the
             // lengths their sizes ask for, and share a cluster.
             auto a = chainClusters(i, "/level1/level2/level3/deep.txt");
             auto b = chainClusters(i, "/a.b/inside.dat");
             // Each chain still ends properly when followed alone, so no read error is expected.
             // The damage shows only when the chains are compared, which is why the refusal must
             // name both files.
             setFatEntry(i, b[0], a.back());
         },
         nullptr, nullptr, "belongs to both \\a.b\\inside.dat and \\level1\\level2\\level3\\deep.txt"},
    };
    return d;
}

TEST(Fat32Malformed, RefusedOrAnsweredWithErrorsAndNeverWritten) {
    const std::string pristine = fixtureImage("tree.img");
    for (const auto& d : defects()) {
        SCOPED_TRACE(d.name);
        TempDir dir;
        const std::string image = dir.file("bad.img");
        copySparse(pristine, image);
        d.patch(image);
        // Taken after the patch, so the comparison at the end sees only what the driver changed.
        const uint64_t hashBefore = fileHash(image);
        auto driver = openDriver(image);
        if (d.openError) {
            ASSERT_FALSE(driver.ok());
            EXPECT_NE(driver.error().message.find(d.openError), std::string::npos) << driver.error().message;
            continue;
        }
        ASSERT_TRUE(driver.ok()) << driver.error().message;
        VolumeDriver& v = **driver;
        // Walk everything, ask every chain, and try to move every file.
        std::vector<std::string> errors;
        // dirs is both the result and the work list: the loop below appends the subdirectories it
        // finds and reaches them later. It goes by index because push_back may move the elements.
        std::vector<NodeId> dirs{v.rootId()}, files;
        // The tree fixture holds a few dozen directories; a looped tree must not grow past that.
        for (size_t i = 0; i < dirs.size() && dirs.size() < 1000; ++i) {
            auto list = v.listDirectory(dirs[i]);
            if (!list) {
                // A listing that fails is recorded and the walk goes on, so one broken directory
                // does not hide the rest of the tree.
                errors.push_back(list.error().message);
                continue;
            }
            // Attribute bit 0x10 marks a directory; the conditional picks the vector the id is
            // added to.
            for (const auto& e : *list) (e.info.attributes & 0x10 ? dirs : files).push_back(e.id);
        }
        for (NodeId f : files) {
            auto runs = v.runs(f);
            if (!runs) errors.push_back(runs.error().message);
        }
        // One bit per cluster, with a spare byte for the remainder: 100 clusters give 13 bytes.
        // The bitmap has to be answered even on these damaged volumes.
        std::vector<uint8_t> bits(v.geometry().totalClusters / 8 + 1);
        EXPECT_TRUE(v.readBitmap(0, v.geometry().totalClusters, bits).ok());
        if (d.readError) {
            bool seen = false;
            for (const auto& e : errors) seen |= e.find(d.readError) != std::string::npos;
            EXPECT_TRUE(seen) << "no error mentions \"" << d.readError << "\"";
        }
        EXPECT_LT(dirs.size(), 1000u) << "the directory tree never ends";
        auto refusal = v.writeRefusal();
        EXPECT_TRUE(refusal.has_value());
        if (refusal) {
            EXPECT_NE(refusal->find("fsck.fat"), std::string::npos) << *refusal;
            EXPECT_NE(refusal->find(d.refusal), std::string::npos) << *refusal;
        }
        for (NodeId f : files) {
            // The status is left open because the reason may differ by file and defect; what
            // matters is that no move reports success.
            auto outcome = v.moveClusters(f, 0, 60000, 1);
            EXPECT_NE(outcome.status, MoveStatus::Success);
        }
        // Assigning an error destroys the driver held until now, so a write made while closing
        // would also show in the hash.
        driver = makeError(ErrorKind::Io, "closed");
        EXPECT_EQ(fileHash(image), hashBefore) << "the image was written";
    }
}

// Damages one long-name slot and expects the listing to show that file's short name while another
// file keeps its long one.
TEST(Fat32Malformed, BrokenLongNameFallsBackToTheShortName) {
    TempDir dir;
    const std::string image = dir.file("lfn.img");
    copySparse(fixtureImage("tree.img"), image);
    // Root directory, first cluster: SHORT.TXT has no long name; the next entries are the
    // long-name slots of "Long file name with spaces.txt". Corrupt the checksum of one.
    auto driver = openDriver(image);
    ASSERT_TRUE(driver.ok());
    // Holds for this fixture only: two FATs and the root directory at cluster 2, the start of the
    // data area.
    const uint64_t rootOffset = fatLayout(image).fatStart + 2 * fatLayout(image).fatBytes;  // cluster 2
    driver = makeError(ErrorKind::Io, "closed");
    bool patched = false;
    // Sixteen slots of 32 bytes cover the first 512 bytes of the root; the search stops at the
    // first long-name slot.
    for (uint64_t slot = 0; slot < 16 && !patched; ++slot) {
        uint64_t at = rootOffset + slot * 32;
        if ((readU32At(image, at + 8) >> 24) == 0x0F) {  // attribute byte 0x0B
            // Byte 13 of a long-name slot is the checksum of the short name it belongs to. The
            // read starts at byte 12, so the shift by 8 brings byte 13 down, and XOR with 0xFF is
            // certain to change it.
            patchBytes(image, at + 13, {static_cast<uint8_t>((readU32At(image, at + 12) >> 8) ^ 0xFF)});
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    driver = openDriver(image);
    ASSERT_TRUE(driver.ok());
    auto list = (*driver)->listDirectory((*driver)->rootId());
    ASSERT_TRUE(list.ok());
    std::vector<std::u16string> names;
    for (const auto& e : *list) names.push_back(e.name);
    EXPECT_TRUE(std::find(names.begin(), names.end(), u"LONGFI~1.TXT") != names.end());
    EXPECT_TRUE(std::find(names.begin(), names.end(), u"Long file name with spaces.txt") == names.end());
    // A long name whose slots were not touched must survive, which shows the fallback is limited
    // to the damaged entry.
    EXPECT_TRUE(std::find(names.begin(), names.end(), u"Überlänge Datei.txt") != names.end());
}

}  // namespace
