// The monsters of the game's rallies: the ids the settings, the filters and
// the window name them by, how an id is shown, and the level limits.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talmyr {

// The 12 event monsters in their fixed order, cerberus first, pan last.
const std::vector<std::string>& event_monster_ids();

// "boss_1" to "boss_23" in numeric order.
const std::vector<std::string>& boss_monster_ids();

// Whether the event monster has level-skip and power settings (all but
// viking and garuda).
bool has_level_settings(std::string_view monster_id);

// "knight_bayard" -> "Knight bayard", "boss_12" -> "Boss 12".
std::string display_name(std::string_view monster_id);

// Highest level of a level-filtered monster; nothing for other ids.
std::optional<int> max_level(std::string_view monster_id);

}  // namespace talmyr
