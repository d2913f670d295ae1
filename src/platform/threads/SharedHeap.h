#pragma once
// How the threads of a process share the C heap.

namespace tidewell::platform::threads {

// Lets every thread allocate from the main heap instead of a heap of its own. The C library
// grows a thread's own heap a page at a time (a system call and a fault for every 4 KiB), and
// a volume worker that lists 50,000 files allocates tens of MiB; the main heap grows in larger
// steps. Called at the start of main, before any thread is started. Best effort.
void shareOneHeap();

}  // namespace tidewell::platform::threads
