#include "core/malloc_arenas.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace talmyr {
namespace {

#if defined(__GLIBC__)
// The number of arenas malloc_info reports (one <heap> element each).
int arena_count() {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    if (!out) return -1;
    malloc_info(0, out);
    std::fclose(out);
    const std::string xml(text, size);
    std::free(text);
    int n = 0;
    for (size_t at = xml.find("<heap nr="); at != std::string::npos; at = xml.find("<heap nr=", at + 1)) ++n;
    return n;
}

// Bytes malloc holds in blocks mapped apart from its arenas.
size_t mapped_apart() { return mallinfo2().hblkhd; }

// A block malloc cannot leave out: written, and its address handed to the
// compiler as if read.
void* touched_block(size_t bytes) {
    void* p = std::malloc(bytes);
    if (p) std::memset(p, 1, bytes);
    asm volatile("" : : "g"(p) : "memory");
    return p;
}
#endif

// Many threads allocating at the same time, as many bots do, end up in the
// few shared arenas instead of one arena each.
TEST(MallocArenas, ThreadsAllocatingAtOnceShareTheFewArenas) {
#if !defined(__GLIBC__)
    EXPECT_FALSE(share_malloc_arenas());
    GTEST_SKIP() << "no arena setting in this C library";
#else
    ASSERT_TRUE(share_malloc_arenas());
    constexpr int kThreads = 4 * kMallocArenas;
    std::latch allocated(kThreads), done(1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            // Held until every thread has allocated, so that no thread's arena
            // is handed on to a later one when it ends.
            std::vector<char> block(size_t{64} << 10, 1);
            allocated.count_down();
            done.wait();
        });
    }
    allocated.wait();
    const int arenas = arena_count();
    done.count_down();
    for (auto& t : threads) t.join();
    EXPECT_GE(arenas, 1);
    EXPECT_LE(arenas, kMallocArenas);
#endif
}

// Buffers from the threshold up (a raw capture is 8.3 MB) get pages of
// their own, also after a larger one was freed (glibc would then raise its
// threshold past them and keep them in an arena whose top stays resident).
TEST(MallocArenas, LargeBuffersAreMappedApartAlsoAfterALargerOneWasFreed) {
#if !defined(__GLIBC__)
    GTEST_SKIP() << "the C runtime's heap is used as it comes";
#else
    ASSERT_TRUE(share_malloc_arenas());
    std::free(touched_block(size_t{16} << 20));  // the size of a raw 1080 x 1920 capture and more
    for (size_t bytes : {kMallocMmapThreshold, kMallocMmapThreshold * 3 / 2, 2 * kMallocMmapThreshold}) {
        const size_t before = mapped_apart();
        void* block = touched_block(bytes);
        ASSERT_NE(block, nullptr);
        EXPECT_GE(mapped_apart(), before + bytes) << bytes << " bytes came from an arena";
        std::free(block);
        EXPECT_EQ(mapped_apart(), before) << bytes << " bytes were not handed back";
    }
#endif
}

// Bots about to sleep give the freed memory back, but the whole process does
// so at most once per interval, however many ask at the same moment.
TEST(MallocArenas, FreedMemoryIsGivenBackAtMostOncePerInterval) {
    EXPECT_TRUE(give_back_freed_memory_now_and_then(0));
    EXPECT_TRUE(give_back_freed_memory_now_and_then(0));
    EXPECT_FALSE(give_back_freed_memory_now_and_then(3600));
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    constexpr int kThreads = 16;
    std::latch start(kThreads);
    std::atomic<int> gave{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            start.arrive_and_wait();
            if (give_back_freed_memory_now_and_then(2)) ++gave;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(gave.load(), 1);
}

}  // namespace
}  // namespace talmyr
