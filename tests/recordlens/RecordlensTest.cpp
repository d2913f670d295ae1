// The three Recordlens calls on raw records read from a fixture image, with the expected
// answers taken from ntfscluster and ntfsinfo; then malformed records made by patching one.

#include "NtfsTestSupport.h"
#include "recordlens/Recordlens.h"
#include "recordlens/parse/NtfsRecord.h"
#include "recordlens/parse/Runlist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <string_view>

namespace tidewell::ntfstest {
namespace {

using Record = std::array<std::byte, RECORDLENS_RECORD_SIZE>;

// Each test turns a path into a record number with recordOf, fetches the record's stored bytes
// with raw, and has FixupFilerecord accept them before it asks the other calls anything. The image
// path and $MFT's run list are shared by the suite and only read after setup; damage is done to
// local copies. The damage tests go from hand-picked faults to array placement to random bytes,
// comparing buffers before and after a refusal where that matters. The closing runlist test needs
// no image and feeds the encoder and decoder directly.
class RecordlensOnImage : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The image path has to be set first, because
    // toolRuns reads $MFT's runs out of that image.
    static void SetUpTestSuite() {
        image = fixtureDir() + "/base.img";
        mftRuns = toolRuns(image, "/$MFT");
    }
    // The raw record as stored, located through $MFT's runs as ntfscluster lists them.
    static Record raw(uint64_t n) {
        // Starts as zeroes, so a record number that no run covers comes back as an all-zero
        // record, which FixupFilerecord refuses.
        Record rec{};
        // Clusters are taken as 4,096 bytes, so four records share one and a record never
        // straddles two runs. Record 5 starts at byte 5120, in VCN 1; with a run of VCN 0 at LCN 4
        // the seek goes to 4 * 4096 + 5120 - 0 = 21504.
        const uint64_t byte = n * RECORDLENS_RECORD_SIZE;
        for (const auto& r : mftRuns) {
            if (byte / 4096 < r.vcn || byte / 4096 >= r.vcn + r.length) continue;
            std::ifstream f(image, std::ios::binary);
            f.seekg(std::streamoff(uint64_t(r.lcn) * 4096 + byte - r.vcn * 4096));
            f.read(reinterpret_cast<char*>(rec.data()), rec.size());
        }
        return rec;
    }
    // Reads the number from the first line ntfsinfo prints. If that line has another form the
    // expectation fails but the test goes on with 0, which is $MFT's own record.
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
    // A file is vouched for when its clusters form one run or it has none; fragmented, sparse and
    // compressed files are refused. The type tells ntfscluster which attribute to list: 0x80 is
    // $DATA, 0xa0 a directory's $INDEX_ALLOCATION.
    struct Case {
        const char* path;
        unsigned type;
        bool vouched;
    };
    const Case cases[] = {
        {"/contig.bin", 0x80, true}, {"/dir1/movable.bin", 0x80, true}, {"/empty.txt", 0x80, true},
        {"/small.txt", 0x80, true},  {"/bigdir", 0xa0, true},           {"/dir1/dir2", 0xa0, true},
        {"/frag1.bin", 0x80, false}, {"/sparse.bin", 0x80, false},      {"/compressed/text.txt", 0x80, false},
        {"/many.bin", 0x80, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Record rec = raw(recordOf(c.path));
        ASSERT_TRUE(FixupFilerecord(rec.data()));
        // -7 is no valid answer, so a call that returns true without filling in the length cannot
        // pass for the 0 expected where there are no runs.
        int32_t first = -7, length = -7;
        ASSERT_EQ(GetRunlistByFilerecord(rec.data(), &first, &length), c.vouched);
        if (!c.vouched) continue;
        const auto runs = toolRuns(image, c.path, c.type);
        ASSERT_LE(runs.size(), 1u);
        // With no run listed the length must be 0 and the first cluster is not checked, as there
        // is no LCN to compare it with.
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
        const auto out =
            run("ntfsinfo -F " + quote(path) + " " + quote(image) + " 2>/dev/null | grep 'File Altered Time' | head -1");
        std::tm tm{};
        // Parsing starts after the first colon, the one that ends the label. If there is no colon,
        // npos + 1 wraps to 0 and strptime fails on the whole text, so the assertion shows the
        // output.
        ASSERT_NE(strptime(out.c_str() + out.find(':') + 1, " %a %b %d %H:%M:%S %Y", &tm), nullptr) << out;
        // The record's time counts 100 ns units from 1601. Dividing by 10000000 leaves whole
        // seconds, and 11644473600 is the number of seconds from 1601 to 1970, so
        // 116444736000000000 becomes Unix time 0. timegm reads the printed time as UTC.
        EXPECT_EQ(int64_t(GetLastWriteTimeByFilerecord(rec.data()) / 10000000) - 11644473600LL, int64_t(timegm(&tm))) << path;
    }
}

TEST_F(RecordlensOnImage, AnswersFollowTheBufferWhenItChangesBetweenCalls) {
    // Calls on two records in turn, and on one buffer changed in place between calls, must
    // each answer for the bytes they are given, not for the record asked about before.
    Record a = raw(recordOf("/contig.bin"));
    Record b = raw(recordOf("/dir1/movable.bin"));
    ASSERT_TRUE(FixupFilerecord(a.data()));
    ASSERT_TRUE(FixupFilerecord(b.data()));
    int32_t firstA = 0, lengthA = 0, firstB = 0, lengthB = 0;
    ASSERT_TRUE(GetRunlistByFilerecord(a.data(), &firstA, &lengthA));
    ASSERT_TRUE(GetRunlistByFilerecord(b.data(), &firstB, &lengthB));
    // The two files must start at different clusters, or an answer left over from the other record
    // would go unnoticed below.
    ASSERT_NE(firstA, firstB);
    int32_t first = 0, length = 0;
    ASSERT_TRUE(GetRunlistByFilerecord(a.data(), &first, &length));
    EXPECT_EQ(first, firstA);
    EXPECT_EQ(length, lengthA);

    // 0x16 holds the record's flags, and bit 0 means in use. The mask clears just that bit, so the
    // runs themselves are still intact when the call refuses.
    a[0x16] &= std::byte{0xFE};  // the record is no longer in use
    EXPECT_FALSE(GetRunlistByFilerecord(a.data(), &first, &length));
    // Putting the bit back restores the earlier bytes, so the earlier answer must return as well;
    // a remembered refusal would fail here.
    a[0x16] |= std::byte{0x01};
    ASSERT_TRUE(GetRunlistByFilerecord(a.data(), &first, &length));
    EXPECT_EQ(first, firstA);

    Record copy = b;  // the same bytes at another address
    ASSERT_TRUE(GetRunlistByFilerecord(copy.data(), &first, &length));
    EXPECT_EQ(first, firstB);
    EXPECT_EQ(length, lengthB);
    EXPECT_EQ(GetLastWriteTimeByFilerecord(copy.data()), GetLastWriteTimeByFilerecord(b.data()));
}

TEST_F(RecordlensOnImage, RecordsThatAreNotFilesAreNotVouchedFor) {
    // An extension record of many.bin and a record that is not in use.
    const auto dump = run("ntfsinfo -F /many.bin " + quote(image) + " 2>/dev/null");
    // ntfsinfo names the record each $DATA piece comes from. Any number other than the base
    // record's is an extension record, and the loop keeps the last one it sees.
    const uint64_t base = recordOf("/many.bin");
    uint64_t extension = 0;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
        unsigned long long n;
        if (std::sscanf(line.c_str(), "Dumping attribute $DATA (0x80) from mft record %llu", &n) == 1 && n != base) extension = n;
    }
    // 0 stands for none found, so this stops the test if many.bin has no $DATA outside its base
    // record.
    ASSERT_NE(extension, 0u);
    int32_t first = 0, length = 0;
    Record ext = raw(extension);
    ASSERT_TRUE(FixupFilerecord(ext.data()));
    EXPECT_FALSE(GetRunlistByFilerecord(ext.data(), &first, &length));
    // The record just before f900's is expected to be free. The next line confirms it through
    // ntfsinfo's error, so a changed fixture fails there and not in a misleading place.
    const uint64_t freed = recordOf("/holes/f900") - 1;
    ASSERT_NE(run("ntfsinfo -i " + std::to_string(freed) + " " + quote(image) + " 2>&1").find("Error"), std::string::npos);
    Record unused = raw(freed);
    // A freed record may or may not still pass the fixup, and both outcomes are accepted. Only if
    // it passes must the runlist call refuse it.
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
    // Two starting points are kept: the record as stored, for damage that the fixup must catch,
    // and the same record after its fixup, for damage that the other two calls must catch by
    // themselves.
    const Record good = raw(recordOf("/contig.bin"));
    Record fixed = good;
    ASSERT_TRUE(FixupFilerecord(fixed.data()));
    auto set16 = [](Record& r, size_t at, uint16_t v) { std::memcpy(r.data() + at, &v, 2); };
    auto set32 = [](Record& r, size_t at, uint32_t v) { std::memcpy(r.data() + at, &v, 4); };
    // The offset of the first attribute is read from the record, so that the cases below hit the
    // attribute's length field at attrs + 4 wherever mkntfs put it.
    uint16_t attrs;
    std::memcpy(&attrs, good.data() + 0x14, 2);
    // Structural damage also makes the other two calls refuse a record that was fixed up.
    struct Case {
        const char* what;
        bool structural;
        std::function<void(Record&)> damage;
    };
    // The limits come from a 1,024-byte record of two 512-byte sectors. Its update-sequence array
    // has 3 words, one number plus one per sector, so a count of 9 is wrong. At offset 0x1FC those
    // 6 bytes would end at 514, past the first sector. Byte 1022 begins the check word of the
    // second sector.
    const Case cases[] = {
        {"signature", true, [](Record& r) { r[0] = std::byte{'B'}; }},
        {"sector check word", false, [](Record& r) { r[1022] ^= std::byte{0xFF}; }},
        {"update-sequence count", false, [&](Record& r) { set16(r, 0x06, 9); }},
        {"update-sequence offset past the sector", false, [&](Record& r) { set16(r, 0x04, 0x1FC); }},
        {"bytes in use past the record", true, [&](Record& r) { set32(r, 0x18, 4096); }},
        {"first attribute past the record", true, [&](Record& r) { set16(r, 0x14, 0x3F8); }},
        {"attribute length past the record", true, [&](Record& r) { set32(r, attrs + 4, 0x10000); }},
        {"attribute length zero", true, [&](Record& r) { set32(r, attrs + 4, 0); }},
        {"no end marker", true,
         [&](Record& r) {
             // Every four-byte word from the first attribute up to byte 1020 becomes 0x10. Type
             // and length of each attribute then both read 0x10, so a walk over the fixed copy
             // moves on in 16-byte steps and meets no end marker.
             for (size_t i = attrs; i + 4 <= 1020; i += 4) set32(r, i, 0x10);
         }},
    };
    for (const auto& c : cases) {
        Record bad = good;
        c.damage(bad);
        // Taken after the damage, so the comparison below shows that a refused fixup has not
        // written even part of its changes.
        const Record before = bad;
        EXPECT_FALSE(FixupFilerecord(bad.data())) << c.what;
        EXPECT_EQ(bad, before) << c.what;
        // The other three cases damage only what the fixup itself uses, so nothing is asked of the
        // later calls for them.
        if (!c.structural) continue;
        Record badFixed = fixed;
        c.damage(badFixed);
        int32_t first = 0, length = 0;
        EXPECT_FALSE(GetRunlistByFilerecord(badFixed.data(), &first, &length)) << c.what;
        EXPECT_EQ(GetLastWriteTimeByFilerecord(badFixed.data()), 0u) << c.what;
    }
}

// Where the update-sequence array may sit: between the header fields and the first
// attribute. Each row is a raw record whose fixup applies; an accepted record must come
// back unchanged after writing it back (prepareFixup) and reading it again, and a refused
// one must be refused by Recordlens too, with its buffer left as it was.
TEST_F(RecordlensOnImage, UpdateSequenceArrayStaysClearOfHeaderAndAttributes) {
    // A fuzzer's record: array at 0x40 with 3 entries, first attribute at 0x38.
    using namespace std::string_view_literals;
    Record found{};
    // The sv suffix keeps the length of each literal. Built from a plain char pointer, a view
    // would stop at the first zero byte, and many of these patches contain some.
    const std::pair<size_t, std::string_view> patches[] = {
        {0x000, "\x46\x49\x4c\x45\x40\x00\x03"sv},
        {0x010, "\x01\x00\x01\x00\x38\x00\x01\x00\x98\x01\x00\x00\x00\x04"sv},
        {0x028, "\x04"sv},
        {0x030, "\x13"sv},
        {0x038, "\x10\x00\x00\x00\x60"sv},
        {0x044, "\x18\x00\x00\x00\x48\x00\x00\x00\x18"sv},
        {0x070, "\x06"sv},
        {0x085,
         "\x01\x00\x00\x05\x00\x80\x47\x9d\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
         "\xbd\x34\x8d\xdd\x01\x80\x47\x9d\xbd\x00\x00\x00\x16"sv},
        {0x155,
         "\x6c\x00\x00\x00\x3f\x00\x00\x06\x00\x40\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
         "\xff\xff\xff\xff\xff\xff\xff\xff\x01\x46\x49\x4c\x45\x30\x00\x03"sv},
        {0x186, "\x03\x00\x01\x00\x38\x00\x01\x00\xd0\xf4\xf4"sv},
        {0x198, "\x02"sv},
        {0x1e5, "\x46"sv},
        {0x213, "\x16\x00\x00\xf7\xff\xff\xff\xff\xff\xff\xff"sv},
        {0x28f,
         "\x6c\x00\x00\x00\x3f\x00\x00\x06\x00\x40\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
         "\xff\xff\xff\xff\xff\xff\xff\xff\x01\x46\x49\x4c\x45\x30\x00\x03"sv},
        {0x2c0, "\x03\x00\x01\x00\x38\x00\x01\x00\xd0\x01\x00\x00\x00\x04\xff\x00\xff"sv},
    };
    for (const auto& [at, bytes] : patches) std::memcpy(found.data() + at, bytes.data(), bytes.size());
    // contig.bin's record (array at 0x30, first attribute at 0x38) written back with the
    // array moved to another offset.
    Record fixed = raw(recordOf("/contig.bin"));
    // applyFixup puts the real sector-end words back first. withArrayAt needs them in place,
    // because prepareFixup sets up the array anew at the changed offset.
    ASSERT_TRUE(recordlens::applyFixup(fixed, recordlens::kFileSignature));
    auto withArrayAt = [&](uint16_t offset) {
        Record r = fixed;
        std::memcpy(r.data() + 0x04, &offset, 2);
        EXPECT_TRUE(recordlens::prepareFixup(r));
        return r;
    };
    struct Case {
        const char* what;
        Record record;
        bool accepted;
    };
    // The array takes 3 words, 6 bytes. At 0x2A it ends right before 0x30, and at 0x30 it ends at
    // 0x36, before the first attribute at 0x38. At 0x20 it covers part of the base record
    // reference, and at 0x40 it lies beyond the start of the attributes at 0x38.
    const Case cases[] = {
        {"first attribute over the array (fuzz finding)", found, false},
        {"array at 0x30, as mkntfs writes it", withArrayAt(0x30), true},
        {"array at 0x2A, the older header layout", withArrayAt(0x2A), true},
        {"array over the base record reference", withArrayAt(0x20), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Record r = c.record;
        // The fixup works even for the refused rows, so their refusal has to come from
        // parseRecord's check of the layout. FixupFilerecord must reach the same verdict in its
        // single call.
        ASSERT_TRUE(recordlens::applyFixup(r, recordlens::kFileSignature));
        recordlens::ParsedRecord parsed;
        EXPECT_EQ(recordlens::parseRecord(r, parsed), c.accepted);
        Record lens = c.record;
        EXPECT_EQ(FixupFilerecord(lens.data()), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(lens, c.record);
            continue;
        }
        EXPECT_EQ(lens, r);
        Record back = r;
        ASSERT_TRUE(recordlens::prepareFixup(back));
        ASSERT_TRUE(recordlens::applyFixup(back, recordlens::kFileSignature));
        // Compared from 0x38, the first attribute, onwards. The header before it holds the
        // update-sequence array, which writing back may change.
        EXPECT_EQ(std::memcmp(back.data() + 0x38, r.data() + 0x38, r.size() - 0x38), 0);
        recordlens::ParsedRecord again;
        ASSERT_TRUE(recordlens::parseRecord(back, again));
        // The counts must match before the loop uses one index for both lists.
        ASSERT_EQ(again.attributes.size(), parsed.attributes.size());
        for (size_t i = 0; i < parsed.attributes.size(); ++i) {
            EXPECT_EQ(again.attributes[i].type, parsed.attributes[i].type);
            EXPECT_EQ(again.attributes[i].length, parsed.attributes[i].length);
        }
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
        // Between one and six bytes are overwritten. A random value can equal the old one and a
        // position can come up twice, so a round may change fewer.
        const int flips = 1 + int(rng() % 6);
        for (int k = 0; k < flips; ++k) r[rng() % r.size()] = std::byte(rng() & 0xFF);
        // An allocation of exactly one record lets ASan report a read just past its end, which a
        // larger buffer would hide.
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
    // If the fixup refused every round, the two calls after it would never have been tried.
    EXPECT_GT(accepted, 0);
}

TEST(RecordlensRunlist, EncodeDecodeRoundTripsAndRejectsBadLists) {
    using recordlens::RunlistEntry;
    // Entries are VCN, length and LCN, each VCN following from the one before: 0 + 5 = 5, 5 + 3 =
    // 8, 8 + 200 = 208. LCN -1 marks a hole. The step back from 100 to 40 needs a negative offset,
    // and 70000 needs more than two bytes.
    const std::vector<RunlistEntry> runs = {{0, 5, 100}, {5, 3, -1}, {8, 200, 40}, {208, 1, 70000}, {209, 70000, 12}};
    const auto bytes = recordlens::encodeRunlist(runs);
    std::vector<RunlistEntry> back;
    ASSERT_TRUE(recordlens::decodeRunlist(bytes, 0, 0, back));
    EXPECT_EQ(back, runs);
    const char* why = "";
    // With 0 as the third argument the list decodes although it reaches far beyond cluster 1000;
    // with 1000 the same bytes are refused, and why receives the reason.
    EXPECT_FALSE(recordlens::decodeRunlist(bytes, 0, 1000, back, &why));
    EXPECT_NE(std::string(why).find("past the end"), std::string::npos);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // The first byte of a run gives field sizes: low half for the length, high half for the LCN
    // offset. 0x31 promises three offset bytes where one is left, 0x10 has no length byte, and
    // 0x19 asks for nine, more than 64 bits hold. 0xF0 is -16, which from a start of 0 gives a
    // negative LCN.
    const Case cases[] = {
        {"no terminator", {0x11, 0x05, 0x10}},      {"field past the end", {0x31, 0x05, 0x10}},
        {"zero length", {0x11, 0x00, 0x10, 0x00}},  {"length field of zero bytes", {0x10, 0x10, 0x00}},
        {"negative LCN", {0x11, 0x05, 0xF0, 0x00}}, {"oversized field", {0x19, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0x00}},
    };
    for (const auto& c : cases) {
        std::vector<std::byte> b;
        for (auto v : c.bytes) b.push_back(std::byte(v));
        EXPECT_FALSE(recordlens::decodeRunlist(b, 0, 0, back)) << c.what;
    }
}

}  // namespace
}  // namespace tidewell::ntfstest
