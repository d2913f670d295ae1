// The power status read from fake /sys/class/power_supply trees.
#include "platform/winapi/PowerStatus.h"
#include "platform/winapi/WinApi.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace tidewell::win {
namespace {

namespace fs = std::filesystem;

using Supply = std::map<std::string, std::string>;  // attribute -> content, "name" for the folder

// One row holds a fake tree and the three status bytes expected from it. Flag is a bit set: a
// charging battery at 80 percent expects 1 | 8, 20 percent expects 2 and 3 percent expects 4. 128
// goes with rows that have no battery of the computer's own, and 255 stands for unknown.
struct Case {
    const char* Name;
    std::vector<Supply> Supplies;
    BYTE Line;
    BYTE Flag;
    BYTE Percent;
};

TEST(PowerStatus, LineAndBatteryFromThePowerSupplies) {
    const Case cases[] = {
        {"desktop without entries", {}, AC_LINE_UNKNOWN, 128, 255},
        {"laptop on mains, charging",
         {{{"name", "AC"}, {"type", "Mains"}, {"online", "1"}},
          {{"name", "BAT0"}, {"type", "Battery"}, {"status", "Charging"}, {"capacity", "80"}}},
         AC_LINE_ONLINE,
         1 | 8,
         80},
        {"laptop on battery",
         {{{"name", "AC"}, {"type", "Mains"}, {"online", "0"}},
          {{"name", "BAT0"}, {"type", "Battery"}, {"status", "Discharging"}, {"capacity", "20"}}},
         AC_LINE_OFFLINE,
         2,
         20},
        {"battery nearly empty, no adapter entry",
         {{{"name", "BAT1"}, {"type", "Battery"}, {"status", "Discharging"}, {"capacity", "3"}}},
         AC_LINE_OFFLINE,
         4,
         3},
        {"charged through USB-C",
         {{{"name", "ucsi-source-psy-1"}, {"type", "USB"}, {"online", "1"}},
          {{"name", "BAT0"}, {"type", "Battery"}, {"status", "Full"}, {"capacity", "100"}}},
         AC_LINE_ONLINE,
         1,
         100},
        {"desktop with an idle USB port only", {{{"name", "usb"}, {"type", "USB"}, {"online", "0"}}}, AC_LINE_UNKNOWN, 128, 255},
        {"a wireless mouse's battery is not the computer's",
         {{{"name", "hidpp_battery_0"}, {"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}, {"capacity", "40"}}},
         AC_LINE_UNKNOWN,
         128,
         255},
        {"UPS on battery", {{{"name", "ups"}, {"type", "UPS"}, {"online", "0"}}}, AC_LINE_OFFLINE, 128, 255},
        {"malformed capacity and online",
         {{{"name", "AC"}, {"type", "Mains"}, {"online", "yes"}},
          {{"name", "BAT0"}, {"type", "Battery"}, {"status", "Discharging"}, {"capacity", "250"}}},
         AC_LINE_OFFLINE,
         255,
         255},
    };
    for (const Case& c : cases) {
        // mkdtemp replaces the X's in place, so it needs a writable array, filled afresh for each
        // row. The folder exists even for a row without supplies, and that row must succeed with
        // unknown values, unlike the missing tree in the next test.
        char tmpl[] = "/tmp/tidewell-psu-XXXXXX";
        const std::string root = mkdtemp(tmpl);
        for (const Supply& s : c.Supplies) {
            const std::string dir = root + "/" + s.at("name");
            fs::create_directories(dir);
            for (const auto& [key, value] : s) {
                // "name" has already chosen the folder. Every other attribute becomes a file
                // ending in a line break, as sysfs writes them, so the reader has to cope with the
                // trailing newline.
                if (key != "name") std::ofstream(dir + "/" + key) << value << "\n";
            }
        }
        SetPowerSupplyRoot(root);
        SYSTEM_POWER_STATUS status{};
        ASSERT_TRUE(GetSystemPowerStatus(&status)) << c.Name;
        EXPECT_EQ(status.ACLineStatus, c.Line) << c.Name;
        EXPECT_EQ(status.BatteryFlag, c.Flag) << c.Name;
        EXPECT_EQ(status.BatteryLifePercent, c.Percent) << c.Name;
        // No row supplies a remaining time, so the field must hold the all-ones "unknown" value
        // and not the zero it was initialised with.
        EXPECT_EQ(status.BatteryLifeTime, 0xFFFFFFFFu) << c.Name;
        fs::remove_all(root);
    }
    // The root set last was deleted in the loop and must not stay in force for later tests.
    SetPowerSupplyRoot("");
}

TEST(PowerStatus, AMissingTreeFailsAndTheEnvironmentMovesTheRoot) {
    SetPowerSupplyRoot("/nonexistent/power_supply");
    SYSTEM_POWER_STATUS status{};
    EXPECT_FALSE(GetSystemPowerStatus(&status));
    // Checked before the nullptr call below, which could replace the last error.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(GetSystemPowerStatus(nullptr));

    char tmpl[] = "/tmp/tidewell-sys-XXXXXX";
    const std::string sys = mkdtemp(tmpl);
    fs::create_directories(sys + "/class/power_supply/AC");
    std::ofstream(sys + "/class/power_supply/AC/type") << "Mains\n";
    std::ofstream(sys + "/class/power_supply/AC/online") << "0\n";
    // The root set at the top of this test would otherwise still point at the missing folder. With
    // it cleared, the environment variable decides, and class/power_supply is looked up below its
    // value.
    SetPowerSupplyRoot("");
    setenv("TIDEWELL_SYS_ROOT", sys.c_str(), 1);
    ASSERT_TRUE(GetSystemPowerStatus(&status));
    EXPECT_EQ(status.ACLineStatus, AC_LINE_OFFLINE);
    unsetenv("TIDEWELL_SYS_ROOT");
    fs::remove_all(sys);
}

}  // namespace
}  // namespace tidewell::win
