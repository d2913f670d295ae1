// The worker tests command and watch their workers from threads that busy-wait for a
// state. At the idle processor class a worker only runs on a processor nobody else wants,
// so under a parallel test run it could starve until a deadline passes. These tests keep
// their workers at normal priority; worker_priority_test checks the default.
#include "worker/DefragThread.h"

namespace {
const bool kWorkersAtNormalPriority = [] {
    tidewell::TDefragThread::SetThreadSetup({});
    return true;
}();
}  // namespace
