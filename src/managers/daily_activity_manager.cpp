#include "managers/daily_activity_manager.h"

#include "controller/bot.h"

namespace talmyr {

DailyActivityManager::DailyActivityManager(TalmyrBot& owner) : bot(owner) {}

bool DailyActivityManager::is_ready() const {
    return bot.enable_daily_activity && !daily_activity_done_for_day &&
           bot.clock->now() >= daily_activity_next_check;
}

void DailyActivityManager::process() {
    // Not built yet: done for the day (see EggManager::process).
    daily_activity_done_for_day = true;
    bot.log("Daily activities are not available in this version; skipped until the next game day.");
}

void DailyActivityManager::reset_daily(double next_game_reset) {
    daily_activity_done_for_day = false;
    daily_activity_next_check = next_game_reset;
}

}  // namespace talmyr
