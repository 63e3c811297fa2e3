#include "core/malloc_arenas.h"

#include <cstdlib>  // defines __GLIBC__ where it applies

#if defined(__GLIBC__)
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
#endif
}

}  // namespace talmyr
