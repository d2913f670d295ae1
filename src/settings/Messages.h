#pragma once
// The program's messages and status words: section "M" of the language files, each key with
// the English text shown when the current language file lacks it.

#include <array>
#include <string_view>

namespace tidewell {

inline constexpr std::string_view kMessageSection = "M";

struct TMessageText {
    std::string_view Key;
    std::string_view Default;
};

/// The status words cached in TSetting::StatusTexts, in their order there.
inline constexpr std::array<TMessageText, 17> kStatusTexts = {{
    {"Idle", "Idle"},
    {"Defragged", "Defragged"},
    {"Optimized", "Optimized"},
    {"AutoDefragged", "AutoDefragged"},
    {"Pause", "Pause"},
    {"Analyzed", "Analyzed"},
    {"LeftTime", "Left time:"},
    {"LastDefragTime", "Last defrag time:"},
    {"Stopping", "Stopping"},
    {"NeverDefrag", "Never defrag the volume"},
    {"AutoDefragCount", "%d files has been defragmented"},
    {"LastAutoDefrag", "Last Auto Defrag:"},
    {"Analyzing", "Analyzing"},
    {"AutoAnalyze", "AutoAnalyze"},
    {"AutoDefrag", "AutoDefrag"},
    {"Defragging", "Defragging"},
    {"Optimizing", "Optimizing"},
}};

/// Index of each status word in TSetting::StatusTexts.
enum TStatusText : int {
    stIdle,
    stDefragged,
    stOptimized,
    stAutoDefragged,
    stPause,
    stAnalyzed,
    stLeftTime,
    stLastDefragTime,
    stStopping,
    stNeverDefrag,
    stAutoDefragCount,
    stLastAutoDefrag,
    stAnalyzing,
    stAutoAnalyze,
    stAutoDefrag,
    stDefragging,
    stOptimizing
};

/// The other messages of section "M", with the defaults of their call sites. "AutoDefrag"
/// is also the tray balloon of an automatic start, where its default is the one given here;
/// a language file that defines the key supplies one text for both uses.
inline constexpr std::array<TMessageText, 22> kMessages = {{
    {"AutoDefrag", "Start Auto Defragment"},
    {"AutoDefragActive", "Auto Defrag is active"},
    {"AutoDefragDisable", "Auto Defrag is disable"},
    {"CpuLimit", "Pause Auto Defrag when resource usage exceeds(%%%d)"},
    {"StartAutoDefrag", "Start Auto Defrag when system idle exceeds(%d minutes)"},
    {"ExcludeLargefile", "Exclude large files to defrag,Exclude files larger than"},
    {"Choosed", "Choosed:"},
    {"None", "None"},
    {"DefragIntroduction", "Defragments only fragmented files without file placement optimization."},
    {"FastOptimizeIntroduction",
     "Defragments and fast organizes drive data to eliminate blank space for optimal disk performance."},
    {"DeepOptimizeIntroduction",
     "Defragments and intelligently organizes drive data for maximum program performance and "
     "long-lasting data contiguity. Please note that this process may need a long time."},
    {"StartSchedule", "Start scheduled defragment"},
    {"StartUp", "Start up"},
    {"Minimize", "Tidewell is still running in background"},
    {"Turnoff", "Please close other applications"},
    {"FilesRequireDefrag", "%d files require defragmention"},
    {"Defrag", "Defragged"},
    {"Unmovable", "Unmovable"},
    {"NoSpace", "NoSpace"},
    {"NotNeedDefrag", "Not need to defrag"},
    {"MailSubject", "A good software,Tidewell 1.01"},
    {"MailBody", "Tidewell 1.01 was press,it is free,you can try it to fight fragment of files..."},
}};

}  // namespace tidewell
