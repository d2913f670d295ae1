// The MFT scan on the e2e NTFS fixture (an MFT in two runs, every other record freed): with
// any number of helper threads and any chunk size it hands out the records the bitmap may
// mark in use, once each, in order, each with its own bytes and the parse's answer; it
// stops with helpers ahead of it, and a parse that throws ends it with that error.
#include "E2eSupport.h"

#include "engine/MftScan.h"
#include "engine/PMFT.h"
#include "platform/winapi/WinApi.h"

#include <sched.h>

#include <cstring>
#include <stdexcept>
#include <thread>

namespace tidewell::e2e {
namespace {

constexpr size_t kOwnNumberOffset = 0x2C;  // NTFS 3.1 records carry their own number here

struct MftOnVolume {
    explicit MftOnVolume(const std::u16string& letter) {
        const std::u16string path = u"\\\\.\\" + letter;
        win::HANDLE volume =
            win::CreateFileW(path.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ, nullptr, win::OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(volume, win::INVALID_HANDLE_VALUE);
        win::NTFS_VOLUME_DATA_BUFFER data{};
        win::IO_STATUS_BLOCK iosb{};
        EXPECT_EQ(win::NtFsControlFile(volume, nullptr, nullptr, nullptr, &iosb, win::FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0,
                                       &data, sizeof(data)),
                  win::STATUS_SUCCESS);
        win::CloseHandle(volume);
        Records = data.MftValidDataLength / data.BytesPerFileRecordSegment;
        Mft = std::make_unique<TMFT>(letter, data.BytesPerCluster);
        Mft->SetRecordSize(data.BytesPerFileRecordSegment);
        Bitmap = Mft->LoadRecordBitmap(uint64_t(data.MftStartLcn), data.BytesPerFileRecordSegment, Records,
                                       uint64_t(data.TotalClusters));
    }
    std::vector<int64_t> MayBeInUse() const {
        std::vector<int64_t> wanted;
        for (int64_t n = 1; n < Records; ++n)
            if (Mft->RecordMayBeInUse(n)) wanted.push_back(n);
        return wanted;
    }
    int64_t Records = 0;
    std::unique_ptr<TMFT> Mft;
    bool Bitmap = false;
};

// Accepts every FILE record, describing it by what only that record holds: its own number
// (as the cluster count) and extents made from the number, a different count per record.
bool DescribeByOwnNumber(uint8_t* record, FILE_INFO& info, TRecordOutcome& marks) {
    if (std::memcmp(record, "FILE", 4) != 0) return false;
    uint32_t own = 0;
    std::memcpy(&own, record + kOwnNumberOffset, 4);
    marks.InUseRefused = true;
    info.Clusters = own;
    info.FileSize = info.RecordNumber;
    for (uint32_t i = 0; i < uint32_t(info.RecordNumber % 4); ++i) info.Extents.push_back(EXTENT{own, i + 1});
    info.ExtentCount = uint32_t(info.Extents.size());
    return true;
}

TEST(MftScan, HandsOutEveryRecordInOrderWithItsOwnBytesWhateverTheHelpersAndChunks) {
    Volume v("ntfs");
    ASSERT_FALSE(v.Letter.empty());
    const MftOnVolume m(v.Letter);
    ASSERT_TRUE(m.Bitmap);
    const std::vector<int64_t> wanted = m.MayBeInUse();
    // The fixture freed every other file: the bitmap leaves records out.
    ASSERT_LT(wanted.size(), size_t(m.Records - 1));
    ASSERT_GT(wanted.size(), 300u);

    const struct {
        unsigned helpers;
        int32_t chunk;
    } cases[] = {{0, TMftScan::kChunkRecords}, {0, 5}, {1, 1}, {2, 7}, {3, 64}, {4, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE("helpers " + std::to_string(c.helpers) + ", chunks of " + std::to_string(c.chunk));
        TMftScan scan(*m.Mft, m.Records, DescribeByOwnNumber, c.helpers, c.chunk);
        std::vector<int64_t> got;
        size_t accepted = 0;
        while (TRecordOutcome* o = scan.Next()) {
            got.push_back(o->Number);
            if (!o->Accepted) continue;
            ++accepted;
            EXPECT_EQ(o->Clusters, uint32_t(o->Number)) << "record " << o->Number << " read another's bytes";
            EXPECT_EQ(o->FileSize, o->Number);
            EXPECT_TRUE(o->InUseRefused);
            ASSERT_EQ(o->Extents.size(), size_t(o->Number % 4)) << "record " << o->Number;
            for (size_t i = 0; i < o->Extents.size(); ++i)
                EXPECT_EQ(o->Extents[i], (EXTENT{uint32_t(o->Number), uint32_t(i + 1)})) << "record " << o->Number;
        }
        EXPECT_EQ(got, wanted);
        EXPECT_GT(accepted, wanted.size() / 2);
    }
}

TEST(MftScan, StopsWithHelpersAheadAndEndsWithTheErrorOfAParseThatThrows) {
    Volume v("ntfs");
    ASSERT_FALSE(v.Letter.empty());
    const MftOnVolume m(v.Letter);
    {
        // Left after three records, with helpers filling chunks ahead: it must not hang.
        TMftScan scan(*m.Mft, m.Records, DescribeByOwnNumber, 3, 8);
        for (int i = 0; i < 3; ++i) ASSERT_NE(scan.Next(), nullptr);
    }
    const int64_t failing = m.MayBeInUse().at(200);
    const auto throwing = [failing](uint8_t* record, FILE_INFO& info, TRecordOutcome& marks) {
        if (info.RecordNumber == failing) throw std::runtime_error("no memory left");
        return DescribeByOwnNumber(record, info, marks);
    };
    for (const unsigned helpers : {0u, 3u}) {
        SCOPED_TRACE("helpers " + std::to_string(helpers));
        TMftScan scan(*m.Mft, m.Records, throwing, helpers, 16);
        int64_t last = 0;
        try {
            while (TRecordOutcome* o = scan.Next()) last = o->Number;
            ADD_FAILURE() << "the scan ended without the parse's error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "no memory left");
        }
        EXPECT_LT(last, failing);  // nothing after the failing record was handed out
    }
}

// The helpers follow the processors the process may run on (as `taskset` or a container
// limits them): one left for the analysis thread, at most four, none on two processors.
TEST(MftScan, TakesAsManyHelpersAsTheProcessorsItMayRunOnLeave) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < 64; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    for (size_t count = 1; count <= std::min<size_t>(cpus.size(), 6); ++count) {
        unsigned helpers = 99;
        std::thread([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (size_t i = 0; i < count; ++i) CPU_SET(cpus[i], &some);
            ASSERT_EQ(sched_setaffinity(0, sizeof(some), &some), 0);
            helpers = TMftScan::DefaultHelpers();
        }).join();
        EXPECT_EQ(helpers, count <= 2 ? 0u : std::min<unsigned>(unsigned(count) - 1, 4u)) << count << " processors";
    }
}

}  // namespace
}  // namespace tidewell::e2e
