/*
 * Gives block devices and image files drive letters and keeps them in one process-wide table
 * behind a mutex. A scan rebuilds that table from three sources: entries configured in drives.ini,
 * volumes discovered through sysfs, and paths attached at run time. Letters given to discovered
 * volumes are written back to drives.ini under the volume's id, so a volume can get its letter
 * again later. Listing the drives always scans, while looking up one letter scans when the current
 * table has no answer. A generation counter, readable without the mutex, tells callers that a
 * table they copied may be out of date.
 */
#include "platform/drives/DriveTable.h"

#include "platform/drives/DrivesIni.h"
#include "platform/drives/SysFiles.h"
#include "platform/folders/SpecialFolders.h"

#include <sys/stat.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>

namespace tidewell::platform::drives {

namespace fs = std::filesystem;
using ondisk::ErrorKind;
using ondisk::makeError;

namespace {

// Letters handed out to discovered and attached volumes start here: A and B are the
// floppy letters, C the system drive on Windows.
constexpr char kFirstAutoLetter = 'D';

struct State {
    std::mutex mutex;
    Environment env;
    std::map<char, std::string> attached;  // letter -> path, for the process lifetime
    std::vector<Drive> table;
    bool scanned = false;
};

State& state() {
    static State s;
    return s;
}

// Raised under State::mutex before every change of the table, the environment or the
// attached paths (see tableGeneration).
std::atomic<uint64_t> g_generation{0};

// The number moves before the data, so a lock-free reader may see the new number while the old
// table still stands; taking the mutex then waits for the change to finish. A rescan raises it
// even if the table comes out the same.
void changing() { g_generation.fetch_add(1, std::memory_order_release); }

std::string configFolderOf(const Environment& env) {
    return env.configFolder.empty() ? tidewell::platform::configFolder() : env.configFolder;
}

bool isBlockDevice(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

bool isImageFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// fs::canonical fails on a path that does not exist; the spelling given is then compared as it is.
std::string canonicalOrSame(const std::string& path) {
    std::error_code ec;
    auto c = fs::canonical(path, ec);
    return ec ? path : c.string();
}

// The kernel's removable flag of a block device (a partition takes its disk's flag).
bool removableFlag(const Environment& env, const std::string& name) {
    std::error_code ec;
    // The entry under class/block is a symlink. It must be resolved first, because only in the
    // real tree is a partition's parent directory its disk: sdb1 resolves to .../sdb/sdb1, and the
    // flag is read from .../sdb/removable.
    fs::path dir = fs::canonical(fs::path(env.sysRoot) / "class" / "block" / name, ec);
    if (ec) return false;
    fs::path file = fs::exists(dir / "partition") ? dir.parent_path() / "removable" : dir / "removable";
    return readFirstLine(file) == "1";
}

// The device name ("sdb1") of a /dev node path under the dev root, when it is one.
std::optional<std::string> blockNameOf(const Environment& env, const std::string& path) {
    // Both sides are resolved, so a link such as /dev/disk/by-id/x that leads to /dev/sdb1 yields
    // "sdb1". A node in a subdirectory of the dev root has no name here.
    fs::path p(canonicalOrSame(path));
    fs::path devRoot(canonicalOrSame(env.devRoot));
    if (p.parent_path() != devRoot) return std::nullopt;
    return p.filename().string();
}

struct Discovered {
    std::string path;
    std::string id;
    bool removable = false;
};

std::vector<Discovered> discoverBlockDevices(const Environment& env) {
    std::vector<Discovered> out;
    std::error_code ec;
    fs::path classBlock = fs::path(env.sysRoot) / "class" / "block";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(classBlock, ec)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting makes new letters go out in name order. If the
    // directory cannot be read, the list is empty and nothing is discovered.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (readFirstLine(classBlock / name / "size") == "0") continue;  // empty drive slot
        std::string node = (fs::path(env.devRoot) / name).string();
        if (!fs::exists(node, ec)) continue;
        // Probing needs read access; devices the user may not read are left out.
        auto ident = probeVolume(node);
        if (!ident) continue;
        out.push_back(Discovered{node, ident->id, removableFlag(env, name)});
    }
    return out;
}

char firstFreeLetter(const std::vector<bool>& used) {
    for (char l = kFirstAutoLetter; l <= 'Z'; ++l)
        if (!used[static_cast<size_t>(l - 'A')]) return l;
    return 0;
}

// The caller holds State::mutex. drives.ini is loaded afresh each time, so edits to it take effect
// at the next scan.
void rescanLocked(State& s) {
    changing();
    const Environment& env = s.env;
    const std::string iniPath = (fs::path(configFolderOf(env)) / "drives.ini").string();
    DrivesIni ini = DrivesIni::load(iniPath);
    std::vector<bool> used(26, false);
    std::vector<Drive> table;

    for (const auto& [letter, path] : ini.drives()) {
        // The letter is reserved before the path is checked, so a configured drive that is absent
        // now does not lose its letter to a new volume.
        used[static_cast<size_t>(letter - 'A')] = true;
        bool block = isBlockDevice(path);
        if (!block && !isImageFile(path)) continue;
        Drive d{letter, path, Origin::Config, block, false};
        if (block)
            if (auto name = blockNameOf(env, path)) d.removable = removableFlag(env, *name);
        table.push_back(d);
    }
    for (const auto& [letter, path] : s.attached) used[static_cast<size_t>(letter - 'A')] = true;
    for (const auto& [letter, id] : ini.remembered()) used[static_cast<size_t>(letter - 'A')] = true;

    // Paths already in the table (by their canonical form) are not discovered twice.
    std::vector<std::string> known;
    for (const auto& d : table) known.push_back(canonicalOrSame(d.path));
    for (const auto& [letter, path] : s.attached) known.push_back(canonicalOrSame(path));

    // `used` holds letters a new volume may not get, `taken` those already in this table or
    // attached. With E remembered for a volume, used[E] is true but taken[E] is false: that volume
    // still gets E, while an unknown one skips it.
    std::vector<bool> taken(26, false);
    for (const auto& d : table) taken[static_cast<size_t>(d.letter - 'A')] = true;
    for (const auto& [letter, path] : s.attached) taken[static_cast<size_t>(letter - 'A')] = true;
    bool iniChanged = false;
    for (const auto& dev : discoverBlockDevices(env)) {
        if (std::find(known.begin(), known.end(), canonicalOrSame(dev.path)) != known.end()) continue;
        char letter = 0;
        // If two devices report the same id, the first takes the remembered letter and the second,
        // finding it taken, falls through to a fresh one.
        for (const auto& [l, id] : ini.remembered())
            if (id == dev.id && !taken[static_cast<size_t>(l - 'A')]) {
                letter = l;
                break;
            }
        if (letter == 0) {
            letter = firstFreeLetter(used);
            // The loop goes on because a later device may still have a remembered letter.
            if (letter == 0) continue;  // no letter left
            used[static_cast<size_t>(letter - 'A')] = true;
            ini.remember(letter, dev.id);
            iniChanged = true;
        }
        taken[static_cast<size_t>(letter - 'A')] = true;
        table.push_back(Drive{letter, dev.path, Origin::Discovered, true, dev.removable});
    }
    if (iniChanged) (void)ini.save(iniPath);  // best effort: letters then hold for this run only

    for (const auto& [letter, path] : s.attached) {
        bool block = isBlockDevice(path);
        Drive d{letter, path, Origin::Attached, block, false};
        if (block)
            if (auto name = blockNameOf(env, path)) d.removable = removableFlag(env, *name);
        table.push_back(d);
    }
    // attachPath relies on this order when it inserts with a binary search.
    std::sort(table.begin(), table.end(), [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
    s.table = std::move(table);
    s.scanned = true;
}

}  // namespace

// Attached paths are forgotten too, and clearing `scanned` makes the next lookup scan under the
// new environment.
void setEnvironment(Environment env) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    changing();
    s.env = std::move(env);
    s.attached.clear();
    s.table.clear();
    s.scanned = false;
}

Environment environment() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.env;
}

std::vector<Drive> drives() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    rescanLocked(s);
    return s.table;
}

// A hit comes from the last scan without checking the device again. A miss costs a full scan, so a
// drive that has appeared since is found.
std::optional<Drive> findDrive(char letter) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto find = [&]() -> std::optional<Drive> {
        for (const auto& d : s.table)
            if (d.letter == letter) return d;
        return std::nullopt;
    };
    if (s.scanned)
        if (auto d = find()) return d;
    rescanLocked(s);
    if (auto d = find()) return d;
    return std::nullopt;
}

uint64_t tableGeneration() { return g_generation.load(std::memory_order_acquire); }

// Attaching a path already in the table returns its present letter, even if it is spelled
// differently or reached through a link. The attachment is not written to drives.ini.
ondisk::Result<char> attachPath(const std::string& path) {
    if (!isImageFile(path) && !isBlockDevice(path))
        return makeError(ErrorKind::NotFound, path + " is neither an image file nor a block device");
    State& s = state();
    std::lock_guard lock(s.mutex);
    rescanLocked(s);
    const std::string canon = canonicalOrSame(path);
    for (const auto& d : s.table)
        if (canonicalOrSame(d.path) == canon) return d.letter;
    const std::string iniPath = (fs::path(configFolderOf(s.env)) / "drives.ini").string();
    DrivesIni ini = DrivesIni::load(iniPath);
    std::vector<bool> used(26, false);
    for (const auto& d : s.table) used[static_cast<size_t>(d.letter - 'A')] = true;
    // The table lacks configured and remembered drives that are absent now, so their letters are
    // reserved from the ini as well.
    for (const auto& [l, p] : ini.drives()) used[static_cast<size_t>(l - 'A')] = true;
    for (const auto& [l, id] : ini.remembered()) used[static_cast<size_t>(l - 'A')] = true;
    char letter = firstFreeLetter(used);
    if (letter == 0) return makeError(ErrorKind::NoSpace, "no drive letter is free for " + path);
    // The rescan above raised the number already, but a lock-free reader may have picked that one
    // up since; the insertion needs its own.
    changing();
    s.attached[letter] = path;
    // The table was read just above: the new entry joins it without probing every block
    // device a second time.
    Drive d{letter, path, Origin::Attached, isBlockDevice(path), false};
    if (d.blockDevice)
        if (auto name = blockNameOf(s.env, path)) d.removable = removableFlag(s.env, *name);
    s.table.insert(
        std::upper_bound(s.table.begin(), s.table.end(), d, [](const Drive& a, const Drive& b) { return a.letter < b.letter; }),
        d);
    return letter;
}

}  // namespace tidewell::platform::drives
