// Malformed FAT32 images, made by patching a mkfs.fat/mtools image: each is refused with a
// clear error or answers its requests with errors, never crashes, and is never written.

#include "DriverTestSupport.h"
#include "MoveTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tidewell::ondisk;
using namespace tidewell::testing;

namespace {

// With both texts null, only the common checks apply: writing is refused, moves fail and the image
// keeps its hash. A non-null openError ends the case at the open, so readError is then not looked
// at.
struct Defect {
    const char* name;
    std::function<void(const std::string& image)> patch;
    const char* openError;   // non-null: opening fails with a message holding this text
    const char* readError;   // non-null: some listing or chain fails with this text
};

// Expands runs to one entry per cluster, so an index is a position in the chain: a run (100, 3)
// gives 100, 101, 102. Callers index the result unchecked, so the path must exist and have enough
// clusters, at least three where c[2] is used.
std::vector<uint32_t> chainClusters(const std::string& image, const std::string& path) {
    std::vector<uint32_t> out;
    const ClusterRuns runs = mtoolsChains(image, {path})[path];
    for (auto [first, count] : runs)
        for (uint32_t i = 0; i < count; ++i) out.push_back(first + i);
    return out;
}

// The entries before "file chain loops" damage the boot sector or the image's length and must stop
// the open. From there on only FAT links are changed, so the open must succeed and the damage
// shows when chains are followed.
const std::vector<Defect>& defects() {
    static const std::vector<Defect> d = {
        {"truncated", [](const std::string& i) { std::filesystem::resize_file(i, 20 << 20); }, "device holds only",
         nullptr},
        {"tiny", [](const std::string& i) { std::filesystem::resize_file(i, 300); }, "too small", nullptr},
        {"no boot signature", [](const std::string& i) { patchBytes(i, 510, {0, 0}); }, "0xAA55", nullptr},
        {"bytes per sector 100", [](const std::string& i) { patchBytes(i, 0x0B, {100, 0}); }, "bytes per sector",
         nullptr},
        {"3 sectors per cluster", [](const std::string& i) { patchBytes(i, 0x0D, {3}); }, "sectors per cluster",
         nullptr},
        {"no FATs", [](const std::string& i) { patchBytes(i, 0x10, {0}); }, "FAT count", nullptr},
        {"FAT size 0", [](const std::string& i) { patchU32(i, 0x24, 0); }, "FAT size is 0", nullptr},
        {"FAT too small", [](const std::string& i) { patchU32(i, 0x24, 100); }, "too small for", nullptr},
        {"root cluster outside", [](const std::string& i) { patchU32(i, 0x2C, 0x0FFFFFF0); }, "root directory cluster",
         nullptr},
        {"too few clusters", [](const std::string& i) { patchU32(i, 0x20, 40000); }, "outside the FAT32 range",
         nullptr},
        {"file chain loops",
         [](const std::string& i) {
             auto c = chainClusters(i, "/level1/level2/level3/deep.txt");
             // The last cluster links back to the first, which removes the end mark: 100, 101, 102
             // goes on to 100 again.
             setFatEntry(i, c.back(), c.front());
         },
         nullptr, "loop"},
        {"file chain runs past the end",
         [](const std::string& i) {
             auto c = chainClusters(i, "/level1/level2/level3/deep.txt");
             // End-of-chain marks start at 0x0FFFFFF8, so this value is taken as a link to a
             // cluster far beyond the volume.
             setFatEntry(i, c[2], 0x0FFFFFF0);
         },
         nullptr, "outside the data area"},
        {"file chain reaches a free cluster",
         [](const std::string& i) {
             auto c = chainClusters(i, "/level1/level2/level3/deep.txt");
             // Relies on cluster 70000 being inside the data area and unused in the fixture.
             setFatEntry(i, c[2], 70000);
         },
         nullptr, "free cluster"},
        {"directory chain loops",
         [](const std::string& i) {
             auto c = chainClusters(i, "/bigdir");
             // The test asks runs() for files only, so this loop has to be reported by
             // listDirectory.
             setFatEntry(i, c.back(), c.front());
         },
         nullptr, "loop"},
        {"cross-linked files",
         [](const std::string& i) {
             auto a = chainClusters(i, "/level1/level2/level3/deep.txt");
             auto b = chainClusters(i, "/a.b/inside.dat");
             // The second file continues into the first one's last two clusters: with a = 10, 11,
             // 12, 13, b becomes b[0], 12, 13. Both chains still end properly, so no single walk
             // has to fail and no error text is expected.
             setFatEntry(i, b[0], a[a.size() - 2]);
         },
         nullptr, nullptr},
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
        // Taken after the patch, so that only writes by the driver can change it.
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
        std::vector<NodeId> dirs{v.rootId()}, files;
        // The list grows while it is walked, so the loop goes by index; push_back may invalidate
        // iterators. There is no record of visited directories, so the walk ends only because
        // listings leave out "." and "..". A failed listing is noted and the rest is still
        // visited.
        for (size_t i = 0; i < dirs.size(); ++i) {
            auto list = v.listDirectory(dirs[i]);
            if (!list) { errors.push_back(list.error().message); continue; }
            // Attribute bit 0x10 marks a directory.
            for (const auto& e : *list) (e.info.attributes & 0x10 ? dirs : files).push_back(e.id);
        }
        for (NodeId f : files) {
            auto runs = v.runs(f);
            if (!runs) errors.push_back(runs.error().message);
        }
        // One bit per cluster; the extra byte holds the remainder, so 70001 clusters get 8751
        // bytes.
        std::vector<uint8_t> bits(v.geometry().totalClusters / 8 + 1);
        EXPECT_TRUE(v.readBitmap(0, v.geometry().totalClusters, bits).ok());
        if (d.readError) {
            bool seen = false;
            // One matching message is enough, since the damage may cause other errors too.
            for (const auto& e : errors) seen |= e.find(d.readError) != std::string::npos;
            EXPECT_TRUE(seen) << "no error mentions \"" << d.readError << "\"";
        }
        auto refusal = v.writeRefusal();
        // Holds for cross-linked files as well, so that damage must be noticed even though each
        // chain reads without error.
        EXPECT_TRUE(refusal.has_value());
        if (refusal) EXPECT_NE(refusal->find("fsck.fat"), std::string::npos) << *refusal;
        for (NodeId f : files) {
            auto outcome = v.moveClusters(f, 0, 60000, 1);
            EXPECT_NE(outcome.status, MoveStatus::Success);
        }
        // Replacing the result destroys the driver, so anything it writes on closing is in the
        // file before the hash is compared. The reference v must not be used after this.
        driver = makeError(ErrorKind::Io, "closed");
        EXPECT_EQ(fileHash(image), hashBefore) << "the image was written";
    }
}

TEST(Fat32Malformed, BrokenLongNameFallsBackToTheShortName) {
    TempDir dir;
    const std::string image = dir.file("lfn.img");
    copySparse(fixtureImage("tree.img"), image);
    // Root directory, first cluster: SHORT.TXT has no long name; the next entries are the
    // long-name slots of "Long file name with spaces.txt". Corrupt the checksum of one.
    auto driver = openDriver(image);
    ASSERT_TRUE(driver.ok());
    // The data area follows both FAT copies, and its first cluster is number 2. This holds only
    // for an image with two FATs and its root directory in that cluster.
    const uint64_t rootOffset = fatLayout(image).fatStart + 2 * fatLayout(image).fatBytes;  // cluster 2
    // Closes the image before its bytes are changed; the driver opened later reads the patched
    // directory afresh.
    driver = makeError(ErrorKind::Io, "closed");
    bool patched = false;
    for (uint64_t slot = 0; slot < 16 && !patched; ++slot) {
        uint64_t at = rootOffset + slot * 32;
        // The little-endian read covers bytes 8 to 11, so the top byte is the attribute; 0x0F
        // marks a long-name slot.
        if ((readU32At(image, at + 8) >> 24) == 0x0F) {  // attribute byte 0x0B
            // Byte 13 holds the checksum of the short name and is the second byte of this read.
            // XOR with 0xFF always changes it, for example 0x3A to 0xC5, so the slot no longer
            // matches its short entry.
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
    // Another file's long name must survive, which shows that the fallback is limited to the
    // damaged entry.
    EXPECT_TRUE(std::find(names.begin(), names.end(), u"Überlänge Datei.txt") != names.end());
}

}  // namespace
