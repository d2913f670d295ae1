#pragma once
// VolumeHold: keeps a volume open while several questions are asked of it.
//
// An open volume here is a file-system driver that has read the volume's FAT, or its
// $Bitmap and MFT records, into memory: a quarter of a second and 256 MB for a FAT32
// volume of 256 GiB. A question asked of a volume no one holds opens it afresh and lets it
// go again; the questions asked while a hold lives share its one open.

#include "platform/winapi/WinApi.h"

#include <string>
#include <utility>

namespace tidewell::win {

class VolumeHold {
public:
    // Holds nothing.
    VolumeHold() = default;
    // volumeName: a drive name such as "C:". A volume that cannot be opened is not held, and
    // each question then gets its own answer and error.
    explicit VolumeHold(const std::u16string& volumeName)
        : m_handle(CreateFileW((u"\\\\.\\" + volumeName).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~VolumeHold() {
        if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
    }
    VolumeHold(VolumeHold&& other) noexcept : m_handle(std::exchange(other.m_handle, INVALID_HANDLE_VALUE)) {}
    VolumeHold& operator=(VolumeHold&& other) noexcept {
        std::swap(m_handle, other.m_handle);
        return *this;
    }
    VolumeHold(const VolumeHold&) = delete;
    VolumeHold& operator=(const VolumeHold&) = delete;

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

}  // namespace tidewell::win
