#include "worker/DefragThread.h"

#include "platform/threads/SharedHeap.h"
#include "platform/threads/ThreadPriority.h"
#include "platform/winapi/VolumeHold.h"
#include "platform/winapi/WinApi.h"

#include <chrono>

namespace tidewell {

namespace {
std::mutex gSetupLock;
// Every worker runs at the lowest processor and I/O priority unless a test says otherwise.
std::function<void()> gThreadSetup = &platform::threads::lowerThreadPriority;

constexpr const char* kOpenVolumeError = "Open Volume Error,Please try again!";

bool IsIdle(uint8_t s)
{
    return s == esAnalyzed || s == esDefragged || s == esIdle;
}
}  // namespace

void TDefragThread::SetThreadSetup(std::function<void()> setup)
{
    std::lock_guard<std::mutex> guard(gSetupLock);
    gThreadSetup = std::move(setup);
}

TDefragThread::TDefragThread(const std::u16string& volumeName)
{
    // The volume stays open from the first question to the end of the engine's start-up:
    // the questions below and the engine's own open share one driver.
    const win::VolumeHold held(volumeName);
    const std::u16string root = volumeName + u"\\";
    win::WCHAR fsName[10] = {};
    if (!win::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fsName, 10))
        throw EDefragError("GetFileSystemType Error");
    const std::u16string fs(fsName);
    try {
        if (fs == u"NTFS" || fs == u"ntfs" || fs == u"Ntfs")
            FDefrag = std::make_unique<TNtfsDefrag>(volumeName);
        else if (fs == u"FAT32" || fs == u"Fat32" || fs == u"fat32")
            FDefrag = std::make_unique<TFatDefrag>(volumeName);
        else
            throw EDefragError("CanNotRecognizeTheFileSystem Error");
    } catch (...) {
        throw EDefragError("CreateDefragThreadError");
    }
    FDefrag->FState.store(esIdle, std::memory_order_relaxed);
    // Between jobs the volume is let go: each job reads it as it is then (another program
    // may have written it meanwhile), and an idle volume holds no memory and can be
    // unplugged.
    FDefrag->FReleaseHandle = true;
    FThread = std::thread([this] { Execute(); });
}

TDefragThread::~TDefragThread()
{
    Retire();
}

std::unique_ptr<TDefrag> TDefragThread::Retire()
{
    if (FThread.joinable()) {
        StopDefrag();
        {
            std::lock_guard<std::mutex> guard(FLock);
            FQuit = true;
        }
        FChanged.notify_all();
        FThread.join();
    }
    return std::move(FDefrag);
}

std::string TDefragThread::LastError() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FLastError;
}

bool TDefragThread::WaitJobsFinished(std::uint64_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(FLock);
    return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return JobsFinished() > count; });
}

void TDefragThread::Execute()
{
    {
        std::function<void()> setup;
        {
            std::lock_guard<std::mutex> guard(gSetupLock);
            setup = gThreadSetup;
        }
        if (setup)
            setup();
    }
    FDefrag->CloseVolume();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(FLock);
            FParked = true;
            FChanged.notify_all();
            FChanged.wait(lock, [&] { return FWake || FQuit; });
            FParked = false;
            if (FQuit)
                return;
            FWake = false;
        }
        // A job that fails leaves the worker alive and the volume idle, with the text kept
        // for the front end, so the volume can be commanded again.
        try {
            if (!FDefrag->OpenVolume())
                Fail(kOpenVolumeError);
            else
                RunJob();
        } catch (const std::exception& e) {
            Fail(e.what());
        } catch (...) {
            Fail("Unknown Error");
        }
        // Let go before the job counts as finished: whoever waits for it finds the volume free.
        FDefrag->CloseVolume();
        platform::threads::returnFreeMemory();
        {
            std::lock_guard<std::mutex> guard(FLock);
            FJobsFinished.fetch_add(1, std::memory_order_release);
        }
        FChanged.notify_all();
    }
}

void TDefragThread::Fail(const std::string& text)
{
    {
        std::lock_guard<std::mutex> guard(FLock);
        FLastError = text;
    }
    FDefrag->FBackground.store(0, std::memory_order_relaxed);
    FDefrag->FState.store(esIdle, std::memory_order_relaxed);
    PostNotice(ntFailed);
}

void TDefragThread::RunJob()
{
    std::atomic<uint8_t>& state = FDefrag->FState;
    const uint8_t command = FCommand.load(std::memory_order_relaxed);
    const uint8_t method = FMethod.load(std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> guard(FLock);
        FLastError.clear();
    }

    auto checkBegin = [&](const char* text) {
        if (!IsIdle(state.load(std::memory_order_relaxed)))
            throw EDefragError(text);
    };
    // Each step returns false when it ended on a stop request; the volume is then idle.
    auto stopped = [&]() {
        if (state.load(std::memory_order_relaxed) != esStopping)
            return false;
        FDefrag->FBackground.store(0, std::memory_order_relaxed);
        state.store(esIdle, std::memory_order_relaxed);
        return true;
    };
    auto analyse = [&](uint8_t m) {
        state.store(esAnalyzing, std::memory_order_relaxed);
        FDefrag->Analyze(m);
        if (stopped())
            return false;
        if (state.load(std::memory_order_relaxed) != esAnalyzed)
            throw EDefragError("AnalyzeEndState Error");
        return true;
    };
    auto pass = [&](uint8_t m) {
        state.store(esDefragging, std::memory_order_relaxed);
        FDefrag->Defrag(m);
        if (stopped())
            return false;
        if (state.load(std::memory_order_relaxed) != esDefragged)
            throw EDefragError("DefragBeginState Error");
        return true;
    };
    auto analyseThenPass = [&](uint8_t m) {
        if (state.load(std::memory_order_relaxed) != esAnalyzed && !analyse(m))
            return false;
        return pass(m);
    };

    switch (command) {
    case cmdManual:
        if (method == dmAnalyzeOnly) {
            checkBegin("AnalyzeBeginState Error!");
            analyse(dmAnalyzeOnly);
        } else if (method == dmDefrag) {
            checkBegin("DefragBeginState Error!");
            if (analyseThenPass(dmDefrag))
                PostNotice(ntDefragged);
        } else if (method == dmDefragOptimize || method == dmFastOptimize || method == dmDeepOptimize) {
            checkBegin("DefragBeginState Error!");
            if (analyseThenPass(dmDefragOptimize))
                PostNotice(ntDefragged);
        }
        break;
    case cmdAuto:
        if (method != dmDefrag)
            break;
        FDefrag->FBackground.store(1, std::memory_order_relaxed);
        checkBegin("DefragBeginState Error!");
        if (analyseThenPass(dmDefrag)) {
            FDefrag->FBackground.store(0, std::memory_order_relaxed);
            PostNotice(ntAutoDefragged);
        }
        break;
    case cmdAnalyze:
        checkBegin("AnalyzeBeginState Error!");
        if (analyse(method))
            PostNotice(ntAnalyzed);
        break;
    default: break;
    }
}

void TDefragThread::Wake()
{
    std::unique_lock<std::mutex> lock(FLock);
    // Wait, looking every 100 ms, until the worker has parked; the flag is set under the
    // lock the worker parks with, so a wake-up is never lost.
    while (!FParked && !FQuit)
        FChanged.wait_for(lock, std::chrono::milliseconds(100));
    FWake = true;
    FChanged.notify_all();
}

void TDefragThread::AnalyzeVolume(std::uint8_t method)
{
    if (!IsIdle(FDefrag->FState.load(std::memory_order_relaxed)))
        throw EDefragError("AnalyzeBeginState Error!");
    FCommand.store(cmdAnalyze, std::memory_order_relaxed);
    FMethod.store(method, std::memory_order_relaxed);
    Wake();
}

void TDefragThread::DefragVolume(std::uint8_t command, std::uint8_t method)
{
    const uint8_t s = FDefrag->FState.load(std::memory_order_relaxed);
    if (!IsIdle(s))
        throw EDefragError("DefragBeginState Error!");
    if (s == esAnalyzed && method != FMethod.load(std::memory_order_relaxed))
        FDefrag->FState.store(esIdle, std::memory_order_relaxed);
    FCommand.store(command, std::memory_order_relaxed);
    FMethod.store(method, std::memory_order_relaxed);
    Wake();
}

void TDefragThread::PauseDefrag()
{
    std::atomic<uint8_t>& state = FDefrag->FState;
    uint8_t s = state.load(std::memory_order_relaxed);
    // Compare-and-swap so a job that ends meanwhile is not pushed into a paused state.
    if (!((s == esAnalyzing && state.compare_exchange_strong(s, esAnalyzePaused, std::memory_order_relaxed)) ||
          (s == esDefragging && state.compare_exchange_strong(s, esDefragPaused, std::memory_order_relaxed))))
        throw EDefragError("PauseDeal Error");
}

void TDefragThread::ResumeDefrag()
{
    std::atomic<uint8_t>& state = FDefrag->FState;
    uint8_t s = state.load(std::memory_order_relaxed);
    if (!((s == esAnalyzePaused && state.compare_exchange_strong(s, esAnalyzing, std::memory_order_relaxed)) ||
          (s == esDefragPaused && state.compare_exchange_strong(s, esDefragging, std::memory_order_relaxed))))
        throw EDefragError("ResumeDeal Error");
}

void TDefragThread::StopDefrag()
{
    std::atomic<uint8_t>& state = FDefrag->FState;
    uint8_t s = state.load(std::memory_order_relaxed);
    if (s == esAnalyzePaused && state.compare_exchange_strong(s, esAnalyzing, std::memory_order_relaxed))
        s = esAnalyzing;
    else if (s == esDefragPaused && state.compare_exchange_strong(s, esDefragging, std::memory_order_relaxed))
        s = esDefragging;
    // Only a running job is told to stop: a stop that reached a volume after its job ended
    // would otherwise leave it in state 7, refusing every command.
    if (s == esAnalyzing || s == esDefragging)
        state.compare_exchange_strong(s, esStopping, std::memory_order_relaxed);
}

}  // namespace tidewell
