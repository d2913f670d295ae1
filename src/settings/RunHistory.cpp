#include "settings/RunHistory.h"

namespace tidewell {

namespace {
// The method codes of the engine that lay the volume out by use.
constexpr std::uint8_t kMethodDefragOptimize = 3;
constexpr std::uint8_t kMethodFastOptimize = 4;
constexpr std::uint8_t kMethodDeepOptimize = 5;
}  // namespace

bool IsOptimizeMethod(std::uint8_t method) {
    return method == kMethodDefragOptimize || method == kMethodFastOptimize || method == kMethodDeepOptimize;
}

void RecordRunEnd(TSetting& setting, char letter, std::uint8_t method, TDateTime now) {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return;
    // The plain letter key is what Load looks for before it reads "Optimize_", so the run
    // time is always written with the optimisation time.
    setting.VolumeDefragTime[letter] = now;
    if (IsOptimizeMethod(method)) setting.VolumeOptimizeTime[letter] = now;
}

}  // namespace tidewell
