#pragma once
// Opening a FAT32 image directly with the driver, over a plain or a faulty device.

#include "Fat32Fixture.h"
#include "base/Utf16.h"
#include "platform/ondisk/MoveJournal.h"
#include "platform/ondisk/VolumeDriver.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tidewell::testing {

inline ondisk::Result<std::unique_ptr<ondisk::VolumeDriver>> openDriver(const std::string& image,
                                                                        ondisk::FaultyBlockDevice::Hook hook = {},
                                                                        ondisk::FaultyBlockDevice::ReadHook readHook = {}) {
    auto device = ondisk::openBlockDevice(image);
    if (!device) return device.error();
    std::unique_ptr<ondisk::BlockDevice> dev = std::move(device.value());
    if (hook || readHook) dev = std::make_unique<ondisk::FaultyBlockDevice>(std::move(dev), std::move(hook), std::move(readHook));
    return ondisk::openVolumeDriver(std::move(dev));
}

// A write hook that ends the process (as a crash would) at write `stopAt`, counted from 1.
inline ondisk::FaultyBlockDevice::Hook exitAtWrite(uint64_t stopAt) {
    return [stopAt](uint64_t n, uint64_t, size_t) {
        return n == stopAt ? ondisk::FaultAction::Exit : ondisk::FaultAction::Proceed;
    };
}

// Runs `body` in a child process and returns how the child ended: 0x5A when a stop or power
// cut ended it, 2 when `body` returned without one, whatever `body` passed to _exit, and -1
// when it was not forked or did not exit.
inline int exitStatusOfChild(const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        body();
        ::_exit(2);  // the stop never came
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The node of "/dir/file".
inline ondisk::NodeId nodeOf(ondisk::VolumeDriver& driver, const std::string& path) {
    ondisk::NodeId id = driver.rootId();
    // Skips the leading slash, so "/" alone yields the root id.
    size_t at = 1;
    while (at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        auto e = driver.lookup(id, ondisk::utf8ToUtf16(path.substr(at, end - at)));
        if (!e) {
            ADD_FAILURE() << path << ": " << e.error().message;
            // ADD_FAILURE does not stop the test, so the caller goes on with node 0.
            return 0;
        }
        id = e->id;
        at = end + 1;
    }
    return id;
}

// The clusters of the file or directory of every move's `path` in file order (FAT cluster
// numbers), as the driver answers them; a path asked for twice is listed once.
template <typename Moves>
std::map<std::string, std::vector<uint32_t>> answeredChainsOf(ondisk::VolumeDriver& driver, const Moves& moves) {
    std::map<std::string, std::vector<uint32_t>> out;
    for (const auto& m : moves) {
        if (out.count(m.path)) continue;
        auto runs = driver.runs(nodeOf(driver, m.path));
        if (!runs) continue;
        for (const ondisk::Run& r : *runs)
            for (uint64_t i = 0; i < r.length; ++i) out[m.path].push_back(static_cast<uint32_t>(r.lcn + 2 + i));
    }
    return out;
}

// The key of a FAT32 image's move journal entry, as the driver forms it: serial number and size.
inline std::string journalKey(const std::string& image) {
    char serial[9];
    std::snprintf(serial, sizeof serial, "%08X", readU32At(image, 0x43));
    return std::string("FAT32-") + serial + "-" + std::to_string(std::filesystem::file_size(image));
}

// The next open cleans what a stopped or failed move left: the driver's own check passes,
// fsck.fat then finds nothing at all, every file is unchanged and the journal entry is gone.
inline void expectReopenedClean(const std::string& image, const std::map<std::string, uint64_t>& before,
                                const std::string& what) {
    {
        auto driver = openDriver(image);
        ASSERT_TRUE(driver.ok()) << what;
        auto refusal = (*driver)->writeRefusal();
        EXPECT_FALSE(refusal.has_value()) << what << ": " << *refusal;
    }
    auto verdict = fsck(image);
    EXPECT_TRUE(verdict.clean) << what << "\n" << verdict.output;
    EXPECT_EQ(contentHashes(image), before) << what;
    EXPECT_TRUE(ondisk::MoveJournal().pendingGroup(journalKey(image))->empty()) << what;
}

}  // namespace tidewell::testing
