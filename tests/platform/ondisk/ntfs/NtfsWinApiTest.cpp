// The NTFS driver behind the Windows-named operations the engine calls: volume data, file
// records read one by one and described by Recordlens, open by file id, names, retrieval
// pointers and the move request.

#include "NtfsTestSupport.h"
#include "platform/drives/DriveTable.h"
#include "platform/winapi/WinApi.h"
#include "recordlens/Recordlens.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace tidewell::ntfstest {
namespace {

namespace fs = std::filesystem;
using namespace tidewell::win;

// Each test gets its own image copy, since one of them moves clusters, and a made-up system tree
// in which drive N: is that copy. Tests then go through the Windows-named calls on the volume
// handle, so the drive lookup and the driver are both exercised.
class NtfsWinApi : public ::testing::Test {
protected:
    void SetUp() override {
        image = std::make_unique<ImageCopy>("base.img");
        root = fs::path(image->path() + ".root");
        for (const char* d : {"sys/class/block", "sys/block", "proc/self", "dev", "config"}) fs::create_directories(root / d);
        // Creates an empty mount table, so the machine's real mounts play no part.
        std::ofstream(root / "proc/self/mountinfo").flush();
        // The drive entry has to be on disk before N: is opened below, as it is what ties the
        // letter to the image.
        std::ofstream(root / "config/drives.ini") << "[Drives]\nN=" << image->path() << "\n";
        platform::drives::setEnvironment(
            {(root / "sys").string(), (root / "proc").string(), (root / "dev").string(), (root / "config").string()});
        volume = CreateFileW(u"\\\\.\\N:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastErrorMessage();
    }
    void TearDown() override {
        // A test that closes the volume itself sets the handle to INVALID_HANDLE_VALUE so it is
        // not closed twice. The image copy is deleted later, with the fixture object, when no
        // handle to it is open here.
        if (volume != INVALID_HANDLE_VALUE) CloseHandle(volume);
        platform::drives::setEnvironment({});
        fs::remove_all(root);
    }

    NTSTATUS control(HANDLE h, ULONG code, void* in, ULONG inLen, void* out, ULONG outLen) {
        // Callers judge by the returned status alone, so the status block is local and dropped.
        IO_STATUS_BLOCK io{};
        return NtFsControlFile(h, nullptr, nullptr, nullptr, &io, code, in, inLen, out, outLen);
    }

    // Opens a file by its record number as the engine does: record, sequence, ZwOpenFile.
    HANDLE openByRecord(uint64_t n, std::vector<uint8_t>* recordOut = nullptr) {
        NTFS_FILE_RECORD_INPUT_BUFFER in{LARGE_INTEGER(n)};
        // The answer is an 8-byte reference, a 4-byte length and the record from byte 12. With
        // 1024 bytes of record that makes 1036; the remaining 28 are spare and are cut off again
        // below.
        std::vector<uint8_t> out(1064);
        if (control(volume, FSCTL_GET_NTFS_FILE_RECORD, &in, sizeof in, out.data(), ULONG(out.size())) != STATUS_SUCCESS)
            return INVALID_HANDLE_VALUE;
        uint64_t returned;
        std::memcpy(&returned, out.data(), 8);
        // Copied before the checks that follow, so the caller may receive a record even when no
        // handle is returned.
        if (recordOut) recordOut->assign(out.begin() + 12, out.end() - 28);
        // For a record not in use the call answers with a lower one, so a different number means
        // that n holds no file. Bit 0 of the flags at offset 0x16 is the in-use mark.
        if (returned != n || !(out[12 + 0x16] & 1)) return INVALID_HANDLE_VALUE;
        uint16_t sequence;
        std::memcpy(&sequence, out.data() + 12 + 0x10, 2);
        // The record number fills the low 48 bits and the sequence number the top 16: record 64
        // with sequence 3 is 0x0003000000000040.
        uint64_t id = n | (uint64_t(sequence) << 48);
        // For an open by id the "name" is the eight raw bytes of the reference, not text. It
        // points at the local id, which must live until ZwOpenFile returns.
        UNICODE_STRING name{8, 8, reinterpret_cast<WCHAR*>(&id)};
        OBJECT_ATTRIBUTES attrs{24, volume, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr};
        HANDLE file = INVALID_HANDLE_VALUE;
        IO_STATUS_BLOCK io{};
        // 0x100080 is SYNCHRONIZE with FILE_READ_ATTRIBUTES; synchronous I/O requires the former.
        // Sharing mode 7 allows read, write and delete.
        if (ZwOpenFile(&file, 0x100080, &attrs, &io, 7, FILE_OPEN_BY_FILE_ID | FILE_SYNCHRONOUS_IO_NONALERT) != STATUS_SUCCESS)
            return INVALID_HANDLE_VALUE;
        return file;
    }

    std::vector<std::pair<int64_t, int64_t>> extents(HANDLE file) {  // (lcn, length)
        STARTING_VCN_INPUT_BUFFER in{0};
        std::vector<uint8_t> out(8204);
        std::vector<std::pair<int64_t, int64_t>> result;
        const NTSTATUS status = control(file, FSCTL_GET_RETRIEVAL_POINTERS, &in, sizeof in, out.data(), ULONG(out.size()));
        EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_END_OF_FILE) << std::hex << status;
        // End of file is the normal answer for a file that owns no clusters, and gives an empty
        // list.
        if (status != STATUS_SUCCESS) return result;
        uint32_t count;
        int64_t vcn;
        std::memcpy(&count, out.data(), 4);
        std::memcpy(&vcn, out.data() + 8, 8);
        // After the count and the starting VCN come 16-byte pairs of next VCN and LCN. Lengths are
        // not stored but follow from neighbouring VCNs: from VCN 0, the pairs (5, 100) and (8,
        // 300) give (100, 5) and (300, 3).
        for (uint32_t i = 0; i < count; ++i) {
            int64_t next, lcn;
            std::memcpy(&next, out.data() + 16 + 16 * i, 8);
            std::memcpy(&lcn, out.data() + 24 + 16 * i, 8);
            result.emplace_back(lcn, next - vcn);
            vcn = next;
        }
        return result;
    }

    std::unique_ptr<ImageCopy> image;
    fs::path root;
    HANDLE volume = INVALID_HANDLE_VALUE;
};

TEST_F(NtfsWinApi, EveryRecordRecordlensVouchesForMatchesTheRetrievalPointers) {
    NTFS_VOLUME_DATA_BUFFER data{};
    ASSERT_EQ(control(volume, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data), STATUS_SUCCESS);
    EXPECT_EQ(data.BytesPerCluster, 4096u);
    EXPECT_EQ(data.BytesPerFileRecordSegment, 1024u);
    // The valid data length bounds the record numbers: 1 MiB of it would be 1024 records.
    const uint64_t records = uint64_t(data.MftValidDataLength) / data.BytesPerFileRecordSegment;
    ASSERT_GT(records, 1000u);
    size_t vouched = 0, declined = 0;
    // Starts at 1, leaving out record 0, the MFT itself. Numbers that are free or cannot be opened
    // as a file are skipped below.
    for (uint64_t n = 1; n < records; ++n) {
        std::vector<uint8_t> record;
        HANDLE file = openByRecord(n, &record);
        if (file == INVALID_HANDLE_VALUE) continue;
        // Must come first: on disk the last two bytes of each sector of a record are replaced by a
        // check value, and the runlist may span them.
        ASSERT_TRUE(FixupFilerecord(record.data())) << n;
        int32_t first = 0, length = 0;
        // A false result means Recordlens declines to describe the file, which is allowed. Only an
        // answer it does give has to match the driver.
        const bool ok = GetRunlistByFilerecord(record.data(), &first, &length);
        auto listed = extents(file);
        // Merge adjacent extents as the engine does.
        std::vector<std::pair<int64_t, int64_t>> merged;
        for (const auto& e : listed) {
            // Joins an extent that starts where the previous one ends: (100, 5) and (105, 3)
            // become (100, 8). Holes, with a negative LCN, are not joined.
            if (!merged.empty() && e.first >= 0 && merged.back().first + merged.back().second == e.first)
                merged.back().second += e.second;
            else
                merged.push_back(e);
        }
        if (ok) {
            ++vouched;
            if (length == 0)
                EXPECT_TRUE(merged.empty()) << n;
            else {
                // Recordlens can report just one start and length, so a vouched file must be a
                // single extent once merged.
                ASSERT_EQ(merged.size(), 1u) << n;
                EXPECT_EQ(merged[0], std::make_pair(int64_t(first), int64_t(length))) << n;
            }
        } else {
            ++declined;
        }
        CloseHandle(file);
    }
    // Without these lower bounds the test would also pass if Recordlens declined everything or no
    // record opened.
    EXPECT_GT(vouched, 500u);
    EXPECT_GT(declined, 3u);  // fragmented, sparse, compressed, attribute list
}

TEST_F(NtfsWinApi, NamesComeBackWholeOrAskForMore) {
    // The full directory names are fetched from the image by their prefixes. The shell output ends
    // in a newline, which the substr calls below remove.
    const std::string longDir = run("ntfsls -p / " + quote(image->path()) + " 2>/dev/null | grep '^long01'");
    ASSERT_FALSE(longDir.empty());
    std::string path = "/" + longDir.substr(0, longDir.size() - 1);
    for (const char* level : {"long02", "long03"}) {
        const std::string next =
            run("ntfsls -p " + quote(path) + " " + quote(image->path()) + " 2>/dev/null | grep '^" + level + "'");
        path += "/" + next.substr(0, next.size() - 1);
    }
    path += "/file with a long path.txt";
    std::string info = run("ntfsinfo -F " + quote(path) + " " + quote(image->path()) + " 2>/dev/null | head -1");
    unsigned long long n = 0;
    // The first line of the ntfsinfo output gives the record number that openByRecord needs.
    ASSERT_EQ(std::sscanf(info.c_str(), "Dumping Inode %llu", &n), 1);
    HANDLE file = openByRecord(n);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    IO_STATUS_BLOCK io{};
    // 524 bytes hold the 4-byte length and 520 bytes of name, that is 260 UTF-16 units. This path
    // is longer, so the small buffer must be answered with an overflow status and not with a
    // shortened name passed off as success.
    std::vector<uint8_t> small(524), large(4096);
    EXPECT_EQ(ZwQueryInformationFile(file, &io, small.data(), ULONG(small.size()), FileNameInformation), STATUS_BUFFER_OVERFLOW);
    ASSERT_EQ(ZwQueryInformationFile(file, &io, large.data(), ULONG(large.size()), FileNameInformation), STATUS_SUCCESS);
    // The length is in bytes and the name has no terminator, so the string is sized to bytes / 2
    // units before copying.
    uint32_t bytes;
    std::memcpy(&bytes, large.data(), 4);
    std::u16string name(bytes / 2, u'\0');
    std::memcpy(name.data(), large.data() + 4, bytes);
    // The name comes back from the volume root with backslashes and no drive letter.
    std::string expected = path;
    for (auto& c : expected)
        if (c == '/') c = '\\';
    EXPECT_EQ(utf8(name), expected);
    // Proves that the name really exceeds what the small buffer could take.
    EXPECT_GT(bytes, 520u);
    CloseHandle(file);
    // A stale sequence number does not open.
    NTFS_FILE_RECORD_INPUT_BUFFER in{LARGE_INTEGER(n)};
    std::vector<uint8_t> out(1064);
    ASSERT_EQ(control(volume, FSCTL_GET_NTFS_FILE_RECORD, &in, sizeof in, out.data(), ULONG(out.size())), STATUS_SUCCESS);
    uint16_t sequence;
    std::memcpy(&sequence, out.data() + 12 + 0x10, 2);
    // Same record with the sequence raised by one, as if the id had been kept from another use of
    // that record.
    uint64_t id = n | (uint64_t(sequence + 1) << 48);
    UNICODE_STRING uname{8, 8, reinterpret_cast<WCHAR*>(&id)};
    OBJECT_ATTRIBUTES attrs{24, volume, &uname, OBJ_CASE_INSENSITIVE, nullptr, nullptr};
    HANDLE stale = INVALID_HANDLE_VALUE;
    EXPECT_NE(ZwOpenFile(&stale, 0x100080, &attrs, &io, 7, FILE_OPEN_BY_FILE_ID | FILE_SYNCHRONOUS_IO_NONALERT), STATUS_SUCCESS);
}

TEST_F(NtfsWinApi, MoveRequestDefragmentsAFile) {
    const std::string info = run("ntfsinfo -F /frag2.bin " + quote(image->path()) + " 2>/dev/null | head -1");
    unsigned long long n = 0;
    ASSERT_EQ(std::sscanf(info.c_str(), "Dumping Inode %llu", &n), 1);
    HANDLE file = openByRecord(n);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const auto before = extents(file);
    // A file already in one piece would make the rest of the test meaningless.
    ASSERT_GT(before.size(), 1u);
    int64_t clusters = 0;
    // The sum of the extents is the whole file, so a single request from VCN 0 moves it all:
    // pieces of 5 and 3 clusters would be moved as 8.
    for (const auto& e : before) clusters += e.second;
    const int64_t target = 12000;  // free in the fixture: checked by the move itself
    MOVE_FILE_DATA move{file, 0, target, DWORD(clusters)};
    ASSERT_EQ(control(volume, FSCTL_MOVE_FILE, &move, sizeof move, nullptr, 0), STATUS_SUCCESS) << GetLastErrorMessage();
    // One extent at the target with the full length means that the pieces were joined and none was
    // left behind.
    EXPECT_EQ(extents(file), (std::vector<std::pair<int64_t, int64_t>>{{target, clusters}}));
    // A second move onto clusters now in use: already committed, nothing written.
    const std::string hash = fileHash(image->path());
    MOVE_FILE_DATA clash{file, 0, target, DWORD(clusters)};
    EXPECT_EQ(control(volume, FSCTL_MOVE_FILE, &clash, sizeof clash, nullptr, 0), STATUS_ALREADY_COMMITTED);
    EXPECT_EQ(fileHash(image->path()), hash);
    CloseHandle(file);
    // Both handles are closed before the outside tools read the image, so they see it as the
    // driver leaves it. Resetting the handle keeps TearDown from closing it again.
    CloseHandle(volume);
    volume = INVALID_HANDLE_VALUE;
    // From here ntfscluster and an ntfs-3g mount judge the result, independently of the driver
    // that made the move.
    const auto after = toolRuns(image->path(), "/frag2.bin");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].lcn, target);
    bool mounted = false;
    // The move may change where data lies but not what any file contains, so the checksums must
    // still be those of the untouched fixture. The mounted flag tells a failed mount from changed
    // contents.
    EXPECT_EQ(mountedSums(image->path(), &mounted), readSums(fixtureDir() + "/base.sums"));
    EXPECT_TRUE(mounted);
}

}  // namespace
}  // namespace tidewell::ntfstest
