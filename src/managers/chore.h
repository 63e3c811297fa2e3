// The side of a task manager that the main loop schedules: the start-up
// stages, the manager cycle, the planned sleep and the daily reset see every
// manager through this and nothing else. Each manager keeps its own schedule
// (its due-time fields, bubble_schedule.h, champion_schedule.h, ...) behind it.
#pragma once

#include <optional>

namespace talmyr {

class Chore {
public:
    virtual ~Chore() = default;
    // The manager's name as the bot holds it ("rallies", "eggs", ...): what
    // the sleep plan calls its due time.
    virtual const char* chore_name() const = 0;
    // Switched on and, for a chore of the game day, not done for today: only
    // then does its due time count.
    virtual bool enabled() const = 0;
    // Epoch seconds at which the chore is next due (0 or a past time: now);
    // nothing when no part of it is waiting. Read whether enabled or not.
    virtual std::optional<double> next_due() const = 0;
    // Enabled and due, as the manager itself judges it. No side effects.
    virtual bool is_ready() const = 0;
    // One unit of work when enabled and due, then the next due time. Catches
    // nothing (a stop leaves it as BotStoppedException).
    virtual void process() = 0;
    // Makes the next process() run at once, whatever the schedule said.
    virtual void make_due_now() = 0;
    // A new game day began at `next_game_reset`; a chore without a day of its
    // own ignores it.
    virtual void reset_daily(double /*next_game_reset*/) {}
};

}  // namespace talmyr
