// Kept apart from the rest of the automatic mode: the settings header and the engine's
// headers each declare their own colour type.
#include "automode/AutoDefrag.h"

#include "settings/Setting.h"

namespace tidewell::automode {

TAutoSettings AutoSettingsOf(const TSetting& setting) {
    TAutoSettings s;
    s.EnableTidewell = setting.EnableTidewell;
    s.CpuLimitValue = setting.CpuLimitValue;
    s.AutoIdleTime = setting.AutoIdleTime;
    s.AutoDefragMethod = setting.AutoDefragMethod;
    s.ChooseVolumes = setting.ChooseVolumes;
    s.StopWhenBattary = setting.StopWhenBattary;
    s.EnableTrayPrompt = setting.EnableTrayPrompt;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        s.VolumeDefragTime[std::size_t(letter - 'A')] = setting.VolumeDefragTime[letter];
    }
    return s;
}

}  // namespace tidewell::automode
