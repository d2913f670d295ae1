/*
 * Checks the two containers that hold free runs: a tree ordered by length, newest first among
 * equals, and a list kept in the order of adding or of clusters. Both hand out node pointers,
 * which the tests pass back to delete or shrink a run. Small fixed cases pin down ties, empty
 * containers and refused arguments. Long random sequences then change a container and a plain
 * model in step and compare the two. The tree is also walked node by node for its links and
 * priorities, while the list is judged only by what its methods return.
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

// The answer is the shortest run that is long enough and, among equals, the one inserted last:
// asking for 1 or 8 finds the run at 300. Once that is deleted, the next newest, at 200, has to
// come up.
TEST_P(TreeSeeds, BestFitPrefersShortestThenNewest) {
    CTree tree(GetParam());
    EXPECT_EQ(tree.FindBestFit(1), nullptr);

    tree.Insert(100, 8);
    tree.Insert(200, 8);
    RUN_NODE* at300 = tree.Insert(300, 8);
    tree.Insert(400, 9);

    ASSERT_NE(tree.FindBestFit(8), nullptr);
    EXPECT_EQ(tree.FindBestFit(8)->Start, 300u);
    EXPECT_EQ(tree.FindBestFit(1)->Start, 300u);
    ASSERT_NE(tree.FindBestFit(9), nullptr);
    EXPECT_EQ(tree.FindBestFit(9)->Start, 400u);
    EXPECT_EQ(tree.FindBestFit(10), nullptr);

    tree.Delete(at300);
    ASSERT_NE(tree.FindBestFit(8), nullptr);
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

struct Walk {
    std::vector<const RUN_NODE*> inOrder;
    int depth = 0;
};

// Checks parent links and heap order of the subtree; fills the in-order sequence.
void Check(const RUN_NODE* node, const RUN_NODE* parent, int depth, Walk& walk) {
    // ASSERT macros need a function returning void, so results leave through walk. A failed one
    // ends only this call; the calls above it carry on.
    if (node == nullptr) return;
    ASSERT_EQ(node->Parent, parent);
    if (parent != nullptr) {
        ASSERT_LE(node->Priority, parent->Priority);
    }
    ASSERT_GE(node->Priority, 0);
    walk.depth = std::max(walk.depth, depth);
    Check(node->Left, node, depth + 1, walk);
    // Recorded between the two subtrees, so inOrder lists the nodes in the tree's own order, the
    // one the length and age checks rely on.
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
        // At 55 inserts to 45 deletes per hundred steps the tree gains about one node in ten
        // steps, some 4000 by the end. An empty tree forces an insert, since the delete branch
        // would take a remainder by zero.
        const bool insert = live.empty() || random() % 100 < 55;
        if (insert) {
            RUN_NODE* node = tree.Insert(static_cast<std::uint32_t>(step), random() % 64 + 1);
            insertedAt[node] = sequence++;
            live.push_back(node);
        } else {
            const std::size_t k = random() % live.size();
            // The map has to cover live nodes only, so that at() below throws if the walk meets a
            // node it does not know. The last element then fills the gap in live, whose order does
            // not matter.
            insertedAt.erase(live[k]);
            tree.Delete(live[k]);
            live[k] = live.back();
            live.pop_back();
        }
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

        // The shortest, a middle and the longest possible length, then one past it, which finds
        // nothing. In the order just checked, the first node long enough is also the shortest and
        // newest, so it is the expected answer.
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

// Each insert belongs at the far right, the worst case for a tree without balancing: a chain
// 100000 deep, which Check would follow by recursion. A treap is expected to have about 3 ln
// 100000, or 35 levels.
TEST(CTree, StaysShallowWhenRunsArriveInClusterOrderWithGrowingLengths) {
    CTree tree(3);
    const std::uint32_t n = 100000;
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

    EXPECT_EQ(list.FindLast(6), list.Items(3));
    EXPECT_EQ(list.FindFirst(6), list.Items(1));
    // First fit is not best fit: asking for 3 gives the run of 5 at index 0, although index 2 fits
    // exactly.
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

    // Taking from the front moves the start as well as the length (100 + 3, 10 - 3); taking from
    // the back leaves the start and only shortens the run.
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
        // The message is compared too, as it tells the two refusals apart. The second take asks
        // for 1 of 8 clusters, so only the node's membership can be at fault.
        try {
            take(list, list.Items(0), 5);
            ADD_FAILURE() << "no error";
        } catch (const EDefragError& error) {
            EXPECT_STREQ(error.what(), "Param Error CClist - DeleteNode");
        }
        try {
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

// The blocks must answer exactly as one flat list scanned from either end would: random
// appends, inserts in cluster order, removals and takes, on lists long enough to split and
// merge blocks many times, checked against a plain vector after every step.
TEST(CCList, AnswersLikeAFlatListThroughRandomChanges) {
    struct Run {
        std::uint32_t start, length;
    };
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // Gives 0 to n - 1. n must not be 0, as n - 1 would wrap to the largest 32-bit value.
        auto below = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random); };
        CCList list;
        CCList other;
        other.Add(7, 7);
        std::vector<Run> model;
        std::uint32_t next = 0;
        for (int i = 0; i < 1500; ++i) {  // built from the bitmap: ascending starts, gaps between
            next += 1 + below(50);
            model.push_back({next, 1 + below(40)});
            ASSERT_EQ(list.Add(model.back().start, model.back().length), i);
            next += model.back().length;
        }
        // A null search result matches no item and gives -1, the value the model side uses for no
        // fit.
        auto indexOf = [&](const RUN_NODE* node) {
            for (int i = 0; i < list.Count(); ++i)
                if (list.Items(i) == node) return i;
            return -1;
        };
        auto same = [&] {
            ASSERT_EQ(list.Count(), static_cast<int>(model.size()));
            for (std::size_t i = 0; i < model.size(); ++i) {
                ASSERT_EQ(list.Items(static_cast<int>(i))->Start, model[i].start) << i;
                ASSERT_EQ(list.Items(static_cast<int>(i))->Length, model[i].length) << i;
            }
        };
        for (int step = 0; step < 6000; ++step) {
            // Early steps mostly remove, so blocks drain and merge; later ones mostly add.
            const std::uint32_t op = below(10);
            // Early steps remove or take on op 3 to 6 and insert on 7 and 8; later ones remove or
            // take on 3 and 4 and insert on 5 to 8. While the model is empty, 0 to 8 all insert.
            const bool shrinking = step < 2500;
            if (op < 3 && !model.empty()) {
                const auto want = 1 + below(48);
                auto first = std::find_if(model.begin(), model.end(), [&](const Run& r) { return r.length >= want; });
                auto last = std::find_if(model.rbegin(), model.rend(), [&](const Run& r) { return r.length >= want; });
                EXPECT_EQ(first == model.end() ? -1 : int(first - model.begin()), indexOf(list.FindFirst(want)));
                // Turns the reverse iterator into a forward index: for the last of ten runs rend -
                // last is 10, so the index is 9.
                EXPECT_EQ(last == model.rend() ? -1 : int(model.rend() - last) - 1, indexOf(list.FindLast(want)));
            } else if (op < (shrinking ? 7u : 5u) && !model.empty()) {
                const int at = static_cast<int>(below(static_cast<std::uint32_t>(model.size())));
                RUN_NODE* node = list.Items(at);
                if (below(2)) {
                    ASSERT_TRUE(list.Remove(node));
                    model.erase(model.begin() + at);
                } else {
                    // About half the takes ask for the whole run, which has to drop it from the
                    // list.
                    const std::uint32_t count = below(2) ? model[size_t(at)].length : 1 + below(model[size_t(at)].length);
                    const bool front = below(2);
                    front ? list.TakeFromFront(node, count) : list.TakeFromBack(node, count);
                    if (front) model[size_t(at)].start += count;
                    model[size_t(at)].length -= count;
                    if (model[size_t(at)].length == 0) model.erase(model.begin() + at);
                }
            } else if (op < 9) {
                // A run freed by a move: in a gap between the others, never overlapping one.
                const std::uint32_t start = below(next + 1000);
                // Finds the first run that begins after start; the one before it must already have
                // ended. A run over clusters 10 to 14 rules out 14 but allows 15, and runs that
                // touch stay separate entries.
                auto at = std::upper_bound(model.begin(), model.end(), start, [](std::uint32_t s, const Run& r) { return s < r.start; });
                if (at != model.begin() && std::prev(at)->start + std::prev(at)->length > start) continue;
                const std::uint32_t room = at == model.end() ? 60 : at->start - start;
                if (room == 0) continue;
                const std::uint32_t length = 1 + below(std::min<std::uint32_t>(room, 60));
                RUN_NODE* node = list.InsertInClusterOrder(start, length);
                model.insert(at, {start, length});
                EXPECT_EQ(node->Start, start);
            } else {
                EXPECT_FALSE(list.Remove(other.Items(0)));
                EXPECT_THROW(list.TakeFromFront(other.Items(0), 1), EDefragError);
            }
            // A full comparison walks the whole list, so it runs on a fraction of the steps; the
            // call after the loop covers the final state.
            if (step % 50 == 0) same();
        }
        same();
        EXPECT_EQ(other.Count(), 1);
        EXPECT_THROW(list.Items(list.Count()), std::out_of_range);
        list.Clear();
        EXPECT_EQ(list.Count(), 0);
        EXPECT_EQ(list.FindFirst(1), nullptr);
        EXPECT_EQ(list.FindLast(1), nullptr);
    }
}

}  // namespace
}  // namespace tidewell
