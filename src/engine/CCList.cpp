// CCList: free runs in list order, in blocks of consecutive runs that know their longest run.
#include "engine/DefragDefine.h"
#include "engine/Tree.h"

#include <algorithm>
#include <stdexcept>

namespace tidewell {

namespace {
// A list built by Add fills blocks of kBlockRuns runs. A block that grows past kSplitAbove
// runs is cut in two; one that shrinks below kMergeBelow joins a neighbour when both fit in
// one block, so the number of blocks stays near Count() / kBlockRuns.
constexpr std::size_t kBlockRuns = 64;
constexpr std::size_t kSplitAbove = 2 * kBlockRuns;
constexpr std::size_t kMergeBelow = kBlockRuns / 4;

template <typename Runs>
std::uint32_t LongestOf(const Runs& runs)
{
    std::uint32_t longest = 0;
    for (const auto& run : runs)
        longest = std::max(longest, run->Length);
    return longest;
}
}  // namespace

int CCList::Add(std::uint32_t start, std::uint32_t length)
{
    auto node = std::make_unique<RUN_NODE>();
    node->Start = start;
    node->Length = length;
    if (FBlocks.empty() || FBlocks.back().Runs.size() >= kBlockRuns)
        FBlocks.emplace_back();
    Insert({FBlocks.size() - 1, FBlocks.back().Runs.size()}, std::move(node));
    return FCount - 1;
}

RUN_NODE* CCList::Items(int index) const
{
    if (index < 0 || index >= FCount)
        throw std::out_of_range("CCList::Items: no run at that position");
    if (index == FCount - 1)
        return FBlocks.back().Runs.back().get();
    auto left = static_cast<std::size_t>(index);
    for (const Block& block : FBlocks) {
        if (left < block.Runs.size())
            return block.Runs[left].get();
        left -= block.Runs.size();
    }
    return nullptr;  // not reached: the blocks hold FCount runs
}

RUN_NODE* CCList::FindFirst(std::uint32_t length) const
{
    for (const Block& block : FBlocks) {
        if (block.Longest < length)
            continue;
        for (const auto& node : block.Runs)
            if (node->Length >= length)
                return node.get();
    }
    return nullptr;
}

RUN_NODE* CCList::FindLast(std::uint32_t length) const
{
    for (auto block = FBlocks.rbegin(); block != FBlocks.rend(); ++block) {
        if (block->Longest < length)
            continue;
        for (auto it = block->Runs.rbegin(); it != block->Runs.rend(); ++it)
            if ((*it)->Length >= length)
                return it->get();
    }
    return nullptr;
}

void CCList::TakeFromFront(RUN_NODE* node, std::uint32_t count)
{
    Take(node, count, true);
}

void CCList::TakeFromBack(RUN_NODE* node, std::uint32_t count)
{
    Take(node, count, false);
}

RUN_NODE* CCList::InsertInClusterOrder(std::uint32_t start, std::uint32_t length)
{
    auto node = std::make_unique<RUN_NODE>();
    node->Start = start;
    node->Length = length;
    RUN_NODE* inserted = node.get();
    if (FBlocks.empty()) {
        FBlocks.emplace_back();
        Insert({0, 0}, std::move(node));
        return inserted;
    }
    // Before the first run that starts higher: in the first block whose last run does.
    const auto block = std::partition_point(FBlocks.begin(), FBlocks.end(),
                                            [start](const Block& b) { return b.Runs.back()->Start <= start; });
    if (block == FBlocks.end()) {
        Insert({FBlocks.size() - 1, FBlocks.back().Runs.size()}, std::move(node));
        return inserted;
    }
    const auto at = std::upper_bound(block->Runs.begin(), block->Runs.end(), start,
                                     [](std::uint32_t s, const std::unique_ptr<RUN_NODE>& n) { return s < n->Start; });
    Insert({std::size_t(block - FBlocks.begin()), std::size_t(at - block->Runs.begin())}, std::move(node));
    return inserted;
}

bool CCList::Remove(const RUN_NODE* node)
{
    // Runs of a list in cluster order never share a start: look there first.
    const std::uint32_t start = node->Start;
    const auto block = std::partition_point(FBlocks.begin(), FBlocks.end(),
                                            [start](const Block& b) { return b.Runs.back()->Start < start; });
    if (block != FBlocks.end()) {
        const auto at = std::lower_bound(block->Runs.begin(), block->Runs.end(), start,
                                         [](const std::unique_ptr<RUN_NODE>& n, std::uint32_t s) { return n->Start < s; });
        if (at != block->Runs.end() && at->get() == node) {
            Erase({std::size_t(block - FBlocks.begin()), std::size_t(at - block->Runs.begin())});
            return true;
        }
    }
    const Place place = Find(node);
    if (place.Block == FBlocks.size())
        return false;
    Erase(place);
    return true;
}

void CCList::Clear()
{
    FBlocks.clear();
    FCount = 0;
}

CCList::Place CCList::Find(const RUN_NODE* node) const
{
    for (std::size_t b = 0; b < FBlocks.size(); ++b)
        for (std::size_t i = 0; i < FBlocks[b].Runs.size(); ++i)
            if (FBlocks[b].Runs[i].get() == node)
                return {b, i};
    return {FBlocks.size(), 0};
}

void CCList::Insert(Place at, std::unique_ptr<RUN_NODE> node)
{
    Block& block = FBlocks[at.Block];
    block.Longest = std::max(block.Longest, node->Length);
    block.Runs.insert(block.Runs.begin() + std::ptrdiff_t(at.Index), std::move(node));
    ++FCount;
    if (block.Runs.size() <= kSplitAbove)
        return;
    Block back;
    const auto half = block.Runs.begin() + std::ptrdiff_t(block.Runs.size() / 2);
    back.Runs.assign(std::make_move_iterator(half), std::make_move_iterator(block.Runs.end()));
    block.Runs.erase(half, block.Runs.end());
    block.Longest = LongestOf(block.Runs);
    back.Longest = LongestOf(back.Runs);
    FBlocks.insert(FBlocks.begin() + std::ptrdiff_t(at.Block) + 1, std::move(back));
}

void CCList::Erase(Place at)
{
    Block& block = FBlocks[at.Block];
    const std::uint32_t length = block.Runs[at.Index]->Length;
    block.Runs.erase(block.Runs.begin() + std::ptrdiff_t(at.Index));
    --FCount;
    if (block.Runs.empty()) {
        FBlocks.erase(FBlocks.begin() + std::ptrdiff_t(at.Block));
        return;
    }
    Shrunk(at.Block, length);
    if (block.Runs.size() >= kMergeBelow)
        return;
    // Join the smaller neighbour when the two fit in one block.
    std::size_t first = at.Block;
    const bool hasPrev = at.Block > 0;
    const bool hasNext = at.Block + 1 < FBlocks.size();
    if (hasPrev && (!hasNext || FBlocks[at.Block - 1].Runs.size() <= FBlocks[at.Block + 1].Runs.size()))
        first = at.Block - 1;
    else if (!hasNext)
        return;
    Block& into = FBlocks[first];
    Block& from = FBlocks[first + 1];
    if (into.Runs.size() + from.Runs.size() > kSplitAbove)
        return;
    into.Longest = std::max(into.Longest, from.Longest);
    into.Runs.insert(into.Runs.end(), std::make_move_iterator(from.Runs.begin()),
                     std::make_move_iterator(from.Runs.end()));
    FBlocks.erase(FBlocks.begin() + std::ptrdiff_t(first) + 1);
}

// A run of the block lost length: the block's longest is counted again when it was that run.
void CCList::Shrunk(std::size_t block, std::uint32_t oldLength)
{
    if (oldLength >= FBlocks[block].Longest)
        FBlocks[block].Longest = LongestOf(FBlocks[block].Runs);
}

void CCList::Take(RUN_NODE* node, std::uint32_t count, bool fromFront)
{
    // Membership is checked before the length so that a node this list does not own (and
    // that may already be released) is never read.
    const Place place = Find(node);
    if (place.Block == FBlocks.size())
        throw EDefragError("The node not in list - DeleteNode");
    if (node->Length < count)
        throw EDefragError("Param Error CClist - DeleteNode");
    const std::uint32_t oldLength = node->Length;
    if (fromFront)
        node->Start += count;
    node->Length -= count;
    Shrunk(place.Block, oldLength);
    if (node->Length == 0)
        Erase(place);
}

}  // namespace tidewell
