// The planned sleep at the end of a main-loop pass: how long until the
// earliest due task, within the rally check interval, and the line that says
// so. Pure: the bot reads its chores (managers/chore.h) into the inputs and
// does the sleeping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talmyr {

class Chore;

// What one chore offers the plan: its due time counts only while enabled.
struct ChoreDue {
    std::string name;             // the chore's name, the plan's reason when it decides
    bool enabled = false;         // switched on and not done for today
    std::optional<double> at;     // epoch seconds; nothing when no part of it waits
};
// A chore as the plan reads it.
ChoreDue due_of(const Chore& chore);

// Everything the plan looks at; due times are epoch seconds.
struct SleepInputs {
    double now = 0;
    std::vector<ChoreDue> chores;  // in the bot's order: the first of equal targets decides
    bool enable_rallies = false;   // off: 30 s is both a target and the bound
    int rally_check_interval = 0;
    bool enable_map_search = false;  // on: at most 2 s, and the intermission line
    double next_search_time = 0;     // the map search's due time, for its line
    bool intermission_logged = false;
};

struct SleepPlan {
    double seconds = 0;
    std::optional<std::string> line;  // nothing when the intermission was already announced
    bool intermission = false;        // the line announces a map-search intermission
    // What decided the sleep: the name of the chore due first, or
    // kRalliesOffReason, kIntervalReason, kMapSearchBoundReason.
    std::string reason;
};

inline constexpr const char* kRalliesOffReason = "rallies off";
inline constexpr const char* kIntervalReason = "rally check interval";
inline constexpr const char* kMapSearchBoundReason = "map search bound";

// The earliest target (each enabled chore's due time, each at least 0.1 s;
// 30 s while rallies are off), bounded by the rally check interval (30 s
// while rallies are off, at most 2 s while map search is on), and at least
// 0.1 s.
SleepPlan plan_sleep(const SleepInputs& in);

// A sleep as whole half-second chunks and what is left over.
struct SleepChunks {
    int64_t chunks = 0;
    double remainder = 0;
};
SleepChunks split_sleep(double seconds);

}  // namespace talmyr
