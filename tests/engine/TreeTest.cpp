/*
 * Tests two containers of free cluster runs: a randomised tree that finds the shortest run long
 * enough, and a list that finds the first or last one and gives up clusters from either end. Both
 * hand out node pointers, which the tests keep for later deletes and takes. For the tree, a
 * recursive walk checks the structure and collects the nodes in order, and a plain scan of that
 * sequence supplies the expected search results.
 */
#include "engine/DefragDefine.h"
#include "engine/Tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

namespace tidewell {
namespace {

// Seeds give different tree shapes for the same inserts; results must not depend on them.
class TreeSeeds : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(TreeSeeds, BestFitPrefersShortestThenNewest) {
    CTree tree(GetParam());
    EXPECT_EQ(tree.FindBestFit(1), nullptr);

    tree.Insert(100, 8);
    tree.Insert(200, 8);
    RUN_NODE* at300 = tree.Insert(300, 8);
    tree.Insert(400, 9);

    ASSERT_NE(tree.FindBestFit(8), nullptr);
    EXPECT_EQ(tree.FindBestFit(8)->Start, 300u);
    // No run has length 1, so the shortest available length, 8, is used, and among its three runs
    // the newest wins.
    EXPECT_EQ(tree.FindBestFit(1)->Start, 300u);
    ASSERT_NE(tree.FindBestFit(9), nullptr);
    EXPECT_EQ(tree.FindBestFit(9)->Start, 400u);
    EXPECT_EQ(tree.FindBestFit(10), nullptr);

    tree.Delete(at300);
    ASSERT_NE(tree.FindBestFit(8), nullptr);
    // With the newest gone, the next newest of length 8 takes over, ahead of the longer run at
    // 400.
    EXPECT_EQ(tree.FindBestFit(8)->Start, 200u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TreeSeeds, ::testing::Values(1u, 2u, 3u, 42u, 1000u));

TEST(CTree, DeletingTheOnlyNodeEmptiesTheTree) {
    CTree tree(7);
    RUN_NODE* only = tree.Insert(5, 3);
    EXPECT_EQ(tree.Root(), only);
    tree.Delete(only);
    EXPECT_TRUE(tree.IsEmpty());
    EXPECT_EQ(tree.FindBestFit(1), nullptr);
    // The tree is usable again afterwards.
    tree.Insert(9, 4);
    EXPECT_EQ(tree.FindBestFit(4)->Start, 9u);
}

// Carries the results of Check, which must return void because the gtest ASSERT macros need that.
// Depth counts the root as 1.
struct Walk {
    std::vector<const RUN_NODE*> inOrder;
    int depth = 0;
};

// Checks parent links and heap order of the subtree; fills the in-order sequence.
void Check(const RUN_NODE* node, const RUN_NODE* parent, int depth, Walk& walk) {
    if (node == nullptr) return;
    ASSERT_EQ(node->Parent, parent);
    if (parent != nullptr) {
        // No child may have a higher priority than its parent, though equal ones are allowed. This
        // heap order on random priorities is what keeps the tree shallow.
        ASSERT_LE(node->Priority, parent->Priority);
    }
    ASSERT_GE(node->Priority, 0);
    walk.depth = std::max(walk.depth, depth);
    Check(node->Left, node, depth + 1, walk);
    walk.inOrder.push_back(node);
    Check(node->Right, node, depth + 1, walk);
}

// A long random mix of inserts (few distinct lengths, so many equal ones) and deletes of
// arbitrary nodes, checked against a plain model after every step block.
TEST(CTree, KeepsItsInvariantsThroughRandomInsertsAndDeletes) {
    CTree tree(12345);
    std::mt19937 random(99);
    std::map<const RUN_NODE*, std::uint64_t> insertedAt;  // node -> insertion sequence
    std::vector<RUN_NODE*> live;
    std::uint64_t sequence = 0;

    for (int step = 0; step < 40000; ++step) {
        // An empty tree forces an insert, as the delete branch would otherwise take a remainder by
        // zero. At 55% inserts the tree grows by about one node in ten steps, to roughly 4000.
        const bool insert = live.empty() || random() % 100 < 55;
        if (insert) {
            RUN_NODE* node = tree.Insert(static_cast<std::uint32_t>(step), random() % 64 + 1);
            insertedAt[node] = sequence++;
            live.push_back(node);
        } else {
            const std::size_t k = random() % live.size();
            // The model forgets the node before it is deleted, while the pointer is still valid as
            // a key.
            insertedAt.erase(live[k]);
            tree.Delete(live[k]);
            // The last pointer fills the gap, which avoids shifting the vector; the order of live
            // has no meaning.
            live[k] = live.back();
            live.pop_back();
        }
        // A full walk is costly, so it runs at the end of each block of 500 steps, 80 times in
        // all.
        if (step % 500 != 499) continue;

        Walk walk;
        Check(tree.Root(), nullptr, 1, walk);
        ASSERT_EQ(walk.inOrder.size(), live.size());
        for (std::size_t i = 1; i < walk.inOrder.size(); ++i) {
            const RUN_NODE* a = walk.inOrder[i - 1];
            const RUN_NODE* b = walk.inOrder[i];
            ASSERT_LE(a->Length, b->Length);
            if (a->Length == b->Length) {
                ASSERT_GT(insertedAt.at(a), insertedAt.at(b)) << "newest first among equals";
            }
        }
        // Expected depth of a treap is about 3 ln n; a degenerate tree would be ~n deep.
        ASSERT_LT(walk.depth, 12 * std::log2(static_cast<double>(live.size()) + 2));

        // Nodes are sorted by length with the newest first among equals, so the first one long
        // enough is the best fit. Lengths go up to 64, so 65 must find nothing.
        for (std::uint32_t want : {1u, 17u, 64u, 65u}) {
            const RUN_NODE* expected = nullptr;
            for (const RUN_NODE* node : walk.inOrder) {
                if (node->Length >= want) {
                    expected = node;
                    break;
                }
            }
            ASSERT_EQ(tree.FindBestFit(want), expected) << "want " << want;
        }
    }
}

TEST(CTree, StaysShallowWhenRunsArriveInClusterOrderWithGrowingLengths) {
    CTree tree(3);
    const std::uint32_t n = 100000;
    // Each run is longer than all before it and belongs at the far right. Without balancing this
    // would make a chain 100000 deep; 3 ln n is about 35, which leaves ample room below the limit
    // of 100.
    for (std::uint32_t i = 0; i < n; ++i) tree.Insert(i * 10, i + 1);
    Walk walk;
    Check(tree.Root(), nullptr, 1, walk);
    EXPECT_EQ(walk.inOrder.size(), n);
    EXPECT_LT(walk.depth, 100);
    EXPECT_EQ(tree.FindBestFit(n)->Length, n);
    EXPECT_EQ(tree.FindBestFit(n + 1), nullptr);
    tree.Clear();
    EXPECT_TRUE(tree.IsEmpty());
}

std::vector<std::uint32_t> Lengths(const CCList& list) {
    std::vector<std::uint32_t> lengths;
    for (int i = 0; i < list.Count(); ++i) lengths.push_back(list.Items(i)->Length);
    return lengths;
}

TEST(CCList, FindsFirstAndLastFit) {
    CCList list;
    EXPECT_EQ(list.FindFirst(1), nullptr);
    EXPECT_EQ(list.Add(0, 5), 0);
    EXPECT_EQ(list.Add(10, 10), 1);
    EXPECT_EQ(list.Add(30, 3), 2);
    EXPECT_EQ(list.Add(40, 10), 3);

    // The lengths are 5, 10, 3, 10. Position decides and not closeness of fit: a search for 3 from
    // the front returns the run of 5, not the exact one at index 2.
    EXPECT_EQ(list.FindLast(6), list.Items(3));
    EXPECT_EQ(list.FindFirst(6), list.Items(1));
    EXPECT_EQ(list.FindFirst(3), list.Items(0));
    EXPECT_EQ(list.FindLast(3), list.Items(3));
    EXPECT_EQ(list.FindFirst(11), nullptr);
    EXPECT_EQ(list.FindLast(11), nullptr);
}

TEST(CCList, TakesClustersFromEitherEnd) {
    CCList list;
    list.Add(100, 10);
    list.Add(200, 4);
    RUN_NODE* first = list.Items(0);

    // Taking from the front moves the start, 100 to 103, while taking from the back shortens the
    // run and leaves its start. The node pointer stays usable as long as clusters remain.
    list.TakeFromFront(first, 3);
    EXPECT_EQ(first->Start, 103u);
    EXPECT_EQ(first->Length, 7u);

    list.TakeFromBack(first, 2);
    EXPECT_EQ(first->Start, 103u);
    EXPECT_EQ(first->Length, 5u);

    // Taking exactly what is left removes the run; the other stays in place.
    list.TakeFromFront(first, 5);
    EXPECT_EQ(Lengths(list), std::vector<std::uint32_t>{4});
    list.TakeFromBack(list.Items(0), 4);
    EXPECT_EQ(list.Count(), 0);
}

TEST(CCList, RefusesOversizedTakesAndForeignNodes) {
    CCList list;
    CCList other;
    list.Add(0, 4);
    other.Add(50, 8);

    for (bool front : {true, false}) {
        SCOPED_TRACE(front ? "front" : "back");
        auto take = [&](CCList& from, RUN_NODE* node, std::uint32_t count) {
            front ? from.TakeFromFront(node, count) : from.TakeFromBack(node, count);
        };
        // The exception is caught by hand because its message is compared too, which tells the two
        // refusals apart.
        try {
            take(list, list.Items(0), 5);
            ADD_FAILURE() << "no error";
        } catch (const EDefragError& error) {
            EXPECT_STREQ(error.what(), "Param Error CClist - DeleteNode");
        }
        try {
            // One cluster would fit in this run of 8, so the refusal can come from nothing but the
            // node belonging to the other list.
            take(list, other.Items(0), 1);
            ADD_FAILURE() << "no error";
        } catch (const EDefragError& error) {
            EXPECT_STREQ(error.what(), "The node not in list - DeleteNode");
        }
        // Nothing changed in either list.
        EXPECT_EQ(list.Items(0)->Length, 4u);
        EXPECT_EQ(other.Items(0)->Length, 8u);
    }
}

}  // namespace
}  // namespace tidewell
