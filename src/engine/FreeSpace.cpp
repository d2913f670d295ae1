#include "engine/FreeSpace.h"

#include "engine/DefragDefine.h"

#include <iterator>

namespace tidewell {

void TFreeSpace::Reset(std::uint8_t method, std::uint32_t zoneStart, std::uint32_t zoneEnd)
{
    FRuns.clear();
    FFreeClusters = 0;
    FMethod = method;
    FZoneStart = zoneStart;
    FZoneEnd = zoneEnd;
}

// Where a run goes is decided by its start alone, as the bitmap read always did. A built
// run arrives in cluster order and is added the way the read adds it; a run made by a move
// is put where that read would have put it.
TFreeSpace::Entry TFreeSpace::File(std::uint32_t start, std::uint32_t length, bool built)
{
    auto toTree = [&](CTree* tree, Home where) {
        return Entry{length, where, built ? tree->Insert(start, length) : tree->InsertInClusterOrder(start, length)};
    };
    auto toList = [&](CCList* list, Home where) {
        if (built) {
            // The entry needs the node for a later Remove, so it is fetched from the last position
            // after the Add.
            list->Add(start, length);
            return Entry{length, where, list->Items(list->Count() - 1)};
        }
        return Entry{length, where, list->InsertInClusterOrder(start, length)};
    };
    switch (FMethod) {
    case dmDefrag: return toTree(FContainers.FreeTree, Home::FreeTree);
    case dmDefragOptimize:
    case dmFastOptimize:
    case dmDeepOptimize:
        // Both zone ends are inclusive. With zone 100 to 200, a run at 90 of length 50 goes to
        // BeforeZone although it reaches into the zone, and a run at 200 goes to ZoneTree.
        if (start < FZoneStart)
            return toList(FContainers.BeforeZone, Home::BeforeZone);
        if (start > FZoneEnd)
            return toList(FContainers.AfterZone, Home::AfterZone);
        return toTree(FContainers.ZoneTree, Home::ZoneTree);
    default: return Entry{length, Home::None, nullptr};
    }
}

void TFreeSpace::Unfile(const Entry& entry)
{
    switch (entry.Where) {
    case Home::None: break;
    case Home::FreeTree: FContainers.FreeTree->Delete(entry.Node); break;
    case Home::ZoneTree: FContainers.ZoneTree->Delete(entry.Node); break;
    case Home::BeforeZone: FContainers.BeforeZone->Remove(entry.Node); break;
    case Home::AfterZone: FContainers.AfterZone->Remove(entry.Node); break;
    }
}

void TFreeSpace::AddBuiltRun(std::uint32_t start, std::uint32_t length)
{
    if (length == 0)
        return;
    // Ascending arrival makes the end the right hint, which spares a search of the map for each
    // run.
    FRuns.emplace_hint(FRuns.end(), start, File(start, length, true));
    FFreeClusters += length;
}

void TFreeSpace::Put(std::uint32_t start, std::uint32_t length, RunMap::node_type spare)
{
    const Entry entry = File(start, length, false);
    if (spare) {
        spare.key() = start;
        spare.mapped() = entry;
        FRuns.insert(std::move(spare));
    } else {
        FRuns.emplace(start, entry);
    }
    FFreeClusters += length;
}

// A move changes a run or two at a time: the map's node of a run dropped is handed back so
// the run that takes its place needs no new one.
TFreeSpace::RunMap::node_type TFreeSpace::Drop(RunMap::iterator it)
{
    Unfile(it->second);
    FFreeClusters -= it->second.Length;
    return FRuns.extract(it);
}

bool TFreeSpace::MarkFree(std::uint32_t start, std::uint32_t length)
{
    if (length == 0)
        return true;
    const std::uint64_t end = std::uint64_t(start) + length;
    if (end > std::uint64_t(UINT32_MAX) + 1)
        return false;
    // The first run starting after `start`, and the one before it.
    auto next = FRuns.upper_bound(start);
    auto prev = next == FRuns.begin() ? FRuns.end() : std::prev(next);
    const bool overlapsPrev = prev != FRuns.end() && std::uint64_t(prev->first) + prev->second.Length > start;
    const bool overlapsNext = next != FRuns.end() && next->first < end;
    if (overlapsPrev || overlapsNext)
        return false;
    // Joined with the runs it touches on either side, as a bitmap read would see them.
    std::uint32_t newStart = start;
    std::uint64_t newEnd = end;
    RunMap::node_type spare;
    if (prev != FRuns.end() && std::uint64_t(prev->first) + prev->second.Length == start) {
        newStart = prev->first;
        spare = Drop(prev);
    }
    if (next != FRuns.end() && next->first == end) {
        newEnd = std::uint64_t(next->first) + next->second.Length;
        RunMap::node_type dropped = Drop(next);
        if (!spare)
            spare = std::move(dropped);
    }
    Put(newStart, static_cast<std::uint32_t>(newEnd - newStart), std::move(spare));
    return true;
}

bool TFreeSpace::MarkUsed(std::uint32_t start, std::uint32_t length)
{
    if (length == 0)
        return true;
    const std::uint64_t end = std::uint64_t(start) + length;
    auto it = FRuns.upper_bound(start);
    if (it == FRuns.begin())
        return false;
    --it;
    const std::uint32_t runStart = it->first;
    const std::uint64_t runEnd = std::uint64_t(runStart) + it->second.Length;
    if (runEnd < end)
        return false;
    RunMap::node_type spare = Drop(it);
    if (start > runStart)
        Put(runStart, start - runStart, std::move(spare));
    if (runEnd > end)
        Put(static_cast<std::uint32_t>(end), static_cast<std::uint32_t>(runEnd - end), std::move(spare));
    return true;
}

std::map<std::uint32_t, std::uint32_t> TFreeSpace::Runs() const
{
    std::map<std::uint32_t, std::uint32_t> out;
    for (const auto& [start, entry] : FRuns)
        out.emplace(start, entry.Length);
    return out;
}

}  // namespace tidewell
