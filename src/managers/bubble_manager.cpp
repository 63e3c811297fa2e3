#include "managers/bubble_manager.h"

#include "controller/bot.h"

namespace talmyr {

BubbleManager::BubbleManager(TalmyrBot& owner) : bot(owner) {}

bool BubbleManager::is_ready() const {
    return bot.bubble_mode != "None" && bot.clock->now() >= next_bubble_renewal.load();
}

void BubbleManager::process() {
    // Not built yet: look again in an hour rather than on every pass.
    next_bubble_renewal = bot.clock->now() + 3600.0;
    bot.log("Truce bubble renewal is not available in this version; next look in 1 hour.");
}

}  // namespace talmyr
