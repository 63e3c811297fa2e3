/*
 * Counts nested timers per thread and kind; the one that found depth zero adds its elapsed time
 * and one call when it ends, while inner ones only restore the depth.
 */
#include "core/work_meter.h"

namespace talmyr {

namespace {
thread_local WorkTotals t_totals;
thread_local std::array<int, kWorkKinds> t_depth{};
}  // namespace

WorkTotals& thread_work_totals() { return t_totals; }

WorkTimer::WorkTimer(Work kind)
    : kind_(kind), outer_(t_depth[static_cast<int>(kind)]++ == 0), start_(std::chrono::steady_clock::now()) {}

WorkTimer::~WorkTimer() {
    const int k = static_cast<int>(kind_);
    --t_depth[k];
    if (!outer_) return;
    t_totals.seconds[k] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    ++t_totals.calls[k];
}

}  // namespace talmyr
