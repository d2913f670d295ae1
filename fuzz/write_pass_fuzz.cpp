// The write path on whole NTFS and FAT32 images (the input is the start of the image, the
// rest zeros). A volume the drivers accept for writing goes through a real defragment pass
// of the engine, through the platform operations exactly as the program runs it, on an
// image kept in memory (a tmpfs file under /dev/shm, which a drive letter stands for).
// Before the pass the volume drivers read every file they can reach: size and content
// (clusters from the runs; NTFS resident data from the file record). After it the volume
// must still pass the consistency check and every one of those files must read the same.
// A difference is data loss, so it aborts. The drive table looks at fake /sys, /proc and
// /dev trees only, so no host device is ever probed.
#include "MemoryDevice.h"
#include "engine/DefragClass.h"
#include "engine/DefragDefine.h"
#include "platform/drives/DriveTable.h"
#include "platform/ondisk/VolumeDriver.h"
#include "platform/ondisk/fat32/Fat32Driver.h"
#include "recordlens/parse/NtfsRecord.h"

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>

using namespace tidewell;
using namespace tidewell::ondisk;

namespace {

constexpr size_t kMaxNodes = 2000;              // keeps one input's walk short
constexpr uint64_t kMaxFileBytes = 8ull << 20;  // content read per file, at most

char g_root[64] = "";
void removeRoot() { std::filesystem::remove_all(g_root); }

struct Setup {
    std::string root;
    std::string image;
    std::string appData;
    char16_t letter = 0;
    bool ok = false;
};

Setup& setup() {
    static Setup s = [] {
        Setup st;
        // tmpfs keeps the image in memory; /tmp when there is no /dev/shm.
        char templ[] = "/dev/shm/tidewell-fuzz-XXXXXX";
        char fallback[] = "/tmp/tidewell-fuzz-XXXXXX";
        const char* made = mkdtemp(templ);
        if (!made) made = mkdtemp(fallback);
        if (!made) return st;
        st.root = made;
        std::snprintf(g_root, sizeof g_root, "%s", made);
        for (const char* d : {"/sys/class/block", "/proc/self", "/dev", "/config", "/appdata"})
            std::filesystem::create_directories(st.root + d);
        if (FILE* mountinfo = std::fopen((st.root + "/proc/self/mountinfo").c_str(), "w")) std::fclose(mountinfo);
        platform::drives::setEnvironment({st.root + "/sys", st.root + "/proc", st.root + "/dev", st.root + "/config"});
        // The move journal lives in the configuration folder: a private one.
        st.appData = st.root + "/appdata";
        setenv("APPDATA", st.appData.c_str(), 1);
        st.image = st.root + "/volume.img";
        if (FILE* f = std::fopen(st.image.c_str(), "w"))
            std::fclose(f);
        else
            return st;
        auto letter = platform::drives::attachPath(st.image);
        if (!letter) return st;
        st.letter = static_cast<char16_t>(*letter);
        st.ok = true;
        std::atexit(removeRoot);
        return st;
    }();
    return s;
}

// FNV-1a over a file's bytes.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    void add(std::span<const std::byte> bytes) {
        for (std::byte b : bytes) h = (h ^ std::to_integer<uint8_t>(b)) * 1099511628211ull;
    }
};

struct FileState {
    uint64_t size = 0;
    uint64_t digest = 0;
};

// NTFS: the unnamed $DATA value of a file whose data lives in its record.
bool residentData(NtfsVolumeDriver& nt, NodeId id, Digest& d) {
    auto rec = nt.fileRecord(recordlens::recordOf(id));
    if (!rec || recordlens::recordOf(rec->fileReferenceNumber) != recordlens::recordOf(id)) return false;
    std::vector<std::byte> bytes = rec->bytes;
    if (!recordlens::applyFixup(bytes, recordlens::kFileSignature)) return false;
    recordlens::ParsedRecord parsed;
    if (!recordlens::parseRecord(bytes, parsed)) return false;
    const recordlens::Attribute* data = recordlens::findAttribute(bytes, parsed, recordlens::kAttrData);
    if (!data || data->nonResident) return false;
    d.add(recordlens::residentValue(bytes, *data));
    return true;
}

// Where LCN 0 lies: the start of the data area on FAT32, of the volume on NTFS.
uint64_t lcnZeroByte(VolumeDriver& v) {
    if (auto* fat = dynamic_cast<fat32::Fat32Driver*>(&v)) return fat->boot().dataStartByte;
    return 0;
}

// A file as the drivers read it: its clusters in run order (zeros for a run without
// location), cut at the file's size. Nothing when it cannot be read.
std::optional<FileState> readFile(VolumeDriver& v, BlockDevice& device, NodeId id, const NodeInfo& info) {
    const VolumeGeometry& g = v.geometry();
    const uint64_t cluster = uint64_t(g.bytesPerSector) * g.sectorsPerCluster;
    const uint64_t base = lcnZeroByte(v);
    FileState state{info.size, 0};
    Digest d;
    auto runs = v.runs(id);
    if (!runs) return std::nullopt;
    if (runs->empty()) {
        auto* nt = dynamic_cast<NtfsVolumeDriver*>(&v);
        if (nt && info.size != 0 && !residentData(*nt, id, d)) return std::nullopt;
        state.digest = d.h;
        return state;
    }
    uint64_t left = std::min(info.size, kMaxFileBytes);
    std::vector<std::byte> buf(cluster);
    for (const Run& r : *runs) {
        for (uint64_t c = 0; c < r.length && left > 0; ++c) {
            const size_t n = static_cast<size_t>(std::min(left, cluster));
            std::span<std::byte> part(buf.data(), n);
            if (r.lcn < 0)
                std::memset(part.data(), 0, n);
            else if (!device.readAt(base + (uint64_t(r.lcn) + c) * cluster, part))
                return std::nullopt;
            d.add(part);
            left -= n;
        }
        if (left == 0) break;
    }
    state.digest = d.h;
    return state;
}

struct Snapshot {
    bool writable = false;                      // the drivers' consistency check passed
    std::map<std::u16string, FileState> files;  // path -> what the reader saw
};

// Opens the image read-only with the volume drivers and reads every file it reaches.
std::optional<Snapshot> snapshot(const std::string& image) {
    auto device = openBlockDevice(image);
    if (!device) return std::nullopt;
    auto raw = openBlockDevice(image);
    if (!raw) return std::nullopt;
    auto opened = openVolumeDriver(std::move(device.value()));
    if (!opened) return std::nullopt;
    VolumeDriver& v = **opened;
    Snapshot snap;
    snap.writable = !v.writeRefusal().has_value();
    std::deque<std::pair<NodeId, std::u16string>> dirs{{v.rootId(), u""}};
    std::set<NodeId> seen{v.rootId()};
    size_t visited = 0;
    while (!dirs.empty() && visited < kMaxNodes) {
        auto [dir, path] = dirs.front();
        dirs.pop_front();
        auto entries = v.listDirectory(dir);
        if (!entries) continue;
        for (const DirEntry& e : *entries) {
            if (++visited >= kMaxNodes) break;
            const std::u16string child = path + u"\\" + e.name;
            if (e.info.attributes & 0x10) {
                if (seen.insert(e.id).second) dirs.emplace_back(e.id, child);
                continue;
            }
            if (auto file = readFile(v, **raw, e.id, e.info)) snap.files.emplace(child, *file);
        }
    }
    return snap;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup& s = setup();
    if (!s.ok) std::abort();
    fuzz::MemoryDevice sizer(data, size);
    int fd = ::open(s.image.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) std::abort();
    if (::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    if (::ftruncate(fd, static_cast<off_t>(sizer.size())) != 0) std::abort();
    ::close(fd);
    // Every input starts without a move journal left by the one before.
    std::filesystem::remove_all(s.appData);
    std::filesystem::create_directories(s.appData);

    auto before = snapshot(s.image);
    if (!before || !before->writable) return 0;  // only volumes the check lets through

    const std::u16string volume{s.letter, u':'};
    const bool ntfs = size >= 11 && std::memcmp(data + 3, "NTFS    ", 8) == 0;
    // An odd size asks for the optimising pass, which moves far more than the defragment
    // pass (the made seeds come in both sizes).
    const uint8_t method = (size & 1) ? dmDefragOptimize : dmDefrag;
    try {
        std::unique_ptr<TDefrag> engine;
        if (ntfs)
            engine = std::make_unique<TNtfsDefrag>(volume);
        else
            engine = std::make_unique<TFatDefrag>(volume);
        engine->FState.store(esAnalyzing);
        engine->Analyze(method);
        if (engine->FState.load() == esAnalyzed) {
            engine->FState.store(esDefragging);
            engine->Defrag(method);
        }
    } catch (const std::exception&) {
        // A pass the engine gives up with its error still leaves a sound volume: checked below.
    }

    auto after = snapshot(s.image);
    if (!after) std::abort();            // the volume no longer opens
    if (!after->writable) std::abort();  // the pass left a volume the check refuses
    for (const auto& [path, file] : before->files) {
        auto it = after->files.find(path);
        if (it == after->files.end()) std::abort();                                          // a file the reader saw is gone
        if (it->second.size != file.size || it->second.digest != file.digest) std::abort();  // or reads otherwise
    }
    return 0;
}
