#include "managers/map_search_manager.h"

#include "controller/bot.h"

namespace talmyr {

MapSearchManager::MapSearchManager(TalmyrBot& owner) : bot(owner) {}

bool MapSearchManager::is_ready() const {
    return bot.enable_map_search && bot.clock->now() >= next_search_time;
}

void MapSearchManager::process() {}

}  // namespace talmyr
