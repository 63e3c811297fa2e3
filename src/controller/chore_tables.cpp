/*
 * Holds the start-up stages as a fixed table and walks it one stage at a time. The caller's stage
 * string is both the starting point and the progress marker: it is turned into a row number, the
 * row's chore runs or the way back to City View is taken, and the next stage's name is stored.
 * Because the name is stored after the work, an exception in a chore leaves that stage to be run
 * again by the next walk.
 */
#include "controller/chore_tables.h"

#include "managers/chore.h"

namespace talmyr {

namespace {

using S = StartupStage;

// Kept in the order of StartupStage, since both name lookups use the enum's number as the index.
constexpr std::array<const char*, 9> kStageNames = {
    "check_truce_bubble", "ensure_city_view", "start_rally_check", "crazy_eggs", "rallies_after_eggs",
    "champion",           "rallies_after_champion", "daily_activity", "normal_loop"};

constexpr const char* kComplete = "✅ Startup sequence complete. Entering continuous monitoring loop.";

// With map search on, start_rally_check leads straight to normal_loop, so the stages from
// crazy_eggs on are skipped and the completion line, tied to daily_activity, is not logged.
constexpr std::array<StartupStep, 8> kSteps = {{
        {S::check_truce_bubble, ChoreId::bubbles, true,
         "🫧 Sequence: Checking Truce Bubble status first (highest priority)...", nullptr, S::ensure_city_view,
         S::ensure_city_view, false},
        {S::ensure_city_view, std::nullopt, false, "🔄 Starting sequence: Map search disabled, ensuring City View...",
         "🔄 Starting sequence: Ensuring Castle View first...", S::start_rally_check, S::start_rally_check, false},
        {S::start_rally_check, ChoreId::rallies, true, "🔄 Starting sequence: Initial rally sweep...", nullptr,
         S::crazy_eggs, S::normal_loop, false},
        {S::crazy_eggs, ChoreId::eggs, false, "🥚 Sequence: Smasher checking Crazy Eggs...", nullptr,
         S::rallies_after_eggs, S::rallies_after_eggs, false},
        {S::rallies_after_eggs, ChoreId::rallies, false,
         "🔄 Sequence: Rally sweep after Crazy Eggs (cooldown respected)...", nullptr, S::champion, S::champion,
         false},
        {S::champion, ChoreId::champion, true, "⚔️ Sequence: Navigating with Oriane's greetings loop...", nullptr,
         S::rallies_after_champion, S::rallies_after_champion, false},
        {S::rallies_after_champion, ChoreId::rallies, false,
         "🔄 Sequence: Rally sweep after Champion greetings (cooldown respected)...", nullptr, S::daily_activity,
         S::daily_activity, false},
        {S::daily_activity, ChoreId::daily_activity, true, "📋 Sequence: Run daily activity actions check...",
         nullptr, S::normal_loop, S::normal_loop, true},
}};

// The walk finds a stage's row by the stage's number.
constexpr bool rows_in_stage_order() {
    for (size_t i = 0; i < kSteps.size(); ++i) {
        if (static_cast<size_t>(kSteps[i].stage) != i) return false;
    }
    return true;
}
// Makes a misplaced row a build error instead of a wrong chore at run time.
static_assert(rows_in_stage_order());

}  // namespace

const char* stage_name(StartupStage stage) { return kStageNames[static_cast<size_t>(stage)]; }

std::optional<StartupStage> stage_named(std::string_view name) {
    for (size_t i = 0; i < kStageNames.size(); ++i) {
        if (name == kStageNames[i]) return static_cast<StartupStage>(i);
    }
    return std::nullopt;
}

const std::array<StartupStep, 8>& startup_steps() { return kSteps; }

void walk_startup_sequence(std::string& stage, const StartupWorld& world) {
    const char* const over = stage_name(S::normal_loop);
    while (stage != over && world.running()) {
        const std::optional<StartupStage> at = stage_named(stage);
        if (!at) {
            // Only the table's names are ever stored; anything else ends the
            // sequence rather than looping on it.
            world.log("⚠️ Unknown start-up stage '" + stage + "'. Continuing with the normal loop.");
            stage = over;
            continue;
        }
        // normal_loop has no row; the loop condition keeps its number, 8, from being used as an
        // index here.
        const StartupStep& step = kSteps[static_cast<size_t>(*at)];
        const char* line = world.map_search && step.line_with_map_search ? step.line_with_map_search : step.line;
        if (!step.chore) {
            world.log(line);
            world.back_to_city();
        } else if (Chore& chore = world.chore(*step.chore); chore.enabled()) {
            world.log(line);
            // Rows without this flag leave the chore's own due time in place, as in the rally
            // sweeps after eggs and champion.
            if (step.due_now) chore.make_due_now();
            chore.process();
        }
        // Reached for a disabled chore too, so switching one off skips its work without stopping
        // the sequence.
        stage = stage_name(world.map_search ? step.next_with_map_search : step.next);
        if (step.last) world.log(kComplete);
    }
}

}  // namespace talmyr
