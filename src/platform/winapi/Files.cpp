// Volume and file handles, directory searches, attributes and times.

#include "platform/drives/DriveTable.h"
#include "platform/ondisk/Utf16.h"
#include "platform/winapi/Handles.h"
#include "platform/winapi/WinApi.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace tidewell::win {

using namespace tidewell::ondisk;
using namespace tidewell::win::detail;

namespace {

std::string letterText(char letter) { return std::string(1, letter) + ":"; }

void setFromError(const Error& e, char letter) {
    setError(errorFromKind(e.kind), letterText(letter) + " " + e.message);
}

FILETIME toFileTime(uint64_t value) {
    return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFF), static_cast<DWORD>(value >> 32)};
}

// Windows reports FILE_ATTRIBUTE_NORMAL for a file with no other attribute.
DWORD shownAttributes(uint32_t attributes) { return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes; }

bool wildcardMatch(std::u16string_view mask, std::u16string_view name) {
    size_t m = 0, n = 0, starM = std::u16string_view::npos, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == u'?' || upcase(mask[m]) == upcase(name[n]))) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask[m] == u'*') {
            starM = m++;
            starN = n;
        } else if (starM != std::u16string_view::npos) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == u'*') ++m;
    return m == mask.size();
}

bool maskMatches(std::u16string_view mask, const DirEntry& e) {
    if (mask == u"*" || mask == u"*.*") return true;
    return wildcardMatch(mask, e.name) || (!e.shortName.empty() && wildcardMatch(mask, e.shortName));
}

void copyName(WCHAR* dest, size_t capacity, const std::u16string& name) {
    size_t n = std::min(name.size(), capacity - 1);
    std::memcpy(dest, name.data(), n * sizeof(WCHAR));
    dest[n] = 0;
}

void fillFindData(const DirEntry& e, WIN32_FIND_DATAW* out) {
    std::memset(out, 0, sizeof *out);
    out->dwFileAttributes = shownAttributes(e.info.attributes);
    out->ftCreationTime = toFileTime(e.info.creationTime);
    out->ftLastAccessTime = toFileTime(e.info.lastAccessTime);
    out->ftLastWriteTime = toFileTime(e.info.lastWriteTime);
    out->nFileSizeHigh = static_cast<DWORD>(e.info.size >> 32);
    out->nFileSizeLow = static_cast<DWORD>(e.info.size & 0xFFFFFFFF);
    copyName(out->cFileName, MAX_PATH, e.name);
    if (!e.shortName.empty()) copyName(out->cAlternateFileName, 14, e.shortName);
}

std::u16string childPath(const std::u16string& dir, const std::u16string& name) {
    return dir == u"\\" ? u"\\" + name : dir + u"\\" + name;
}

// The volume of a root path such as "D:\" or "D:".
std::shared_ptr<SharedVolume> volumeOfRoot(LPCWSTR rootPathName) {
    auto parsed = parsePath(toU16(rootPathName));
    if (!parsed) {
        setError(ERROR_INVALID_NAME, "not a drive root: a letter and a colon are expected");
        return nullptr;
    }
    auto volume = acquireVolume(parsed->letter);
    if (!volume) {
        DWORD code = volume.error().kind == ErrorKind::NotFound ? ERROR_PATH_NOT_FOUND : errorFromKind(volume.error().kind);
        setError(code, letterText(parsed->letter) + " " + volume.error().message);
        return nullptr;
    }
    return volume.value();
}

}  // namespace

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, void*, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE) {
    auto parsed = parsePath(toU16(fileName));
    if (!parsed) {
        setError(ERROR_INVALID_NAME, "not a volume or file name of the form \\\\.\\D: or D:\\dir\\file");
        return INVALID_HANDLE_VALUE;
    }
    if (creationDisposition != OPEN_EXISTING) {
        setError(ERROR_ACCESS_DENIED, "only existing files and volumes can be opened");
        return INVALID_HANDLE_VALUE;
    }
    auto volume = acquireVolume(parsed->letter);
    if (!volume) {
        DWORD code = volume.error().kind == ErrorKind::NotFound ? ERROR_PATH_NOT_FOUND : errorFromKind(volume.error().kind);
        setError(code, letterText(parsed->letter) + " " + volume.error().message);
        return INVALID_HANDLE_VALUE;
    }
    auto object = std::make_shared<HandleObject>();
    object->volume = volume.value();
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
    object->path = path;
    object->directory = (info->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (object->directory && !(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)) {
        setError(ERROR_ACCESS_DENIED, "directories open only with the backup-semantics flag");
        return INVALID_HANDLE_VALUE;
    }
    if (desiredAccess & GENERIC_WRITE) {
        setError(ERROR_ACCESS_DENIED, "file contents are not written through this interface");
        return INVALID_HANDLE_VALUE;
    }
    clearError();
    return addHandle(std::move(object));
}

BOOL CloseHandle(HANDLE handle) {
    auto object = findHandle(handle);
    if (!object || object->kind == HandleKind::Find || !removeHandle(handle)) {
        setError(ERROR_INVALID_HANDLE, "not an open handle");
        return FALSE;
    }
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
    std::lock_guard lock(v.mutex);
    const uint64_t size = v.raw->size();
    const uint64_t n = object->position >= size ? 0 : std::min<uint64_t>(bytesToRead, size - object->position);
    if (n > 0) {
        auto r = v.raw->readAt(object->position, std::span<std::byte>(static_cast<std::byte*>(buffer), n));
        if (!r) {
            setError(ERROR_IO_DEVICE, r.error().message);
            return FALSE;
        }
    }
    object->position += n;
    if (bytesRead) *bytesRead = static_cast<DWORD>(n);
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod) {
    auto object = findHandle(handle);
    if (!object || object->kind != HandleKind::Volume) {
        setError(ERROR_INVALID_HANDLE, "SetFilePointerEx needs a volume handle");
        return FALSE;
    }
    std::lock_guard lock(object->volume->mutex);
    int64_t base = 0;
    if (moveMethod == 1) base = static_cast<int64_t>(object->position);
    else if (moveMethod == 2) base = static_cast<int64_t>(object->volume->raw->size());
    else if (moveMethod != FILE_BEGIN) {
        setError(ERROR_INVALID_PARAMETER, "unknown move method");
        return FALSE;
    }
    int64_t pos = base + distance;
    if (pos < 0) {
        setError(ERROR_INVALID_PARAMETER, "negative file position");
        return FALSE;
    }
    object->position = static_cast<uint64_t>(pos);
    if (newPosition) *newPosition = pos;
    return TRUE;
}

BOOL GetDiskFreeSpaceW(LPCWSTR rootPathName, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* numberOfFreeClusters, DWORD* totalNumberOfClusters) {
    auto volume = volumeOfRoot(rootPathName);
    if (!volume) return FALSE;
    std::lock_guard lock(volume->mutex);
    const auto& g = volume->driver->geometry();
    auto clamp = [](uint64_t v) { return static_cast<DWORD>(std::min<uint64_t>(v, 0xFFFFFFFFu)); };
    if (sectorsPerCluster) *sectorsPerCluster = g.sectorsPerCluster;
    if (bytesPerSector) *bytesPerSector = g.bytesPerSector;
    if (numberOfFreeClusters) *numberOfFreeClusters = clamp(volume->driver->freeClusters());
    if (totalNumberOfClusters) *totalNumberOfClusters = clamp(g.totalClusters);
    clearError();
    return TRUE;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, ULARGE_INTEGER* freeBytesAvailable, ULARGE_INTEGER* totalNumberOfBytes,
                         ULARGE_INTEGER* totalNumberOfFreeBytes) {
    auto volume = volumeOfRoot(directoryName);
    if (!volume) return FALSE;
    std::lock_guard lock(volume->mutex);
    const auto& g = volume->driver->geometry();
    const uint64_t cluster = static_cast<uint64_t>(g.sectorsPerCluster) * g.bytesPerSector;
    const uint64_t freeBytes = volume->driver->freeClusters() * cluster;
    if (freeBytesAvailable) *freeBytesAvailable = freeBytes;
    if (totalNumberOfBytes) *totalNumberOfBytes = g.totalClusters * cluster;
    if (totalNumberOfFreeBytes) *totalNumberOfFreeBytes = freeBytes;
    clearError();
    return TRUE;
}

BOOL GetVolumeInformationW(LPCWSTR rootPathName, LPWSTR volumeNameBuffer, DWORD volumeNameSize,
                           DWORD* volumeSerialNumber, DWORD* maximumComponentLength, DWORD* fileSystemFlags,
                           LPWSTR fileSystemNameBuffer, DWORD fileSystemNameSize) {
    auto volume = volumeOfRoot(rootPathName);
    if (!volume) return FALSE;
    std::lock_guard lock(volume->mutex);
    const auto& g = volume->driver->geometry();
    const std::u16string fsName = utf8ToUtf16(volume->driver->fileSystemName());
    if ((volumeNameBuffer && volumeNameSize <= g.label.size()) ||
        (fileSystemNameBuffer && fileSystemNameSize <= fsName.size())) {
        setError(ERROR_BAD_LENGTH, "the name buffer is too small");
        return FALSE;
    }
    if (volumeNameBuffer) copyName(volumeNameBuffer, volumeNameSize, g.label);
    if (fileSystemNameBuffer) copyName(fileSystemNameBuffer, fileSystemNameSize, fsName);
    if (volumeSerialNumber) *volumeSerialNumber = g.serialNumber;
    if (maximumComponentLength) *maximumComponentLength = g.maxComponentLength;
    if (fileSystemFlags) {
        DWORD flags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
        if (fsName == u"NTFS") flags |= FILE_CASE_SENSITIVE_SEARCH | FILE_PERSISTENT_ACLS;
        *fileSystemFlags = flags;
    }
    clearError();
    return TRUE;
}

DWORD GetLogicalDriveStringsW(DWORD bufferLength, LPWSTR buffer) {
    std::u16string all;
    for (const auto& d : tidewell::platform::drives::drives()) {
        all.push_back(static_cast<char16_t>(d.letter));
        all += u":\\";
        all.push_back(u'\0');
    }
    const DWORD needed = static_cast<DWORD>(all.size() + 1);
    if (!buffer || bufferLength < needed) return needed;
    std::memcpy(buffer, all.data(), all.size() * sizeof(WCHAR));
    buffer[all.size()] = 0;
    clearError();
    return static_cast<DWORD>(all.size());
}

UINT GetDriveTypeW(LPCWSTR rootPathName) {
    auto parsed = parsePath(toU16(rootPathName));
    if (!parsed) return DRIVE_NO_ROOT_DIR;
    auto drive = tidewell::platform::drives::findDrive(parsed->letter);
    if (!drive) return DRIVE_NO_ROOT_DIR;
    return drive->removable ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

HANDLE FindFirstFileW(LPCWSTR fileName, WIN32_FIND_DATAW* findData) {
    const std::u16string text = toU16(fileName);
    const size_t cut = text.find_last_of(u"\\/");
    if (cut == std::u16string::npos || !findData) {
        setError(ERROR_INVALID_NAME, "a search needs a directory and a name pattern, e.g. D:\\dir\\*.*");
        return INVALID_HANDLE_VALUE;
    }
    const std::u16string mask = text.substr(cut + 1);
    auto parsed = parsePath(text.substr(0, cut + 1));
    if (!parsed || parsed->volume || mask.empty()) {
        setError(ERROR_INVALID_NAME, "a search needs a directory and a name pattern, e.g. D:\\dir\\*.*");
        return INVALID_HANDLE_VALUE;
    }
    auto volume = acquireVolume(parsed->letter);
    if (!volume) {
        setError(volume.error().kind == ErrorKind::NotFound ? ERROR_PATH_NOT_FOUND : errorFromKind(volume.error().kind),
                 letterText(parsed->letter) + " " + volume.error().message);
        return INVALID_HANDLE_VALUE;
    }
    auto object = std::make_shared<HandleObject>();
    object->kind = HandleKind::Find;
    object->volume = volume.value();
    {
        SharedVolume& v = *object->volume;
        std::lock_guard lock(v.mutex);
        auto dir = resolvePathLocked(v, parsed->path);
        if (!dir) {
            setError(ERROR_PATH_NOT_FOUND, letterText(parsed->letter) + " " + dir.error().message);
            return INVALID_HANDLE_VALUE;
        }
        auto entries = v.driver->listDirectory(*dir);
        if (!entries) {
            setError(entries.error().kind == ErrorKind::InvalidArgument ? ERROR_PATH_NOT_FOUND
                                                                         : errorFromKind(entries.error().kind),
                     letterText(parsed->letter) + " " + entries.error().message);
            return INVALID_HANDLE_VALUE;
        }
        // Windows lists "." and ".." first in every directory but the root.
        if (parsed->path != u"\\") {
            auto self = v.driver->nodeInfo(*dir);
            for (const char16_t* dot : {u".", u".."}) {
                DirEntry e;
                e.name = dot;
                e.id = *dir;
                e.info = self ? *self : NodeInfo{};
                e.info.attributes |= FILE_ATTRIBUTE_DIRECTORY;
                if (maskMatches(mask, e)) object->found.push_back(std::move(e));
            }
        }
        for (auto& e : *entries) {
            // Each entry's path is remembered, so that opening it next needs no lookup.
            v.pathCache.emplace(upcased(childPath(parsed->path, e.name)), e.id);
            if (maskMatches(mask, e)) object->found.push_back(std::move(e));
        }
    }
    if (object->found.empty()) {
        setError(ERROR_FILE_NOT_FOUND, "no file matches the pattern");
        return INVALID_HANDLE_VALUE;
    }
    fillFindData(object->found[0], findData);
    object->next = 1;
    clearError();
    return addHandle(std::move(object));
}

BOOL FindNextFileW(HANDLE findFile, WIN32_FIND_DATAW* findData) {
    auto object = findHandle(findFile);
    if (!object || object->kind != HandleKind::Find || !findData) {
        setError(ERROR_INVALID_HANDLE, "not a search handle");
        return FALSE;
    }
    if (object->next >= object->found.size()) {
        setError(ERROR_NO_MORE_FILES, "no more files");
        return FALSE;
    }
    fillFindData(object->found[object->next++], findData);
    return TRUE;
}

BOOL FindClose(HANDLE findFile) {
    auto object = findHandle(findFile);
    if (!object || object->kind != HandleKind::Find || !removeHandle(findFile)) {
        setError(ERROR_INVALID_HANDLE, "not a search handle");
        return FALSE;
    }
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
    info->nFileIndexHigh = static_cast<DWORD>(n->fileIndex >> 32);
    info->nFileIndexLow = static_cast<DWORD>(n->fileIndex & 0xFFFFFFFF);
    clearError();
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
    if (!fileTime || !systemTime || (fileTime->dwHighDateTime & 0x80000000u)) {
        setError(ERROR_INVALID_PARAMETER, "the file time is out of range");
        return FALSE;
    }
    const uint64_t t = (static_cast<uint64_t>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
    const uint64_t totalSeconds = t / 10000000ULL;
    const uint64_t days = totalSeconds / 86400;
    const uint64_t secs = totalSeconds % 86400;
    // Civil date from days since 1601-01-01 (a Monday), proleptic Gregorian calendar.
    const int64_t z = static_cast<int64_t>(days) - 134774 + 719468;  // days since 0000-03-01
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const uint64_t doe = static_cast<uint64_t>(z - era * 146097);
    const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const uint64_t mp = (5 * doy + 2) / 153;
    const uint64_t day = doy - (153 * mp + 2) / 5 + 1;
    const uint64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
    if (year > 30827) {
        setError(ERROR_INVALID_PARAMETER, "the file time is out of range");
        return FALSE;
    }
    systemTime->wYear = static_cast<WORD>(year);
    systemTime->wMonth = static_cast<WORD>(month);
    systemTime->wDay = static_cast<WORD>(day);
    systemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 0 = Sunday
    systemTime->wHour = static_cast<WORD>(secs / 3600);
    systemTime->wMinute = static_cast<WORD>(secs % 3600 / 60);
    systemTime->wSecond = static_cast<WORD>(secs % 60);
    systemTime->wMilliseconds = static_cast<WORD>(t / 10000 % 1000);
    return TRUE;
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace tidewell::win
