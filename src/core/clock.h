// Time for the bot: wall-clock epoch seconds for due times, a monotonic clock
// for elapsed waits, and sleep. Each bot holds one Clock so that tests can
// drive time (a 25-minute wait then takes no real time at all).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace talmyr {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since the Unix epoch, UTC, with the fraction.
    virtual double now() = 0;
    // Seconds on a clock that never jumps; only differences mean anything.
    virtual double monotonic() = 0;
    // Blocks the calling thread for `seconds` (nothing for zero or less).
    virtual void sleep(double seconds) = 0;
};

// The PC's clocks and a real sleep.
class SystemClock final : public Clock {
public:
    double now() override;
    double monotonic() override;
    void sleep(double seconds) override;
};

// One shared real clock for everything that is not given another.
std::shared_ptr<Clock> system_clock();

// A clock for tests. Both readings move together: monotonic() starts at 0 and
// now() at `epoch_start`. Thread-safe.
//
// Free-running (the default): sleep(d) advances time by d at once and returns.
// Driven: sleep(d) blocks until another thread has advanced time to its wake-up
// moment; the test steps time with advance()/advance_to() or step_sleeper().
class FakeClock final : public Clock {
public:
    explicit FakeClock(double epoch_start = 1'700'000'000.0, bool driven = false);

    double now() override;
    double monotonic() override;
    void sleep(double seconds) override;

    // Moves time forward (never back) and runs the alarms that fall due.
    void advance(double seconds);
    void advance_to(double monotonic_time);
    // Sets the wall clock to `epoch` without moving the monotonic clock (as a
    // PC's clock can be set); alarms are keyed to the monotonic clock.
    void set_now(double epoch);

    // Calls `fn` (on the thread that moves time) once the monotonic clock
    // reaches `monotonic_time`; at once when it already has.
    void at(double monotonic_time, std::function<void()> fn);

    // Driven mode: waits up to `real_timeout_s` of real time until some thread
    // sleeps, then advances time to the earliest wake-up and returns it.
    // nullopt when nobody slept within the time-out.
    std::optional<double> step_sleeper(double real_timeout_s = 5.0);

    // Number of sleep() calls so far and the total time they asked for.
    long sleep_calls();
    double slept_seconds();

private:
    struct Alarm {
        double when;
        std::function<void()> fn;
    };
    void advance_locked(std::unique_lock<std::mutex>& lock, double target);

    std::mutex mutex_;
    std::condition_variable changed_;
    double mono_ = 0.0;
    double epoch_offset_;
    bool driven_;
    std::vector<Alarm> alarms_;
    std::vector<double> wakeups_;  // pending wake-up times of blocked sleepers
    long sleep_calls_ = 0;
    double slept_ = 0.0;
};

}  // namespace talmyr
