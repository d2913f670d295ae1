#pragma once
// How the threads of a process share the C heap.

namespace tidewell::platform::threads {

// Lets every thread allocate from the main heap instead of a heap of its own. The C library
// grows a thread's own heap a page at a time (a system call and a fault for every 4 KiB), and
// a volume worker that lists 50,000 files allocates tens of MiB; the main heap grows in larger
// steps. Called at the start of main, before any thread is started. Best effort.
void shareOneHeap();

// Hands the heap's free memory back to the system. A job frees most of what it allocated
// (an analysis's listings, a driver's FAT) in many pieces, and the C library keeps the
// free pages of its heap for the next allocation: a window idle after analysing 500,500
// files kept some 90 MB that no one used. Best effort.
void returnFreeMemory();

}  // namespace tidewell::platform::threads
