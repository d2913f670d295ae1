#pragma once
// Power status and the Windows directory, by their Windows names and contracts.
//
// GetSystemPowerStatus reads the kernel's power supplies under /sys/class/power_supply
// (power/PowerSupply.h). GetWindowsDirectoryW answers with "<X>:\Windows" for the first
// NTFS volume of the drive table that holds a folder named "Windows" (any case) at its
// root, a dual-boot system volume; without one it fails with ERROR_FILE_NOT_FOUND.

#include "platform/winapi/WinTypes.h"

#include <string>

namespace tidewell::win {

struct SYSTEM_POWER_STATUS {
    BYTE ACLineStatus;        ///< 0 offline, 1 online, 255 unknown
    BYTE BatteryFlag;         ///< 1 high, 2 low, 4 critical, 8 charging, 128 no battery, 255 unknown
    BYTE BatteryLifePercent;  ///< 0..100, 255 unknown
    BYTE SystemStatusFlag;
    DWORD BatteryLifeTime;      ///< seconds, 0xFFFFFFFF unknown
    DWORD BatteryFullLifeTime;  ///< seconds, 0xFFFFFFFF unknown
};
static_assert(sizeof(SYSTEM_POWER_STATUS) == 12);

inline constexpr BYTE AC_LINE_OFFLINE = 0;
inline constexpr BYTE AC_LINE_ONLINE = 1;
inline constexpr BYTE AC_LINE_UNKNOWN = 255;

/// FALSE (last error set) only when the power-supply folder cannot be read at all.
BOOL GetSystemPowerStatus(SYSTEM_POWER_STATUS* status);

/// Replaces /sys/class/power_supply (tests); an empty text restores it. Without a call,
/// TIDEWELL_SYS_ROOT (as for the drive table) replaces /sys.
void SetPowerSupplyRoot(const std::string& folder);

/// Writes "X:\Windows" and its terminating nul; returns the length without the nul, the
/// size needed (with the nul) when the buffer is too small, 0 on failure.
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);

}  // namespace tidewell::win
