#pragma once
// The automatic mode's view of the window's volume rows, over their workers, and the load
// monitor as its load source.

#include "automode/AutoDefrag.h"

#include <utility>
#include <vector>

namespace tidewell {
class TCpuUsage;
class TDefragThread;
}  // namespace tidewell

namespace tidewell::automode {

/// Rows as (first caption letter, worker) in list order; the workers stay the caller's.
/// A command the worker refuses because its state changed since it was read (the job
/// ended in between) is ignored: the next tick sees the new state.
class TWorkerVolumes final : public IAutoVolumes {
public:
    explicit TWorkerVolumes(std::vector<std::pair<char, TDefragThread*>> rows);
    int Count() const override;
    char Letter(int row) const override;
    std::uint8_t State(int row) const override;
    std::uint8_t Command(int row) const override;
    bool StartAuto(int row) override;
    void Pause(int row) override;
    void Resume(int row) override;
    void Stop(int row) override;

private:
    std::vector<std::pair<char, TDefragThread*>> FRows;
};

/// TCpuUsage as the load source; the monitor stays the caller's.
class TCpuUsageLoad final : public ILoadSource {
public:
    explicit TCpuUsageLoad(TCpuUsage& usage) : FUsage(usage) {}
    std::int32_t SampleCpu() override;
    std::int32_t SampleDisk() override;

private:
    TCpuUsage& FUsage;
};

}  // namespace tidewell::automode
