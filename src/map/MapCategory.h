#pragma once
// The cluster categories of the map, their default colours, and the colour type.

#include <array>
#include <cstdint>

namespace tidewell {

/// What a cluster of the volume is used for, as the map counts and colours it.
enum TMapCategory : std::uint8_t {
    mcFree = 0,            ///< free space; never counted, a block with no counts shows it
    mcExcluded = 1,        ///< in use, but not by an analysed file
    mcMftZone = 2,         ///< the NTFS MFT zone
    mcRarelyUsed = 3,      ///< contiguous file, not frequently used
    mcDirectory = 4,       ///< contiguous directory
    mcFrequentlyUsed = 5,  ///< contiguous frequently used file
    mcFragmented = 6,      ///< fragmented file or directory
    mcMft = 7,             ///< the NTFS MFT
    mcMovingTo = 8,        ///< target of a move in progress; painted, never counted
};

inline constexpr int kMapCategoryCount = 9;

constexpr bool IsMapCategory(unsigned value) { return value < kMapCategoryCount; }

/// A colour as 0x00BBGGRR (blue, green, red from high to low byte).
using TColor = std::uint32_t;

inline constexpr TColor kGridLineColor = 0x00FFFFFF;

/// Default colour of each category, indexed by category.
inline constexpr std::array<TColor, kMapCategoryCount> kDefaultMapColors = {
    0x00EFE7EF,  // mcFree: light grey
    0x00646464,  // mcExcluded: dark grey
    0x0000FFFF,  // mcMftZone: yellow
    0x00000080,  // mcRarelyUsed: maroon
    0x00009900,  // mcDirectory: green
    0x00CE5921,  // mcFrequentlyUsed: blue
    0x00293CE7,  // mcFragmented: red
    0x0000FFFF,  // mcMft: yellow
    0x00FF6699,  // mcMovingTo: violet
};

}  // namespace tidewell
