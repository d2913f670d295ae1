#include "settingsui/MapColourTable.h"

#include "map/MapCategory.h"

namespace tidewell::settingsui {

// The MFT colour serves the MFT and its zone; "Excluded" is what no analysed file uses.
const std::array<TMapColourRow, 9> kMapColourRows = {{
    {1, mcFree},
    {2, mcRarelyUsed},
    {3, mcFrequentlyUsed},
    {4, mcDirectory},
    {5, mcMft},
    {5, mcMftZone},
    {6, mcExcluded},
    {7, mcFragmented},
    {8, mcMovingTo},
}};

}  // namespace tidewell::settingsui
