#include "mapcanvas/QtShowThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace tidewell::mapcanvas {

namespace {

// The wake-up the worker posts; it carries nothing, the requests wait in the core.
const QEvent::Type kWakeUp = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

// Lives on the window thread as a child of the context and runs the waiting requests when
// woken. Its end (with the window) abandons the synchronizer.
class TQtShowThread::TReceiver final : public QObject {
public:
    TReceiver(std::shared_ptr<TCore> core, QObject* parent) : QObject(parent), FCore(std::move(core)) {
        std::lock_guard<std::mutex> lock(FCore->Lock);
        FCore->Receiver = this;
    }
    ~TReceiver() override {
        std::lock_guard<std::mutex> lock(FCore->Lock);
        FCore->Receiver = nullptr;
        FCore->AbandonLocked();
    }

    bool event(QEvent* event) override {
        // The wake-up was made by a worker under the core's lock; taking that lock before
        // looking at it orders the two for the thread sanitizer, which cannot see Qt's own
        // (uninstrumented) queue lock.
        bool wakeUp = false;
        {
            std::lock_guard<std::mutex> lock(FCore->Lock);
            wakeUp = event->type() == kWakeUp;
        }
        if (!wakeUp) return QObject::event(event);
        RunWaiting();
        return true;
    }

private:
    void RunWaiting() {
        for (;;) {
            TRequest* request = nullptr;
            {
                std::lock_guard<std::mutex> lock(FCore->Lock);
                for (TRequest* r : FCore->Waiting) {
                    if (r->Stage == TRequest::Pending) {
                        request = r;
                        break;
                    }
                }
                if (!request) return;
                request->Stage = TRequest::Running;
            }
            try {
                (*request->Work)();
            } catch (...) {
                // A drawing failure must not cross the event loop; the worker goes on.
            }
            std::lock_guard<std::mutex> lock(FCore->Lock);
            request->Stage = TRequest::Done;
            FCore->Changed.notify_all();
        }
    }

    std::shared_ptr<TCore> FCore;
};

void TQtShowThread::TCore::AbandonLocked() {
    Abandoned = true;
    for (TRequest* request : Waiting) {
        if (request->Stage == TRequest::Pending) request->Stage = TRequest::Dropped;
    }
    Changed.notify_all();
}

TQtShowThread::TQtShowThread(QObject* context)
    : FWindowThread(context ? context->thread() : nullptr), FCore(std::make_shared<TCore>()) {
    if (!context) {
        FCore->Abandoned = true;
        return;
    }
    new TReceiver(FCore, context);  // owned by the context
    if (QCoreApplication* app = QCoreApplication::instance()) {
        std::weak_ptr<TCore> core = FCore;
        FQuitting = QObject::connect(app, &QCoreApplication::aboutToQuit, [core] {
            if (auto c = core.lock()) {
                std::lock_guard<std::mutex> lock(c->Lock);
                c->AbandonLocked();
            }
        });
    }
}

TQtShowThread::~TQtShowThread() {
    QObject::disconnect(FQuitting);
    Abandon();
}

void TQtShowThread::Abandon() {
    std::lock_guard<std::mutex> lock(FCore->Lock);
    FCore->AbandonLocked();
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
    // The request lives on this worker's stack and is reachable only through the waiting
    // list, under the lock; the receiver never touches a request that was dropped.
    TRequest request;
    request.Work = &work;
    std::unique_lock<std::mutex> lock(FCore->Lock);
    if (FCore->Abandoned || !FCore->Receiver) return;
    FCore->Waiting.push_back(&request);
    // Posted under the lock, so the receiver cannot be destroyed in between; the window
    // thread's dispatch does not hold Qt's queue lock while it runs our code.
    QCoreApplication::postEvent(FCore->Receiver, new QEvent(kWakeUp));
    FCore->Changed.wait(lock, [&] { return request.Stage == TRequest::Done || request.Stage == TRequest::Dropped; });
    FCore->Waiting.remove(&request);
}

}  // namespace tidewell::mapcanvas
