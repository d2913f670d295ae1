// GetSystemPowerStatus over the kernel's power supplies.
#include "platform/winapi/PowerStatus.h"

#include "platform/power/PowerSupply.h"
#include "platform/winapi/Handles.h"

#include <cstdlib>
#include <mutex>

namespace tidewell::win {

using detail::clearError;
using detail::setError;

namespace {

// The levels and the charging mark are separate bits, so charging can be added to a level: high
// while charging is 1 | 8 = 9. 128 and 255 are stored alone.
constexpr BYTE kBatteryHigh = 1;
constexpr BYTE kBatteryLow = 2;
constexpr BYTE kBatteryCritical = 4;
constexpr BYTE kBatteryCharging = 8;
constexpr BYTE kNoBattery = 128;
constexpr BYTE kUnknown = 255;
constexpr DWORD kUnknownTime = 0xFFFFFFFF;
// Where Windows draws the line between high, low and critical charge, in percent.
constexpr int kLowPercent = 33;
constexpr int kCriticalPercent = 5;

// Guards g_root, which SetPowerSupplyRoot may change while another thread asks for the status.
std::mutex g_rootLock;
std::string g_root;  // empty: from the environment

// Copies the root under the lock, so the caller can read the folder without holding it. A replaced
// root is used as it stands, while TIDEWELL_SYS_ROOT gets /class/power_supply appended; a variable
// set to an empty text counts as unset.
std::string powerSupplyRoot() {
    std::lock_guard<std::mutex> lock(g_rootLock);
    if (!g_root.empty()) return g_root;
    const char* sys = std::getenv("TIDEWELL_SYS_ROOT");
    return std::string(sys && *sys ? sys : "/sys") + "/class/power_supply";
}

}  // namespace

void SetPowerSupplyRoot(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_rootLock);
    g_root = folder;
}

BOOL GetSystemPowerStatus(SYSTEM_POWER_STATUS* status) {
    if (!status) {
        setError(ERROR_INVALID_PARAMETER, "no place for the power status");
        return FALSE;
    }
    const std::string root = powerSupplyRoot();
    const auto summary = platform::power::readPowerSupplies(root);
    if (!summary) {
        setError(ERROR_FILE_NOT_FOUND, "the power supplies cannot be read from " + root);
        return FALSE;
    }
    // The number passes through unchanged, so the summary's line states must keep the values of
    // the AC_LINE constants.
    status->ACLineStatus = static_cast<BYTE>(summary->line);
    if (!summary->hasBattery) {
        status->BatteryFlag = kNoBattery;
        status->BatteryLifePercent = kUnknown;
    } else if (!summary->batteryPercent) {
        status->BatteryFlag = summary->charging ? kBatteryCharging : kUnknown;
        status->BatteryLifePercent = kUnknown;
    } else {
        const int percent = *summary->batteryPercent;
        // Each limit belongs to the level above it: 4 is critical, 5 and 32 are low, 33 is high.
        // At 4 percent while charging, the flag becomes 4 | 8 = 12.
        BYTE flag = percent < kCriticalPercent ? kBatteryCritical : percent < kLowPercent ? kBatteryLow : kBatteryHigh;
        if (summary->charging) flag |= kBatteryCharging;
        status->BatteryFlag = flag;
        status->BatteryLifePercent = static_cast<BYTE>(percent);
    }
    status->SystemStatusFlag = 0;
    status->BatteryLifeTime = kUnknownTime;
    status->BatteryFullLifeTime = kUnknownTime;
    clearError();
    return TRUE;
}

}  // namespace tidewell::win
