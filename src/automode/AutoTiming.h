#pragma once
// The timing constants of the main window's polling and of the automatic mode.

#include <string_view>

namespace tidewell::automode {

/// The polling tick of the window (status, progress, notices, automatic mode).
inline constexpr int kPollingIntervalMs = 700;
/// The load sample (CpuTimer).
inline constexpr int kLoadSampleIntervalMs = 1000;
/// The remaining time of a pass is refreshed on every this many ticks.
inline constexpr int kRemainingTimeEveryTicks = 8;
/// A tick is idle when the processor and the disk are both below this percentage.
inline constexpr int kIdleLoadLimit = 15;
/// A busy tick takes this many from the idle count (not below 0).
inline constexpr int kBusyTickPenalty = 5;
/// A volume is started automatically only this many whole hours after its last run.
inline constexpr int kMinHoursSinceLastRun = 3;
/// The CPU-limit counter of a running automatic pass rises to at most this...
inline constexpr int kCpuLimitCounterMax = 5;
/// ...falls to no less than this, and the pass resumes when it is back at it.
inline constexpr int kCpuLimitCounterResume = 1;
/// Tray animation frames (images 0..5) and the picture when nothing works.
inline constexpr int kTrayFrames = 6;
inline constexpr int kTrayIdleImage = 6;
/// The main window's size, restored on every tick.
inline constexpr int kWindowWidth = 756;
inline constexpr int kWindowHeight = 564;
/// How dates are shown (with "-" between date parts and ":" between time parts).
inline constexpr std::string_view kDateFormat = "yyyy-mm-dd, hh:mm:ss";
/// The Windows directory is asked with a buffer of this many characters.
inline constexpr unsigned kWindowsDirectoryBuffer = 100;

/// Ticks of kPollingIntervalMs in `autoIdleTime` minutes, rounded down; an automatic run
/// starts when the idle count exceeds it (5 minutes: 428, so on the 429th idle tick).
constexpr int IdleTicksNeeded(int autoIdleTime) { return autoIdleTime * 600 / 7; }

}  // namespace tidewell::automode
