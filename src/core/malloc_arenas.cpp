#include "core/malloc_arenas.h"

#include <atomic>
#include <chrono>
#include <cstdlib>  // defines __GLIBC__ where it applies

#if defined(__GLIBC__) || defined(_WIN32)
#include <malloc.h>
#endif
#if defined(__GLIBC__)
#include <dlfcn.h>
#endif

namespace talmyr {

namespace {

#if defined(__GLIBC__)
// jemalloc's control call, when the program was linked with jemalloc (or it
// was preloaded); looked up once.
using Mallctl = int (*)(const char*, void*, size_t*, void*, size_t);
Mallctl jemalloc_control() {
    static const Mallctl control = reinterpret_cast<Mallctl>(dlsym(RTLD_DEFAULT, "mallctl"));
    return control;
}
#endif

}  // namespace

bool malloc_is_jemalloc() {
#if defined(__GLIBC__)
    return jemalloc_control() != nullptr;
#else
    return false;
#endif
}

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
    if (Mallctl control = jemalloc_control()) {
        // Every arena at once (jemalloc's MALLCTL_ARENAS_ALL).
        control("arena.4096.purge", nullptr, nullptr, nullptr, 0);
        return;
    }
    malloc_trim(0);
#elif defined(_WIN32)
    _heapmin();  // the C runtime's heap: its free blocks back to the system
#endif
}

bool give_back_freed_memory_now_and_then(double min_interval) {
    using Clock = std::chrono::steady_clock;
    static std::atomic<Clock::rep> last{0};  // ticks of the last give-back; 0 = none yet
    const Clock::rep now = Clock::now().time_since_epoch().count();
    const auto gap = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(min_interval)).count();
    Clock::rep seen = last.load(std::memory_order_relaxed);
    if (seen != 0 && now - seen < gap) return false;
    // One caller per interval: the others saw it taken and go on.
    if (!last.compare_exchange_strong(seen, now, std::memory_order_relaxed)) return false;
    give_back_freed_memory();
    return true;
}

}  // namespace talmyr
