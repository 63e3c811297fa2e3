// The planned sleep at the end of a main-loop pass: how long until the
// earliest due task, within the rally check interval, and the line that says
// so. Pure: the bot gathers the inputs and does the sleeping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talmyr {

// Everything the plan looks at; due times are epoch seconds.
struct SleepInputs {
    double now = 0;
    bool enable_rallies = false;
    double rally_next_check = 0;
    int rally_check_interval = 0;
    bool bubble_on = false;  // a bubble mode other than "None"
    double next_bubble_renewal = 0;
    bool champion_pending = false;  // enabled and not done for the day
    double champion_next_check = 0;
    std::vector<double> egg_due;  // the unfinished eggs' due times, while eggs are enabled and not done
    bool daily_pending = false;   // enabled and not done for the day
    double daily_activity_next_check = 0;
    bool enable_map_search = false;
    double next_search_time = 0;
    bool intermission_logged = false;
};

struct SleepPlan {
    double seconds = 0;
    std::optional<std::string> line;  // nothing when the intermission was already announced
    bool intermission = false;        // the line announces a map-search intermission
};

// The earliest target (each at least 0.1 s; 30 s while rallies are off),
// bounded by the rally check interval (30 s while rallies are off, at most
// 2 s while map search is on), and at least 0.1 s.
SleepPlan plan_sleep(const SleepInputs& in);

// A sleep as whole half-second chunks and what is left over.
struct SleepChunks {
    int64_t chunks = 0;
    double remainder = 0;
};
SleepChunks split_sleep(double seconds);

}  // namespace talmyr
