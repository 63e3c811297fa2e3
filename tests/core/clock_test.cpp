/*
 * Checks the clocks and the random numbers that other code can be run on. The fake clock is tried
 * in both of its modes: free-running, where a sleep moves time on at once, and driven, where a
 * sleeping thread waits until the test steps it. The real clock and the seeded random engines get
 * short checks of direction, range and repeatability.
 */
#include "core/clock.h"
#include "core/random.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace talmyr;

TEST(FakeClock, FreeRunningSleepAdvancesBothReadingsAtOnce) {
    FakeClock clock(1000.0);
    EXPECT_EQ(clock.now(), 1000.0);
    EXPECT_EQ(clock.monotonic(), 0.0);
    clock.sleep(1500.0);  // a 25-minute wait takes no real time
    clock.sleep(0.0);
    clock.sleep(-3.0);
    EXPECT_EQ(clock.monotonic(), 1500.0);
    EXPECT_EQ(clock.now(), 2500.0);
    // Calls with zero or a negative length are counted too, but they add nothing to the time
    // slept.
    EXPECT_EQ(clock.sleep_calls(), 3);
    EXPECT_EQ(clock.slept_seconds(), 1500.0);
    clock.set_now(50.0);  // the wall clock can be set; the monotonic one does not move
    EXPECT_EQ(clock.now(), 50.0);
    EXPECT_EQ(clock.monotonic(), 1500.0);
    // A negative step is ignored, so the monotonic reading never goes back.
    clock.advance(-1.0);
    EXPECT_EQ(clock.monotonic(), 1500.0);
}

TEST(FakeClock, AlarmsRunInOrderAtTheirMoment) {
    FakeClock clock;
    std::vector<std::pair<int, double>> seen;
    // The later alarm is set first, so running them in the order they were added would fail.
    clock.at(2.0, [&] { seen.push_back({2, clock.monotonic()}); });
    clock.at(1.0, [&] { seen.push_back({1, clock.monotonic()}); });
    clock.sleep(5.0);
    ASSERT_EQ(seen.size(), 2u);
    // During an alarm the clock shows the alarm's own moment, 1.0, not the 5.0 at which the sleep
    // ends.
    EXPECT_EQ(seen[0], std::make_pair(1, 1.0));
    EXPECT_EQ(seen[1], std::make_pair(2, 2.0));
    clock.at(0.5, [&] { seen.push_back({3, clock.monotonic()}); });  // already past: at once
    EXPECT_EQ(seen.size(), 3u);
}

TEST(FakeClock, DrivenSleepWaitsForTheTestToStepTime) {
    // The second argument makes the clock driven.
    FakeClock clock(0.0, true);
    std::atomic<int> woke{0};
    std::thread sleeper([&] {
        clock.sleep(0.25);
        woke = 1;
        clock.sleep(0.5);
        woke = 2;
    });
    auto first = clock.step_sleeper();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 0.25);
    auto second = clock.step_sleeper();
    ASSERT_TRUE(second);
    // The step returns the monotonic time reached, not the length of the sleep: 0.25 + 0.5 = 0.75.
    EXPECT_EQ(*second, 0.75);
    sleeper.join();
    EXPECT_EQ(woke, 2);
    EXPECT_FALSE(clock.step_sleeper(0.05));  // nobody sleeps any more
}

TEST(SystemClock, ReadingsMoveForward) {
    auto clock = system_clock();
    double a = clock->monotonic();
    clock->sleep(0.001);
    EXPECT_GE(clock->monotonic(), a);
    // 1.6e9 seconds after the Unix epoch falls in 2020, so the wall clock must count in seconds
    // from that epoch.
    EXPECT_GT(clock->now(), 1.6e9);
}

TEST(Random, SeededEnginesRepeatAndStayInRange) {
    RandomEngine a(42), b(42);
    for (int i = 0; i < 1000; ++i) {
        double x = uniform_real(a, -0.3, 0.3);
        // Both engines must be drawn from in the same order, or their sequences would drift apart.
        EXPECT_EQ(x, uniform_real(b, -0.3, 0.3));
        EXPECT_GE(x, -0.3);
        EXPECT_LE(x, 0.3);
        int64_t n = uniform_int(a, -5, 5);
        EXPECT_EQ(n, uniform_int(b, -5, 5));
        EXPECT_GE(n, -5);
        EXPECT_LE(n, 5);
    }
    EXPECT_EQ(uniform_real(a, 2.0, 2.0), 2.0);
    // When the bounds are the wrong way round, the first one is returned.
    EXPECT_EQ(uniform_int(a, 3, 1), 3);
}
