#pragma once
// The window's synchronizer for the cluster map: a drawing request from a worker thread runs
// on the window thread while the worker waits; a request made on the window thread runs at
// once. Built on a queued call and a condition variable of its own, not on
// Qt::BlockingQueuedConnection, so that it can be abandoned.
//
// Shutdown: once Abandon() has been called (the window calls it when it starts closing,
// and it happens by itself when the context object is destroyed or the application is
// about to quit), every request still waiting is dropped and every later one from a worker
// returns at once without drawing. A worker blocked in Synchronize is therefore released,
// and the window thread may then stop and join it. A request the window thread has already
// begun is always finished before its worker returns.
//
//   auto sync = std::make_shared<TQtShowThread>(form);       // on the window thread
//   worker->FDefrag->FMap->SetShowThread(sync);               // while the worker is parked
//   ...
//   sync->Abandon();   // in closeEvent, before workers are stopped and joined

#include "map/MapCanvas.h"

#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

class QThread;

namespace tidewell::mapcanvas {

class TQtShowThread final : public TShowThread {
public:
    /// `context` lives on the window thread; requests are delivered to it.
    explicit TQtShowThread(QObject* context);
    ~TQtShowThread() override;
    TQtShowThread(const TQtShowThread&) = delete;
    TQtShowThread& operator=(const TQtShowThread&) = delete;

    void Synchronize(const std::function<void()>& work) override;

    /// Drops waiting requests and refuses later ones from workers. Any thread; idempotent.
    void Abandon();
    bool Abandoned() const;
    /// Requests from workers that wait for the window thread right now (for tests).
    std::size_t Waiting() const;

private:
    struct TRequest {
        std::uint64_t Id = 0;
        const std::function<void()>* Work = nullptr;
        enum { Pending, Running, Done, Dropped } Stage = Pending;
    };
    // Shared with the queued calls, which may run after this object is gone.
    struct TCore {
        std::mutex Lock;
        std::condition_variable Changed;
        std::list<TRequest*> Waiting;
        std::uint64_t NextId = 0;
        bool Abandoned = false;
    };
    static void RunOnWindowThread(const std::shared_ptr<TCore>& core, std::uint64_t id);

    QPointer<QObject> FContext;
    QThread* FWindowThread = nullptr;
    QMetaObject::Connection FDestroyed;
    QMetaObject::Connection FQuitting;
    std::shared_ptr<TCore> FCore;
};

}  // namespace tidewell::mapcanvas
