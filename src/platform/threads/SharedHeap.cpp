#include "platform/threads/SharedHeap.h"

#include <malloc.h>

namespace tidewell::platform::threads {

void shareOneHeap() {
#ifdef M_ARENA_MAX
    (void)mallopt(M_ARENA_MAX, 1);
#endif
}

void returnFreeMemory() { (void)malloc_trim(0); }

}  // namespace tidewell::platform::threads
