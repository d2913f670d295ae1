/*
 * Turns load samples and polling ticks into start, pause, resume and stop commands on volume rows.
 * SampleLoad stores the two percentages that later ticks compare; Tick takes the idle or the
 * running branch according to FAutoRunning, then applies the battery rule. Both branches share
 * FIdleTicks: it counts idle ticks while no automatic run is on and measures overload during one.
 * FAutoRunning is set by a successful StartAuto and cleared in AutoRunFinished, so that call has
 * to follow an automatic run before another can start.
 */
#include "automode/AutoDefrag.h"

#include "engine/DefragDefine.h"
#include "engine/ReportFormat.h"
#include "worker/DefragThread.h"

#include <cctype>
#include <cmath>

namespace tidewell::automode {

namespace {

constexpr std::int64_t kMsPerDay = 86400000;
constexpr std::int64_t kMsPerHour = 3600000;

// toupper is undefined for negative values, which a plain char above 0x7F can be, hence the step
// through unsigned char.
char UpperLetter(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool Working(std::uint8_t state) { return state == esAnalyzing || state == esDefragging; }
bool Paused(std::uint8_t state) { return state == esAnalyzePaused || state == esDefragPaused; }

std::optional<char> WindowsDirectoryLetter() {
    win::WCHAR buffer[kWindowsDirectoryBuffer] = {};
    const win::UINT length = win::GetWindowsDirectoryW(buffer, kWindowsDirectoryBuffer);
    // On success the call returns the length without the terminator; when the buffer is too small
    // it returns the size needed. A value at or above the buffer size therefore means there is no
    // path to read.
    if (length == 0 || length >= kWindowsDirectoryBuffer) return std::nullopt;
    const char16_t letter = buffer[0];
    if (letter > 0x7F) return std::nullopt;
    return UpperLetter(static_cast<char>(letter));
}

}  // namespace

TDateTime TAutoSettings::DefragTimeOf(char letter) const {
    const char upper = UpperLetter(letter);
    // A character without a slot reads as "never run", which ChooseVolume takes as old enough.
    if (upper < 'A' || upper > 'Z') return 0;
    return VolumeDefragTime[static_cast<std::size_t>(upper - 'A')];
}

TAutoDefrag::TAutoDefrag(std::unique_ptr<ILoadSource> load, TClock clock, TPowerStatus power, TSystemVolume systemVolume)
    : FLoad(std::move(load)), FClock(std::move(clock)), FPower(std::move(power)), FSystemVolume(std::move(systemVolume)) {
    if (!FClock) FClock = LocalNow;
    if (!FPower) FPower = win::GetSystemPowerStatus;
    // Asked once and kept: the answer means looking at every volume of the drive table,
    // each opened for it, and a Windows installed beside does not move while this runs.
    if (!FSystemVolume)
        FSystemVolume = [known = std::optional<std::optional<char>>()]() mutable {
            // The outer optional records whether the question was asked, the inner one the answer,
            // so a failed lookup is kept too.
            if (!known) known = WindowsDirectoryLetter();
            return *known;
        };
}

TDateTime TAutoDefrag::LocalNow() { return ReportNow(); }

std::int64_t TAutoDefrag::WholeHoursBetween(TDateTime a, TDateTime b) {
    // Rounding to whole milliseconds first keeps a floating-point error from losing an hour: 0.125
    // days gives 10800000 ms and 3 hours, 0.1249 days gives 10791360 ms and 2.
    const std::int64_t ms = std::llround(std::fabs(a - b) * double(kMsPerDay));
    return ms / kMsPerHour;
}

TAutoDefrag::TLoad TAutoDefrag::SampleLoad() {
    try {
        FCpuPercent = FLoad ? FLoad->SampleCpu() : 0;
    } catch (...) {
        FCpuPercent = 0;
    }
    try {
        FDiskPercent = FLoad ? FLoad->SampleDisk() : 0;
    } catch (...) {
        FDiskPercent = 0;
    }
    return {FCpuPercent, FDiskPercent};
}

TAutoDefrag::TTickResult TAutoDefrag::Tick(const TAutoSettings& settings, IAutoVolumes& volumes) {
    TTickResult result;
    if (settings.EnableTidewell) {
        if (FAutoRunning)
            RunningTick(settings, volumes);
        else
            IdleTick(settings, volumes, result);
    }
    BatteryRule(settings, volumes, result);
    return result;
}

void TAutoDefrag::RunningTick(const TAutoSettings& settings, IAutoVolumes& volumes) {
    int row = -1;
    for (int i = 0; i < volumes.Count() && row < 0; ++i) {
        const std::uint8_t state = volumes.State(i);
        if (volumes.Command(i) == cmdAuto && (Working(state) || Paused(state))) row = i;
    }
    if (row < 0) return;
    const std::uint8_t state = volumes.State(row);
    // Load equal to the limit is still allowed: with a limit of 40, 40 passes and 41 pauses.
    if (settings.CpuLimitValue < FCpuPercent || settings.CpuLimitValue < FDiskPercent) {
        if (Working(state)) volumes.Pause(row);
        if (FIdleTicks < kCpuLimitCounterMax) ++FIdleTicks;
    } else {
        // Lowering before testing lets the run resume on the tick that reaches 1; from the maximum
        // of 5 that takes four calm ticks.
        if (FIdleTicks > kCpuLimitCounterResume) --FIdleTicks;
        if (Paused(state) && FIdleTicks == kCpuLimitCounterResume) volumes.Resume(row);
    }
}

void TAutoDefrag::IdleTick(const TAutoSettings& settings, IAutoVolumes& volumes, TTickResult& result) {
    if (FCpuPercent < kIdleLoadLimit && FDiskPercent < kIdleLoadLimit) {
        ++FIdleTicks;
    } else {
        FIdleTicks = FIdleTicks < kBusyTickPenalty ? 0 : FIdleTicks - kBusyTickPenalty;
    }
    if (FIdleTicks <= IdleTicksNeeded(settings.AutoIdleTime)) return;
    // Reset before the choice, so when no volume qualifies or the worker refuses, the full idle
    // time has to pass again.
    FIdleTicks = 0;
    const int row = ChooseVolume(settings, volumes);
    if (row < 0 || !volumes.StartAuto(row)) return;
    FAutoRunning = true;
    result.Started = row;
    result.ShowAutoBalloon = settings.EnableTrayPrompt;
}

int TAutoDefrag::ChooseVolume(const TAutoSettings& settings, const IAutoVolumes& volumes) const {
    const TDateTime now = FClock();
    const auto oldEnough = [&](char letter) {
        return WholeHoursBetween(settings.DefragTimeOf(letter), now) >= kMinHoursSinceLastRun;
    };
    switch (settings.AutoDefragMethod) {
    case 0: {
        const std::optional<char> letter = FSystemVolume();
        if (!letter || !oldEnough(*letter)) return -1;
        for (int i = 0; i < volumes.Count(); ++i) {
            if (UpperLetter(volumes.Letter(i)) != *letter) continue;
            // The search ends at the matching letter: a busy system volume is not replaced by
            // another row.
            return IsIdleState(volumes.State(i)) ? i : -1;
        }
        return -1;
    }
    case 1:
    case 2: {
        for (int i = 0; i < volumes.Count(); ++i) {
            if (!IsIdleState(volumes.State(i))) return -1;
        }
        for (int i = 0; i < volumes.Count(); ++i) {
            const char letter = UpperLetter(volumes.Letter(i));
            if (settings.AutoDefragMethod == 2) {
                bool chosen = false;
                // ChooseVolumes is a set, not a ranking: with "DC" and rows C, D, row C is tried
                // first.
                for (char c : settings.ChooseVolumes) chosen = chosen || UpperLetter(c) == letter;
                if (!chosen) continue;
            }
            if (oldEnough(letter) && IsIdleState(volumes.State(i))) return i;
        }
        return -1;
    }
    default: return -1;
    }
}

void TAutoDefrag::BatteryRule(const TAutoSettings& settings, IAutoVolumes& volumes, TTickResult& result) {
    if (!settings.StopWhenBattary) return;
    win::SYSTEM_POWER_STATUS status{};
    if (!FPower(&status) || status.ACLineStatus != win::AC_LINE_OFFLINE) return;
    for (int i = 0; i < volumes.Count(); ++i) {
        if (Working(volumes.State(i))) {
            volumes.Stop(i);
            result.Stopped.push_back(i);
        }
    }
}

void TAutoDefrag::AutoRunFinished(std::int32_t defragmented) {
    FAutoDefragCount += defragmented;
    FAutoRunning = false;
}

}  // namespace tidewell::automode
