// CTree against std::multimap doing the same work: inserting free runs in cluster order,
// best-fit lookups, and deleting runs, at 10^3 to 10^6 runs.

#include "RatioReporter.h"
#include "engine/Tree.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace tidewell::bench {
namespace {

// Each workload is written twice, once per container, and both halves draw on the same fixed-seed
// generators, so they see identical runs and wants. MakeRuns fills the trees, MakeWants drives the
// lookups, and Sizes gives every registration the same range of sizes. The registered names differ
// only in the middle word, which lets the reporter in main pair "BestFit/CTree/1000" with
// "BestFit/multimap/1000". A change to one half has to be mirrored in the other, or the printed
// ratio compares different work.
struct Run {
    std::uint32_t start;
    std::uint32_t length;
};

// Free runs as a bitmap walk yields them: ascending starts, lengths skewed towards short.
std::vector<Run> MakeRuns(std::size_t n) {
    std::mt19937 random(2024);
    std::geometric_distribution<std::uint32_t> length(0.05);
    std::vector<Run> runs(n);
    std::uint32_t cluster = 0;
    for (Run& run : runs) {
        // The distribution can yield 0, so the 1 added keeps every run at least one cluster long;
        // the mean comes to about 20.
        run.length = length(random) + 1;
        run.start = cluster;
        // The gap is 1 to 16 clusters, so neighbouring runs never touch: a run of 5 at cluster 0
        // with a remainder of 3 puts the next start at 9.
        cluster += run.length + 1 + random() % 16;
    }
    return runs;
}

// Wanted lengths average about 25 clusters, somewhat above the mean run, and are never 0.
std::vector<std::uint32_t> MakeWants(std::size_t n) {
    std::mt19937 random(7);
    std::geometric_distribution<std::uint32_t> length(0.04);
    std::vector<std::uint32_t> wants(n);
    for (auto& want : wants) want = length(random) + 1;
    return wants;
}

// The reference: lengths as keys, a new run placed before its equals, best fit by
// lower_bound.
using RefTree = std::multimap<std::uint32_t, std::uint32_t>;

// Hinting with lower_bound puts the new entry in front of its equals; a plain emplace would put it
// behind them.
void RefInsert(RefTree& tree, const Run& run) { tree.emplace_hint(tree.lower_bound(run.length), run.length, run.start); }

void Insert_CTree(benchmark::State& state) {
    const auto runs = MakeRuns(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        CTree tree(1);
        for (const Run& run : runs) tree.Insert(run.start, run.length);
        benchmark::DoNotOptimize(tree.Root());
        // The tree leaves scope after timing resumes, so it is emptied while the clock is stopped
        // to keep the teardown of n runs out of the insert time.
        state.PauseTiming();
        tree.Clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Insert_multimap(benchmark::State& state) {
    const auto runs = MakeRuns(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        RefTree tree;
        for (const Run& run : runs) RefInsert(tree, run);
        benchmark::DoNotOptimize(tree.size());
        state.PauseTiming();
        tree.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BestFit_CTree(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto runs = MakeRuns(n);
    const auto wants = MakeWants(4096);
    CTree tree(1);
    for (const Run& run : runs) tree.Insert(run.start, run.length);
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index, 4096 back to 0, and works only because the number of wants is
        // a power of two.
        benchmark::DoNotOptimize(tree.FindBestFit(wants[i++ & 4095]));
    }
    state.SetItemsProcessed(state.iterations());
}

void BestFit_multimap(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto runs = MakeRuns(n);
    const auto wants = MakeWants(4096);
    RefTree tree;
    for (const Run& run : runs) RefInsert(tree, run);
    std::size_t i = 0;
    for (auto _ : state) {
        // Among lengths 5, 9, 9 and 12, a want of 7 finds the first 9, which is the one inserted
        // last.
        auto found = tree.lower_bound(wants[i++ & 4095]);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
}

// The pass's pattern: take the best fit, delete it, put back what is left of the run.
void FitAndDelete_CTree(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto runs = MakeRuns(n);
    const auto wants = MakeWants(4096);
    CTree tree(1);
    for (const Run& run : runs) tree.Insert(run.start, run.length);
    std::size_t i = 0;
    for (auto _ : state) {
        const std::uint32_t want = wants[i++ & 4095];
        RUN_NODE* node = tree.FindBestFit(want);
        // A want that no run can hold leaves the tree as it is, yet still counts as an iteration
        // and as an item.
        if (node == nullptr) continue;
        // Both values are read before the node is deleted, and the subtraction relies on the fit
        // being at least as long as the want. A run of 30 at 100 with a want of 12 leaves 18 at
        // 112; an exact fit leaves length 0, so the want's own length goes back in instead.
        const Run rest{node->Start + want, node->Length - want};
        tree.Delete(node);
        // Keep the tree's size steady: the rest (or a fresh run) goes back in.
        tree.Insert(rest.start, rest.length > 0 ? rest.length : want);
    }
    state.SetItemsProcessed(state.iterations());
}

void FitAndDelete_multimap(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto runs = MakeRuns(n);
    const auto wants = MakeWants(4096);
    RefTree tree;
    for (const Run& run : runs) RefInsert(tree, run);
    std::size_t i = 0;
    for (auto _ : state) {
        const std::uint32_t want = wants[i++ & 4095];
        auto found = tree.lower_bound(want);
        if (found == tree.end()) continue;
        // Here the key is the length and the mapped value the start; both are copied out first
        // because erase invalidates the iterator.
        const Run rest{found->second + want, found->first - want};
        tree.erase(found);
        RefInsert(tree, {rest.start, rest.length > 0 ? rest.length : want});
    }
    state.SetItemsProcessed(state.iterations());
}

// Deleting every run in random order, the way Clear-by-deletion or a drained tree would.
void DeleteAll_CTree(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto runs = MakeRuns(n);
    for (auto _ : state) {
        // Deletion drains the tree, so each iteration builds a new one with the clock stopped.
        state.PauseTiming();
        CTree tree(1);
        std::vector<RUN_NODE*> nodes;
        nodes.reserve(n);
        // The timed loop deletes through these pointers, so it relies on a node staying at its
        // address while others are deleted.
        for (const Run& run : runs) nodes.push_back(tree.Insert(run.start, run.length));
        std::shuffle(nodes.begin(), nodes.end(), std::mt19937(3));
        state.ResumeTiming();
        for (RUN_NODE* node : nodes) tree.Delete(node);
        benchmark::DoNotOptimize(tree.Root());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void DeleteAll_multimap(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto runs = MakeRuns(n);
    for (auto _ : state) {
        state.PauseTiming();
        RefTree tree;
        std::vector<RefTree::iterator> nodes;
        nodes.reserve(n);
        for (const Run& run : runs) {
            // Same placement as RefInsert, but the iterator is kept; erasing one multimap element
            // leaves the iterators to the others valid.
            nodes.push_back(tree.emplace_hint(tree.lower_bound(run.length), run.length, run.start));
        }
        // The same seed and element count as in DeleteAll_CTree give the same deletion order.
        std::shuffle(nodes.begin(), nodes.end(), std::mt19937(3));
        state.ResumeTiming();
        for (auto node : nodes) tree.erase(node);
        benchmark::DoNotOptimize(tree.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t n : {1000, 10000, 100000, 1000000}) b->Arg(n);
}

// Both halves of a pair need the same unit, because the reporter stores times already scaled to
// it. The size argument matters too: PrintRatios looks for "/CTree/" with the trailing slash.
BENCHMARK(Insert_CTree)->Name("Insert/CTree")->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(Insert_multimap)->Name("Insert/multimap")->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BestFit_CTree)->Name("BestFit/CTree")->Apply(Sizes);
BENCHMARK(BestFit_multimap)->Name("BestFit/multimap")->Apply(Sizes);
BENCHMARK(FitAndDelete_CTree)->Name("FitAndDelete/CTree")->Apply(Sizes);
BENCHMARK(FitAndDelete_multimap)->Name("FitAndDelete/multimap")->Apply(Sizes);
BENCHMARK(DeleteAll_CTree)->Name("DeleteAll/CTree")->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(DeleteAll_multimap)->Name("DeleteAll/multimap")->Apply(Sizes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tidewell::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already taken out the flags it knows, so anything left over is a mistyped
    // option and ends the program before a long run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tidewell::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Ratios come from times gathered during the run, so this has to follow it; a benchmark whose
    // partner was filtered out is skipped.
    reporter.PrintRatios("CTree", "multimap");
    benchmark::Shutdown();
    return 0;
}
