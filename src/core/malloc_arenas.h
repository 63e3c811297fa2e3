// How many malloc arenas the threads of the process share.
//
// glibc gives every thread that allocates an arena of its own (up to eight
// per core), and an arena keeps the pages of what was freed in it for later
// requests. With one bot per thread, each bot's arena settles at the most its
// screens, score maps and OCR buffers ever took at once, and what one bot
// freed never serves another. A few arenas shared by all threads pool that
// freed memory: sixteen bots in one process kept about 30 MB less each, at the
// same CPU per pass (bench/multi_account_bench).
#pragma once

namespace talmyr {

inline constexpr int kMallocArenas = 4;

// Limits the process to kMallocArenas arenas (glibc's M_ARENA_MAX). Call it
// first thing in main, before any other thread starts: threads that already
// have an arena keep it. Returns whether the limit was set (false where the C
// library has no such setting).
bool share_malloc_arenas();

// Hands the free pages malloc keeps back to the system (glibc's
// malloc_trim, the Windows C runtime's _heapmin). glibc leaves the free top
// of a thread's arena alone below its trim threshold, which is why the
// arenas are few.
void give_back_freed_memory();

}  // namespace talmyr
