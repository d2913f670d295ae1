// Damaged images: each row patches a few bytes of a copy of the fixture and says what the
// driver must answer. Whatever the damage, every request returns (no crash, no hang) and
// nothing is written.

#include "NtfsTestSupport.h"
#include "base/LittleEndian.h"
#include "platform/ondisk/ntfs/NtfsDriver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace tidewell::ntfstest {
namespace {

using namespace ondisk;
using ntfs::NtfsDriver;

struct Located {
    uint64_t recordOffset = 0;  // byte offset of the record on the image
    recordlens::ParsedRecord parsed;
    std::vector<std::byte> bytes;  // fixed up
    NodeId id = 0;
};

// Where things are on the pristine image, found with the driver before any damage.
class Map {
public:
    Map() {
        auto d = NtfsDriver::open(openFileDevice(fixtureDir() + "/base.img"));
        EXPECT_TRUE(d.ok());
        driver = std::move(d.value());
    }
    Located locate(const std::string& path) {
        NodeId id = driver->rootId();
        std::istringstream in(path);
        for (std::string part; std::getline(in, part, '/');)
            if (!part.empty()) id = driver->lookup(id, u16(part))->id;
        return locateRecord(recordlens::recordOf(id), id);
    }
    Located locateRecord(uint64_t n, NodeId id = 0) {
        Located l;
        l.id = id;
        auto raw = driver->fileRecord(n);
        l.bytes = raw->bytes;
        EXPECT_TRUE(recordlens::applyFixup(l.bytes, recordlens::kFileSignature));
        EXPECT_TRUE(recordlens::parseRecord(l.bytes, l.parsed));
        const auto mft = toolRuns(fixtureDir() + "/base.img", "/$MFT");
        const uint64_t byte = n * 1024;
        for (const auto& r : mft)
            if (byte / 4096 >= r.vcn && byte / 4096 < r.vcn + r.length)
                l.recordOffset = uint64_t(r.lcn) * 4096 + byte - r.vcn * 4096;
        return l;
    }
    std::unique_ptr<NtfsDriver> driver;
};

void patch(const std::string& image, uint64_t offset, std::vector<uint8_t> bytes) {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
std::vector<uint8_t> le(uint64_t v, int n) {
    std::vector<uint8_t> b;
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

// Asks the driver everything, walking the whole tree; returns the errors it met.
std::string exercise(NtfsDriver& d) {
    std::string errors;
    std::function<void(NodeId, int)> walk = [&](NodeId dir, int depth) {
        auto entries = d.listDirectory(dir);
        if (!entries) {
            errors += entries.error().message + "\n";
            return;
        }
        for (const auto& e : *entries) {
            for (auto r : {d.nodeInfo(e.id).ok() ? std::string() : d.nodeInfo(e.id).error().message,
                           d.runs(e.id).ok() ? std::string() : d.runs(e.id).error().message,
                           d.pathOf(e.id).ok() ? std::string() : d.pathOf(e.id).error().message})
                if (!r.empty()) errors += r + "\n";
            if ((e.info.attributes & 0x10) && depth < 64) walk(e.id, depth + 1);
        }
    };
    walk(d.rootId(), 0);
    for (uint64_t n = 0; n < d.recordCount(); n += 7) (void)d.fileRecord(n);
    (void)d.volumeData();
    if (auto why = d.writeRefusal()) errors += "refused: " + *why + "\n";
    return errors;
}

TEST(NtfsMalformed, DamagedImagesGiveClearErrorsAndNoWrites) {
    Map map;
    const Located contig = map.locate("/contig.bin");
    const Located dir1 = map.locate("/dir1");
    const Located dir2 = map.locate("/dir1/dir2");
    const Located bigdir = map.locate("/bigdir");
    const Located mft = map.locateRecord(0);
    const auto* contigFirst = &contig.parsed.attributes.front();
    const auto* dir1Name = recordlens::findAttribute(dir1.bytes, dir1.parsed, recordlens::kAttrFileName);
    ASSERT_NE(dir1Name, nullptr);
    const auto bigdirBlocks = toolRuns(fixtureDir() + "/base.img", "/bigdir", 0xa0);
    ASSERT_FALSE(bigdirBlocks.empty());

    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, std::vector<uint8_t>>> patches;
        const char* openError;      // non-null: opening fails with this in the message
        const char* laterError;     // non-null: some request (or the write check) says this
        bool writesRefused = true;  // damage that a move could spread or that hides ownership
    };
    const Case cases[] = {
        {"not NTFS", {{3, {'X'}}}, "not an NTFS", nullptr},
        {"boot signature", {{0x1FE, {0, 0}}}, "0xAA55", nullptr},
        {"bytes per sector", {{0x0B, le(0, 2)}}, "bytes per sector", nullptr},
        {"sectors per cluster", {{0x0D, {3}}}, "sectors per cluster", nullptr},
        {"volume larger than the image", {{0x28, le(1ull << 40, 8)}}, "larger than the device", nullptr},
        {"MFT past the volume", {{0x30, le(1ull << 30, 8)}}, "outside the volume", nullptr},
        {"record size", {{0x40, {0}}}, "file record size", nullptr},
        {"MFT pointing at free space", {{0x30, le(15000, 8)}}, "$MFT record", nullptr},
        {"$MFT record torn", {{mft.recordOffset + 510, {0x55, 0xAA}}}, "$MFT record", nullptr},
        {"file record torn", {{contig.recordOffset + 1022, {0x12, 0x34}}}, nullptr, "update-sequence"},
        {"attribute length past the record",
         {{contig.recordOffset + contigFirst->offset + 4, le(0x2000, 4)}},
         nullptr,
         "attribute length"},
        {"parent loop", {{dir1.recordOffset + dir1Name->valueOffset, le(dir2.id, 8)}}, nullptr, "loop"},
        {"index block torn", {{uint64_t(bigdirBlocks[0].lcn) * 4096 + 510, {0x99, 0x99}}}, nullptr, "index block", false},
        {"runlist past the volume",
         {{contig.recordOffset + recordlens::findAttribute(contig.bytes, contig.parsed, recordlens::kAttrData)->runlistOffset,
           {0x31, 0x40, 0x00, 0x00, 0x7F, 0x00}}},
         nullptr,
         "past the end of the volume"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImageCopy image("base.img");
        for (const auto& [offset, bytes] : c.patches) patch(image.path(), offset, bytes);
        const std::string hash = fileHash(image.path());
        auto d = NtfsDriver::open(openFileDevice(image.path()));
        if (c.openError) {
            ASSERT_FALSE(d.ok());
            EXPECT_NE(d.error().message.find(c.openError), std::string::npos) << d.error().message;
            continue;
        }
        ASSERT_TRUE(d.ok()) << d.error().message;
        const std::string errors = exercise(**d);
        EXPECT_NE(errors.find(c.laterError), std::string::npos) << errors;
        if (!c.writesRefused) {
            // A torn index block only hides that directory's entries; clusters are still
            // accounted for, so moves elsewhere stay allowed.
            EXPECT_EQ(errors.find("refused:"), std::string::npos) << errors;
            continue;
        }
        EXPECT_NE(errors.find("refused:"), std::string::npos) << errors;
        // A move of an undamaged file is refused too, and the image is untouched.
        const NodeId frag = (*d)->lookup((*d)->rootId(), u"frag1.bin")->id;
        EXPECT_EQ((*d)->moveClusters(frag, 0, 14000, 1).status, MoveStatus::AccessDenied);
        EXPECT_EQ(fileHash(image.path()), hash);
    }
}

}  // namespace
}  // namespace tidewell::ntfstest
