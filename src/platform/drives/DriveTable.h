#pragma once
// The drive table: which drive letter ("D:") stands for which image file or block device.
//
// Sources, in order of precedence:
//  1. drives.ini in the configuration folder, written by the user:
//
//       ; Lines starting with ';' or '#' are comments. Letters are A..Z, case does not matter.
//       [Drives]
//       D=/home/me/images/usb-stick.img      ; an image file: always a fixed drive
//       E=/dev/sdb1                          ; a block device: removable when the kernel says so
//
//       [Remembered]                         ; written by Tidewell, may be edited or deleted
//       F=FAT32-1A2B3C4D                     ; letter of a discovered device, by volume id
//
//  2. block devices found under /sys/class/block that carry NTFS or FAT32 (the boot sector
//     is probed). A device keeps its letter across runs through its volume id (file system
//     and serial number), which the table records under [Remembered].
//  3. paths attached for the lifetime of the process (attachPath), for the command line.
//
// The /sys, /proc and /dev roots and the configuration folder can be replaced, so that
// tests run against fake trees and never touch a host device.

#include "base/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tidewell::platform::drives {

struct Environment {
    std::string sysRoot = "/sys";
    std::string procRoot = "/proc";
    std::string devRoot = "/dev";
    std::string configFolder;  // empty: tidewell::platform::configFolder()
};

// Replaces the roots (tests); forgets attached paths and the cached table.
void setEnvironment(Environment env);
Environment environment();

enum class Origin { Config, Discovered, Attached };

struct Drive {
    char letter = 0;   // 'A' .. 'Z'
    std::string path;  // image file or device node
    Origin origin = Origin::Config;
    bool blockDevice = false;
    bool removable = false;
};

// The current table, sorted by letter: drives.ini is read again and block devices are
// discovered again. Entries whose file or device is absent are left out.
std::vector<Drive> drives();
// One letter's entry; rescans when the letter is not in the cached table.
std::optional<Drive> findDrive(char letter);
// A number that changes whenever the table or the environment may change (a rescan, an
// attached path, new roots): what findDrive and environment() answered while it had one
// value, they answer again as long as it keeps that value. Lets callers keep what they
// derived from an answer without asking again for every file.
uint64_t tableGeneration();

// Gives an image file or device a letter for the lifetime of the process (or returns the
// letter it already has). Fails when the path cannot be opened or no letter is free.
ondisk::Result<char> attachPath(const std::string& path);

// Where the image or device is mounted ("/mnt/usb"), or nothing when it is not. Looks at
// /proc/self/mountinfo by device number, through loop devices backed by an image file, and
// at mounts whose source is the path itself (FUSE mounts such as ntfs-3g).
std::optional<std::string> mountPointOf(const std::string& path);

// The file system and volume id a boot sector announces ("FAT32", "FAT32-1A2B3C4D"), or
// nothing when the device holds neither NTFS nor FAT32 or cannot be read.
struct VolumeIdentity {
    std::string fileSystem;
    std::string id;
};
std::optional<VolumeIdentity> probeVolume(const std::string& path);

// One row for the command line's drive list.
struct DriveListing {
    Drive drive;
    std::string fileSystem;  // "FAT32", "NTFS", or empty when the volume cannot be opened
    uint64_t totalBytes = 0;
    std::optional<std::string> mountPoint;
    std::string error;  // why the volume could not be opened
};
std::vector<DriveListing> listDrives();

}  // namespace tidewell::platform::drives
