#include "managers/map_search_manager.h"

#include "controller/bot.h"

namespace talmyr {

MapSearchManager::MapSearchManager(TalmyrBot& owner) : bot(owner) {}

bool MapSearchManager::is_ready() const {
    return bot.enable_map_search && bot.clock->now() >= next_search_time;
}

void MapSearchManager::process() {
    // Not built yet: look again in an hour rather than on every pass.
    next_search_time = bot.clock->now() + 3600.0;
    bot.log("Map search is not available in this version; next look in 1 hour.");
}

}  // namespace talmyr
