// The free-space picture a pass keeps in step with its moves: after any series of moves it
// is what a fresh read of the bitmap builds, container by container and in the order the
// best-fit and first-fit searches walk.
#include "engine/DefragDefine.h"
#include "engine/FreeSpace.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

namespace tidewell {
namespace {

using Runs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // (start, length) in container order

struct Picture {
    explicit Picture(std::uint32_t seed) : FreeTree(seed), ZoneTree(seed + 1) {}
    CTree FreeTree;
    CTree ZoneTree;
    CCList BeforeZone;
    CCList AfterZone;
    TFreeSpace Space{{&FreeTree, &ZoneTree, &BeforeZone, &AfterZone}};
};

// As the engine's bitmap read: whole free runs in cluster order (true = in use).
void Build(Picture& p, const std::vector<bool>& used, std::uint8_t method, std::uint32_t zoneStart, std::uint32_t zoneEnd) {
    p.Space.Reset(method, zoneStart, zoneEnd);
    std::uint32_t run = 0;
    for (std::uint32_t c = 0; c <= used.size(); ++c) {
        if (c < used.size() && !used[c]) {
            ++run;
        } else if (run) {
            p.Space.AddBuiltRun(c - run, run);
            run = 0;
        }
    }
}

void InOrder(const RUN_NODE* n, Runs& out) {
    if (!n) return;
    InOrder(n->Left, out);
    out.emplace_back(n->Start, n->Length);
    InOrder(n->Right, out);
}

struct Snapshot {
    Runs freeTree, zoneTree, before, after;
    std::uint64_t freeClusters = 0;
    bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const Picture& p) {
    Snapshot s;
    InOrder(p.FreeTree.Root(), s.freeTree);
    InOrder(p.ZoneTree.Root(), s.zoneTree);
    for (int i = 0; i < p.BeforeZone.Count(); ++i) s.before.emplace_back(p.BeforeZone.Items(i)->Start, p.BeforeZone.Items(i)->Length);
    for (int i = 0; i < p.AfterZone.Count(); ++i) s.after.emplace_back(p.AfterZone.Items(i)->Start, p.AfterZone.Items(i)->Length);
    s.freeClusters = p.Space.FreeClusters();
    return s;
}

// Maximal runs of one kind in the model, as (start, length).
Runs RunsOf(const std::vector<bool>& used, bool kind) {
    Runs out;
    for (std::uint32_t c = 0; c < used.size(); ++c) {
        if (used[c] != kind) continue;
        if (!out.empty() && out.back().first + out.back().second == c)
            ++out.back().second;
        else
            out.emplace_back(c, 1);
    }
    return out;
}

// Random moves on a small volume: a piece of a used run goes to a free run (at its start, as
// the engine places, or inside it), now and then clusters are only freed or only taken. Few
// distinct run lengths, so the trees hold many runs of equal length whose order matters.
// After every move the picture equals a fresh build from the model.
TEST(TFreeSpace, FollowsMovesAsAFreshReadWouldSeeThem) {
    struct Case {
        const char* name;
        std::uint8_t method;
        std::uint32_t zoneStart, zoneEnd;
    };
    const Case cases[] = {
        {"defragment: one tree", dmDefrag, 0, 0},
        {"optimise: lists either side of a zone tree", dmFastOptimize, 700, 1300},
        {"optimise: zone at the volume's start", dmDeepOptimize, 0, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(2024);
        std::vector<bool> used(2000);
        for (std::size_t i = 0; i < used.size(); ++i) used[i] = random() % 3 != 0;
        Picture live(11);
        Build(live, used, c.method, c.zoneStart, c.zoneEnd);

        for (int step = 0; step < 1500; ++step) {
            const Runs usedRuns = RunsOf(used, true);
            const Runs freeRuns = RunsOf(used, false);
            const auto [from, fromLength] = usedRuns[random() % usedRuns.size()];
            const std::uint32_t length = 1 + random() % std::min<std::uint32_t>(fromLength, 6);
            const std::uint32_t source = from + random() % (fromLength - length + 1);
            const int kind = static_cast<int>(random() % 10);
            if (kind != 0) {  // clusters taken: a move's target
                Runs fits;
                for (const auto& r : freeRuns)
                    if (r.second >= length) fits.push_back(r);
                if (fits.empty()) continue;
                const auto [to, toLength] = fits[random() % fits.size()];
                const std::uint32_t target = kind < 5 ? to : to + random() % (toLength - length + 1);
                ASSERT_TRUE(live.Space.MarkUsed(target, length)) << "step " << step;
                for (std::uint32_t i = 0; i < length; ++i) used[target + i] = true;
            }
            if (kind != 9) {  // clusters freed: a move's source
                ASSERT_TRUE(live.Space.MarkFree(source, length)) << "step " << step;
                for (std::uint32_t i = 0; i < length; ++i) used[source + i] = false;
            }
            Picture fresh(99);
            Build(fresh, used, c.method, c.zoneStart, c.zoneEnd);
            ASSERT_EQ(Take(live), Take(fresh)) << "step " << step;
        }
    }
}

// Changes the picture cannot follow (it is not the volume's) are refused and change nothing.
TEST(TFreeSpace, RefusesChangesThatDoNotFitThePicture) {
    // Free: [10, 20) and [30, 40); everything else of 100 clusters in use.
    std::vector<bool> used(100, true);
    for (std::uint32_t c = 10; c < 20; ++c) used[c] = false;
    for (std::uint32_t c = 30; c < 40; ++c) used[c] = false;
    struct Case {
        const char* name;
        bool free;  // MarkFree, else MarkUsed
        std::uint32_t start, length;
        bool accepted;
    };
    const Case cases[] = {
        {"free clusters already free", true, 12, 3, false},
        {"free a range ending inside a free run", true, 5, 6, false},
        {"free a range starting inside a free run", true, 19, 3, false},
        {"free a range over a whole free run", true, 25, 20, false},
        {"free past the last cluster number", true, 0xFFFFFFF0u, 0x20, false},
        {"take clusters in use", false, 0, 5, false},
        {"take past a free run's end", false, 15, 6, false},
        {"take across two free runs", false, 10, 30, false},
        {"free nothing", true, 50, 0, true},
        {"take nothing", false, 50, 0, true},
        {"free between two free runs, joining them", true, 20, 10, true},
        {"take a free run's middle", false, 32, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture p(5);
        Build(p, used, dmDefrag, 0, 0);
        const Snapshot before = Take(p);
        const bool accepted = c.free ? p.Space.MarkFree(c.start, c.length) : p.Space.MarkUsed(c.start, c.length);
        EXPECT_EQ(accepted, c.accepted);
        if (!c.accepted || c.length == 0) {
            EXPECT_EQ(Take(p), before);
        }
    }
    // The two accepted changes, checked by what they leave.
    Picture p(5);
    Build(p, used, dmDefrag, 0, 0);
    ASSERT_TRUE(p.Space.MarkFree(20, 10));
    EXPECT_EQ(p.Space.Runs(), (std::map<std::uint32_t, std::uint32_t>{{10, 30}}));
    ASSERT_TRUE(p.Space.MarkUsed(32, 3));
    EXPECT_EQ(p.Space.Runs(), (std::map<std::uint32_t, std::uint32_t>{{10, 22}, {35, 5}}));
    EXPECT_EQ(p.Space.FreeClusters(), 27u);
}

}  // namespace
}  // namespace tidewell
