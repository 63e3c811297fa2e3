/*
 * Holds the fixed monster id lists and derives the shown name, the settings rule and the level
 * limit from an id by plain text comparison.
 */
#include "core/monsters.h"

namespace talmyr {

const std::vector<std::string>& event_monster_ids() {
    static const std::vector<std::string> ids = {"cerberus", "viking", "ymir",  "sphinx",      "knight_bayard", "warlord",
                                                 "golem",    "witch",  "hydra", "lava_turtle", "garuda",        "pan"};
    return ids;
}

const std::vector<std::string>& boss_monster_ids() {
    // Built once, on the first call; callers share the one list by reference.
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> v;
        for (int n = 1; n <= 23; ++n) v.push_back("boss_" + std::to_string(n));
        return v;
    }();
    return ids;
}

bool has_level_settings(std::string_view id) { return id != "viking" && id != "garuda"; }

std::string display_name(std::string_view monster_id) {
    std::string out(monster_id);
    // Only ASCII letters change; digits and other bytes stay as they are.
    for (char& c : out) {
        if (c == '_') c = ' ';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

std::optional<int> max_level(std::string_view id) {
    if (id == "sphinx") return 8;
    for (std::string_view m : {"lava_turtle", "golem", "witch", "warlord", "ymir", "pan"})
        if (id == m) return 7;
    if (id == "hydra") return 6;
    if (id == "cerberus" || id == "knight_bayard") return 5;
    // Viking, garuda, the boss ids and unknown ids end here, so callers must handle an empty
    // result.
    return std::nullopt;
}

}  // namespace talmyr
