#include "platform/threads/SharedHeap.h"

#include <malloc.h>

namespace tidewell::platform::threads {

void shareOneHeap() {
#ifdef M_ARENA_MAX
    (void)mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace tidewell::platform::threads
