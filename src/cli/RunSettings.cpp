/*
 * Holds one settings object, loaded and switched to its configured language at construction, and
 * runs the history update, the time lookup and the text lookups through it.
 */
#include "cli/RunSettings.h"

#include "engine/ReportFormat.h"
#include "settings/RunHistory.h"
#include "settings/Setting.h"

#include <cctype>

namespace tidewell::cli {

TRunSettings::TRunSettings() : FSetting(std::make_unique<TSetting>())
{
    FSetting->Load();
    FSetting->FLanguage.SelectLanguage(FSetting->Language);
}

// Defined here because the header only forward-declares TSetting, and unique_ptr needs the
// complete type to delete it.
TRunSettings::~TRunSettings() = default;

std::string TRunSettings::RecordRunEnd(char letter, std::uint8_t method)
{
    tidewell::RecordRunEnd(*FSetting, letter, method, ReportNow());
    // Only a failed save becomes a returned text; the run stays recorded in memory either way.
    try {
        FSetting->Save();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

double TRunSettings::OptimizeTime(char letter) const
{
    // The cast avoids passing a negative char to toupper, which is undefined.
    const int upper = std::toupper(static_cast<unsigned char>(letter));
    if (upper < 'A' || upper > 'Z')
        return 0;
    // The index is the letter's character code, so 'C' reads element 67, not 2.
    return FSetting->VolumeOptimizeTime[upper];
}

TTextLookup TRunSettings::Texts() const
{
    const TSetting* setting = FSetting.get();
    return [setting](std::string_view section, std::string_view key, std::string_view def) {
        return setting->FLanguage.ReadText(section, key, def);
    };
}

}  // namespace tidewell::cli
