// What the benchmarks that run bots on the simulated emulator share: wall and
// CPU clocks, reading the demo's JSON files, and a clock that meters the
// bot's own waits.
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/clock.h"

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

inline nlohmann::json read_json(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return nlohmann::json::parse(in);
}

// The PC's clock, counting the time the bot spends in its prescribed waits.
class MeteredClock final : public Clock {
public:
    double now() override { return real_->now(); }
    double monotonic() override { return real_->monotonic(); }
    void sleep(double seconds) override {
        const double t0 = real_->monotonic();
        real_->sleep(seconds);
        slept_.store(slept_.load() + (real_->monotonic() - t0));
    }
    double slept() const { return slept_.load(); }

private:
    std::shared_ptr<Clock> real_ = system_clock();
    std::atomic<double> slept_{0};  // only the bot's thread adds
};

}  // namespace talmyr::bench
