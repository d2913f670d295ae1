#pragma once
// What stands behind a HANDLE on Linux: a process-wide table of handle objects under one
// mutex, and one shared open volume per device (BlockDevice + driver + a lock held around
// every driver call), kept alive by the handles that use it.

#include "base/Utf16.h"
#include "platform/ondisk/VolumeDriver.h"
#include "platform/winapi/ListingIndex.h"
#include "platform/winapi/WinTypes.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tidewell::win::detail {

struct SharedVolume {
    // Moves the driver still holds in memory go to disk when the last handle goes; a
    // failure there has no one to tell (the engine flushes before it closes, see
    // FlushFileBuffers) and is left to the move journal.
    ~SharedVolume();

    char letter = 0;
    std::string devicePath;
    std::mutex mutex;  // held around every use of the members below
    std::unique_ptr<ondisk::VolumeDriver> driver;
    ondisk::NtfsVolumeDriver* ntfs = nullptr;  // the driver, when it is NTFS's (found once, not per request)
    std::unique_ptr<ondisk::BlockDevice> raw;  // ReadFile on volume handles
    // Upper-cased volume-relative path ("\DIR\FILE") -> node, filled by lookups and, for the
    // folders they list, by searches.
    std::unordered_map<std::u16string, ondisk::NodeId> pathCache;
    // The entries of the folder searched last (upper-cased name -> node): a caller that lists
    // a folder and opens its entries one by one finds them here without a lookup, and the
    // memory is reused from folder to folder instead of growing with the volume.
    std::u16string lastListedFolder;  // upper-cased volume-relative path
    ListingIndex lastListing;
    // The path resolved last, as the caller wrote it, and its node: a pass opens one file
    // several times in a row, and the same text needs neither upper-casing nor hashing.
    std::u16string lastResolved;
    ondisk::NodeId lastResolvedNode = 0;
    // resolvePathLocked's upper-cased copy of the path it resolves, kept to save an
    // allocation per call.
    std::u16string upcasedPath;
    // The entries of a closed search, reused by the next one for their memory.
    std::vector<ondisk::DirEntry> spareEntries;
    // The runs of the file whose extents were asked last, kept to reuse its memory.
    std::vector<ondisk::Run> runsScratch;
};

// The open volume of a drive letter, opened on first use and shared while anyone holds it.
ondisk::Result<std::shared_ptr<SharedVolume>> acquireVolume(char letter);

enum class HandleKind { Volume, File, Find };

struct HandleObject {
    HandleKind kind = HandleKind::Volume;
    std::shared_ptr<SharedVolume> volume;
    // Files and directories.
    ondisk::NodeId node = 0;
    std::u16string path;  // volume-relative, "\dir\file", as the caller named it
    bool directory = false;
    // Volume handles: the ReadFile position.
    uint64_t position = 0;
    // Searches: the matching entries ("." and ".." first, kept apart so that a listing that
    // matches whole is kept as the driver gave it) and the next one to hand out.
    std::vector<ondisk::DirEntry> dots;
    std::vector<ondisk::DirEntry> found;
    size_t next = 0;
};

// A fresh object for a file handle, or one a close on this thread left for reuse (every
// member as a new one has it).
std::shared_ptr<HandleObject> newHandleObject();
// Leaves a closed file handle's object for the next open, when nothing else holds it;
// otherwise just lets it go.
void recycleHandleObject(std::shared_ptr<HandleObject> object);
HANDLE addHandle(std::shared_ptr<HandleObject> object);
std::shared_ptr<HandleObject> findHandle(HANDLE handle);
// The table's lock, and a look-up under it that takes no reference: for short calls that
// need no other lock (the object lives while the lock is held).
std::unique_lock<std::mutex> lockHandles();
HandleObject* findHandleLocked(HANDLE handle);
bool removeHandle(HANDLE handle);
// Removes the handle when it is of that kind, in one look at the table, and hands its object
// over (to be released by the caller, outside the table's lock); nothing otherwise.
std::shared_ptr<HandleObject> takeHandleOfKind(HANDLE handle, HandleKind kind);

// Sets the calling thread's last error and its plain-words message.
void setError(DWORD code, std::string message);
void clearError();
DWORD errorFromKind(ondisk::ErrorKind kind);
NTSTATUS statusFromKind(ondisk::ErrorKind kind);

// "D:\dir\file" / "\\.\D:" parsing. The drive letter in upper case and the volume-relative
// path with '\' separators, no trailing separator, "." and ".." resolved ("\" for the root).
struct ParsedPath {
    char letter = 0;
    bool volume = false;  // "\\.\D:"
    std::u16string path;
};
std::optional<ParsedPath> parsePath(std::u16string_view text);
// The same into `out`, reusing its path's memory; false where parsePath has no answer.
bool parsePathInto(std::u16string_view text, ParsedPath& out);

// Resolves a volume-relative path to a node; the caller holds volume.mutex.
ondisk::Result<ondisk::NodeId> resolvePathLocked(SharedVolume& volume, const std::u16string& path);

std::u16string toU16(LPCWSTR text);
// The same text as toU16, without a copy: valid while the caller's text is.
std::u16string_view viewOf(LPCWSTR text);

// ondisk::upcase with its common case, ASCII, done in line (the same answers).
inline char16_t upcaseUnit(char16_t c) {
    if (c >= 0x80) return ondisk::upcase(c);
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
}

// Whether two texts are the same units, compared as bytes (a compare of UTF-16 strings
// goes a unit at a time).
inline bool sameUnits(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

// Four UTF-16 units below 0x80, packed in a word, upper-cased at once: a unit becomes
// 0x80 or more when 0x1F is added exactly when it is 'a' or above, and when 0x05 is added
// exactly when it is above 'z' (no carry leaves a unit below 0x80).
inline uint64_t upcaseAsciiWord(uint64_t w) {
    constexpr uint64_t kUnits = 0x0001000100010001ull;
    const uint64_t lower = (w + 0x1F * kUnits) & ~(w + 0x05 * kUnits) & (0x80 * kUnits);
    return w - (lower >> 2);  // 0x80 >> 2 is the 0x20 between the cases
}

// A whole text through upcaseUnit, written from `to` on (room for text.size() units). Text
// below 0x80, the usual case, goes four units at a time.
inline void upcaseTo(std::u16string_view text, char16_t* to) {
    size_t i = 0;
    for (; i + 4 <= text.size(); i += 4) {
        uint64_t w;
        std::memcpy(&w, text.data() + i, sizeof w);
        if (w & 0xFF80FF80FF80FF80ull) break;
        w = upcaseAsciiWord(w);
        std::memcpy(to + i, &w, sizeof w);
    }
    for (; i < text.size(); ++i) to[i] = upcaseUnit(text[i]);
}

// The same into `out`, its memory reused.
inline void upcaseInto(std::u16string_view text, std::u16string& out) {
    out.resize(text.size());
    upcaseTo(text, out.data());
}

// Helpers of the Windows-style calls.
std::string letterText(char letter);  // "D:"
void setFromError(const ondisk::Error& e, char letter);
FILETIME toFileTime(uint64_t value);
// Windows reports FILE_ATTRIBUTE_NORMAL for a file with no other attribute.
DWORD shownAttributes(uint32_t attributes);
// Copies a name into a fixed buffer of `capacity` characters, cut to fit, with its zero.
void copyName(WCHAR* dest, size_t capacity, const std::u16string& name);
// The open volume of a letter, or nothing with the last error set (ERROR_PATH_NOT_FOUND
// for a letter that is not in the drive table).
std::shared_ptr<SharedVolume> acquireVolumeOrFail(char letter);

}  // namespace tidewell::win::detail
