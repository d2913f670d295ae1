// The read side of the Windows-named operations on a FAT32 image, checked against what
// mtools and fsck.fat say of the same image.

#include "WinApiTestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <regex>

using namespace tidewell::win;
using namespace tidewell::testing;
namespace fs = std::filesystem;

namespace {

// Serves one FAT32 image as drive D: and checks each group of calls against what outside tools or
// fixed values say of that image. The fixture sets up the drive table before each test body.
// walk() lists the tree through the find calls, and its paths then feed extents() and
// mtoolsChains() in the cluster tests. The calls number clusters from 0 while the tools number
// them from 2, so the comparisons shift by two. The last test converts plain numbers and needs no
// image.
constexpr ULONG kExtentBuffer = 8204;  // the engine's buffer: at most 511 extents a request

// The form both sides of the tree comparison are reduced to. Directories are expected with size 0,
// so the walk must report 0 for them too.
struct Found {
    bool directory = false;
    uint64_t size = 0;
};

class Fat32Read : public ::testing::Test {
protected:
    // m_image is already set here, because member initialisers run during construction, before
    // SetUp. The tests name only the drive letter D and never pass the table to a call.
    void SetUp() override {
        m_table = std::make_unique<FakeDriveTable>(std::vector<std::pair<char, std::string>>{{'D', m_image}});
    }

    // Breadth-first walk with FindFirstFileW("...\*.*"), the way the FAT analysis walks.
    std::map<std::string, Found> walk() {
        // Keys are paths from the root with forward slashes and a leading slash, such as
        // "/level1/level2", the form the tools' results are matched against.
        std::map<std::string, Found> out;
        std::deque<std::string> dirs{"D:\\"};
        while (!dirs.empty()) {
            // A copy, not a reference: pop_front destroys the element, and dir is used throughout
            // the rest of the round.
            std::string dir = dirs.front();
            dirs.pop_front();
            WIN32_FIND_DATAW data;
            HANDLE h = FindFirstFileW(u16(dir + "*.*").c_str(), &data);
            EXPECT_NE(h, INVALID_HANDLE_VALUE) << dir << ": " << GetLastErrorMessage();
            // The failure is already recorded by EXPECT_NE, and the walk goes on with the other
            // directories. ASSERT_NE would not compile here, since it returns without a value and
            // walk() returns a map.
            if (h == INVALID_HANDLE_VALUE) continue;
            std::vector<std::string> names;
            do {
                std::string name = u8(data.cFileName);
                names.push_back(name);
                // The dot entries are kept in names for the order check below but must not be
                // queued: "." would lead back to the same directory and the walk would not end.
                if (name == "." || name == "..") continue;
                // The size comes in two halves. The high one is widened before the shift, because
                // shifting a 32-bit value by 32 is undefined.
                Found f{(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                        (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
                // Dropping the first two characters removes "D:", so "D:\level1\" and "level2"
                // give "\level1\level2", which becomes "/level1/level2".
                std::string rel = dir.substr(2) + name;
                std::replace(rel.begin(), rel.end(), '\\', '/');
                out[rel] = f;
                // The trailing backslash lets the next round append "*.*" or a child's name
                // directly.
                if (f.directory) dirs.push_back(dir + name + "\\");
            } while (FindNextFileW(h, &data));
            // FindNextFileW returns false both at the end and on an error, and only the error code
            // tells them apart. It is read before FindClose, which may change it.
            EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
            EXPECT_TRUE(FindClose(h));
            // "." and ".." come first in every directory but the root, as on Windows.
            bool root = dir == "D:\\";
            // The size test keeps names[0] and names[1] in range. A shorter list is reported by
            // the separate check that follows.
            if (!root && names.size() >= 2) {
                EXPECT_EQ((std::vector<std::string>{names[0], names[1]}), (std::vector<std::string>{".", ".."}));
            }
            if (!root) {
                EXPECT_GE(names.size(), 2u);
            }
            if (root) {
                EXPECT_TRUE(std::find(names.begin(), names.end(), ".") == names.end());
            }
        }
        return out;
    }

    // The file's clusters through FSCTL_GET_RETRIEVAL_POINTERS, merged into runs of
    // cluster numbers (LCN + 2) for comparison with mshowfat.
    ClusterRuns extents(const std::string& path, bool directory, int* requests = nullptr) {
        // A directory opens only with backup semantics, so the caller must say which kind the path
        // is.
        HANDLE h = CreateFileW(u16("D:" + path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               directory ? FILE_FLAG_BACKUP_SEMANTICS : FILE_FLAG_NO_BUFFERING, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << path << ": " << GetLastErrorMessage();
        ClusterRuns runs;
        std::vector<uint8_t> buf(kExtentBuffer);
        STARTING_VCN_INPUT_BUFFER in{0};
        for (int n = 1;; ++n) {
            IO_STATUS_BLOCK io{};
            NTSTATUS s = NtFsControlFile(h, nullptr, nullptr, nullptr, &io, FSCTL_GET_RETRIEVAL_POINTERS, &in, sizeof in,
                                         buf.data(), kExtentBuffer);
            // Overwritten every round, so the caller ends up with the number of requests made.
            if (requests) *requests = n;
            // A file without clusters answers end of file to the first request, and the result is
            // an empty list. Once runs have been collected the same status fails the check below.
            if (s == STATUS_END_OF_FILE && runs.empty()) break;
            EXPECT_TRUE(s == STATUS_SUCCESS || s == STATUS_BUFFER_OVERFLOW) << std::hex << s;
            auto* r = reinterpret_cast<RETRIEVAL_POINTERS_BUFFER*>(buf.data());
            int64_t vcn = r->StartingVcn;
            // Each reply must begin exactly where it was asked to, or the runs of successive
            // replies would not join into one chain.
            EXPECT_EQ(vcn, in.StartingVcn);
            for (DWORD i = 0; i < r->ExtentCount; ++i) {
                uint32_t first = static_cast<uint32_t>(r->Extents[i].Lcn + 2);
                // An extent stores only the cluster where it ends, so its length is the distance
                // from the previous end. From vcn 0, an extent with NextVcn 3 and Lcn 10 gives
                // first 12, count 3.
                uint32_t count = static_cast<uint32_t>(r->Extents[i].NextVcn - vcn);
                // Neighbouring extents are joined, also across two replies, so the result does not
                // depend on how the driver cuts them. After the run (12, 3), an extent of 2
                // clusters starting at 15 makes it (12, 5).
                if (!runs.empty() && runs.back().first + runs.back().second == first)
                    runs.back().second += count;
                else
                    runs.emplace_back(first, count);
                vcn = r->Extents[i].NextVcn;
            }
            if (s != STATUS_BUFFER_OVERFLOW) break;
            // A reply that is cut short must be full: after the 16-byte header 8188 bytes remain,
            // room for 511 extents of 16 bytes.
            EXPECT_EQ(r->ExtentCount, 511u);
            // vcn now holds the end of the last extent, which is where the next request has to
            // resume.
            in.StartingVcn = vcn;
        }
        EXPECT_TRUE(CloseHandle(h));
        return runs;
    }

    std::string m_image = fixtureImage("tree.img");
    // Held by the fixture so that the drive table lives until the test is over.
    std::unique_ptr<FakeDriveTable> m_table;
};

TEST_F(Fat32Read, VolumeQueriesMatchFsck) {
    // With -n fsck.fat changes nothing on the image. The output needs a name of its own because
    // the matches in m point into it.
    auto fsckOut = run({"fsck.fat", "-n", "-v", m_image}).output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(fsckOut, m, std::regex("(\\d+) files, (\\d+)/(\\d+) clusters")));
    // A line ending in "300/5000 clusters" gives used 300 and total 5000, so 4700 clusters must be
    // reported free.
    const uint64_t used = std::stoull(m[2]), total = std::stoull(m[3]);

    WCHAR drives[1024];
    DWORD len = GetLogicalDriveStringsW(1024, drives);
    // The returned length counts the terminator of "D:\" but not the final one that closes the
    // list. The expected string needs its explicit length 4, or the embedded null would end it
    // after three characters.
    EXPECT_EQ(std::u16string(drives, len), std::u16string(u"D:\\\0", 4));
    // The size needed counts the closing terminator as well, hence 5 where the successful call
    // returned 4.
    EXPECT_EQ(GetLogicalDriveStringsW(2, drives), 5u);  // too small: the size needed
    EXPECT_EQ(GetDriveTypeW(u"D:\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeW(u"Q:\\"), DRIVE_NO_ROOT_DIR);

    WCHAR label[32], fsName[10];
    DWORD serial = 0, maxLen = 0, flags = 0;
    ASSERT_TRUE(GetVolumeInformationW(u"D:\\", label, 32, &serial, &maxLen, &flags, fsName, 10));
    EXPECT_EQ(std::u16string(fsName), u"FAT32");
    EXPECT_EQ(std::u16string(label), u"TIDEWELL");
    EXPECT_EQ(serial, 0x1234ABCDu);
    EXPECT_EQ(maxLen, 255u);

    DWORD spc = 0, bps = 0, freeClusters = 0, totalClusters = 0;
    ASSERT_TRUE(GetDiskFreeSpaceW(u"D:\\", &spc, &bps, &freeClusters, &totalClusters));
    // The byte totals below rely on this cluster size of 512 bytes.
    EXPECT_EQ(spc * bps, 512u);
    EXPECT_EQ(totalClusters, total);
    EXPECT_EQ(freeClusters, total - used);
    ULARGE_INTEGER avail = 0, bytes = 0, freeBytes = 0;
    ASSERT_TRUE(GetDiskFreeSpaceExW(u"D:\\", &avail, &bytes, &freeBytes));
    EXPECT_EQ(bytes, total * 512);
    EXPECT_EQ(freeBytes, (total - used) * 512);

    EXPECT_FALSE(GetDiskFreeSpaceW(u"Q:\\", &spc, &bps, &freeClusters, &totalClusters));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Fat32Read, TreeWalkFindsWhatMtoolsFinds) {
    TempDir out;
    // mcopy unpacks the whole image into a temporary directory, and the host's file system then
    // supplies the expected tree.
    auto r = run({"mcopy", "-s", "-n", "-i", m_image, "::/*", out.path() + "/"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::map<std::string, Found> expected;
    for (const auto& e : fs::recursive_directory_iterator(out.path())) {
        std::string rel = "/" + fs::relative(e.path(), out.path()).string();
        expected[rel] = Found{e.is_directory(), e.is_directory() ? 0 : fs::file_size(e.path())};
    }
    auto found = walk();
    // Equal counts together with every expected path being found rule out extra entries in the
    // walk.
    ASSERT_EQ(found.size(), expected.size());
    for (const auto& [path, f] : expected) {
        ASSERT_TRUE(found.count(path)) << "missing " << path;
        EXPECT_EQ(found[path].directory, f.directory) << path;
        EXPECT_EQ(found[path].size, f.size) << path;
    }
}

TEST_F(Fat32Read, ExtentsOfEveryFileMatchMshowfat) {
    auto found = walk();
    std::vector<std::string> paths;
    for (const auto& [p, f] : found) paths.push_back(p);
    auto chains = mtoolsChains(m_image, paths);
    size_t fragmented = 0;
    for (const auto& [path, f] : found) {
        // Without this check, chains[path] would quietly insert an empty chain for a path the tool
        // did not report.
        ASSERT_TRUE(chains.count(path)) << path;
        auto runs = extents(path, f.directory);
        EXPECT_EQ(runs, chains[path]) << path;
        fragmented += runs.size() > 1;
    }
    // Guards the test itself: on an image of contiguous files the comparison would say little
    // about splitting and merging.
    EXPECT_GT(fragmented, 3u);  // the fixture holds fragmented files and directories
}

TEST_F(Fat32Read, MoreThan511ExtentsComeInSeveralReplies) {
    int requests = 0;
    auto runs = extents("/holes/manyfrags.bin", false, &requests);
    auto chains = mtoolsChains(m_image, {"/holes/manyfrags.bin"});
    // Checks the fixture first: with 511 runs or fewer, one reply could hold them all and the
    // second request would not be exercised.
    ASSERT_GT(chains["/holes/manyfrags.bin"].size(), 511u);
    EXPECT_EQ(runs, chains["/holes/manyfrags.bin"]);
    EXPECT_GE(requests, 2);
}

TEST_F(Fat32Read, BitmapInSeveralRepliesMarksExactlyTheUsedClusters) {
    HANDLE volume = CreateFileW(u"\\\\.\\D:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastErrorMessage();
    // A small buffer forces many replies; each next request starts where the last stopped.
    constexpr ULONG kBuffer = 16 + 1000;
    // Behind the 16-byte header there is room for 1000 bytes, so one reply covers at most 8000
    // clusters. That is a whole number of bytes, so no request starts inside a bitmap byte.
    std::vector<uint8_t> buf(kBuffer);
    std::vector<bool> used;
    STARTING_LCN_INPUT_BUFFER in{0};
    for (;;) {
        IO_STATUS_BLOCK io{};
        NTSTATUS s =
            NtFsControlFile(volume, nullptr, nullptr, nullptr, &io, FSCTL_GET_VOLUME_BITMAP, &in, sizeof in, buf.data(), kBuffer);
        ASSERT_TRUE(s == STATUS_SUCCESS || s == STATUS_BUFFER_OVERFLOW) << std::hex << s;
        auto* b = reinterpret_cast<VOLUME_BITMAP_BUFFER*>(buf.data());
        ASSERT_EQ(b->StartingLcn, in.StartingLcn);
        // BitmapSize counts all clusters from the start to the end of the volume, not those that
        // fit. With 20000 clusters the three replies yield 8000, 8000 and 4000 bits.
        const int64_t bits = std::min<int64_t>(b->BitmapSize, (kBuffer - 16) * 8);
        // The lowest bit of a byte is its lowest cluster: bit 10 of a reply is bit 2 of byte 1.
        // The index in used is therefore the LCN.
        for (int64_t i = 0; i < bits; ++i) used.push_back((b->Buffer[i / 8] >> (i % 8)) & 1);
        if (s == STATUS_SUCCESS) break;
        in.StartingLcn = b->StartingLcn + bits;
    }
    EXPECT_TRUE(CloseHandle(volume));

    auto fsckOut = run({"fsck.fat", "-n", "-v", m_image}).output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(fsckOut, m, std::regex("(\\d+)/(\\d+) clusters")));
    EXPECT_EQ(used.size(), std::stoull(m[2]));
    // The count completes the chain check below: that one finds clusters wrongly marked free, this
    // one notices surplus marks.
    EXPECT_EQ(static_cast<uint64_t>(std::count(used.begin(), used.end(), true)), std::stoull(m[1]));
    std::vector<std::string> paths;
    for (const auto& [p, f] : walk()) paths.push_back(p);
    // The tool's cluster 2 is the first of the data area and has index 0 in the bitmap, hence c -
    // 2.
    for (const auto& [path, runs] : mtoolsChains(m_image, paths))
        for (auto [first, count] : runs)
            for (uint32_t c = first; c < first + count; ++c) ASSERT_TRUE(used[c - 2]) << path << " cluster " << c;
}

TEST_F(Fat32Read, OpenAttributesTimesAndNames) {
    struct Case {
        const char16_t* path;
        DWORD flags;
        DWORD expectedError;  // 0: opens
    } cases[] = {
        {u"D:\\LEVEL1\\Level2\\level3\\DEEP.TXT", 0, 0},  // any case
        {u"D:/level1/level2/level3/deep.txt", 0, 0},      // forward slashes
        {u"D:\\LONGFI~1.TXT", 0, 0},                      // 8.3 name
        {u"D:\\überlänge datei.txt", 0, 0},               // non-ASCII, folded
        {u"D:\\level1", FILE_FLAG_BACKUP_SEMANTICS, 0},
        {u"D:\\", FILE_FLAG_BACKUP_SEMANTICS, 0},
        {u"D:\\level1", 0, ERROR_ACCESS_DENIED},  // directories need backup semantics
        {u"D:\\nothere.txt", 0, ERROR_FILE_NOT_FOUND},
        {u"D:\\nodir\\x.txt", 0, ERROR_PATH_NOT_FOUND},
        {u"D:\\SHORT.TXT\\x", 0, ERROR_PATH_NOT_FOUND},  // a file is no directory
        {u"Q:\\x", 0, ERROR_PATH_NOT_FOUND},             // no such drive
    };
    for (const auto& c : cases) {
        HANDLE h = CreateFileW(c.path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, c.flags, nullptr);
        if (c.expectedError == 0) {
            EXPECT_NE(h, INVALID_HANDLE_VALUE) << u8(c.path) << ": " << GetLastErrorMessage();
            // A case that wrongly fails to open is only recorded, so the remaining cases still
            // run.
            if (h != INVALID_HANDLE_VALUE) {
                EXPECT_TRUE(CloseHandle(h));
            }
        } else {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE) << u8(c.path);
            EXPECT_EQ(GetLastError(), c.expectedError) << u8(c.path);
        }
    }

    HANDLE h =
        CreateFileW(u"D:\\level1\\level2\\level3\\deep.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByHandle(h, &info));
    EXPECT_EQ(info.nFileSizeLow, 5000u);
    EXPECT_EQ(info.dwVolumeSerialNumber, 0x1234ABCDu);
    EXPECT_FALSE(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&info.ftLastWriteTime, &st));
    // The fixture's files are dated 2023-05-17 10:20:30 (as mtools stored them).
    auto mdir = run({"mdir", "-i", m_image, "::/level1/level2/level3/deep.txt"}).output;
    // mdir shows no seconds here, so both it and the converted time are compared to the minute.
    EXPECT_NE(mdir.find("2023-05-17  10:20"), std::string::npos) << mdir;
    EXPECT_EQ((std::vector<int>{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute}), (std::vector<int>{2023, 5, 17, 10, 20}));

    // The name query answers the path without the drive, and says how long it is when the
    // buffer is too small.
    std::vector<uint8_t> buf(524);
    IO_STATUS_BLOCK io{};
    // The structure begins with a 4-byte length, which leaves 520 of the 524 bytes, or 260
    // characters, for the name.
    ASSERT_EQ(ZwQueryInformationFile(h, &io, buf.data(), 524, FileNameInformation), STATUS_SUCCESS);
    auto* name = reinterpret_cast<FILE_NAME_INFORMATION*>(buf.data());
    // FileNameLength is in bytes, so it is halved, and the string is built from that count instead
    // of relying on a terminator.
    EXPECT_EQ(std::u16string(name->FileName, name->FileNameLength / 2), u"\\level1\\level2\\level3\\deep.txt");
    ASSERT_EQ(ZwQueryInformationFile(h, &io, buf.data(), 10, FileNameInformation), STATUS_BUFFER_OVERFLOW);
    // The full length is reported although only 10 bytes were offered: three folders of 7
    // characters with their backslashes and 9 for "\deep.txt" make 30, two bytes each.
    EXPECT_EQ(name->FileNameLength, 60u);  // 30 characters
    // Two bytes cannot hold even the length field, so nothing useful can be returned and the
    // status differs from the overflow above.
    EXPECT_EQ(ZwQueryInformationFile(h, &io, buf.data(), 2, FileNameInformation), STATUS_INFO_LENGTH_MISMATCH);

    // The NTFS-only requests are not supported on FAT32.
    IO_STATUS_BLOCK io2{};
    NTFS_VOLUME_DATA_BUFFER data{};
    EXPECT_EQ(NtFsControlFile(h, nullptr, nullptr, nullptr, &io2, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data),
              STATUS_NOT_SUPPORTED);
    HANDLE volume = CreateFileW(u"\\\\.\\D:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    uint64_t id = 5;
    // When opening by file id, the name's buffer carries the 8 raw bytes of the id instead of
    // text, and both lengths are 8 bytes.
    UNICODE_STRING idName{8, 8, reinterpret_cast<WCHAR*>(&id)};
    OBJECT_ATTRIBUTES oa{24, volume, &idName, OBJ_CASE_INSENSITIVE, nullptr, nullptr};
    HANDLE byId = nullptr;
    EXPECT_EQ(
        ZwOpenFile(&byId, SYNCHRONIZE | FILE_READ_ATTRIBUTES, &oa, &io2, 7, FILE_OPEN_BY_FILE_ID | FILE_SYNCHRONOUS_IO_NONALERT),
        STATUS_NOT_SUPPORTED);
    // byId started as null, so this shows that the refused open did write to the handle.
    EXPECT_EQ(byId, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(volume));
    EXPECT_TRUE(CloseHandle(h));
    // No handle was opened since the first close, so the value cannot have been given out again
    // and must be refused.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(FileTimeToSystemTime, ConvertsDatesAndRefusesTheHighBit) {
    struct Case {
        // Counted in steps of 100 nanoseconds from the start of 1601. The 1970 case is 134774
        // days, and 134774 leaves 3 when divided by 7, so Monday moves on to Thursday.
        uint64_t fileTime;
        // Days of the week count from Sunday as 0.
        std::vector<int> expected;  // year, month, day, day of week, hour, minute, second, ms
    } cases[] = {
        {0, {1601, 1, 1, 1, 0, 0, 0, 0}},                            // a Monday
        {116444736000000000ULL, {1970, 1, 1, 4, 0, 0, 0, 0}},        // a Thursday
        {133287924301230000ULL, {2023, 5, 17, 3, 10, 20, 30, 123}},  // a Wednesday
        {125962560000000000ULL, {2000, 2, 29, 2, 0, 0, 0, 0}},       // leap day, a Tuesday
    };
    for (const auto& c : cases) {
        FILETIME ft{static_cast<DWORD>(c.fileTime), static_cast<DWORD>(c.fileTime >> 32)};
        SYSTEMTIME st{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        EXPECT_EQ(
            (std::vector<int>{st.wYear, st.wMonth, st.wDay, st.wDayOfWeek, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds}),
            c.expected)
            << c.fileTime;
    }
    // The high half holds the top bit, so the whole value is 2 to the power 63, the smallest one
    // that must be refused.
    FILETIME bad{0, 0x80000000u};
    SYSTEMTIME st{};
    EXPECT_FALSE(FileTimeToSystemTime(&bad, &st));
}

}  // namespace
