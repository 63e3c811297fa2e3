#include "controller/sleep_plan.h"

#include <algorithm>
#include <cmath>

#include "core/py_format.h"

namespace talmyr {

SleepPlan plan_sleep(const SleepInputs& in) {
    std::vector<double> targets;
    auto until = [&](double due) { targets.push_back(std::max(0.1, due - in.now)); };
    if (in.enable_rallies) {
        until(in.rally_next_check);
    } else {
        targets.push_back(30.0);
    }
    if (in.bubble_on) until(in.next_bubble_renewal);
    if (in.champion_pending) until(in.champion_next_check);
    for (double due : in.egg_due) until(due);
    if (in.daily_pending) until(in.daily_activity_next_check);
    if (in.enable_map_search) until(in.next_search_time);

    double sleep = targets.empty() ? 30.0 : *std::min_element(targets.begin(), targets.end());
    double bound = in.enable_rallies ? double(in.rally_check_interval) : 30.0;
    if (in.enable_map_search) bound = std::min(bound, 2.0);

    SleepPlan plan;
    plan.seconds = std::max(0.1, std::min(sleep, bound));
    const std::string tail = " seconds (0% CPU load)...";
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
    if (!(seconds > 0)) return {};
    return {py::truncate(seconds / 0.5), std::fmod(seconds, 0.5)};
}

}  // namespace talmyr
