#include "platform/winapi/Handles.h"

#include "base/Utf16.h"
#include "platform/drives/DriveTable.h"
#include "platform/winapi/WinApi.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <map>

namespace tidewell::win::detail {

using namespace tidewell::ondisk;

namespace {

struct VolumeRegistry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<SharedVolume>> byDevice;
    // The volume each letter led to, and the drive table's generation then: while the
    // table is unchanged the letter leads to the same device, so the open volume is taken
    // from here without asking the table (see tableGeneration).
    struct ByLetter {
        uint64_t generation = 0;
        std::weak_ptr<SharedVolume> volume;
    };
    std::array<ByLetter, 26> byLetter;
};

VolumeRegistry& registry() {
    static VolumeRegistry r;
    return r;
}

struct HandleTable {
    std::mutex mutex;
    using Objects = std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>>;
    Objects objects;
    // The node of a handle closed last, reused by the next one opened: an analysis opens
    // and closes a handle for every file.
    Objects::node_type spare;
    // Handle values are small multiples of 4, like Windows', never 0 or -1.
    uintptr_t next = 0x100;
};

HandleTable& handles() {
    static HandleTable t;
    return t;
}

}  // namespace

SharedVolume::~SharedVolume() {
    if (driver) (void)driver->commitPending();
}

Result<std::shared_ptr<SharedVolume>> acquireVolume(char letter) {
    VolumeRegistry& r = registry();
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    VolumeRegistry::ByLetter* known = upper >= 'A' && upper <= 'Z' ? &r.byLetter[size_t(upper - 'A')] : nullptr;
    const uint64_t generation = tidewell::platform::drives::tableGeneration();
    // The letter this thread asked last, without the registry's lock: a weak pointer of the
    // thread's own is locked alone (an analysis opens a file of the same letter thousands of
    // times in a row).
    thread_local struct {
        char letter = 0;
        uint64_t generation = 0;
        std::weak_ptr<SharedVolume> volume;
    } t_last;
    if (known && t_last.letter == upper && t_last.generation == generation)
        if (auto existing = t_last.volume.lock()) return existing;
    auto rememberHere = [&](const std::shared_ptr<SharedVolume>& volume) {
        if (known) {
            t_last.letter = upper;
            t_last.generation = generation;
            t_last.volume = volume;
        }
        return volume;
    };
    if (known) {
        std::lock_guard lock(r.mutex);
        if (known->generation == generation)
            if (auto existing = known->volume.lock()) return rememberHere(existing);
    }
    auto drive = tidewell::platform::drives::findDrive(letter);
    if (!drive) return makeError(ErrorKind::NotFound, std::string(1, letter) + ": is not in the drive table");
    std::lock_guard lock(r.mutex);
    // `generation` was read before the table was asked: a change in between leaves a
    // number that no longer matches, never a stale volume.
    auto remember = [&](const std::shared_ptr<SharedVolume>& volume) {
        if (known) *known = {generation, volume};
        return rememberHere(volume);
    };
    if (auto existing = r.byDevice[drive->path].lock()) return remember(existing);
    auto device = openBlockDevice(drive->path);
    if (!device) return device.error();
    auto raw = openBlockDevice(drive->path);
    if (!raw) return raw.error();
    auto driver = openVolumeDriver(std::move(device.value()));
    if (!driver) return driver.error();
    auto volume = std::make_shared<SharedVolume>();
    volume->letter = drive->letter;
    volume->devicePath = drive->path;
    volume->driver = std::move(driver.value());
    volume->ntfs = dynamic_cast<NtfsVolumeDriver*>(volume->driver.get());
    // Moves of many files are committed together; every call below that needs the disk
    // itself (raw reads, the write check, a flush, closing a volume handle) commits them.
    volume->driver->holdMovesInGroups(true);
    volume->raw = std::move(raw.value());
    r.byDevice[drive->path] = volume;
    return remember(volume);
}

HANDLE addHandle(std::shared_ptr<HandleObject> object) {
    HandleTable& t = handles();
    std::lock_guard lock(t.mutex);
    uintptr_t id = t.next;
    t.next += 4;
    if (t.spare.empty()) {
        t.objects.emplace(id, std::move(object));
    } else {
        t.spare.key() = id;
        t.spare.mapped() = std::move(object);
        t.objects.insert(std::move(t.spare));
    }
    return reinterpret_cast<HANDLE>(id);
}

namespace {
// Takes the handle's object out of the table, keeping its node for the next handle.
std::shared_ptr<HandleObject> extractLocked(HandleTable& t, HandleTable::Objects::iterator it) {
    auto node = t.objects.extract(it);
    std::shared_ptr<HandleObject> object = std::move(node.mapped());
    if (t.spare.empty()) t.spare = std::move(node);
    return object;
}

// A file handle's object kept from its close for the next open on this thread, with its
// path's memory.
thread_local std::shared_ptr<HandleObject> t_spareFile;
}  // namespace

std::shared_ptr<HandleObject> newHandleObject() {
    if (t_spareFile) return std::move(t_spareFile);
    return std::make_shared<HandleObject>();
}

void recycleHandleObject(std::shared_ptr<HandleObject> object) {
    // Only an object no one else holds; its volume is let go here, outside every lock,
    // as a close of the last handle of a volume commits what the driver holds.
    if (!object || object.use_count() != 1 || t_spareFile) return;
    object->volume.reset();
    object->kind = HandleKind::Volume;
    object->node = 0;
    object->path.clear();
    object->directory = false;
    object->position = 0;
    object->dots.clear();
    object->found.clear();
    object->next = 0;
    t_spareFile = std::move(object);
}

// Returns a shared pointer, not a reference into the table, so the object outlives a removeHandle
// on another thread.
std::shared_ptr<HandleObject> findHandle(HANDLE handle) {
    HandleTable& t = handles();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

std::unique_lock<std::mutex> lockHandles() { return std::unique_lock(handles().mutex); }

HandleObject* findHandleLocked(HANDLE handle) {
    HandleTable& t = handles();
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second.get();
}

bool removeHandle(HANDLE handle) {
    std::shared_ptr<HandleObject> dropped;  // released outside the lock: may close a volume
    {
        HandleTable& t = handles();
        std::lock_guard lock(t.mutex);
        auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == t.objects.end()) return false;
        dropped = extractLocked(t, it);
    }
    return true;
}

std::shared_ptr<HandleObject> takeHandleOfKind(HANDLE handle, HandleKind kind) {
    HandleTable& t = handles();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end() || it->second->kind != kind) return nullptr;
    return extractLocked(t, it);
}

DWORD errorFromKind(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::Io: return ERROR_IO_DEVICE;
    case ErrorKind::Corrupt: return ERROR_DISK_CORRUPT;
    case ErrorKind::Unsupported: return ERROR_UNRECOGNIZED_VOLUME;
    case ErrorKind::NotFound: return ERROR_FILE_NOT_FOUND;
    case ErrorKind::Refused: return ERROR_ACCESS_DENIED;
    case ErrorKind::InUse: return ERROR_SHARING_VIOLATION;
    case ErrorKind::InvalidArgument: return ERROR_INVALID_PARAMETER;
    case ErrorKind::NoSpace: return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_INVALID_PARAMETER;
}

// When a caller passes this status on to fail in the request code, the last error comes from that
// function's own mapping, not from errorFromKind. Corrupt, for instance, ends there as
// ERROR_IO_DEVICE.
NTSTATUS statusFromKind(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::Io: return STATUS_IO_DEVICE_ERROR;
    case ErrorKind::Corrupt: return STATUS_DISK_CORRUPT_ERROR;
    case ErrorKind::Unsupported: return STATUS_NOT_SUPPORTED;
    case ErrorKind::NotFound: return STATUS_OBJECT_NAME_NOT_FOUND;
    case ErrorKind::Refused: return STATUS_ACCESS_DENIED;
    case ErrorKind::InUse: return STATUS_ALREADY_COMMITTED;
    case ErrorKind::InvalidArgument: return STATUS_INVALID_PARAMETER;
    case ErrorKind::NoSpace: return STATUS_UNSUCCESSFUL;
    }
    return STATUS_UNSUCCESSFUL;
}

std::string letterText(char letter) { return std::string(1, letter) + ":"; }

void setFromError(const Error& e, char letter) { setError(errorFromKind(e.kind), letterText(letter) + " " + e.message); }

// Splits the 64-bit value with the low half first: 0x180000002 becomes low 0x80000002 and high 1.
FILETIME toFileTime(uint64_t value) { return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFF), static_cast<DWORD>(value >> 32)}; }

// Windows reports FILE_ATTRIBUTE_NORMAL for a file with no other attribute.
DWORD shownAttributes(uint32_t attributes) { return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes; }

// The capacity must be at least 1, because one place is kept for the zero. With a capacity of 260,
// a 300-character name is cut to 259.
void copyName(WCHAR* dest, size_t capacity, const std::u16string& name) {
    size_t n = std::min(name.size(), capacity - 1);
    std::memcpy(dest, name.data(), n * sizeof(WCHAR));
    dest[n] = 0;
}

std::shared_ptr<SharedVolume> acquireVolumeOrFail(char letter) {
    auto volume = acquireVolume(letter);
    if (!volume) {
        const DWORD code = volume.error().kind == ErrorKind::NotFound ? ERROR_PATH_NOT_FOUND : errorFromKind(volume.error().kind);
        setError(code, letterText(letter) + " " + volume.error().message);
        return nullptr;
    }
    return volume.value();
}

std::u16string toU16(LPCWSTR text) { return std::u16string(viewOf(text)); }

std::u16string_view viewOf(LPCWSTR text) {
    if (!text) return {};
    size_t length = 0;
    while (length < 32768 && text[length] != 0) ++length;
    return std::u16string_view(text, length);
}

namespace {

// True for "\part\part..." with backslashes only, no empty part and no "." or ".." part.
// One look at each character: this runs for every file an analysis opens.
bool plainPath(std::u16string_view rest) {
    const size_t n = rest.size();
    if (n < 2 || rest[0] != u'\\' || rest[n - 1] == u'\\') return false;
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = rest[i];
        if (c == u'/') return false;
        if (c != u'\\') continue;
        // A part starts after every backslash: not empty (the last character is no
        // backslash, so i + 1 < n), not "." and not "..".
        const size_t p = i + 1;
        if (rest[p] == u'\\') return false;
        if (rest[p] == u'.') {
            const bool endsAfter1 = p + 1 == n || rest[p + 1] == u'\\';
            const bool endsAfter2 = p + 1 < n && rest[p + 1] == u'.' && (p + 2 == n || rest[p + 2] == u'\\');
            if (endsAfter1 || endsAfter2) return false;
        }
    }
    return true;
}

}  // namespace

std::optional<ParsedPath> parsePath(std::u16string_view text) {
    ParsedPath out;
    if (!parsePathInto(text, out)) return std::nullopt;
    return out;
}

bool parsePathInto(std::u16string_view text, ParsedPath& out) {
    // Works on views of the caller's text: it runs once for every file an analysis opens.
    const auto separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
    out.volume = false;
    bool device = false;
    if (text.size() >= 4 && separator(text[0]) && separator(text[1]) && (text[2] == u'.' || text[2] == u'?') &&
        separator(text[3])) {
        device = text[2] == u'.';
        text.remove_prefix(4);
    }
    if (text.size() < 2 || text[1] != u':') return false;
    char16_t l = upcase(text[0]);
    if (l < u'A' || l > u'Z') return false;
    out.letter = static_cast<char>(l);
    const std::u16string_view rest = text.substr(2);
    if (device && rest.empty()) {
        out.volume = true;
        out.path = u"\\";
        return true;
    }
    // Most paths are already in the form kept ("\dir\file": backslashes, no empty, "." or
    // ".." parts, no trailing separator) and are taken as they are.
    if (plainPath(rest)) {
        out.path.assign(rest);
        return true;
    }
    std::vector<std::u16string_view> parts;
    size_t i = 0;
    while (i <= rest.size()) {
        size_t j = i;
        while (j < rest.size() && !separator(rest[j])) ++j;
        const std::u16string_view part = rest.substr(i, j - i);
        if (part == u"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    out.path.clear();
    for (const auto p : parts) {
        out.path += u'\\';
        out.path += p;
    }
    if (out.path.empty()) out.path = u"\\";
    return true;
}

Result<NodeId> resolvePathLocked(SharedVolume& volume, const std::u16string& path) {
    VolumeDriver& driver = *volume.driver;
    if (path == u"\\") return driver.rootId();
    // The last path that pathCache answered (or learnt): pathCache would answer it again,
    // as its entries are never replaced.
    if (!volume.lastResolved.empty() && sameUnits(path, volume.lastResolved)) return volume.lastResolvedNode;
    auto found = [&](NodeId node) -> Result<NodeId> {
        volume.lastResolved = path;
        volume.lastResolvedNode = node;
        return node;
    };
    // Upper-cased into a buffer kept by the volume: this runs for every file an analysis
    // opens. The buffer is reused by the parent's resolution below, so nothing after that
    // reads it.
    std::u16string& key = volume.upcasedPath;
    upcaseInto(path, key);
    if (auto it = volume.pathCache.find(key); it != volume.pathCache.end()) return found(it->second);
    const size_t cut = path.rfind(u'\\');
    if (!volume.lastListing.empty()) {
        const std::u16string_view folder = cut == 0 ? std::u16string_view(u"\\") : std::u16string_view(key).substr(0, cut);
        if (sameUnits(folder, volume.lastListedFolder)) {
            // Not remembered as the last path: after another listing this path may need the
            // driver again, and a call that was made before is never skipped.
            if (auto node = volume.lastListing.find(std::u16string_view(key).substr(cut + 1))) return *node;
        }
    }
    const std::u16string parentPath = cut == 0 ? std::u16string(u"\\") : path.substr(0, cut);
    auto parent = resolvePathLocked(volume, parentPath);
    if (!parent) return parent.error();
    auto entry = driver.lookup(*parent, std::u16string_view(path).substr(cut + 1));
    if (!entry) return entry.error();
    volume.pathCache.emplace(upcased(path), entry->id);
    return found(entry->id);
}

}  // namespace tidewell::win::detail
