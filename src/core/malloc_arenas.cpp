#include "core/malloc_arenas.h"

#include <cstdlib>  // defines __GLIBC__ where it applies

#if defined(__GLIBC__) || defined(_WIN32)
#include <malloc.h>
#endif

namespace talmyr {

bool share_malloc_arenas() {
#if defined(__GLIBC__)
    return mallopt(M_ARENA_MAX, kMallocArenas) == 1;
#else
    return false;
#endif
}

void give_back_freed_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#elif defined(_WIN32)
    _heapmin();  // the C runtime's heap: its free blocks back to the system
#endif
}

}  // namespace talmyr
