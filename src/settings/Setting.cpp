/*
 * Moves the settings between the fields of TSetting and config.ini, through a TIniFile that Load
 * and Save each open for one call. The constructor settles the path and the default colours but
 * reads no settings, so a caller must run Load to get the stored ones. Save starts from the file's
 * present contents, lays the fields over them and writes the result back in one piece. The status
 * words take another route: they come from the language file, and only when FillStatusTexts is
 * called.
 */
#include "settings/Setting.h"

#include "settings/IniFile.h"
#include "settings/Messages.h"

#include "platform/folders/FileStore.h"
#include "platform/folders/SpecialFolders.h"

namespace tidewell {

namespace {

// Section names as Save spells them: the first write to a new file is into "setting", so a
// new file's header reads "[setting]"; the "Setting" keys land in the same section.
constexpr std::string_view kSettingLower = "setting";
constexpr std::string_view kSetting = "Setting";
constexpr std::string_view kTidewell = "Tidewell";
constexpr std::string_view kSchedule = "Schedule";
constexpr std::string_view kInterface = "Interface";
constexpr std::string_view kConfigFile = "config.ini";

std::string letterKey(char letter) { return std::string(1, letter); }
std::string optimizeKey(char letter) { return "Optimize_" + letterKey(letter); }
// Gives "color[1]" to "color[8]" for the legend tags; the brackets are part of the key.
std::string colorKey(int index) { return "color[" + std::to_string(index) + "]"; }

}  // namespace

TSetting::TSetting() : TSetting(TLanguage::DefaultFolder()) {}

TSetting::TSetting(std::string languageFolder) : FLanguage(std::move(languageFolder)) {
    const std::string folder = platform::configFolder();
    // A folder that cannot be made shows up as a refused write at the first Save.
    platform::createFolderChain(folder);
    ConfigPath = folder + "/" + std::string(kConfigFile);
    // Tags start at 1 and the table at 0, so tag 1 takes DefaultColors[0] and tag 8 takes
    // DefaultColors[7].
    for (int tag = TLegendColors::Low; tag <= TLegendColors::High; ++tag) color[tag] = DefaultColors[tag - 1];
}

void TSetting::Load() {
    // The whole file is read here, so the values below come from one state of it even if it is
    // replaced meanwhile.
    const TIniFile ini(ConfigPath);

    // The defaults in this method repeat the field initialisers in Setting.h. Change both
    // together, or a new object and one loaded from an empty file will differ.
    StartWithWindows = ini.ReadBool(kSetting, "StartWithWindows", true);
    StopWhenBattary = ini.ReadBool(kSetting, "StopWhenBattary", true);
    SilentDefrag = ini.ReadBool(kSetting, "SilentDefrag", true);
    AutoCheckUpdate = ini.ReadBool(kSetting, "AutoCheckUpdate", true);
    CloseMinimize = ini.ReadBool(kSetting, "CloseMinimize", false);
    EnableTrayPrompt = ini.ReadBool(kSetting, "EnableTrayPrompt", false);
    EnableExclude = ini.ReadBool(kSetting, "EnableExclude", false);
    // Stored as a 32-bit integer and widened with its sign.
    ExcludeSize = ini.ReadInteger(kSetting, "ExcludeSize", 1048576);
    // This sets only the configured name. FLanguage keeps its current language until
    // SelectLanguage is called on it.
    Language = ini.ReadString(kSetting, "Language", "English");

    // A letter without a key keeps the time already in the object, so loading again does not clear
    // it. A key whose text does not parse gives 0, meaning never.
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (ini.ValueExists(kSetting, letterKey(letter)))
            VolumeDefragTime[letter] = ini.ReadDateTime(kSetting, letterKey(letter), 0);
    // The optimise time of a volume is read only when its plain letter key exists.
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (ini.ValueExists(kSetting, letterKey(letter)))
            VolumeOptimizeTime[letter] = ini.ReadDateTime(kSetting, optimizeKey(letter), 0);
    LastAutoDefrag = ini.ReadDateTime(kSetting, "LastAutoDefrag", 0);

    EnableTidewell = ini.ReadBool(kTidewell, "EnableTidewell", true);
    EnableCpuLimit = ini.ReadBool(kTidewell, "EnableCpuLimit", true);
    // The number is kept as written and not matched to CpuLimitTable: 35 stays 35 although the
    // table has only 30 and 40 around it.
    CpuLimitValue = ini.ReadInteger(kTidewell, "CpuLimitValue", 40);
    EnableAutoIdleTime = ini.ReadBool(kTidewell, "EnableAutoIdleTime", true);
    AutoIdleTime = ini.ReadInteger(kTidewell, "AutoIdleTime", 5);
    AutoDefragMethod = ini.ReadInteger(kTidewell, "AutoDefragMethod", 0);
    ChooseVolumes = ini.ReadString(kTidewell, "ChooseVolumes", "");

    EnableSchedule = ini.ReadBool(kSchedule, "EnableSchedule", false);
    DefragType = ini.ReadInteger(kSchedule, "DefragType", 0);
    scheduledisk = ini.ReadString(kSchedule, "scheduledisk", "");

    // The reset must come before the next loop, which passes the present colour as the default.
    // Without it, a missing key would keep the colour from an earlier Load or an unsaved edit.
    for (int tag = TLegendColors::Low; tag <= TLegendColors::High; ++tag) color[tag] = DefaultColors[tag - 1];
    for (int tag = TLegendColors::Low; tag <= TLegendColors::High; ++tag)
        color[tag] = ini.ReadInteger(kInterface, colorKey(tag), color[tag]);
}

void TSetting::Save() {
    // Reading the file again preserves what others have changed in it since Load, except for the
    // keys written below, where this object's values win.
    TIniFile ini(ConfigPath);

    ini.WriteBool(kSettingLower, "StartWithWindows", StartWithWindows);
    ini.WriteBool(kSettingLower, "StopWhenBattary", StopWhenBattary);
    ini.WriteBool(kSettingLower, "SilentDefrag", SilentDefrag);
    ini.WriteBool(kSettingLower, "AutoCheckUpdate", AutoCheckUpdate);
    ini.WriteBool(kSettingLower, "CloseMinimize", CloseMinimize);
    ini.WriteBool(kSettingLower, "EnableTrayPrompt", EnableTrayPrompt);
    ini.WriteBool(kSetting, "EnableExclude", EnableExclude);
    // Only the low 32 bits are stored.
    ini.WriteInteger(kSetting, "ExcludeSize", static_cast<std::int32_t>(static_cast<std::uint32_t>(ExcludeSize)));
    ini.WriteString(kSettingLower, "Language", Language);

    // A volume never run on has no key; an existing key is never removed.
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (VolumeDefragTime[letter] != 0) ini.WriteDateTime(kSetting, letterKey(letter), VolumeDefragTime[letter]);
    // Load looks at these keys only for letters that also have a plain key, so an optimise time
    // needs a run time beside it, written by the loop above or already in the file.
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (VolumeOptimizeTime[letter] != 0) ini.WriteDateTime(kSetting, optimizeKey(letter), VolumeOptimizeTime[letter]);
    // Unlike the volume times, this is written even when it is 0, as the text "0".
    ini.WriteDateTime(kSetting, "LastAutoDefrag", LastAutoDefrag);

    // A key renamed here needs the same change in Load; otherwise Load finds nothing under its
    // name and uses the default.
    ini.WriteBool(kTidewell, "EnableTidewell", EnableTidewell);
    ini.WriteBool(kTidewell, "EnableCpuLimit", EnableCpuLimit);
    ini.WriteInteger(kTidewell, "CpuLimitValue", CpuLimitValue);
    ini.WriteBool(kTidewell, "EnableAutoIdleTime", EnableAutoIdleTime);
    ini.WriteInteger(kTidewell, "AutoIdleTime", AutoIdleTime);
    ini.WriteInteger(kTidewell, "AutoDefragMethod", AutoDefragMethod);
    ini.WriteString(kTidewell, "ChooseVolumes", ChooseVolumes);

    ini.WriteBool(kSchedule, "EnableSchedule", EnableSchedule);
    ini.WriteInteger(kSchedule, "DefragType", DefragType);
    ini.WriteString(kSchedule, "scheduledisk", scheduledisk);

    // All eight colours are written, unchanged defaults included, so a later change to
    // DefaultColors does not reach files already saved. The text is decimal: 0xC0C0C0 for tag 2 is
    // stored as 12632256.
    for (int tag = TLegendColors::Low; tag <= TLegendColors::High; ++tag) ini.WriteInteger(kInterface, colorKey(tag), color[tag]);

    // Everything before this changed memory only. If it throws, the fields keep their values and
    // Save can be called again.
    ini.UpdateFile();
}

// Copies the texts, so it must run again after a language change. It follows FLanguage's current
// language, not the Language field. The position in kStatusTexts is also the index here:
// "LeftTime" is entry 6 and lands in StatusTexts[stLeftTime], so table, enum and array must keep
// the same order and length.
void TSetting::FillStatusTexts() {
    for (size_t i = 0; i < kStatusTexts.size(); ++i)
        StatusTexts[i] = FLanguage.ReadText(kMessageSection, kStatusTexts[i].Key, kStatusTexts[i].Default);
}

}  // namespace tidewell
