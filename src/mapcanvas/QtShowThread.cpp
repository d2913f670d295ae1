#include "mapcanvas/QtShowThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace tidewell::mapcanvas {

TQtShowThread::TQtShowThread(QObject* context)
    : FContext(context), FWindowThread(context ? context->thread() : nullptr),
      FCore(std::make_shared<TCore>()) {
    if (!context) {
        FCore->Abandoned = true;
        return;
    }
    // Once the window is gone nobody would ever run a waiting request.
    std::weak_ptr<TCore> core = FCore;
    auto abandon = [core] {
        if (auto c = core.lock()) {
            std::lock_guard<std::mutex> lock(c->Lock);
            c->Abandoned = true;
            for (TRequest* request : c->Waiting) {
                if (request->Stage == TRequest::Pending) request->Stage = TRequest::Dropped;
            }
            c->Changed.notify_all();
        }
    };
    FDestroyed = QObject::connect(context, &QObject::destroyed, abandon);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        FQuitting = QObject::connect(app, &QCoreApplication::aboutToQuit, abandon);
    }
}

TQtShowThread::~TQtShowThread() {
    QObject::disconnect(FDestroyed);
    QObject::disconnect(FQuitting);
    Abandon();
}

void TQtShowThread::Abandon() {
    std::lock_guard<std::mutex> lock(FCore->Lock);
    FCore->Abandoned = true;
    for (TRequest* request : FCore->Waiting) {
        if (request->Stage == TRequest::Pending) request->Stage = TRequest::Dropped;
    }
    FCore->Changed.notify_all();
}

bool TQtShowThread::Abandoned() const {
    std::lock_guard<std::mutex> lock(FCore->Lock);
    return FCore->Abandoned;
}

std::size_t TQtShowThread::Waiting() const {
    std::lock_guard<std::mutex> lock(FCore->Lock);
    return FCore->Waiting.size();
}

void TQtShowThread::Synchronize(const std::function<void()>& work) {
    if (QThread::currentThread() == FWindowThread) {
        work();  // already on the window thread: nobody to wait for
        return;
    }
    // The request lives on this worker's stack; the queued call reaches it only through
    // the waiting list, by its id, under the lock, and never once it was dropped.
    TRequest request;
    request.Work = &work;
    {
        std::lock_guard<std::mutex> lock(FCore->Lock);
        if (FCore->Abandoned) return;
        request.Id = ++FCore->NextId;
        FCore->Waiting.push_back(&request);
    }
    QObject* context = FContext.data();
    const bool posted =
        context && QMetaObject::invokeMethod(
                       context, [core = FCore, id = request.Id] { RunOnWindowThread(core, id); },
                       Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(FCore->Lock);
    if (!posted && request.Stage == TRequest::Pending) request.Stage = TRequest::Dropped;
    FCore->Changed.wait(lock, [&] {
        return request.Stage == TRequest::Done || request.Stage == TRequest::Dropped;
    });
    FCore->Waiting.remove(&request);
}

void TQtShowThread::RunOnWindowThread(const std::shared_ptr<TCore>& core, std::uint64_t id) {
    TRequest* request = nullptr;
    {
        std::lock_guard<std::mutex> lock(core->Lock);
        for (TRequest* r : core->Waiting) {
            if (r->Id == id) request = r;
        }
        // A dropped request may already be gone with its worker's stack frame.
        if (!request || request->Stage != TRequest::Pending) return;
        request->Stage = TRequest::Running;
    }
    try {
        (*request->Work)();
    } catch (...) {
        // A drawing failure must not cross the event loop; the worker goes on either way.
    }
    std::lock_guard<std::mutex> lock(core->Lock);
    request->Stage = TRequest::Done;
    core->Changed.notify_all();
}

}  // namespace tidewell::mapcanvas
