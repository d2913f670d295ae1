#pragma once
// Containers of free runs: CTree, a treap ordered by run length for best fit, and CCList, a
// list in insertion (cluster) order for first and last fit. Both own their nodes.

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace tidewell {

/// One free run. Left, Right, Parent and Priority are used by CTree only.
struct RUN_NODE {
    RUN_NODE* Left = nullptr;    ///< runs of equal or smaller length
    RUN_NODE* Right = nullptr;   ///< runs of greater length
    RUN_NODE* Parent = nullptr;  ///< none at the root
    std::int32_t Priority = 0;   ///< random heap priority; -1 while being deleted
    std::uint32_t Start = 0;     ///< first cluster of the run
    std::uint32_t Length = 0;    ///< clusters in the run
};

/// Treap of free runs ordered by Length. In-order lengths never decrease, a run inserted with
/// a length equal to existing ones comes before all of them, and priorities form a max-heap.
class CTree {
public:
    /// An empty tree with priorities from a randomly seeded generator.
    CTree();
    /// An empty tree whose priorities come from a generator with this seed.
    explicit CTree(std::uint32_t seed);
    ~CTree();
    CTree(const CTree&) = delete;
    CTree& operator=(const CTree&) = delete;

    /// Adds a run and returns its node (owned by the tree).
    RUN_NODE* Insert(std::uint32_t start, std::uint32_t length);
    /// Adds a run where Insert would have put it had the runs been inserted in ascending
    /// cluster order: after the shorter runs and after the runs of its length that start
    /// higher, before the others. A tree built by Insert in cluster order and then changed
    /// only by InsertInClusterOrder and Delete holds its runs in the order a fresh build in
    /// cluster order would.
    RUN_NODE* InsertInClusterOrder(std::uint32_t start, std::uint32_t length);
    /// The run with the smallest Length >= length; among equals the one inserted last.
    /// Nothing (nullptr) when every run is shorter or the tree is empty.
    RUN_NODE* FindBestFit(std::uint32_t length) const;
    /// Removes and releases a node of this tree.
    void Delete(RUN_NODE* node);
    /// Releases every node.
    void Clear();

    RUN_NODE* Root() const { return FRoot; }
    bool IsEmpty() const { return FRoot == nullptr; }

private:
    RUN_NODE* Link(std::uint32_t start, std::uint32_t length, bool byStart);
    void RotateRight(RUN_NODE* x);
    void RotateLeft(RUN_NODE* x);
    void Sift(RUN_NODE* node);
    void Replace(RUN_NODE* x, RUN_NODE* by);

    RUN_NODE* FRoot = nullptr;
    std::mt19937 FRandom;
};

/// Free runs in insertion order; the engine adds them in ascending cluster order. The runs
/// are kept in blocks of consecutive runs, each block knowing its longest run, so a first or
/// last fit skips every block too short for it and an insert or removal shifts one block.
class CCList {
public:
    CCList() = default;
    ~CCList() = default;
    CCList(const CCList&) = delete;
    CCList& operator=(const CCList&) = delete;

    /// Appends a run; returns its position.
    int Add(std::uint32_t start, std::uint32_t length);
    /// From the front, the first run with Length >= length; nullptr when none.
    RUN_NODE* FindFirst(std::uint32_t length) const;
    /// From the back, the first run with Length >= length (the last such in list order).
    RUN_NODE* FindLast(std::uint32_t length) const;
    /// The run loses `count` clusters at its start (Start += count, Length -= count).
    /// A run left empty is released. Throws EDefragError "The node not in list -
    /// DeleteNode" for a node of another list, "Param Error CClist - DeleteNode" when the
    /// run is shorter than count.
    void TakeFromFront(RUN_NODE* node, std::uint32_t count);
    /// The run loses `count` clusters at its end (Length -= count); errors as TakeFromFront.
    void TakeFromBack(RUN_NODE* node, std::uint32_t count);
    /// Adds a run before the first run that starts higher, so a list kept in ascending
    /// cluster order stays so; returns its node. (In a list out of cluster order the place
    /// is some place where the starts on either side allow it.)
    RUN_NODE* InsertInClusterOrder(std::uint32_t start, std::uint32_t length);
    /// Removes and releases a node of this list; false when the list does not own it (the
    /// node must still be alive: its start is read to find it).
    bool Remove(const RUN_NODE* node);
    /// Releases every run.
    void Clear();

    int Count() const { return FCount; }
    /// The run at a position; std::out_of_range for a position outside the list. The last
    /// run is found at once, others by walking the blocks.
    RUN_NODE* Items(int index) const;

private:
    struct Block {
        std::vector<std::unique_ptr<RUN_NODE>> Runs;  // never empty
        std::uint32_t Longest = 0;                    // the largest Length in Runs
    };
    struct Place {
        std::size_t Block;
        std::size_t Index;
    };

    Place Find(const RUN_NODE* node) const;  // {blocks, 0} when not owned; never reads node
    void Insert(Place at, std::unique_ptr<RUN_NODE> node);
    void Erase(Place at);
    void Shrunk(std::size_t block, std::uint32_t oldLength);
    void Take(RUN_NODE* node, std::uint32_t count, bool fromFront);

    std::vector<Block> FBlocks;
    int FCount = 0;
};

}  // namespace tidewell
