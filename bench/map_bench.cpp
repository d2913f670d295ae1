// Cluster-map counting on a volume of 2^28 clusters (1 TiB at 4 KiB clusters): file-sized
// runs as an analysis adds them, runs that span many blocks, and a full repaint with a
// canvas that only counts what it is asked to draw.

#include "map/DefragMap.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace tidewell::bench {
namespace {

constexpr std::uint32_t kVolumeClusters = 1u << 28;

class CountingCanvas : public IMapCanvas {
public:
    void SetGeometry(int, int, int, int, int, int) override {}
    void DrawBlock(const TBlockPaint&) override { ++blocks; }
    void DrawCaption(const std::u16string&) override {}
    void DrawProgress(int) override {}
    std::uint64_t blocks = 0;
};

std::vector<EXTENT> MakeRuns(std::size_t n, std::uint32_t maxLength) {
    std::mt19937 random(11);
    std::vector<EXTENT> runs(n);
    for (EXTENT& run : runs) {
        run.Lcn = random() % kVolumeClusters;
        run.Length = random() % maxLength + 1;
    }
    return runs;
}

void AddRunArgs(benchmark::internal::Benchmark* b) {
    // Up to 64 clusters (a small file), up to 2^20 (4 blocks), up to 2^28 (the volume).
    for (std::int64_t maxLength : {64, 1 << 20, 1 << 28}) b->Arg(maxLength);
}

void AddRun_2p28(benchmark::State& state) {
    TDefragMap map(kVolumeClusters);
    map.SetGeometry(590, 180, 10, 10);
    const auto runs = MakeRuns(4096, static_cast<std::uint32_t>(state.range(0)));
    std::size_t i = 0;
    std::uint64_t clusters = 0;
    for (auto _ : state) {
        const EXTENT& run = runs[i++ & 4095];
        map.AddRun(run.Lcn, run.Length, mcRarelyUsed);
        clusters += run.Length;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["clusters/s"] = benchmark::Counter(static_cast<double>(clusters), benchmark::Counter::kIsRate);
}

void RepaintWholeMap_2p28(benchmark::State& state) {
    TDefragMap map(kVolumeClusters);
    auto canvas = std::make_shared<CountingCanvas>();
    map.AttachCanvas(canvas);
    map.SetGeometry(590, 180, 10, 10);
    for (const EXTENT& run : MakeRuns(100000, 1 << 16)) map.AddRun(run.Lcn, run.Length, mcDirectory);
    std::uint8_t marker = 0;
    for (auto _ : state) {
        // Alternating markers makes every block change, so every block is drawn.
        map.RepaintRun(0, kVolumeClusters, marker ^= 1);
    }
    state.SetItemsProcessed(state.iterations() * map.Blocks());
    state.counters["drawn"] = static_cast<double>(canvas->blocks);
}

BENCHMARK(AddRun_2p28)->Apply(AddRunArgs);
BENCHMARK(RepaintWholeMap_2p28)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tidewell::bench

BENCHMARK_MAIN();
