// GetWindowsDirectoryW: a Linux machine has no Windows directory of its own; the one that
// matters to the automatic mode is that of a Windows installed beside it, so the answer is
// the Windows folder at the root of the first NTFS volume of the drive table that has one.
#include "platform/winapi/PowerStatus.h"

#include "platform/winapi/Handles.h"
#include "platform/winapi/WinApi.h"

#include <string>
#include <vector>

namespace tidewell::win {

using detail::clearError;
using detail::setError;

namespace {

constexpr DWORD kDriveStringsBuffer = 1024;
constexpr DWORD kFileSystemNameBuffer = 255;

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; }

bool SameNameIgnoringCase(const std::u16string& a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != Upper(b[i])) return false;
    }
    return true;
}

bool IsNtfs(const std::u16string& root) {
    WCHAR name[kFileSystemNameBuffer] = {};
    if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, kFileSystemNameBuffer)) {
        return false;
    }
    return std::u16string(name) == u"NTFS";
}

// The name of the folder "Windows" (as the volume spells it) at the root, or nothing.
std::u16string WindowsFolderAt(const std::u16string& root) {
    WIN32_FIND_DATAW data{};
    const std::u16string mask = root + u"*";
    HANDLE find = FindFirstFileW(mask.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return {};
    std::u16string found;
    do {
        const std::u16string name(data.cFileName);
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && SameNameIgnoringCase(name, u"Windows")) {
            found = name;
            break;
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return found;
}

}  // namespace

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
    std::vector<WCHAR> strings(kDriveStringsBuffer, 0);
    const DWORD length = GetLogicalDriveStringsW(kDriveStringsBuffer, strings.data());
    if (length == 0 || length >= kDriveStringsBuffer) {
        setError(ERROR_FILE_NOT_FOUND, "no volume holds a Windows folder");
        return 0;
    }
    for (std::size_t at = 0; at < length && strings[at] != 0;) {
        const std::u16string root(&strings[at]);
        at += root.size() + 1;
        // Both questions below share one open of the volume (an idle volume no one holds is
        // opened afresh by each).
        const auto held = detail::acquireVolume(static_cast<char>(root.front()));
        if (!IsNtfs(root)) continue;
        const std::u16string folder = WindowsFolderAt(root);
        if (folder.empty()) continue;
        const std::u16string path = root + folder;
        if (!buffer || size <= path.size()) {
            setError(ERROR_INSUFFICIENT_BUFFER, "the buffer is too small for the Windows directory");
            return static_cast<UINT>(path.size() + 1);
        }
        path.copy(buffer, path.size());
        buffer[path.size()] = 0;
        clearError();
        return static_cast<UINT>(path.size());
    }
    setError(ERROR_FILE_NOT_FOUND, "no NTFS volume of the drive table holds a Windows folder");
    return 0;
}

}  // namespace tidewell::win
