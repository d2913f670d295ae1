#pragma once
// Priority of the calling thread.

namespace tidewell::platform::threads {

// Lowers the calling thread to the idle processor class (SCHED_IDLE, nice 19) and the idle
// I/O class, so a volume worker only uses what the rest of the machine leaves over. Each
// step is best effort: a step the system refuses leaves that priority as it was.
void lowerThreadPriority();

}  // namespace tidewell::platform::threads
