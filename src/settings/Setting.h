#pragma once
// The defragmenter's settings object and its file, config.ini in the configuration folder.
//
// Fields carry the names of their config.ini keys. Load reads every key, Save writes every
// key; both open the file anew. The window side (reading the settings pages into the object
// and applying the object to the windows) lives with the windows.

#include "settings/Language.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tidewell {

/// Days since 30 December 1899, the time of day as the fraction (0 = never).
using TDateTime = double;
/// A colour as 0x00BBGGRR; any 32-bit value read from the file is kept as it is.
using TSettingColor = std::int32_t;

/// A fixed array indexed from Lo to Hi inclusive, for the per-drive-letter ('A'..'Z') and
/// per-legend-tag (1..8) settings. An index outside the range is a programming error and
/// throws std::out_of_range.
template <typename T, int Lo, int Hi>
class TRangeArray {
public:
    static constexpr int Low = Lo;
    static constexpr int High = Hi;

    T& operator[](int index) { return FItems.at(slot(index)); }
    const T& operator[](int index) const { return FItems.at(slot(index)); }
    void Fill(const T& value) { FItems.fill(value); }
    bool operator==(const TRangeArray&) const = default;

private:
    static size_t slot(int index) {
        if (index < Lo || index > Hi) throw std::out_of_range("TRangeArray index");
        return static_cast<size_t>(index - Lo);
    }
    std::array<T, Hi - Lo + 1> FItems{};
};

using TDriveTimes = TRangeArray<TDateTime, 'A', 'Z'>;
using TLegendColors = TRangeArray<TSettingColor, 1, 8>;

class TSetting {
public:
    /// The large-file limits of the options page's slider, in MB.
    static constexpr std::array<std::int32_t, 7> ExcludeSizeTable = {100, 200, 500, 1024, 2048, 5120, 10240};
    /// The CPU thresholds of the automatic page's slider, in percent.
    static constexpr std::array<std::int32_t, 9> CpuLimitTable = {20, 30, 40, 50, 60, 70, 80, 90, 100};
    /// The legend colours when config.ini names none, by legend tag 1..8: Free Space, Rarely
    /// Used, Frequently Used, Directory, MFT, Excluded, Fragmented, Moving to.
    static constexpr std::array<TSettingColor, 8> DefaultColors = {0xEFE7EF, 0xC0C0C0, 0xCE5921, 0x009900,
                                                                   0x4080FF, 0x2C2C2C, 0x293CE7, 0xFF6699};

    bool StartWithWindows = true;
    bool StopWhenBattary = true;
    bool SilentDefrag = true;
    bool AutoCheckUpdate = true;
    bool CloseMinimize = false;
    bool EnableTrayPrompt = false;
    bool EnableExclude = false;
    std::int64_t ExcludeSize = 1048576;  // KB
    std::string Language = "English";
    TDriveTimes VolumeDefragTime;
    TDriveTimes VolumeOptimizeTime;
    TDateTime LastAutoDefrag = 0;
    bool EnableTidewell = true;
    bool EnableCpuLimit = true;
    std::int32_t CpuLimitValue = 40;
    bool EnableAutoIdleTime = true;
    std::int32_t AutoIdleTime = 5;
    std::int32_t AutoDefragMethod = 0;
    std::string ChooseVolumes;
    bool EnableSchedule = false;
    std::int32_t DefragType = 0;
    std::string scheduledisk;
    TLegendColors color;
    /// The interface languages; current language "english" until the windows apply the
    /// configured one.
    TLanguage FLanguage;
    /// The translated status words, indexed by TStatusText (Messages.h).
    std::array<std::string, 17> StatusTexts;
    /// Full path of config.ini.
    std::string ConfigPath;

    /// Uses the configuration folder ($APPDATA when set) and the default language folder.
    TSetting();
    /// Uses the configuration folder and the given language folder.
    explicit TSetting(std::string languageFolder);

    /// Reads every key of config.ini into the object; missing or malformed values give the
    /// defaults. Never fails: an unreadable file reads as empty.
    void Load();
    /// Writes every key into config.ini, keeping every other line of the file. Throws
    /// EIniWriteError ("Unable to write to <path>") when the file cannot be written; the file
    /// is then left as it was.
    void Save();

    /// Fills StatusTexts from section "M" of the current language, with English defaults.
    void FillStatusTexts();
};

}  // namespace tidewell
