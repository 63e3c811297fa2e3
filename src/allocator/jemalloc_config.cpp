// Linked into the programs that run bots (the window, the runner) where the
// build found jemalloc: jemalloc reads its settings from this symbol when it
// starts, before main and before any constructor of ours, so it must be a
// constant (core/malloc_arenas.h says why these settings).
#include "core/malloc_arenas.h"

extern "C" {
// jemalloc's name for it (Debian's build has no prefix).
const char* malloc_conf = talmyr::kJemallocConf;
}
