#pragma once
// What the settings remember of finished runs: when each volume was last defragmented and
// when it was last optimised. The report's suggestion reads the optimisation time.

#include "settings/Setting.h"

#include <cstdint>

namespace tidewell {

/// Records the end of a manual run on the drive `letter` ('A'..'Z', either case): its last
/// run time always, its last optimisation time when `method` optimised (3, 4 or 5). Does not
/// save; the caller saves. Letters outside A..Z are ignored.
void RecordRunEnd(TSetting& setting, char letter, std::uint8_t method, TDateTime now);

/// True for the methods that optimise the layout (3 defragment and optimise, 4 "Fast
/// Optimize", 5 "Deep Optimize").
bool IsOptimizeMethod(std::uint8_t method);

}  // namespace tidewell
