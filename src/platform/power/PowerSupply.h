#pragma once
// The kernel's power supplies (/sys/class/power_supply/<name>/{type,online,status,
// capacity,scope}) summed up the way a power-status call reports them.

#include <cstdint>
#include <optional>
#include <string>

namespace tidewell::platform::power {

enum class LineStatus : std::uint8_t { Offline = 0, Online = 1, Unknown = 255 };

struct PowerSummary {
    LineStatus line = LineStatus::Unknown;
    bool hasBattery = false;
    bool charging = false;
    std::optional<int> batteryPercent;  // 0..100 of the first system battery
};

// Reads every supply below `root`. Supplies of peripherals (scope "Device": a mouse's or a
// headset's battery) are left out. The line is Online when any mains, USB or UPS supply is
// online; Offline when a mains or UPS supply exists and nothing is online, or when a system
// battery reports "Discharging"; Unknown otherwise (a desktop with no entries, or with only
// USB ports that feed nothing).
// Nothing when `root` cannot be listed.
std::optional<PowerSummary> readPowerSupplies(const std::string& root);

}  // namespace tidewell::platform::power
