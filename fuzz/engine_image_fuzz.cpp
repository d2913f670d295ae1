// Whole images analysed by the engine itself, through the platform operations (drive table,
// volume and file handles, the FSCTL requests) exactly as the program does: the image is
// written to a file that a drive letter stands for, and the engine of its file system runs
// the "Defrag" analysis over it. The drive table looks at fake /sys, /proc and /dev trees
// only, so no host device is ever probed.
#include "MemoryDevice.h"
#include "engine/DefragClass.h"
#include "engine/DefragDefine.h"
#include "platform/drives/DriveTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace tidewell;

namespace {

// The folder's name in a plain buffer: the exit handler that removes it runs after the
// destructors of function-local statics made before it was registered.
char g_root[64] = "";
void removeRoot() { std::filesystem::remove_all(g_root); }

struct Setup {
    std::string root;
    std::string image;
    char16_t letter = 0;
    bool ok = false;
};

Setup& setup() {
    static Setup s = [] {
        Setup st;
        char templ[] = "/tmp/tidewell-fuzz-XXXXXX";
        if (!mkdtemp(templ)) return st;
        st.root = templ;
        std::snprintf(g_root, sizeof g_root, "%s", templ);
        for (const char* d : {"/sys/class/block", "/proc/self", "/dev", "/config"})
            std::filesystem::create_directories(st.root + d);
        FILE* mountinfo = std::fopen((st.root + "/proc/self/mountinfo").c_str(), "w");
        if (mountinfo) std::fclose(mountinfo);
        platform::drives::setEnvironment({st.root + "/sys", st.root + "/proc", st.root + "/dev", st.root + "/config"});
        st.image = st.root + "/volume.img";
        FILE* f = std::fopen(st.image.c_str(), "w");
        if (!f) return st;
        std::fclose(f);
        auto letter = platform::drives::attachPath(st.image);
        if (!letter) return st;
        st.letter = static_cast<char16_t>(*letter);
        st.ok = true;
        std::atexit(removeRoot);
        return st;
    }();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup& s = setup();
    if (!s.ok) std::abort();
    // The image on disk: the input, then zeros up to the size the boot sector announces.
    fuzz::MemoryDevice sizer(data, size);
    int fd = ::open(s.image.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) std::abort();
    if (::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    if (::ftruncate(fd, static_cast<off_t>(sizer.size())) != 0) std::abort();
    ::close(fd);
    struct stat before {};
    ::stat(s.image.c_str(), &before);

    const std::u16string volume{s.letter, u':'};
    const bool ntfs = size >= 11 && std::memcmp(data + 3, "NTFS    ", 8) == 0;
    try {
        std::unique_ptr<TDefrag> engine;
        if (ntfs)
            engine = std::make_unique<TNtfsDefrag>(volume);
        else
            engine = std::make_unique<TFatDefrag>(volume);
        engine->FState.store(esAnalyzing);
        engine->Analyze(dmDefrag);
    } catch (const std::exception&) {
        // A volume the engine cannot read ends with its error; that is the expected way.
    }
    struct stat after {};
    ::stat(s.image.c_str(), &after);
    if (after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
        std::abort();  // an analysis never writes to the volume
    return 0;
}
