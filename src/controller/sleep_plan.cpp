/*
 * Turns due times into the length of one sleep, its reason and its log line. plan_sleep picks the
 * earliest target, cuts it to a bound set by the rally and map search switches, then words the
 * line. split_sleep breaks a length into half-second chunks.
 */
#include "controller/sleep_plan.h"

#include <algorithm>
#include <cmath>

#include "core/py_format.h"
#include "managers/chore.h"

namespace talmyr {

ChoreDue due_of(const Chore& chore) { return {chore.chore_name(), chore.enabled(), chore.next_due()}; }

SleepPlan plan_sleep(const SleepInputs& in) {
    struct Target {
        double seconds;
        std::string reason;
    };
    std::vector<Target> targets;
    if (!in.enable_rallies) targets.push_back({30.0, kRalliesOffReason});
    for (const ChoreDue& chore : in.chores) {
        // An overdue chore would give a negative wait: due at 95 with now at 100 counts as 0.1 s.
        if (chore.enabled && chore.at) targets.push_back({std::max(0.1, *chore.at - in.now), chore.name});
    }

    Target sleep{30.0, kRalliesOffReason};
    if (!targets.empty()) {
        sleep = *std::min_element(targets.begin(), targets.end(),
                                  [](const Target& a, const Target& b) { return a.seconds < b.seconds; });
    }
    Target bound{in.enable_rallies ? double(in.rally_check_interval) : 30.0,
                 in.enable_rallies ? kIntervalReason : kRalliesOffReason};
    if (in.enable_map_search && 2.0 < bound.seconds) bound = {2.0, kMapSearchBoundReason};

    SleepPlan plan;
    // Strictly less, so on a tie the target keeps the reason. An interval of 10 beats a chore due
    // in 12.5 s.
    const Target& decided = bound.seconds < sleep.seconds ? bound : sleep;
    plan.seconds = std::max(0.1, decided.seconds);
    plan.reason = decided.reason;
    const std::string tail = " seconds (0% CPU load)...";
    // The line tells the time left to the search, while plan.seconds is at most 2 here.
    if (in.enable_map_search && in.next_search_time > in.now) {
        if (!in.intermission_logged) {
            plan.line = "Map search intermission... Resting precisely for " + py::fixed(in.next_search_time - in.now, 1) + tail;
            plan.intermission = true;
        }
    } else if (in.enable_rallies) {
        plan.line = "Camping Alliance War... Sleeping precisely for " + py::fixed(plan.seconds, 1) + tail;
    } else {
        plan.line = "Rallies disabled. Idle sleeping precisely for " + py::fixed(plan.seconds, 1) + tail;
    }
    return plan;
}

SleepChunks split_sleep(double seconds) {
    // The negated test also turns NaN away. 1.7 s gives 3 chunks and about 0.2 s over.
    if (!(seconds > 0)) return {};
    return {py::truncate(seconds / 0.5), std::fmod(seconds, 0.5)};
}

}  // namespace talmyr
