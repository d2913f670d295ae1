#pragma once
// TDefragThread: the worker of one volume. It owns the volume's engine, runs its Analyze
// and Defrag on its own thread, parks between jobs and posts a notice when a job ends.

#include "engine/DefragClass.h"
#include "worker/DefragNotify.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tidewell {

/// Command codes of a job.
enum TCommandCode : std::uint8_t {
    cmdManual = 0,   ///< analyse if needed, then defragment or optimise
    cmdAuto = 1,     ///< automatic run of the idle-time trigger
    cmdAnalyze = 3,  ///< analyse only
};

class TDefragThread {
public:
    /// Builds the engine for volumeName ("C:") by its file system and starts the worker.
    /// Throws EDefragError "GetFileSystemType Error" when the file system cannot be asked,
    /// "CreateDefragThreadError" when it is neither NTFS nor FAT32 or the engine fails.
    explicit TDefragThread(const std::u16string& volumeName);
    /// Stops a running job, ends the thread and frees the engine.
    ~TDefragThread();
    TDefragThread(const TDefragThread&) = delete;
    TDefragThread& operator=(const TDefragThread&) = delete;

    /// Starts an analyse job; throws "AnalyzeBeginState Error!" unless the volume is idle.
    void AnalyzeVolume(std::uint8_t method);
    /// Starts a job with the given command; throws "DefragBeginState Error!" unless idle.
    void DefragVolume(std::uint8_t command, std::uint8_t method);
    /// Throw "PauseDeal Error" / "ResumeDeal Error" in a state they do not apply to.
    void PauseDefrag();
    void ResumeDefrag();
    /// Requests a stop of a running or paused job; nothing happens on an idle volume.
    void StopDefrag();
    /// Ends the worker thread (a job going on is stopped first) and hands over the engine,
    /// its report and map as the last job left them. The worker takes no command after.
    std::unique_ptr<TDefrag> Retire();

    std::uint8_t TakeNotice() { return FNotify.Pop(); }
    void PostNotice(std::uint8_t code) { FNotify.Push(code); }

    /// The text of the error that ended the last failed job, or an empty text. A failed
    /// job leaves the volume idle (state 6) and posts ntFailed.
    std::string LastError() const;
    /// Jobs the worker has finished, whatever their outcome; grows by one per wake-up.
    std::uint64_t JobsFinished() const { return FJobsFinished.load(std::memory_order_acquire); }
    /// Waits until the worker has finished more than `count` jobs, or the time is up.
    bool WaitJobsFinished(std::uint64_t count, int timeoutMs);

    /// Runs at the start of every worker thread. By default it lowers the thread to the
    /// lowest processor and I/O priority; a test that needs its workers to keep pace under
    /// a loaded machine gives an empty function, which leaves the priority alone.
    static void SetThreadSetup(std::function<void()> setup);

    std::unique_ptr<TDefrag> FDefrag;
    std::atomic<std::uint8_t> FCommand{0};
    std::atomic<std::uint8_t> FMethod{0};
    TNotify FNotify;

private:
    void Execute();
    void RunJob();
    void Wake();
    void Fail(const std::string& text);

    mutable std::mutex FLock;
    std::condition_variable FChanged;
    bool FParked = false;
    bool FWake = false;
    bool FQuit = false;
    std::string FLastError;
    std::atomic<std::uint64_t> FJobsFinished{0};
    std::thread FThread;
};

}  // namespace tidewell
