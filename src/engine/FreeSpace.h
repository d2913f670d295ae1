#pragma once
// The engine's picture of the volume's free runs during a pass: every free run is one node in
// the container its method files it in, and moves update the picture run by run, so it stays
// what a fresh read of the volume bitmap would build without reading the bitmap again.

#include "engine/Tree.h"

#include <cstdint>
#include <map>

namespace tidewell {

class TFreeSpace {
public:
    /// The containers a method files free runs in (owned by the engine object).
    struct Containers {
        CTree* FreeTree = nullptr;    ///< dmDefrag: every run
        CTree* ZoneTree = nullptr;    ///< optimise methods: runs starting inside the zone
        CCList* BeforeZone = nullptr; ///< ... starting before it
        CCList* AfterZone = nullptr;  ///< ... starting after it
    };

    explicit TFreeSpace(Containers containers) : FContainers(containers) {}
    TFreeSpace(const TFreeSpace&) = delete;
    TFreeSpace& operator=(const TFreeSpace&) = delete;

    /// Forgets every run; the caller has emptied the containers. Runs are then filed for
    /// `method` with the zone [zoneStart, zoneEnd]; other methods than the four moving ones
    /// keep no runs.
    void Reset(std::uint8_t method, std::uint32_t zoneStart, std::uint32_t zoneEnd);
    /// A whole free run of a build from the bitmap; runs arrive in ascending cluster order,
    /// apart and not touching.
    void AddBuiltRun(std::uint32_t start, std::uint32_t length);
    /// The clusters [start, start + length) became free. False, with nothing changed, when
    /// one of them is free in the picture already (the picture is not the volume's).
    bool MarkFree(std::uint32_t start, std::uint32_t length);
    /// The clusters [start, start + length) are in use now. False, with nothing changed,
    /// when one of them is not free in the picture.
    bool MarkUsed(std::uint32_t start, std::uint32_t length);

    /// Free clusters in the picture.
    std::uint64_t FreeClusters() const { return FFreeClusters; }
    /// The free runs by start, with their lengths.
    std::map<std::uint32_t, std::uint32_t> Runs() const;

private:
    enum class Home : std::uint8_t { None, FreeTree, ZoneTree, BeforeZone, AfterZone };
    struct Entry {
        std::uint32_t Length = 0;
        Home Where = Home::None;
        RUN_NODE* Node = nullptr;
    };
    using RunMap = std::map<std::uint32_t, Entry>;

    Entry File(std::uint32_t start, std::uint32_t length, bool built);
    void Unfile(const Entry& entry);
    // A run joins the picture; `spare`, a node Drop handed back, is used for it when given.
    void Put(std::uint32_t start, std::uint32_t length, RunMap::node_type spare = {});
    RunMap::node_type Drop(RunMap::iterator it);

    Containers FContainers;
    std::uint8_t FMethod = 0;
    std::uint32_t FZoneStart = 0;
    std::uint32_t FZoneEnd = 0;
    RunMap FRuns;
    std::uint64_t FFreeClusters = 0;
};

}  // namespace tidewell
