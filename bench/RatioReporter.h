#pragma once
// A console reporter that also remembers each run's CPU time per iteration (steadier than
// wall time on a shared machine), so a benchmark
// program can print how two implementations of the same work compare.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tidewell::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.iterations > 0) FTimes[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    /// Prints CPU time(ours) / CPU time(reference) for every pair whose names differ only by the
    /// two given words, e.g. "Insert/CTree/1000" against "Insert/multimap/1000".
    void PrintRatios(const std::string& ours, const std::string& reference) const {
        std::printf("\n%-36s %12s\n", ("cpu time " + ours + " / " + reference).c_str(), "ratio");
        for (const auto& [name, time] : FTimes) {
            const auto at = name.find("/" + ours + "/");
            if (at == std::string::npos) continue;
            std::string other = name;
            other.replace(at + 1, ours.size(), reference);
            const auto found = FTimes.find(other);
            if (found == FTimes.end() || found->second <= 0) continue;
            std::printf("%-36s %12.2f\n", name.c_str(), time / found->second);
        }
    }

private:
    std::map<std::string, double> FTimes;
};

}  // namespace tidewell::bench
