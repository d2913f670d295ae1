#pragma once
// The automatic mode and the battery rule of the main window's polling tick, without Qt.
// The window calls SampleLoad() from its one-second load timer and Tick() from its 700 ms
// polling tick (after the status columns, before the tray animation), and
// AutoRunFinished() when a worker posts ntAutoDefragged. Volumes, load, clock, power
// status and the system volume are all replaceable, so tests drive it with fakes.
//
// Automatic mode (only while EnableTidewell is set):
//  - no automatic run: an idle tick (processor and disk below 15 %) adds one to the idle
//    count, a busy one takes 5 (not below 0); when the count exceeds
//    IdleTicksNeeded(AutoIdleTime) it goes back to 0 and AutoDefragMethod picks at most one
//    volume: 0 the system volume, 1 the first of all volumes, 2 the first of ChooseVolumes
//    (1 and 2 only when no volume works), each only 3 whole hours after its last run;
//  - an automatic run: a tick over CpuLimitValue (processor or disk) pauses it, the count
//    then serves as the CPU-limit counter (up to 5, down to 1) and the run resumes when it
//    is back at 1.
// Battery: with StopWhenBattary set and the computer off mains power, every volume that is
// analysing or defragmenting (manual or automatic) is stopped; paused work is left alone.
// A power status that cannot be read, or an unknown line status, counts as mains.

#include "automode/AutoTiming.h"
#include "platform/winapi/PowerStatus.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tidewell {
class TSetting;
}

namespace tidewell::automode {

/// Days since 30 December 1899, the time of day as the fraction (0 = never).
using TDateTime = double;

/// The settings the automatic mode reads; the window fills it from its TSetting.
struct TAutoSettings {
    bool EnableTidewell = true;
    std::int32_t CpuLimitValue = 40;
    std::int32_t AutoIdleTime = 5;
    std::int32_t AutoDefragMethod = 0;
    std::string ChooseVolumes;  ///< drive letters
    bool StopWhenBattary = true;
    bool EnableTrayPrompt = false;
    std::array<TDateTime, 26> VolumeDefragTime{};  ///< by letter, 'A' first

    TDateTime DefragTimeOf(char letter) const;
};

/// Copies the automatic mode's settings out of the settings object.
TAutoSettings AutoSettingsOf(const TSetting& setting);

/// The volume rows of the window, in list order.
class IAutoVolumes {
public:
    virtual ~IAutoVolumes() = default;
    virtual int Count() const = 0;
    /// The first character of the row's caption ("C" of "C:\").
    virtual char Letter(int row) const = 0;
    /// The engine's state (es* codes) and the worker's command (cmd* codes).
    virtual std::uint8_t State(int row) const = 0;
    virtual std::uint8_t Command(int row) const = 0;
    /// DefragVolume with cmdAuto and dmDefrag, and the engine's FBackground := 1; false
    /// when the worker refused (its state changed since it was read).
    virtual bool StartAuto(int row) = 0;
    virtual void Pause(int row) = 0;
    virtual void Resume(int row) = 0;
    virtual void Stop(int row) = 0;
};

/// Processor and disk load in percent since the previous call (TCpuUsage's contract).
class ILoadSource {
public:
    virtual ~ILoadSource() = default;
    virtual std::int32_t SampleCpu() = 0;
    virtual std::int32_t SampleDisk() = 0;
};

class TAutoDefrag {
public:
    using TClock = std::function<TDateTime()>;
    using TPowerStatus = std::function<win::BOOL(win::SYSTEM_POWER_STATUS*)>;
    /// The drive letter of the Windows directory in upper case, or nothing.
    using TSystemVolume = std::function<std::optional<char>()>;

    /// Empty functions mean the real ones: local time now, the platform's
    /// GetSystemPowerStatus, and the letter GetWindowsDirectoryW answers with (asked the
    /// first time it is needed, then kept).
    explicit TAutoDefrag(std::unique_ptr<ILoadSource> load, TClock clock = {}, TPowerStatus power = {},
                         TSystemVolume systemVolume = {});

    struct TLoad {
        std::int32_t Cpu = 0;
        std::int32_t Disk = 0;
    };
    /// The one-second load sample: stores and returns both values (an exception from the
    /// processor sample gives 0).
    TLoad SampleLoad();

    struct TTickResult {
        int Started = -1;              ///< the row started automatically, or -1
        bool ShowAutoBalloon = false;  ///< balloon "Start Auto Defragment" is due
        std::vector<int> Stopped;      ///< rows stopped by the battery rule
    };
    /// The automatic mode and then the battery rule for one polling tick.
    TTickResult Tick(const TAutoSettings& settings, IAutoVolumes& volumes);

    /// A worker posted ntAutoDefragged: the automatic run is over; `defragmented` is the
    /// report's FDefragmentedDirs + FDefragmentedFiles.
    void AutoRunFinished(std::int32_t defragmented);

    std::int32_t CpuPercent() const { return FCpuPercent; }
    std::int32_t DiskPercent() const { return FDiskPercent; }
    std::int32_t IdleTicks() const { return FIdleTicks; }
    bool AutoRunning() const { return FAutoRunning; }
    std::int32_t AutoDefragCount() const { return FAutoDefragCount; }

    /// Whole hours between two times, whichever comes first.
    static std::int64_t WholeHoursBetween(TDateTime a, TDateTime b);
    /// Local time now as days since 30 December 1899.
    static TDateTime LocalNow();

private:
    void RunningTick(const TAutoSettings& settings, IAutoVolumes& volumes);
    void IdleTick(const TAutoSettings& settings, IAutoVolumes& volumes, TTickResult& result);
    int ChooseVolume(const TAutoSettings& settings, const IAutoVolumes& volumes) const;
    void BatteryRule(const TAutoSettings& settings, IAutoVolumes& volumes, TTickResult& result);

    std::unique_ptr<ILoadSource> FLoad;
    TClock FClock;
    TPowerStatus FPower;
    TSystemVolume FSystemVolume;
    std::int32_t FCpuPercent = 0;
    std::int32_t FDiskPercent = 0;
    std::int32_t FIdleTicks = 0;
    bool FAutoRunning = false;
    std::int32_t FAutoDefragCount = 0;
};

}  // namespace tidewell::automode
