#pragma once
// Which legend colour each map category takes, in the order the maps receive them.

#include <array>
#include <cstdint>

namespace tidewell::settingsui {

struct TMapColourRow {
    int LegendIndex;        // 1..8: Free Space .. Moving to
    std::uint8_t Category;  // the map category (map/MapCategory.h)
};

extern const std::array<TMapColourRow, 9> kMapColourRows;

}  // namespace tidewell::settingsui
