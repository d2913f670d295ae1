// File and volume handles: opening, closing, reading a volume, file information and times.

#include "base/Utf16.h"
#include "platform/drives/DriveTable.h"
#include "platform/winapi/Handles.h"
#include "platform/winapi/WinApi.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace tidewell::win {

using namespace tidewell::ondisk;
using namespace tidewell::win::detail;

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, void*, DWORD creationDisposition, DWORD flagsAndAttributes,
                   HANDLE) {
    // Parsed into memory kept by this thread: a pass opens files by the thousand.
    thread_local ParsedPath scratch;
    ParsedPath* const parsed = parsePathInto(viewOf(fileName), scratch) ? &scratch : nullptr;
    if (!parsed) {
        setError(ERROR_INVALID_NAME, "not a volume or file name of the form \\\\.\\D: or D:\\dir\\file");
        return INVALID_HANDLE_VALUE;
    }
    if (creationDisposition != OPEN_EXISTING) {
        setError(ERROR_ACCESS_DENIED, "only existing files and volumes can be opened");
        return INVALID_HANDLE_VALUE;
    }
    auto volume = acquireVolumeOrFail(parsed->letter);
    if (!volume) return INVALID_HANDLE_VALUE;
    auto object = newHandleObject();
    object->volume = std::move(volume);
    if (parsed->volume) {
        object->kind = HandleKind::Volume;
        clearError();
        return addHandle(std::move(object));
    }
    SharedVolume& v = *object->volume;
    std::lock_guard lock(v.mutex);
    const std::u16string& path = parsed->path;
    auto node = resolvePathLocked(v, path);
    if (!node && path != u"\\") {
        // A folder on the way that is missing is told apart from a missing file.
        const size_t cut = path.rfind(u'\\');
        auto parent = resolvePathLocked(v, cut == 0 ? std::u16string(u"\\") : path.substr(0, cut));
        if (!parent) {
            setError(ERROR_PATH_NOT_FOUND, letterText(parsed->letter) + " " + parent.error().message);
            return INVALID_HANDLE_VALUE;
        }
    }
    if (!node) {
        const ErrorKind kind = node.error().kind;
        setError(kind == ErrorKind::NotFound          ? ERROR_FILE_NOT_FOUND
                 : kind == ErrorKind::InvalidArgument ? ERROR_PATH_NOT_FOUND  // a file named as a directory
                                                      : errorFromKind(kind),
                 letterText(parsed->letter) + " " + node.error().message);
        return INVALID_HANDLE_VALUE;
    }
    auto info = v.driver->nodeInfo(*node);
    if (!info) {
        setFromError(info.error(), parsed->letter);
        return INVALID_HANDLE_VALUE;
    }
    object->kind = HandleKind::File;
    object->node = *node;
    object->directory = (info->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (object->directory && !(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)) {
        setError(ERROR_ACCESS_DENIED, "directories open only with the backup-semantics flag");
        return INVALID_HANDLE_VALUE;
    }
    if (desiredAccess & GENERIC_WRITE) {
        setError(ERROR_ACCESS_DENIED, "file contents are not written through this interface");
        return INVALID_HANDLE_VALUE;
    }
    object->path.assign(parsed->path);  // into the memory a reused object keeps
    clearError();
    return addHandle(std::move(object));
}

namespace {
// Commits what the driver holds; FALSE with the last error set when that failed.
BOOL commitLocked(SharedVolume& v) {
    // The caller must hold the volume's mutex. Success leaves the last error as it was.
    auto r = v.driver->commitPending();
    if (!r) {
        setFromError(r.error(), v.letter);
        return FALSE;
    }
    return TRUE;
}
}  // namespace

BOOL CloseHandle(HANDLE handle) {
    // A file handle has nothing to commit: it leaves the table at once (a pass closes a few
    // for every file it moves).
    if (auto file = takeHandleOfKind(handle, HandleKind::File)) {
        recycleHandleObject(std::move(file));
        return TRUE;
    }
    auto object = findHandle(handle);
    if (!object || object->kind == HandleKind::Find) {
        setError(ERROR_INVALID_HANDLE, "not an open handle");
        return FALSE;
    }
    BOOL committed = TRUE;
    if (object->kind == HandleKind::Volume) {
        std::lock_guard lock(object->volume->mutex);
        committed = commitLocked(*object->volume);
    }
    if (!removeHandle(handle)) {
        setError(ERROR_INVALID_HANDLE, "not an open handle");
        return FALSE;
    }
    return committed;
}

BOOL FlushFileBuffers(HANDLE handle) {
    auto object = findHandle(handle);
    if (!object || object->kind != HandleKind::Volume) {
        setError(ERROR_INVALID_HANDLE, "FlushFileBuffers needs a volume handle");
        return FALSE;
    }
    std::lock_guard lock(object->volume->mutex);
    // On failure commitLocked has already set the last error, so it must not be cleared.
    if (!commitLocked(*object->volume)) return FALSE;
    clearError();
    return TRUE;
}

BOOL ReadFile(HANDLE handle, void* buffer, DWORD bytesToRead, DWORD* bytesRead, void*) {
    if (bytesRead) *bytesRead = 0;
    auto object = findHandle(handle);
    if (!object || object->kind != HandleKind::Volume) {
        setError(ERROR_INVALID_HANDLE, "ReadFile needs a volume handle");
        return FALSE;
    }
    SharedVolume& v = *object->volume;
    uint64_t position = 0;
    uint64_t n = 0;
    {
        std::lock_guard lock(v.mutex);
        // The bytes on disk must be what the driver answered: moves it holds go to disk first.
        if (!commitLocked(v)) return FALSE;
        const uint64_t size = v.raw->size();
        position = object->position;
        n = position >= size ? 0 : std::min<uint64_t>(bytesToRead, size - position);
    }
    // The read itself needs no lock: the raw device is the volume's from its opening to its
    // last handle, it reads at a position and changes nothing, and the moves that could
    // change those bytes come from the volume's one worker, which is the one reading now.
    // Threads that read the MFT side by side, each through a handle of its own, so do not
    // wait for each other (holding the lock made the NTFS analysis slower than one thread).
    if (n > 0) {
        auto r = v.raw->readAt(position, std::span<std::byte>(static_cast<std::byte*>(buffer), n));
        if (!r) {
            setError(ERROR_IO_DEVICE, r.error().message);
            return FALSE;
        }
    }
    {
        std::lock_guard lock(v.mutex);
        object->position = position + n;
    }
    if (bytesRead) *bytesRead = static_cast<DWORD>(n);
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod) {
    auto object = findHandle(handle);
    if (!object || object->kind != HandleKind::Volume) {
        setError(ERROR_INVALID_HANDLE, "SetFilePointerEx needs a volume handle");
        return FALSE;
    }
    // ReadFile moves the same position, so both work under the volume's mutex.
    std::lock_guard lock(object->volume->mutex);
    int64_t base = 0;
    // Method 1 counts from the current position and 2 from the end; FILE_BEGIN keeps the base at
    // 0. With size 1000, method 2 and distance -100 give 900.
    if (moveMethod == 1)
        base = static_cast<int64_t>(object->position);
    else if (moveMethod == 2)
        base = static_cast<int64_t>(object->volume->raw->size());
    else if (moveMethod != FILE_BEGIN) {
        setError(ERROR_INVALID_PARAMETER, "unknown move method");
        return FALSE;
    }
    int64_t pos = base + distance;
    // The stored position is untouched on failure. A position beyond the end is accepted, and
    // ReadFile then returns 0 bytes.
    if (pos < 0) {
        setError(ERROR_INVALID_PARAMETER, "negative file position");
        return FALSE;
    }
    object->position = static_cast<uint64_t>(pos);
    if (newPosition) *newPosition = pos;
    return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
    auto object = findHandle(file);
    if (!object || object->kind == HandleKind::Find || !info) {
        setError(ERROR_INVALID_HANDLE, "not a file handle");
        return FALSE;
    }
    SharedVolume& v = *object->volume;
    std::lock_guard lock(v.mutex);
    // A volume handle has no node of its own, so it answers with the root directory's information.
    const NodeId node = object->kind == HandleKind::Volume ? v.driver->rootId() : object->node;
    auto n = v.driver->nodeInfo(node);
    if (!n) {
        setFromError(n.error(), v.letter);
        return FALSE;
    }
    std::memset(info, 0, sizeof *info);
    info->dwFileAttributes = shownAttributes(n->attributes);
    info->ftCreationTime = toFileTime(n->creationTime);
    info->ftLastAccessTime = toFileTime(n->lastAccessTime);
    info->ftLastWriteTime = toFileTime(n->lastWriteTime);
    info->dwVolumeSerialNumber = v.driver->geometry().serialNumber;
    info->nFileSizeHigh = static_cast<DWORD>(n->size >> 32);
    info->nFileSizeLow = static_cast<DWORD>(n->size & 0xFFFFFFFF);
    info->nNumberOfLinks = n->linkCount;
    // The 64-bit index is split into halves; a caller must join both to compare two files.
    info->nFileIndexHigh = static_cast<DWORD>(n->fileIndex >> 32);
    info->nFileIndexLow = static_cast<DWORD>(n->fileIndex & 0xFFFFFFFF);
    clearError();
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
    // A set top bit would make the time negative as a signed 64-bit number, which Windows refuses
    // too.
    if (!fileTime || !systemTime || (fileTime->dwHighDateTime & 0x80000000u)) {
        setError(ERROR_INVALID_PARAMETER, "the file time is out of range");
        return FALSE;
    }
    const uint64_t t = (static_cast<uint64_t>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
    // A file time counts steps of 100 nanoseconds, ten million to the second.
    const uint64_t totalSeconds = t / 10000000ULL;
    const uint64_t days = totalSeconds / 86400;
    const uint64_t secs = totalSeconds % 86400;
    // Civil date from days since 1601-01-01 (a Monday), proleptic Gregorian calendar.
    const int64_t z = static_cast<int64_t>(days) - 134774 + 719468;  // days since 0000-03-01
    // An era is 400 years, or 146097 days. Day 0 gives z = 584694, era 4 and day 306 within it.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const uint64_t doe = static_cast<uint64_t>(z - era * 146097);
    // Taking out the leap days first makes the division by 365 exact, giving a year from 0 to 399.
    const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March, so the leap day falls at the end of the year; five months from
    // March span 153 days. Day 306 gives mp 10, hence day 1 of month 1.
    const uint64_t mp = (5 * doy + 2) / 153;
    const uint64_t day = doy - (153 * mp + 2) / 5 + 1;
    const uint64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next calendar year: 0 + 4 * 400 + 1 = 1601 for day 0.
    const int64_t year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
    // Times that pass the top-bit test can still reach the year 30828, one more than SYSTEMTIME
    // allows.
    if (year > 30827) {
        setError(ERROR_INVALID_PARAMETER, "the file time is out of range");
        return FALSE;
    }
    systemTime->wYear = static_cast<WORD>(year);
    systemTime->wMonth = static_cast<WORD>(month);
    systemTime->wDay = static_cast<WORD>(day);
    // Day 0 gives 1, the Monday on which the count starts.
    systemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 0 = Sunday
    systemTime->wHour = static_cast<WORD>(secs / 3600);
    systemTime->wMinute = static_cast<WORD>(secs % 3600 / 60);
    systemTime->wSecond = static_cast<WORD>(secs % 60);
    // Dividing by 10000 gives whole milliseconds; anything finer is dropped.
    systemTime->wMilliseconds = static_cast<WORD>(t / 10000 % 1000);
    return TRUE;
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace tidewell::win
