// Volume queries: free space, names and flags, the drive strings and drive types.

#include "base/Utf16.h"
#include "platform/drives/DriveTable.h"
#include "platform/winapi/Handles.h"
#include "platform/winapi/WinApi.h"

#include <algorithm>
#include <cstring>

namespace tidewell::win {

using namespace tidewell::ondisk;
using namespace tidewell::win::detail;

namespace {

// The volume of a root path such as "D:\" or "D:".
std::shared_ptr<SharedVolume> volumeOfRoot(LPCWSTR rootPathName) {
    // Only the drive letter of the parsed path is used below, so a deeper path that parses, such
    // as the directory GetDiskFreeSpaceExW takes, leads to the same volume as its root.
    auto parsed = parsePath(viewOf(rootPathName));
    if (!parsed) {
        setError(ERROR_INVALID_NAME, "not a drive root: a letter and a colon are expected");
        return nullptr;
    }
    // Callers return FALSE on null and set no error of their own, so a failure has to leave its
    // last error here.
    return acquireVolumeOrFail(parsed->letter);
}

}  // namespace

BOOL GetDiskFreeSpaceW(LPCWSTR rootPathName, DWORD* sectorsPerCluster, DWORD* bytesPerSector, DWORD* numberOfFreeClusters,
                       DWORD* totalNumberOfClusters) {
    auto volume = volumeOfRoot(rootPathName);
    if (!volume) return FALSE;
    // Declared after volume, so the mutex is unlocked before the shared pointer lets go of the
    // object that contains it.
    std::lock_guard lock(volume->mutex);
    const auto& g = volume->driver->geometry();
    // Counts too large for a DWORD stop at the maximum instead of wrapping: 5,000,000,000 clusters
    // give 4,294,967,295, where a plain cast would give 705,032,704.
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
    // The cast makes this product and the two built on it 64-bit: 8 sectors of 512 bytes give
    // 4,096, and 2,000,000 free clusters then give 8,192,000,000 bytes, more than a DWORD holds.
    const uint64_t cluster = static_cast<uint64_t>(g.sectorsPerCluster) * g.bytesPerSector;
    const uint64_t freeBytes = volume->driver->freeClusters() * cluster;
    // No per-user quota is applied, so the bytes available to the caller equal the volume's free
    // bytes.
    if (freeBytesAvailable) *freeBytesAvailable = freeBytes;
    if (totalNumberOfBytes) *totalNumberOfBytes = g.totalClusters * cluster;
    if (totalNumberOfFreeBytes) *totalNumberOfFreeBytes = freeBytes;
    clearError();
    return TRUE;
}

BOOL GetVolumeInformationW(LPCWSTR rootPathName, LPWSTR volumeNameBuffer, DWORD volumeNameSize, DWORD* volumeSerialNumber,
                           DWORD* maximumComponentLength, DWORD* fileSystemFlags, LPWSTR fileSystemNameBuffer,
                           DWORD fileSystemNameSize) {
    auto volume = volumeOfRoot(rootPathName);
    if (!volume) return FALSE;
    std::lock_guard lock(volume->mutex);
    const auto& g = volume->driver->geometry();
    const std::u16string fsName = utf8ToUtf16(volume->driver->fileSystemName());
    // Both buffers are checked before any output is written, so a refusal leaves them all
    // untouched. Sizes count characters including the nul: "NTFS" needs 5, and 4 is refused. A
    // null buffer skips its check, so its size may be 0.
    if ((volumeNameBuffer && volumeNameSize <= g.label.size()) || (fileSystemNameBuffer && fileSystemNameSize <= fsName.size())) {
        setError(ERROR_BAD_LENGTH, "the name buffer is too small");
        return FALSE;
    }
    if (volumeNameBuffer) copyName(volumeNameBuffer, volumeNameSize, g.label);
    if (fileSystemNameBuffer) copyName(fileSystemNameBuffer, fileSystemNameSize, fsName);
    if (volumeSerialNumber) *volumeSerialNumber = g.serialNumber;
    if (maximumComponentLength) *maximumComponentLength = g.maxComponentLength;
    if (fileSystemFlags) {
        DWORD flags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
        // The flags follow from the file system's name alone: NTFS gets all four bits (0xF), any
        // other name two (0x6).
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
    // With drives C and D the text is two groups of four characters, so 9 are needed and success
    // returns 8.
    const DWORD needed = static_cast<DWORD>(all.size() + 1);
    // A result above bufferLength means too small; no last error is set on this path. With no
    // drives, 1 is needed and success returns 0.
    if (!buffer || bufferLength < needed) return needed;
    std::memcpy(buffer, all.data(), all.size() * sizeof(WCHAR));
    buffer[all.size()] = 0;
    clearError();
    return static_cast<DWORD>(all.size());
}

// Tests run in order and the first refusal wins: handle, mount, pending moves, then the driver's
// own check. The mount test comes before the commit, so a mounted volume is refused without a
// commit being tried.
std::string VolumeWriteRefusal(HANDLE volumeHandle) {
    auto object = findHandle(volumeHandle);
    if (!object || object->kind != HandleKind::Volume) return "not an open volume";
    SharedVolume& v = *object->volume;
    const std::string drive = letterText(v.letter) + " ";
    if (auto mount = tidewell::platform::drives::mountPointOf(v.devicePath))
        return drive + "is mounted at " + *mount + "; unmount it before defragmenting";
    std::lock_guard lock(v.mutex);
    // The answer is about the disk: moves held in memory go to it first.
    if (auto r = v.driver->commitPending(); !r) return drive + "cannot be defragmented: " + r.error().message;
    if (auto refusal = v.driver->writeRefusal()) return drive + "cannot be defragmented: " + *refusal;
    return {};
}

// Answers from the drive table without acquiring the volume, so a drive whose file system cannot
// be opened still has a type.
UINT GetDriveTypeW(LPCWSTR rootPathName) {
    auto parsed = parsePath(viewOf(rootPathName));
    if (!parsed) return DRIVE_NO_ROOT_DIR;
    auto drive = tidewell::platform::drives::findDrive(parsed->letter);
    if (!drive) return DRIVE_NO_ROOT_DIR;
    return drive->removable ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

}  // namespace tidewell::win
