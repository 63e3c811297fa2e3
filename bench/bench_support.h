// What the benchmarks that run bots on the simulated emulator share: wall and
// CPU clocks, reading the demo's JSON files, and a clock that meters the
// bot's own waits.
#pragma once

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "vision/scoring_pool.h"

namespace talmyr::bench {

inline double epoch_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// CPU time of the calling thread.
inline double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU time of the calling thread, with what the shared scoring pool's
// threads spent on its behalf.
inline double bot_cpu_seconds() { return thread_cpu_seconds() + talmyr::pooled_cpu_seconds(); }

inline nlohmann::json read_json(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return nlohmann::json::parse(in);
}

// The PC's clock, counting the time the bot spends in its prescribed waits.
// With `record` on it also keeps, at the start and end of every wait, the
// time, the waits so far and the bot's CPU so far, so that any stretch of the
// run (a rally's appearance to its join tap) can be divided afterwards.
class MeteredClock final : public Clock {
public:
    explicit MeteredClock(bool record = false) : record_(record) {}
    double now() override { return real_->now(); }
    double monotonic() override { return real_->monotonic(); }
    void sleep(double seconds) override {
        note(true);
        const double t0 = real_->monotonic();
        real_->sleep(seconds);
        slept_.store(slept_.load() + (real_->monotonic() - t0));
        note(false);
    }
    double slept() const { return slept_.load(); }

    // The waits and the bot's CPU up to `epoch` (seconds since 1970): the
    // last record before it, plus the part of a wait in progress then.
    struct Totals {
        double slept = 0, cpu = 0;
    };
    Totals at(double epoch) const {
        std::lock_guard lock(mutex_);
        auto after = std::upper_bound(samples_.begin(), samples_.end(), epoch,
                                      [](double t, const Sample& s) { return t < s.epoch; });
        if (after == samples_.begin()) return {};
        const Sample& s = *(after - 1);
        return {s.slept + (s.sleeping ? epoch - s.epoch : 0.0), s.cpu};
    }

private:
    struct Sample {
        double epoch, slept, cpu;
        bool sleeping;
    };
    void note(bool sleeping) {
        if (!record_) return;
        const Sample s{epoch_now(), slept_.load(), bot_cpu_seconds(), sleeping};
        std::lock_guard lock(mutex_);
        samples_.push_back(s);
    }

    std::shared_ptr<Clock> real_ = system_clock();
    std::atomic<double> slept_{0};  // only the bot's thread adds
    const bool record_;
    mutable std::mutex mutex_;
    std::vector<Sample> samples_;
};

}  // namespace talmyr::bench
