#include "managers/bubble_manager.h"

#include "controller/bot.h"

namespace talmyr {

BubbleManager::BubbleManager(TalmyrBot& owner) : bot(owner) {}

bool BubbleManager::is_ready() const {
    return bot.bubble_mode != "None" && bot.clock->now() >= next_bubble_renewal.load();
}

void BubbleManager::process() {}

}  // namespace talmyr
