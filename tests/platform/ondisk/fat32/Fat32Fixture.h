#pragma once
// Shared helpers of the platform tests: the FAT32 fixture images (built by the fixture
// script with mkfs.fat and mtools), private copies of them, and the outside tools' view of
// an image (mtools listings and chains, fsck.fat verdicts, file checksums).

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tidewell::testing {

// Path of a pristine fixture image ("tree.img", "full.img"); builds them on first use.
std::string fixtureImage(const std::string& name);

// A fresh temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Copies a file keeping holes (images are mostly empty).
void copySparse(const std::string& from, const std::string& to);

struct CommandResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};
// Runs an argument vector (no shell) with MTOOLS_SKIP_CHECK=1 and a UTF-8 locale.
CommandResult run(const std::vector<std::string>& argv);

// A hash of a file's bytes (or of a whole image).
uint64_t fileHash(const std::string& path);

// Every file of the image with the hash of its content read back by mcopy, by path
// ("/dir/name"); directories map to the hash 0 with a trailing '/'.
std::map<std::string, uint64_t> contentHashes(const std::string& image);

// mshowfat's clusters of each path, as (first cluster, count) runs in file order.
using ClusterRuns = std::vector<std::pair<uint32_t, uint32_t>>;
std::map<std::string, ClusterRuns> mtoolsChains(const std::string& image, const std::vector<std::string>& paths);

// fsck.fat -n: clean when it reports nothing, else the lines it reported.
struct FsckVerdict {
    bool clean = false;
    std::vector<std::string> findings;
    std::string output;
};
FsckVerdict fsck(const std::string& image);
// True when every finding is one a stopped move may leave: allocated clusters no file
// uses, the dirty mark, FAT copies that differ with the first intact, an unknown free count.
bool onlyHarmlessFindings(const FsckVerdict& verdict);

// Byte patches on an image file.
void patchBytes(const std::string& image, uint64_t offset, const std::vector<uint8_t>& bytes);
void patchU32(const std::string& image, uint64_t offset, uint32_t value);
uint32_t readU32At(const std::string& image, uint64_t offset);

}  // namespace tidewell::testing
