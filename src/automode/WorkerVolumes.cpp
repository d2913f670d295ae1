/*
 * Lets the automatic mode drive worker threads by row number: state and command are read from the
 * worker's atomics, and orders go through Issue, except Stop, which calls the worker directly.
 * Rows are fetched with at(), so one out of range throws std::out_of_range. The load adapter
 * forwards both samples to the same FUsage.
 */
#include "automode/WorkerVolumes.h"

#include "worker/DefragThread.h"
#include "worker/PCpuUsage.h"

namespace tidewell::automode {

namespace {

template <typename Command>
bool Issue(Command command) {
    try {
        command();
        return true;
    } catch (const EDefragError&) {
        // The state moved on between the check and the command; nothing to do.
        return false;
    }
}

}  // namespace

TWorkerVolumes::TWorkerVolumes(std::vector<std::pair<char, TDefragThread*>> rows) : FRows(std::move(rows)) {}

int TWorkerVolumes::Count() const { return static_cast<int>(FRows.size()); }

char TWorkerVolumes::Letter(int row) const { return FRows.at(std::size_t(row)).first; }

std::uint8_t TWorkerVolumes::State(int row) const {
    return FRows.at(std::size_t(row)).second->FDefrag->FState.load(std::memory_order_relaxed);
}

std::uint8_t TWorkerVolumes::Command(int row) const {
    return FRows.at(std::size_t(row)).second->FCommand.load(std::memory_order_relaxed);
}

bool TWorkerVolumes::StartAuto(int row) {
    TDefragThread* worker = FRows.at(std::size_t(row)).second;
    if (!Issue([&] { worker->DefragVolume(cmdAuto, dmDefrag); })) return false;
    // Set only once the worker has accepted the command, so a refused start leaves the flag
    // untouched.
    worker->FDefrag->FBackground.store(1, std::memory_order_relaxed);
    return true;
}

void TWorkerVolumes::Pause(int row) {
    // A refusal is dropped; the next tick reads the state anew and decides again.
    Issue([&] { FRows.at(std::size_t(row)).second->PauseDefrag(); });
}

void TWorkerVolumes::Resume(int row) {
    Issue([&] { FRows.at(std::size_t(row)).second->ResumeDefrag(); });
}

void TWorkerVolumes::Stop(int row) { FRows.at(std::size_t(row)).second->StopDefrag(); }

std::int32_t TCpuUsageLoad::SampleCpu() { return FUsage.SampleCpu(); }
std::int32_t TCpuUsageLoad::SampleDisk() { return FUsage.SampleDisk(); }

}  // namespace tidewell::automode
