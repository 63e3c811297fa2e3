#include "managers/egg_manager.h"

#include "controller/bot.h"

namespace talmyr {

const std::vector<std::string>& EggManager::egg_names() {
    static const std::vector<std::string> names = {"egg_gen_1", "egg_gen_2", "egg_gen_3", "egg_gen_4"};
    return names;
}

EggManager::EggManager(TalmyrBot& owner) : bot(owner) {
    double now = bot.clock->now();
    for (const auto& egg : egg_names()) {
        egg_next_check[egg] = now;
        egg_finished[egg] = false;
    }
}

bool EggManager::is_ready() const {
    if (!bot.enable_eggs || eggs_done_for_day) return false;
    double now = bot.clock->now();
    for (const auto& egg : egg_names()) {
        if (!egg_finished.at(egg) && now >= egg_next_check.at(egg)) return true;
    }
    return false;
}

void EggManager::process() {
    // Not built yet: take the day as done, so a chore that is always due
    // never holds the rally manager back (it gives way to due chores).
    eggs_done_for_day = true;
    bot.log("Crazy Eggs is not available in this version; skipped until the next game day.");
}

void EggManager::reset_daily(double next_game_reset) {
    eggs_done_for_day = false;
    golden_hammer_used = false;
    for (const auto& egg : egg_names()) {
        egg_next_check[egg] = next_game_reset;
        egg_finished[egg] = false;
    }
}

}  // namespace talmyr
