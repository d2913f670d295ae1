#pragma once
// One run of clusters on the volume: what the map counts and paints, and what the engine's
// file records are made of.

#include <cstdint>

namespace tidewell {

/// One run of clusters on the volume.
struct EXTENT {
    std::uint32_t Lcn = 0;     ///< first cluster of the run
    std::uint32_t Length = 0;  ///< number of clusters

    friend bool operator==(const EXTENT&, const EXTENT&) = default;
};

}  // namespace tidewell
