// The allocator of the programs that run bots, linked here as they link it.
#include "core/malloc_arenas.h"
#include "support/process_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int mallctl(const char* name, void* old_value, size_t* old_length, void* new_value, size_t new_length);

namespace talmyr {
namespace {

using testing::resident_mb;

TEST(ProgramAllocator, IsJemallocWithTheProgramsSettings) {
    EXPECT_TRUE(malloc_is_jemalloc());
    unsigned arenas = 0;
    size_t length = sizeof(arenas);
    ASSERT_EQ(mallctl("opt.narenas", &arenas, &length, nullptr, 0), 0);
    EXPECT_EQ(arenas, unsigned(kJemallocArenas));
}

// Sets how long every arena keeps freed pages before it returns them by
// itself (-1: until asked); returns the setting it replaced.
ssize_t set_decay(ssize_t ms) {
    ssize_t old = 0;
    size_t length = sizeof(old);
    mallctl("arenas.dirty_decay_ms", &old, &length, nullptr, 0);
    unsigned arenas = 0;
    length = sizeof(arenas);
    mallctl("arenas.narenas", &arenas, &length, nullptr, 0);
    for (unsigned i = 0; i < arenas; ++i)
        mallctl(("arena." + std::to_string(i) + ".dirty_decay_ms").c_str(), nullptr, nullptr, &ms, sizeof(ms));
    mallctl("arenas.dirty_decay_ms", nullptr, nullptr, &ms, sizeof(ms));
    return old;
}

// jemalloc returns freed pages by itself some seconds later; the give-back
// at a bot's sleep and at the last bot's stop returns them at once. (Its own
// return is held off here, so that only the give-back can return them.)
TEST(ProgramAllocator, FreedPagesGoBackAtTheGiveBack) {
    const ssize_t decay = set_decay(-1);
    give_back_freed_memory();
    const double before = resident_mb();
    std::vector<void*> blocks;
    for (int i = 0; i < 100; ++i) {
        // Sizes as the matcher's arrays: a few MB, not all alike.
        const size_t bytes = (size_t{2} << 20) + size_t(i % 7) * 65536;
        void* p = std::malloc(bytes);
        ASSERT_NE(p, nullptr);
        std::memset(p, 1, bytes);
        blocks.push_back(p);
    }
    for (void* p : blocks) std::free(p);
    const double held = resident_mb() - before;
    // Freed but still held: what the give-back is for.
    ASSERT_GT(held, 100.0);
    give_back_freed_memory();
    EXPECT_LT(resident_mb() - before, 20.0) << "held " << held << " MB after the frees";
    set_decay(decay);
}

}  // namespace
}  // namespace talmyr
