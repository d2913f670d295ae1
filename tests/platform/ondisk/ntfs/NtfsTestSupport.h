#pragma once
// Helpers for the NTFS tests: fixture images made by the fixture script, the ntfs-3g tools'
// view of an image, a file-backed device and a device that fails or stops at a chosen write.

#include "platform/ondisk/BlockDevice.h"
#include "platform/ondisk/VolumeDriver.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tidewell::ntfstest {

// Every test process keeps its configuration (and the default move journal) in a temporary
// folder of its own: APPDATA is pointed there before main(), and the folder is removed at exit.

// Directory with base.img, full.img and their .sums; made once per build folder.
const std::string& fixtureDir();
// A private copy of a fixture image, removed by the destructor.
class ImageCopy {
public:
    explicit ImageCopy(const std::string& fixtureName);
    ~ImageCopy();
    ImageCopy(const ImageCopy&) = delete;
    ImageCopy& operator=(const ImageCopy&) = delete;
    const std::string& path() const { return m_path; }
    // A move journal folder of this copy's own, removed with it.
    std::string journal() const { return m_path + ".journal"; }

private:
    std::string m_path;
};

// Output of a shell command; exit status in *status when given.
std::string run(const std::string& command, int* status = nullptr);
std::string quote(const std::string& s);

std::string fileHash(const std::string& path);

// The free space ntfscluster -i counts in the image's $Bitmap, in bytes (0, and a test
// failure, when it says nothing of it).
uint64_t freeBytesOnDisk(const std::string& image);
// Runs of one attribute type (0x80 data, 0xa0 index allocation) as ntfscluster lists them.
std::vector<ondisk::Run> toolRuns(const std::string& image, const std::string& path, unsigned type = 0x80);
// "path -> md5" for every regular file, read through an ntfs-3g mount of the image.
std::map<std::string, std::string> mountedSums(const std::string& image, bool* mounted = nullptr);
std::map<std::string, std::string> readSums(const std::string& sumsFile);
// ntfsfix -n exit status and output.
bool ntfsfixClean(const std::string& image, std::string* output = nullptr);
// ntfsresize's consistency check (-i -n): $Bitmap marks exactly the clusters the runlists own.
bool bitmapAgreesWithRunlists(const std::string& image, std::string* output = nullptr);

// The platform's own device on an image file (read-only until the driver begins writing).
std::unique_ptr<ondisk::BlockDevice> openFileDevice(const std::string& path);

// FaultyBlockDevice around a device; the hook decides for each write (numbered from 1):
// go ahead, fail it, or end the process there as a crash would.
enum class WriteFault { Proceed, Fail, Exit };
std::unique_ptr<ondisk::BlockDevice> wrapFaulty(std::unique_ptr<ondisk::BlockDevice> inner,
                                                std::function<WriteFault(uint64_t)> hook);

std::u16string u16(const std::string& utf8);
std::string utf8(const std::u16string& s);

}  // namespace tidewell::ntfstest
