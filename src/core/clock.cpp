/*
 * Gives the time in seconds as doubles, from the system's clocks or from a fake one that moves
 * only when told to. The fake keeps one monotonic reading and an offset that turns it into epoch
 * time, both under one mutex. Its time moves forward through advance_locked, which runs due alarms
 * and wakes sleepers. A sleep either advances the time itself or, when driven, waits until another
 * thread does, for example through step_sleeper.
 */
#include "core/clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace talmyr {

double SystemClock::now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Not affected by changes to the system time, so differences between readings are real durations;
// the starting point means nothing.
double SystemClock::monotonic() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::sleep(double seconds) {
    // Written as a negation so that NaN returns here as well.
    if (!(seconds > 0)) return;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::shared_ptr<Clock> system_clock() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

FakeClock::FakeClock(double epoch_start, bool driven) : epoch_offset_(epoch_start), driven_(driven) {}

double FakeClock::now() {
    std::lock_guard lock(mutex_);
    return epoch_offset_ + mono_;
}

double FakeClock::monotonic() {
    std::lock_guard lock(mutex_);
    return mono_;
}

// The lock is held on entry and on return, but not while an alarm runs. The next alarm is searched
// afresh each round because the last one may have added some. From 10 to a target of 14 with
// alarms at 12 and 15, the first runs at 12, the time ends at 14 and the second stays.
void FakeClock::advance_locked(std::unique_lock<std::mutex>& lock, double target) {
    // Alarms may stop a bot or move time again, so they run without the lock,
    // one at a time, in the order they fall due.
    while (true) {
        auto due = std::min_element(alarms_.begin(), alarms_.end(),
                                    [](const Alarm& a, const Alarm& b) { return a.when < b.when; });
        if (due == alarms_.end() || due->when > target) break;
        // The maximum keeps a late alarm from turning the time back.
        mono_ = std::max(mono_, due->when);
        // Moved out and erased before the unlock: the iterator may not survive changes by others,
        // and the alarm must not run twice.
        auto fn = std::move(due->fn);
        alarms_.erase(due);
        changed_.notify_all();
        lock.unlock();
        fn();
        lock.lock();
    }
    mono_ = std::max(mono_, target);
    changed_.notify_all();
}

void FakeClock::sleep(double seconds) {
    std::unique_lock lock(mutex_);
    ++sleep_calls_;
    if (!(seconds > 0)) return;
    slept_ += seconds;
    double wake = mono_ + seconds;
    // A step too small to move a large reading still moves it, so a polling
    // loop cannot stand still.
    if (wake <= mono_) wake = std::nextafter(mono_, std::numeric_limits<double>::infinity());
    if (!driven_) {
        advance_locked(lock, wake);
        return;
    }
    wakeups_.push_back(wake);
    changed_.notify_all();
    changed_.wait(lock, [&] { return mono_ >= wake; });
    // Removes one entry only, since two sleepers may share the same wake time and each takes out
    // its own.
    wakeups_.erase(std::find(wakeups_.begin(), wakeups_.end(), wake));
    changed_.notify_all();
}

void FakeClock::advance(double seconds) {
    std::unique_lock lock(mutex_);
    if (seconds > 0) advance_locked(lock, mono_ + seconds);
}

void FakeClock::advance_to(double monotonic_time) {
    std::unique_lock lock(mutex_);
    advance_locked(lock, monotonic_time);
}

void FakeClock::set_now(double epoch) {
    std::lock_guard lock(mutex_);
    // Only the offset changes, so alarms and sleepers are not disturbed: at reading 50,
    // set_now(1000) stores 950.
    epoch_offset_ = epoch - mono_;
}

void FakeClock::at(double monotonic_time, std::function<void()> fn) {
    std::unique_lock lock(mutex_);
    alarms_.push_back({monotonic_time, std::move(fn)});
    // The time stays put; this runs the new alarm at once if it is already due.
    advance_locked(lock, mono_);
}

std::optional<double> FakeClock::step_sleeper(double real_timeout_s) {
    std::unique_lock lock(mutex_);
    auto pending = [&] {
        // Entries at or before the present belong to sleepers that are due but have not yet
        // removed themselves; they must not count as waiting.
        return std::any_of(wakeups_.begin(), wakeups_.end(), [&](double w) { return w > mono_; });
    };
    // This limit is real time: it bounds the wait for another thread to fall asleep.
    if (!changed_.wait_for(lock, std::chrono::duration<double>(real_timeout_s), pending)) return std::nullopt;
    double earliest = 0;
    bool first = true;
    for (double w : wakeups_) {
        if (w > mono_ && (first || w < earliest)) earliest = w, first = false;
    }
    advance_locked(lock, earliest);
    return earliest;
}

long FakeClock::sleep_calls() {
    std::lock_guard lock(mutex_);
    return sleep_calls_;
}

double FakeClock::slept_seconds() {
    std::lock_guard lock(mutex_);
    return slept_;
}

}  // namespace talmyr
