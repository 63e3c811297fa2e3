#include "managers/champion_manager.h"

#include "controller/bot.h"

namespace talmyr {

ChampionManager::ChampionManager(TalmyrBot& owner) : bot(owner) {}

bool ChampionManager::is_ready() const {
    return bot.enable_champion && !champion_done_for_day && bot.clock->now() >= champion_next_check;
}

void ChampionManager::process() {
    // Not built yet: done for the day (see EggManager::process).
    champion_done_for_day = true;
    bot.log("Champion is not available in this version; skipped until the next game day.");
}

void ChampionManager::reset_daily(double next_game_reset) {
    champion_done_for_day = false;
    champion_greets_done = 0;
    champion_greets_finished = false;
    champion_empowers_done = 0;
    champion_empowers_finished = false;
    champion_next_check = next_game_reset;
}

}  // namespace talmyr
