// The drive table on fake /sys, /proc and /dev trees: letters from drives.ini, discovered
// devices with stable letters, removable flags, attached paths and mount detection.

#include "WinApiTestSupport.h"
#include "platform/drives/DrivesIni.h"
#include "platform/winapi/Handles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

using namespace tidewell::platform::drives;
using namespace tidewell::testing;
namespace fs = std::filesystem;

namespace {

void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// A fake machine: /sys/class/block entries link to device folders the way sysfs does, and
// /dev holds image files standing in for the device nodes.
class FakeMachine {
public:
    FakeMachine() {
        for (const char* d : {"sys/class/block", "sys/block", "proc/self", "dev", "config"})
            fs::create_directories(m_root.file(d));
        writeFile(m_root.file("proc/self/mountinfo"), "");
        apply();
    }
    ~FakeMachine() { setEnvironment({}); }

    void apply() { setEnvironment({m_root.file("sys"), m_root.file("proc"), m_root.file("dev"), m_root.file("config")}); }

    // A partition `name` of disk `disk`; `image` (or junk) becomes its /dev node.
    void addPartition(const std::string& disk, const std::string& name, bool removable, const std::string& image) {
        const std::string dir = m_root.file("sys/devices/pci0/block/" + disk + "/" + name);
        writeFile(m_root.file("sys/devices/pci0/block/" + disk + "/removable"), removable ? "1\n" : "0\n");
        writeFile(dir + "/partition", "1\n");
        writeFile(dir + "/size", "81920\n");
        fs::create_directory_symlink(dir, m_root.file("sys/class/block/" + name));
        if (image.empty())
            writeFile(m_root.file("dev/" + name), std::string(4096, 'x'));
        else
            copySparse(image, m_root.file("dev/" + name));
    }
    void removeDevice(const std::string& name) {
        fs::remove(m_root.file("sys/class/block/" + name));
        fs::remove(m_root.file("dev/" + name));
    }
    std::string dev(const std::string& name) const { return m_root.file("dev/" + name); }
    std::string ini() const { return m_root.file("config/drives.ini"); }
    const TempDir& root() const { return m_root; }

private:
    TempDir m_root;
};

std::string lettersOf(const std::vector<Drive>& drives) {
    std::string s;
    for (const auto& d : drives) s += d.letter;
    return s;
}

TEST(DrivesIni, ReadsLettersCommentsAndKeepsLinesWhenRemembering) {
    auto ini = DrivesIni::parse(
        "; my drives\n[drives]\n d = /img/a.img ; the USB copy\nE:=/dev/sdb1\nd=/img/other.img\nlong=/x\n"
        "# other\n[Something]\nF=/not/a/drive\n");
    ASSERT_EQ(ini.drives().size(), 2u);
    EXPECT_EQ(ini.drives()[0], (std::pair<char, std::string>{'D', "/img/a.img"}));
    EXPECT_EQ(ini.drives()[1], (std::pair<char, std::string>{'E', "/dev/sdb1"}));
    ini.remember('G', "FAT32-1234ABCD");
    auto again = DrivesIni::parse(ini.text());
    EXPECT_EQ(again.remembered(), (std::vector<std::pair<char, std::string>>{{'G', "FAT32-1234ABCD"}}));
    EXPECT_NE(again.text().find("F=/not/a/drive"), std::string::npos);
    EXPECT_NE(again.text().find("; my drives"), std::string::npos);
}

TEST(DriveTable, DiscoveredDevicesKeepTheirLettersAcrossRuns) {
    FakeMachine m;
    const std::string configured = m.root().file("images/configured.img");
    fs::create_directories(m.root().file("images"));
    copySparse(fixtureImage("full.img"), configured);
    writeFile(m.ini(), "[Drives]\nM=" + configured + "\nN=" + m.root().file("images/missing.img") + "\n");
    m.addPartition("sda", "sda1", false, "");                        // neither NTFS nor FAT32
    m.addPartition("sdb", "sdb1", true, fixtureImage("tree.img"));   // serial 1234ABCD
    m.addPartition("sdc", "sdc1", false, fixtureImage("full.img"));  // serial 0BADF00D

    auto first = drives();
    EXPECT_EQ(lettersOf(first), "DEM");
    EXPECT_EQ(first[0].path, m.dev("sdb1"));
    EXPECT_TRUE(first[0].removable);
    EXPECT_FALSE(first[1].removable);
    EXPECT_EQ(first[2].origin, Origin::Config);
    EXPECT_EQ(tidewell::win::GetDriveTypeW(u"D:\\"), tidewell::win::DRIVE_REMOVABLE);
    EXPECT_EQ(tidewell::win::GetDriveTypeW(u"E:\\"), tidewell::win::DRIVE_FIXED);
    EXPECT_EQ(tidewell::win::GetDriveTypeW(u"M:\\"), tidewell::win::DRIVE_FIXED);
    EXPECT_EQ(tidewell::win::GetDriveTypeW(u"N:\\"), tidewell::win::DRIVE_NO_ROOT_DIR);  // image missing
    EXPECT_NE(DrivesIni::load(m.ini()).text().find("D=FAT32-1234ABCD"), std::string::npos);

    // Next run: the USB stick is gone and another device appears; D: stays reserved.
    m.removeDevice("sdb1");
    m.addPartition("sdd", "sdd1", true, fixtureImage("full.img"));
    patchU32(m.dev("sdd1"), 0x43, 0x00C0FFEE);
    m.apply();
    auto second = drives();
    EXPECT_EQ(lettersOf(second), "EFM");
    EXPECT_EQ(second[1].path, m.dev("sdd1"));

    // The stick comes back and gets D: again.
    m.addPartition("sdb", "sdb1", true, fixtureImage("tree.img"));
    m.apply();
    EXPECT_EQ(lettersOf(drives()), "DEFM");
    tidewell::win::WCHAR buf[64];
    tidewell::win::DWORD n = tidewell::win::GetLogicalDriveStringsW(64, buf);
    EXPECT_EQ(std::u16string(buf, n), std::u16string(u"D:\\\0E:\\\0F:\\\0M:\\\0", 16));
}

TEST(DriveTable, AttachedPathsGetAFreeLetterForTheProcess) {
    FakeMachine m;
    const std::string image = m.root().file("loose.img");
    copySparse(fixtureImage("tree.img"), image);
    writeFile(m.ini(), "[Drives]\nD=" + image + "\n[Remembered]\nE=NTFS-0000000000000001\n");
    auto known = attachPath(image);
    ASSERT_TRUE(known.ok());
    EXPECT_EQ(*known, 'D');  // already in the table
    const std::string other = m.root().file("other.img");
    copySparse(fixtureImage("full.img"), other);
    auto fresh = attachPath(other);
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(*fresh, 'F');  // E is remembered for another device
    EXPECT_EQ(*attachPath(other), 'F');
    EXPECT_FALSE(attachPath(m.root().file("nothing.img")).ok());
    tidewell::win::WCHAR fsName[10];
    ASSERT_TRUE(tidewell::win::GetVolumeInformationW(u"F:\\", nullptr, 0, nullptr, nullptr, nullptr, fsName, 10));
    EXPECT_EQ(std::u16string(fsName), u"FAT32");
    auto listing = listDrives();
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing[1].fileSystem, "FAT32");
    std::smatch found;
    const std::string fsckOut = run({"fsck.fat", "-n", "-v", other}).output;
    ASSERT_TRUE(std::regex_search(fsckOut, found, std::regex("(\\d+) data clusters \\((\\d+) bytes\\)")));
    EXPECT_EQ(listing[1].totalBytes, std::stoull(found[2]));
    EXPECT_FALSE(listing[1].mountPoint.has_value());
}

TEST(DriveTable, MountsAreFoundByLoopBackingFileAndFuseSource) {
    FakeMachine m;
    const std::string image = m.root().file("disk.img");
    writeFile(image, "x");
    EXPECT_FALSE(mountPointOf(image).has_value());
    // A loop device backed by the image, with a partition, mounted at a path with a blank.
    writeFile(m.root().file("sys/block/loop3/loop/backing_file"), image + "\n");
    writeFile(m.root().file("sys/block/loop3/dev"), "7:3\n");
    writeFile(m.root().file("sys/block/loop3/loop3p1/partition"), "1\n");
    writeFile(m.root().file("sys/block/loop3/loop3p1/dev"), "259:7\n");
    writeFile(m.root().file("proc/self/mountinfo"),
              "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
              "40 22 259:7 / /media/my\\040stick rw,nosuid shared:5 - vfat /dev/loop3p1 rw\n");
    EXPECT_EQ(mountPointOf(image), std::optional<std::string>("/media/my stick"));
    writeFile(m.root().file("proc/self/mountinfo"), "41 22 0:51 / /mnt/ntfs rw - fuseblk " + image + " rw\n");
    EXPECT_EQ(mountPointOf(image), std::optional<std::string>("/mnt/ntfs"));
    writeFile(m.root().file("proc/self/mountinfo"), "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    EXPECT_FALSE(mountPointOf(image).has_value());
}

}  // namespace

// The drive table and the drivers decide by one probe: a FAT32 volume whose boot sector
// lacks the "FAT32   " type text (the layout alone says FAT32) is discovered, listed and
// opened like any other, and a sector that announces neither stays out of the table.
TEST(DriveTable, OneBootSectorProbeForDiscoveryAndDrivers) {
    FakeMachine m;
    m.addPartition("sdb", "sdb1", false, fixtureImage("full.img"));
    patchU32(m.dev("sdb1"), 0x52, 0);
    patchU32(m.dev("sdb1"), 0x56, 0);
    m.addPartition("sdc", "sdc1", false, fixtureImage("full.img"));
    patchU32(m.dev("sdc1"), 0x24, 0);  // no FAT size and no type text: not FAT32
    patchU32(m.dev("sdc1"), 0x52, 0);
    m.apply();
    const auto table = drives();
    ASSERT_EQ(lettersOf(table), "D");
    EXPECT_EQ(table[0].path, m.dev("sdb1"));
    const auto rows = listDrives();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fileSystem, "FAT32") << rows[0].error;
    const auto identity = probeVolume(m.dev("sdb1"));
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->id, "FAT32-0BADF00D");
    tidewell::win::DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
    EXPECT_TRUE(tidewell::win::GetDiskFreeSpaceW(u"D:\\", &spc, &bps, &freeClusters, &total));
    EXPECT_GT(total, 0u);
    EXPECT_FALSE(probeVolume(m.dev("sdc1")));
}

// Path parsing: device and long-path prefixes, "." and "..", separators of both kinds.
TEST(ParsePath, PrefixesDotsAndSeparators) {
    using tidewell::win::detail::parsePath;
    const struct {
        std::u16string text;
        bool valid;
        char letter;
        bool volume;
        std::u16string path;
    } rows[] = {
        {u"\\\\.\\d:", true, 'D', true, u"\\"},
        {u"\\\\?\\D:\\dir\\file", true, 'D', false, u"\\dir\\file"},
        {u"D:\\a\\.\\b\\..\\c", true, 'D', false, u"\\a\\c"},
        {u"D:\\..\\..\\x", true, 'D', false, u"\\x"},
        {u"e:/a//b/", true, 'E', false, u"\\a\\b"},
        {u"D:", true, 'D', false, u"\\"},
        {u"D", false, 0, false, u""},
        {u"1:\\x", false, 0, false, u""},
        {u"\\\\.\\", false, 0, false, u""},
    };
    for (const auto& r : rows) {
        const auto p = parsePath(r.text);
        ASSERT_EQ(p.has_value(), r.valid) << std::string(r.text.begin(), r.text.end());
        if (!p) continue;
        EXPECT_EQ(p->letter, r.letter);
        EXPECT_EQ(p->volume, r.volume);
        EXPECT_EQ(p->path, r.path) << std::string(r.text.begin(), r.text.end());
    }
}
