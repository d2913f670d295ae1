// The three Recordlens calls on raw records read from a fixture image, with the expected
// answers taken from ntfscluster and ntfsinfo; then malformed records made by patching one.

#include "NtfsTestSupport.h"
#include "recordlens/Recordlens.h"
#include "recordlens/parse/Runlist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

namespace tidewell::ntfstest {
namespace {

using Record = std::array<std::byte, RECORDLENS_RECORD_SIZE>;

class RecordlensOnImage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        image = fixtureDir() + "/base.img";
        mftRuns = toolRuns(image, "/$MFT");
    }
    // The raw record as stored, located through $MFT's runs as ntfscluster lists them.
    static Record raw(uint64_t n) {
        Record rec{};
        const uint64_t byte = n * RECORDLENS_RECORD_SIZE;
        for (const auto& r : mftRuns) {
            if (byte / 4096 < r.vcn || byte / 4096 >= r.vcn + r.length) continue;
            std::ifstream f(image, std::ios::binary);
            f.seekg(std::streamoff(uint64_t(r.lcn) * 4096 + byte - r.vcn * 4096));
            f.read(reinterpret_cast<char*>(rec.data()), rec.size());
        }
        return rec;
    }
    static uint64_t recordOf(const std::string& path) {
        unsigned long long n = 0;
        const auto out = run("ntfsinfo -F " + quote(path) + " " + quote(image) + " 2>/dev/null | head -1");
        EXPECT_EQ(std::sscanf(out.c_str(), "Dumping Inode %llu", &n), 1) << path;
        return n;
    }
    static inline std::string image;
    static inline std::vector<ondisk::Run> mftRuns;
};

TEST_F(RecordlensOnImage, RunlistAnswersAgreeWithNtfscluster) {
    struct Case { const char* path; unsigned type; bool vouched; };
    const Case cases[] = {
        {"/contig.bin", 0x80, true},   {"/dir1/movable.bin", 0x80, true},  {"/empty.txt", 0x80, true},
        {"/small.txt", 0x80, true},    {"/bigdir", 0xa0, true},            {"/dir1/dir2", 0xa0, true},
        {"/frag1.bin", 0x80, false},   {"/sparse.bin", 0x80, false},       {"/compressed/text.txt", 0x80, false},
        {"/many.bin", 0x80, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Record rec = raw(recordOf(c.path));
        ASSERT_TRUE(FixupFilerecord(rec.data()));
        int32_t first = -7, length = -7;
        ASSERT_EQ(GetRunlistByFilerecord(rec.data(), &first, &length), c.vouched);
        if (!c.vouched) continue;
        const auto runs = toolRuns(image, c.path, c.type);
        ASSERT_LE(runs.size(), 1u);
        EXPECT_EQ(length, runs.empty() ? 0 : int32_t(runs[0].length));
        if (!runs.empty()) {
            EXPECT_EQ(first, int32_t(runs[0].lcn));
        }
    }
}

TEST_F(RecordlensOnImage, LastWriteTimeAgreesWithNtfsinfo) {
    for (const char* path : {"/contig.bin", "/dir1", "/links/orig.txt"}) {
        Record rec = raw(recordOf(path));
        ASSERT_TRUE(FixupFilerecord(rec.data()));
        const auto out = run("ntfsinfo -F " + quote(path) + " " + quote(image) + " 2>/dev/null | grep 'File Altered Time' | head -1");
        std::tm tm{};
        ASSERT_NE(strptime(out.c_str() + out.find(':') + 1, " %a %b %d %H:%M:%S %Y", &tm), nullptr) << out;
        EXPECT_EQ(int64_t(GetLastWriteTimeByFilerecord(rec.data()) / 10000000) - 11644473600LL, int64_t(timegm(&tm))) << path;
    }
}

TEST_F(RecordlensOnImage, RecordsThatAreNotFilesAreNotVouchedFor) {
    // An extension record of many.bin and a record that is not in use.
    const auto dump = run("ntfsinfo -F /many.bin " + quote(image) + " 2>/dev/null");
    const uint64_t base = recordOf("/many.bin");
    uint64_t extension = 0;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
        unsigned long long n;
        if (std::sscanf(line.c_str(), "Dumping attribute $DATA (0x80) from mft record %llu", &n) == 1 && n != base) extension = n;
    }
    ASSERT_NE(extension, 0u);
    int32_t first = 0, length = 0;
    Record ext = raw(extension);
    ASSERT_TRUE(FixupFilerecord(ext.data()));
    EXPECT_FALSE(GetRunlistByFilerecord(ext.data(), &first, &length));
    const uint64_t freed = recordOf("/holes/f900") - 1;
    ASSERT_NE(run("ntfsinfo -i " + std::to_string(freed) + " " + quote(image) + " 2>&1").find("Error"), std::string::npos);
    Record unused = raw(freed);
    if (FixupFilerecord(unused.data())) {
        EXPECT_FALSE(GetRunlistByFilerecord(unused.data(), &first, &length));
    }
    // Beyond the MFT the engine's reader leaves zeroes.
    Record zero{};
    EXPECT_FALSE(FixupFilerecord(zero.data()));
    EXPECT_FALSE(GetRunlistByFilerecord(zero.data(), &first, &length));
    EXPECT_EQ(GetLastWriteTimeByFilerecord(zero.data()), 0u);
}

TEST_F(RecordlensOnImage, MalformedRecordsAreRejectedWithoutTouchingTheBuffer) {
    const Record good = raw(recordOf("/contig.bin"));
    Record fixed = good;
    ASSERT_TRUE(FixupFilerecord(fixed.data()));
    auto set16 = [](Record& r, size_t at, uint16_t v) { std::memcpy(r.data() + at, &v, 2); };
    auto set32 = [](Record& r, size_t at, uint32_t v) { std::memcpy(r.data() + at, &v, 4); };
    uint16_t attrs;
    std::memcpy(&attrs, good.data() + 0x14, 2);
    // Structural damage also makes the other two calls refuse a record that was fixed up.
    struct Case { const char* what; bool structural; std::function<void(Record&)> damage; };
    const Case cases[] = {
        {"signature", true, [](Record& r) { r[0] = std::byte{'B'}; }},
        {"sector check word", false, [](Record& r) { r[1022] ^= std::byte{0xFF}; }},
        {"update-sequence count", false, [&](Record& r) { set16(r, 0x06, 9); }},
        {"update-sequence offset past the sector", false, [&](Record& r) { set16(r, 0x04, 0x1FC); }},
        {"bytes in use past the record", true, [&](Record& r) { set32(r, 0x18, 4096); }},
        {"first attribute past the record", true, [&](Record& r) { set16(r, 0x14, 0x3F8); }},
        {"attribute length past the record", true, [&](Record& r) { set32(r, attrs + 4, 0x10000); }},
        {"attribute length zero", true, [&](Record& r) { set32(r, attrs + 4, 0); }},
        {"no end marker", true, [&](Record& r) { for (size_t i = attrs; i + 4 <= 1020; i += 4) set32(r, i, 0x10); }},
    };
    for (const auto& c : cases) {
        Record bad = good;
        c.damage(bad);
        const Record before = bad;
        EXPECT_FALSE(FixupFilerecord(bad.data())) << c.what;
        EXPECT_EQ(bad, before) << c.what;
        if (!c.structural) continue;
        Record badFixed = fixed;
        c.damage(badFixed);
        int32_t first = 0, length = 0;
        EXPECT_FALSE(GetRunlistByFilerecord(badFixed.data(), &first, &length)) << c.what;
        EXPECT_EQ(GetLastWriteTimeByFilerecord(badFixed.data()), 0u) << c.what;
    }
}

TEST_F(RecordlensOnImage, RandomDamageNeverCrashesOrOverreads) {
    // Each call must stay inside the 1,024 bytes whatever they hold (run under ASan to see
    // overreads); a fixed seed keeps failures reproducible.
    std::mt19937 rng(1234);
    const Record base = raw(recordOf("/frag1.bin"));
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        Record r = base;
        const int flips = 1 + int(rng() % 6);
        for (int k = 0; k < flips; ++k) r[rng() % r.size()] = std::byte(rng() & 0xFF);
        auto heap = std::make_unique<Record>(r);
        int32_t first = 0, length = 0;
        if (FixupFilerecord(heap->data())) {
            ++accepted;
            if (GetRunlistByFilerecord(heap->data(), &first, &length)) {
                EXPECT_GE(first, 0);
                EXPECT_GE(length, 0);
            }
            (void)GetLastWriteTimeByFilerecord(heap->data());
        }
    }
    EXPECT_GT(accepted, 0);
}

TEST(RecordlensRunlist, EncodeDecodeRoundTripsAndRejectsBadLists) {
    using recordlens::RunlistEntry;
    const std::vector<RunlistEntry> runs = {{0, 5, 100}, {5, 3, -1}, {8, 200, 40}, {208, 1, 70000}, {209, 70000, 12}};
    const auto bytes = recordlens::encodeRunlist(runs);
    std::vector<RunlistEntry> back;
    ASSERT_TRUE(recordlens::decodeRunlist(bytes, 0, 0, back));
    EXPECT_EQ(back, runs);
    const char* why = "";
    EXPECT_FALSE(recordlens::decodeRunlist(bytes, 0, 1000, back, &why));
    EXPECT_NE(std::string(why).find("past the end"), std::string::npos);
    struct Case { const char* what; std::vector<uint8_t> bytes; };
    const Case cases[] = {
        {"no terminator", {0x11, 0x05, 0x10}},
        {"field past the end", {0x31, 0x05, 0x10}},
        {"zero length", {0x11, 0x00, 0x10, 0x00}},
        {"length field of zero bytes", {0x10, 0x10, 0x00}},
        {"negative LCN", {0x11, 0x05, 0xF0, 0x00}},
        {"oversized field", {0x19, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0x00}},
    };
    for (const auto& c : cases) {
        std::vector<std::byte> b;
        for (auto v : c.bytes) b.push_back(std::byte(v));
        EXPECT_FALSE(recordlens::decodeRunlist(b, 0, 0, back)) << c.what;
    }
}

}  // namespace
}  // namespace tidewell::ntfstest
