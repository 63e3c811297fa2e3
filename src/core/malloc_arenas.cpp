#include "core/malloc_arenas.h"

#include <cstdlib>  // defines __GLIBC__ where it applies

#if defined(__GLIBC__) || defined(_WIN32)
#include <malloc.h>
#endif

namespace talmyr {

bool share_malloc_arenas(const MallocPlan& plan) {
#if defined(__GLIBC__)
    bool made = mallopt(M_ARENA_MAX, plan.arenas) == 1;
    if (plan.mmap_threshold > 0) made = mallopt(M_MMAP_THRESHOLD, static_cast<int>(plan.mmap_threshold)) == 1 && made;
    if (plan.trim_threshold > 0) made = mallopt(M_TRIM_THRESHOLD, static_cast<int>(plan.trim_threshold)) == 1 && made;
    return made;
#else
    (void)plan;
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
