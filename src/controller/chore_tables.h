// How the main loop walks the bot's chores (managers/chore.h): the start-up
// stages as a table, the manager cycle and the daily reset as ordered lists.
// The loop only walks them; what a chore does stays behind its protocol.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace talmyr {

class Chore;

// The bot's six chores, in the order the sleep plan reads them (the first of
// equal due times decides).
enum class ChoreId : uint8_t { rallies, bubbles, champion, eggs, daily_activity, map_search };
inline constexpr std::array<ChoreId, 6> kSleepPlanOrder = {ChoreId::rallies,  ChoreId::bubbles,
                                                           ChoreId::champion, ChoreId::eggs,
                                                           ChoreId::daily_activity, ChoreId::map_search};

// One call of the manager cycle. The truce bubble is not in it: every pass
// runs it before the cycle.
struct CycleStep {
    ChoreId chore;
    bool only_without_map_search;  // skipped while map search is on
};
inline constexpr std::array<CycleStep, 5> kManagerCycle = {{{ChoreId::rallies, false},
                                                            {ChoreId::champion, true},
                                                            {ChoreId::eggs, true},
                                                            {ChoreId::daily_activity, true},
                                                            {ChoreId::map_search, false}}};

// The chores a new game day resets, in this order.
inline constexpr std::array<ChoreId, 3> kDailyResetOrder = {ChoreId::eggs, ChoreId::champion,
                                                            ChoreId::daily_activity};

// The start-up sequence's stages, in the order they run; normal_loop: the
// sequence is over.
enum class StartupStage : uint8_t {
    check_truce_bubble,
    ensure_city_view,
    start_rally_check,
    crazy_eggs,
    rallies_after_eggs,
    champion,
    rallies_after_champion,
    daily_activity,
    normal_loop,
};

// The name the bot's current_sequence_stage holds for a stage, and back;
// nothing for a name that is no stage.
const char* stage_name(StartupStage stage);
std::optional<StartupStage> stage_named(std::string_view name);

// One row of the start-up table.
struct StartupStep {
    StartupStage stage;
    // The chore the stage runs, only while it is enabled; nothing: the way
    // back to City View, always.
    std::optional<ChoreId> chore;
    bool due_now;                      // the chore is made due at once before it runs
    const char* line;                  // logged before the stage acts
    const char* line_with_map_search;  // in its place while map search is on; nullptr: the same
    StartupStage next;
    StartupStage next_with_map_search;
    bool last;  // the completion line follows it
};

// The rows of every stage but normal_loop, in stage order.
const std::array<StartupStep, 8>& startup_steps();

// What the start-up walk works on: the bot's chores and the few bot
// operations its stages use.
struct StartupWorld {
    std::function<Chore&(ChoreId)> chore;
    std::function<bool()> running;
    std::function<void(const std::string&)> log;
    std::function<void()> back_to_city;
    bool map_search = false;
};

// Runs the stages from `stage` (the bot's current_sequence_stage, updated
// after each stage) until normal_loop or until running is found false
// before a stage. A name that is no stage ends the sequence with a line.
void walk_startup_sequence(std::string& stage, const StartupWorld& world);

}  // namespace talmyr
