// The scoring pool shared by every bot of the process: each task once,
// failures after the whole batch, the pool's threads and the caller at work
// at once, many callers on few threads, and the pool's processor time
// credited to the caller.
#include "vision/scoring_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace talmyr;

namespace {

// Lets `count` tasks through once they are all running at the same time;
// false when they were not all there within a generous limit.
class Meeting {
public:
    explicit Meeting(int count) : left_(count) {}
    bool arrive() {
        std::unique_lock lock(mutex_);
        if (--left_ == 0) all_.notify_all();
        return all_.wait_for(lock, std::chrono::seconds(20), [&] { return left_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_;
    int left_;
};

void spin_cpu(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    volatile unsigned x = 0;
    while (std::chrono::steady_clock::now() < end) x = x + 1;
}

}  // namespace

TEST(ScoringPool, EveryTaskRunsOnceAndTheLowestFailureComesBackAfterTheWholeBatch) {
    ScoringPool pool(3);
    EXPECT_EQ(pool.threads(), 3u);
    std::vector<std::atomic<int>> runs(1000);
    auto task = [&](size_t i) {
        ++runs[i];
        if (i == 700) throw std::runtime_error("seven hundred");
        if (i == 5) throw std::logic_error("five");
    };
    try {
        pool.run(runs.size(), task);
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "five");
    }
    for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << i;
    // The pool is still whole after a failed batch; empty batches and a
    // batch of one (run here) are fine.
    std::atomic<int> sum{0};
    pool.run(0, [&](size_t) { ++sum; });
    pool.run(1, [&](size_t i) { sum += int(i) + 1; });
    pool.run(10, [&](size_t i) { sum += int(i); });
    EXPECT_EQ(sum.load(), 1 + 45);
}

TEST(ScoringPool, ThePoolsThreadsAndTheCallerWorkAtOnceAndTheCallerIsCreditedTheirTime) {
    ScoringPool pool(2);
    Meeting meeting(3);
    std::mutex mutex;
    std::set<std::thread::id> ran_on;
    std::atomic<int> met{0};
    const double before = pooled_cpu_seconds();
    pool.run(3, [&](size_t) {
        {
            std::lock_guard lock(mutex);
            ran_on.insert(std::this_thread::get_id());
        }
        if (meeting.arrive()) ++met;
        spin_cpu(0.1);
    });
    EXPECT_EQ(met.load(), 3) << "three tasks never ran side by side";
    EXPECT_EQ(ran_on.size(), 3u);
    EXPECT_TRUE(ran_on.count(std::this_thread::get_id()));
    // Two of the three ran on the pool's threads, 0.1 s of spinning each;
    // a busy machine may give them less of the processor, never more.
    const double credited = pooled_cpu_seconds() - before;
    EXPECT_GT(credited, 0.0);
    EXPECT_LT(credited, 0.5);
}

TEST(ScoringPool, ManyCallersShareTheFewThreadsOfOnePool) {
    ScoringPool pool(2);
    std::mutex mutex;
    std::set<std::thread::id> callers, seen;
    std::atomic<int> running_on_pool{0}, most_on_pool{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> bots;
    for (int b = 0; b < 16; ++b)
        bots.emplace_back([&] {
            const auto me = std::this_thread::get_id();
            {
                std::lock_guard lock(mutex);
                callers.insert(me);
            }
            for (int round = 0; round < 40; ++round) {
                std::vector<int> out(8, 0);
                pool.run(out.size(), [&](size_t i) {
                    const bool on_pool = std::this_thread::get_id() != me;
                    if (on_pool) {
                        const int now = ++running_on_pool;
                        int most = most_on_pool.load();
                        while (now > most && !most_on_pool.compare_exchange_weak(most, now)) {
                        }
                        std::lock_guard lock(mutex);
                        seen.insert(std::this_thread::get_id());
                    }
                    out[i] = int(i) * round;
                    if (on_pool) --running_on_pool;
                });
                for (size_t i = 0; i < out.size(); ++i)
                    if (out[i] != int(i) * round) ++wrong;
            }
        });
    for (auto& t : bots) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // Tasks of a batch ran either on its caller or on the pool's two threads:
    // never on another bot's thread, never on more than two others at once.
    for (const auto& id : seen) EXPECT_FALSE(callers.count(id));
    EXPECT_LE(seen.size(), 2u);
    EXPECT_LE(most_on_pool.load(), 2);
}

TEST(ScoringPool, AParkedPoolHoldsNoThreadAndStartsThemAgainForTheNextBatch) {
    ScoringPool pool(3);
    std::mutex mutex;
    std::set<std::thread::id> seen;
    auto batch = [&] {
        std::vector<std::atomic<int>> runs(64);
        pool.run(runs.size(), [&](size_t i) {
            ++runs[i];
            spin_cpu(0.002);
            std::lock_guard lock(mutex);
            seen.insert(std::this_thread::get_id());
        });
        for (auto& r : runs) EXPECT_EQ(r.load(), 1);
    };
    batch();
    pool.park();
    EXPECT_EQ(pool.threads(), 0u);
    // A batch asked of a parked pool is done in full, by fresh pool threads and the caller.
    seen.clear();
    batch();
    EXPECT_EQ(pool.threads(), 3u);
    EXPECT_GT(seen.size(), 1u);
    // Parking while other threads ask: every batch still done, nothing hangs.
    std::vector<std::thread> askers;
    for (int k = 0; k < 4; ++k) askers.emplace_back([&] {
        for (int j = 0; j < 5; ++j) batch();
    });
    for (int j = 0; j < 5; ++j) pool.park();
    for (auto& t : askers) t.join();
    pool.park();
    EXPECT_EQ(pool.threads(), 0u);
}
