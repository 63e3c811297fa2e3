// Where a thread's time goes: running totals of the slow kinds of work, kept
// per thread (every bot has its own thread), so a benchmark can tell the
// screenshots, the matching and the OCR of one bot apart from the others'.
// Costs two steady-clock reads per measured call.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace talmyr {

enum class Work { Screenshot, Match, Ocr };
inline constexpr int kWorkKinds = 3;

struct WorkTotals {
    std::array<double, kWorkKinds> seconds{};
    std::array<int64_t, kWorkKinds> calls{};
};

// The calling thread's totals since it started.
WorkTotals& thread_work_totals();

// Adds the time from its construction to its end to the thread's totals.
// An inner timer of the same kind (a screenshot inside a screenshot) is not
// counted twice.
class WorkTimer {
public:
    explicit WorkTimer(Work kind);
    ~WorkTimer();
    WorkTimer(const WorkTimer&) = delete;
    WorkTimer& operator=(const WorkTimer&) = delete;

private:
    Work kind_;
    bool outer_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace talmyr
