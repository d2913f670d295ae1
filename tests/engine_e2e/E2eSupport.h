#pragma once
// Helpers for tests that run the engine on real images: fixture images made by outside
// tools, private copies to write on, drive letters for them, and the outside checkers.

#include "platform/drives/DriveTable.h"
#include "worker/DefragThread.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace tidewell::e2e {

namespace fs = std::filesystem;

inline std::string Shell(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

/// The pristine fixture image "fat32" or "ntfs" (made on first use) and its sums file.
inline std::string FixtureImage(const std::string& name) {
    const std::string dir = std::string(TIDEWELL_FIXTURE_DIR) + "/e2e";
    const std::string script = std::string(E2E_SCRIPT_DIR) + "/make-e2e-images.sh";
    int status = 0;
    const std::string out = Shell("bash '" + script + "' '" + dir + "' " + name, &status);
    if (status != 0) ADD_FAILURE() << "fixture script failed: " << out;
    return dir + "/" + name + ".img";
}

/// A private temporary folder, removed with the object.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/tidewell-e2e-XXXXXX";
        const char* made = mkdtemp(tmpl);
        FPath = made ? made : "/tmp";
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

/// Points the drive table at empty fake /sys and /dev trees, so no test ever looks at a
/// host block device, with the real /proc for the mount checks. The configuration folder,
/// where the move journal is kept, is the test's own too: tests run side by side on copies
/// of one fixture, whose volumes have the same journal key.
inline void IsolateDriveTable(const TempDir& dir) {
    fs::create_directories(dir.Path() + "/sys/class/block");
    fs::create_directories(dir.Path() + "/dev");
    fs::create_directories(dir.Path() + "/config");
    ::setenv("APPDATA", (dir.Path() + "/config").c_str(), 1);
    platform::drives::Environment env;
    env.sysRoot = dir.Path() + "/sys";
    env.devRoot = dir.Path() + "/dev";
    env.procRoot = "/proc";
    env.configFolder = dir.Path() + "/config";
    platform::drives::setEnvironment(env);
}

/// A writable copy of a fixture image with a drive letter of its own.
struct Volume {
    TempDir Dir;
    std::string Image;
    std::string Sums;
    std::u16string Letter;

    explicit Volume(const std::string& fixture) {
        IsolateDriveTable(Dir);
        const std::string pristine = FixtureImage(fixture);
        Sums = pristine.substr(0, pristine.size() - 4) + ".sums";
        Image = Dir.Path() + "/" + fixture + ".img";
        fs::copy_file(pristine, Image, fs::copy_options::overwrite_existing);
        auto letter = platform::drives::attachPath(Image);
        if (!letter) {
            ADD_FAILURE() << "cannot attach " << Image << ": " << letter.error().message;
            return;
        }
        Letter = std::u16string{char16_t(letter.value()), u':'};
    }
};

/// Starts a job and waits for the worker to finish it (two minutes at most).
template <typename Start>
bool RunJob(TDefragThread& worker, Start start) {
    const uint64_t before = worker.JobsFinished();
    start();
    return worker.WaitJobsFinished(before, 120000);
}

/// The outside checker is clean and every file still has its content.
inline void ExpectVolumeIntact(const std::string& image, const std::string& sums, const std::string& fixture) {
    int status = 0;
    TempDir mnt;
    if (fixture == "fat32") {
        const std::string check = Shell("fsck.fat -n '" + image + "'", &status);
        EXPECT_EQ(status, 0) << check;
        const std::string out = Shell("MTOOLS_SKIP_CHECK=1 mcopy -s -n -i '" + image + "' '::/*' '" + mnt.Path() + "/'", &status);
        ASSERT_EQ(status, 0) << out;
        const std::string verify = Shell("cd '" + mnt.Path() + "' && md5sum --quiet -c '" + sums + "'", &status);
        EXPECT_EQ(status, 0) << verify;
    } else {
        const std::string check = Shell("ntfsfix -n '" + image + "'", &status);
        EXPECT_EQ(status, 0) << check;
        const std::string mount = Shell("ntfs-3g -o ro '" + image + "' '" + mnt.Path() + "'", &status);
        ASSERT_EQ(status, 0) << mount;
        const std::string verify = Shell("cd '" + mnt.Path() + "' && md5sum --quiet -c '" + sums + "'", &status);
        EXPECT_EQ(status, 0) << verify;
        Shell("umount '" + mnt.Path() + "'");
    }
}

/// The files a report lists with a given status word.
inline std::multimap<std::u16string, uint8_t> ReportEntries(const TDefragReport& report) {
    std::multimap<std::u16string, uint8_t> out;
    for (const FILE_INFO& f : report.Files()) out.emplace(f.FileName, f.Status);
    return out;
}

}  // namespace tidewell::e2e
