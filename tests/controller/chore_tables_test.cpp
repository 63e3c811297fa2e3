// The start-up walk over its stage table: which chore each stage runs, what
// it logs, where it goes next.
// The chores here only record what the walk asks of them.
#include "controller/chore_tables.h"

#include "managers/chore.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace talmyr;

namespace {

// The walk's log lines, word for word. The cases compare whole traces, so a line reworded in the
// walk has to be reworded here as well.
const std::string kBubble = "🫧 Sequence: Checking Truce Bubble status first (highest priority)...";
const std::string kCity = "🔄 Starting sequence: Map search disabled, ensuring City View...";
const std::string kCastle = "🔄 Starting sequence: Ensuring Castle View first...";
const std::string kSweep = "🔄 Starting sequence: Initial rally sweep...";
const std::string kEggs = "🥚 Sequence: Smasher checking Crazy Eggs...";
const std::string kAfterEggs = "🔄 Sequence: Rally sweep after Crazy Eggs (cooldown respected)...";
const std::string kChampion = "⚔️ Sequence: Navigating with Oriane's greetings loop...";
const std::string kAfterChampion = "🔄 Sequence: Rally sweep after Champion greetings (cooldown respected)...";
const std::string kDaily = "📋 Sequence: Run daily activity actions check...";
const std::string kComplete = "✅ Startup sequence complete. Entering continuous monitoring loop.";

// A chore that writes what is asked of it into the shared trace.
class RecordingChore : public Chore {
public:
    RecordingChore(const char* name, std::vector<std::string>& trace) : name_(name), trace_(trace) {}
    const char* chore_name() const override { return name_; }
    // One switch answers both enabled() and is_ready(), so a case only has to name the chores that
    // are on.
    bool enabled() const override { return on; }
    std::optional<double> next_due() const override { return due; }
    bool is_ready() const override { return on; }
    // The hook runs after the trace entry and before the walk gets control back, so a test can
    // change the world in the middle of a stage.
    void process() override {
        trace_.push_back(std::string(name_) + " runs");
        if (after_process) after_process();
    }
    // Its own trace entry tells a stage that forces its chore from one that leaves the cooldown
    // alone: the first sweep gives "rallies due now" and "rallies runs", the sweeps after the eggs
    // and the champion only "rallies runs".
    void make_due_now() override {
        due = 0;
        trace_.push_back(std::string(name_) + " due now");
    }

    bool on = false;
    double due = 100;
    std::function<void()> after_process;

private:
    const char* name_;
    std::vector<std::string>& trace_;
};

// The chores and the one trace they share with the walk's log. The chores refer to `trace` and the
// callbacks of world() to this object, so it has to stay in place while a walk runs; the chores of
// a copy would still write to the first object's trace.
struct Chores {
    std::vector<std::string> trace;
    std::map<ChoreId, RecordingChore> all;
    bool running = true;
    Chores() {
        // Only the first entry spells out std::pair. It fixes the element type of the list, and
        // the braced entries after it are converted to that type.
        for (auto [id, name] : {std::pair{ChoreId::rallies, "rallies"}, {ChoreId::bubbles, "bubbles"},
                                {ChoreId::champion, "champion"}, {ChoreId::eggs, "eggs"},
                                {ChoreId::daily_activity, "daily_activity"}, {ChoreId::map_search, "map_search"}})
            all.emplace(id, RecordingChore(name, trace));
    }
    // `running` is handed over as a callback, so a change during a walk is seen at the next
    // question; `map_search` is a plain value, fixed for the whole walk.
    StartupWorld world(bool map_search) {
        StartupWorld w;
        // at() throws for an id that is not in the map, so a stage that asks for a chore not
        // listed above fails the test instead of getting an empty one.
        w.chore = [this](ChoreId id) -> Chore& { return all.at(id); };
        w.running = [this] { return running; };
        w.log = [this](const std::string& line) { trace.push_back(line); };
        w.back_to_city = [this] { trace.push_back("back to city"); };
        w.map_search = map_search;
        return w;
    }
};

}  // namespace

TEST(StartupWalk, EachStageRunsItsChoreWhileEnabledThenTheNextStage) {
    struct Case {
        const char* why;
        std::set<ChoreId> on;
        bool map_search;
        std::string from;
        std::vector<std::string> trace;
    } cases[] = {
        {"everything off: only the way to City View, then the end", {}, false, "check_truce_bubble",
         {kCity, "back to city", kComplete}},
        {"everything on, in table order; the first sweep, the champion and the daily activity made due first",
         {ChoreId::rallies, ChoreId::bubbles, ChoreId::champion, ChoreId::eggs, ChoreId::daily_activity},
         false,
         "check_truce_bubble",
         {kBubble, "bubbles due now", "bubbles runs", kCity, "back to city", kSweep, "rallies due now", "rallies runs",
          kEggs, "eggs runs", kAfterEggs, "rallies runs", kChampion, "champion due now", "champion runs",
          kAfterChampion, "rallies runs", kDaily, "daily_activity due now", "daily_activity runs", kComplete}},
        {"map search on: bubble, castle view and the first sweep, no completion line",
         {ChoreId::rallies, ChoreId::bubbles, ChoreId::champion, ChoreId::eggs, ChoreId::daily_activity,
          ChoreId::map_search},
         true,
         "check_truce_bubble",
         {kBubble, "bubbles due now", "bubbles runs", kCastle, "back to city", kSweep, "rallies due now",
          "rallies runs"}},
        {"from a later stage: only the stages after it", {ChoreId::rallies, ChoreId::champion}, false, "champion",
         {kChampion, "champion due now", "champion runs", kAfterChampion, "rallies runs", kComplete}},
        {"a name that is no stage ends the sequence", {ChoreId::rallies}, false, "warm_up",
         {"⚠️ Unknown start-up stage 'warm_up'. Continuing with the normal loop."}},
        {"already over: nothing", {ChoreId::rallies}, false, "normal_loop", {}},
    };
    for (const auto& c : cases) {
        Chores chores;
        for (ChoreId id : c.on) chores.all.at(id).on = true;
        // A copy, because the walk writes the stage it has reached back into its argument.
        std::string stage = c.from;
        walk_startup_sequence(stage, chores.world(c.map_search));
        EXPECT_EQ(chores.trace, c.trace) << c.why;
        // However the sequence ends, by its last stage, early for the map search or at an unknown
        // name, the stored stage is the normal loop, so a second walk would do nothing.
        EXPECT_EQ(stage, "normal_loop") << c.why;
    }
}

TEST(StartupWalk, AStopBetweenTwoStagesLeavesTheNextOneStored) {
    Chores chores;
    chores.all.at(ChoreId::eggs).on = true;
    // The stop comes while the eggs chore is still at work. The walk lets that stage end and
    // stores its successor, so the eggs are not run twice when the walk is taken up again.
    chores.all.at(ChoreId::eggs).after_process = [&] { chores.running = false; };
    std::string stage = "crazy_eggs";
    walk_startup_sequence(stage, chores.world(false));
    EXPECT_EQ(chores.trace, (std::vector<std::string>{kEggs, "eggs runs"}));
    EXPECT_EQ(stage, "rallies_after_eggs");

    chores.trace.clear();
    walk_startup_sequence(stage, chores.world(false));
    EXPECT_TRUE(chores.trace.empty()) << "not running: no stage at all";
}

TEST(StartupWalk, StageNamesAndTheirStagesRoundTrip) {
    // Starts from the table itself, so a stage added there without a matching name in both
    // directions fails here.
    for (const StartupStep& step : startup_steps()) EXPECT_EQ(stage_named(stage_name(step.stage)), step.stage);
    EXPECT_EQ(stage_named("normal_loop"), StartupStage::normal_loop);
    // Names match by exact case, and one that is no stage gives nullopt rather than a default
    // stage.
    EXPECT_EQ(stage_named("Normal_loop"), std::nullopt);
    EXPECT_EQ(stage_named(""), std::nullopt);
}
