#include "managers/rally_manager.h"

#include "controller/bot.h"

namespace talmyr {

RallyManager::RallyManager(TalmyrBot& owner) : bot(owner) {}

bool RallyManager::is_ready() const { return bot.enable_rallies && bot.clock->now() >= next_check; }

void RallyManager::process() {}

}  // namespace talmyr
