// How the C library's malloc holds the memory of the process's threads.
//
// glibc gives every thread that allocates an arena of its own (up to eight
// per core), and an arena keeps the pages of what was freed in it for later
// requests. With one bot per thread, each bot's arena settles at the most its
// screens, score maps and OCR buffers ever took at once, and what one bot
// freed never serves another. A few arenas shared by all threads pool that
// freed memory: sixteen bots in one process kept about 30 MB less each, at the
// same CPU per pass (bench/multi_account_bench).
//
// Large buffers are the other half. glibc maps a block of its own for a
// request from 128 KB up, but raises that threshold to the size of every such
// block freed (up to 32 MB) and the trim threshold to twice that: after the
// first 8 MB capture was freed, captures and frames come from the arenas, and
// an arena's top, once that large, stays resident when they are freed. A
// fixed threshold of 4 MB keeps captures and full-size frames in pages of
// their own that go back to the system on free (and turns the raise off, so
// the arenas' tops are trimmed from 128 KB). Lower thresholds hold the
// resident size close to what is in use but fault every fresh page in: at
// 256 KB half the resident size for 1.6 to 2 times the CPU per pass
// (bench/README.md, Memory).
//
// What the arenas keep in between is given back at quiet moments instead:
// a bot about to sleep calls give_back_freed_memory_now_and_then, so a pass
// starts from what is in use, not from the most any earlier pass took, and
// a long-running window does not pile up freed pages.
//
// Even so glibc's arenas hold about 1.8 times what is in use while bots
// work: the matcher frees and asks again for arrays of a few MB of many
// sizes from every thread, and the holes between them stay resident until
// the next give-back. Where the build finds Debian's jemalloc (Linux), the
// window and the runner are linked with it instead (src/allocator/): its
// size classes reuse those holes, and it returns unused pages on its own a
// few seconds after they were freed. Sixteen bots then hold about 1.2 times
// what is in use at the same CPU per pass (bench/README.md, Memory). It is
// given one arena: a batch's tasks run on every core, and the pages one
// task freed serve the next wherever it runs, where with four arenas each
// kept its own (one bot 0.82 to 0.90 of the resident size with four,
// sixteen 0.95 to 1.00, at the same CPU per pass within the runs' noise;
// small blocks come from each thread's own cache either way). On Windows
// the C runtime's heap is used as it comes.
#pragma once

#include <cstddef>

namespace talmyr {

inline constexpr int kMallocArenas = 4;
// jemalloc's settings for the programs linked with it: one arena (by default
// jemalloc takes four per core, and each keeps its freed pages apart).
inline constexpr int kJemallocArenas = 1;
inline constexpr const char* kJemallocConf = "narenas:1";
inline constexpr size_t kMallocMmapThreshold = size_t{4} << 20;

struct MallocPlan {
    int arenas = kMallocArenas;
    // Requests at or above this size are mapped apart; 0 leaves glibc's
    // rising threshold (benchmarks: the design before the fixed one).
    size_t mmap_threshold = kMallocMmapThreshold;
    // Free memory at an arena's top beyond this goes back to the system; 0
    // leaves glibc's (128 KB once the mmap threshold is fixed).
    size_t trim_threshold = 0;
};

// Limits the process to plan.arenas arenas (glibc's M_ARENA_MAX) and fixes
// its mmap threshold (M_MMAP_THRESHOLD). Call it first thing in main, before
// any other thread starts: threads that already have an arena keep it, and
// buffers already in an arena stay there. Returns whether the settings were
// made (false where the C library has no such settings: elsewhere the C
// runtime's heap is used as it comes).
bool share_malloc_arenas(const MallocPlan& plan = {});

// Whether this process's malloc is jemalloc's (asked of its control call).
bool malloc_is_jemalloc();

// Hands the free pages malloc keeps back to the system (glibc's
// malloc_trim, jemalloc's purge of every arena, the Windows C runtime's
// _heapmin). glibc leaves the free top of a thread's arena alone below its
// trim threshold, which is why the arenas are few.
void give_back_freed_memory();

// A quiet moment of one thread (a bot about to sleep): gives the freed pages
// back unless some thread did so less than `min_interval` seconds ago (the
// PC's steady clock). Returns whether this call gave them back. The pages
// are faulted in again by the next pass that needs them, so the interval
// bounds that cost for the whole process, however many bots call.
bool give_back_freed_memory_now_and_then(double min_interval);

}  // namespace talmyr
