// A simulated game for the rally manager's tests: the template images it
// needs, and a devsim scenario with the City View, the World Map, the
// Alliance War tab with a scrolling list of rallies, the troop-selection
// screen with its preset row, quick-select control and march button, and the
// out-of-stamina dialog with its item list and use page.
//
// The Back key leads where the screen's back button does (City View from the
// War tab, the list from the selection screen).
//
// The game's state lives in scenario variables (see tools/devsim/README.md):
//   joined_<r>   "yes" once rally row r (0 = top) was marched to
//   row          the row whose selection screen is open
//   preset       the preset slot loaded on the selection screen (1-based)
//   out_<p>      "yes" while preset p's general is away
//   pscroll      "1" after the preset row's swipe
//   mode         quick-select mode: "1soldier", "power" or "tier"
//   filled       "yes" once the 1-soldier button was tapped
//   general      "none": a march without a preset has no general
//   stamina      "empty": the next march tap opens the out-of-stamina dialog
//   refilled     hundreds of stamina used at the last confirm ("1" .. "10")
//   full         "yes": join taps bring the game's all-marches-out message
//   march_full   "yes": march taps bring that message instead of a march
//   gray         "yes": a loaded preset greys the march button
//   pvp          "on": the War tab's PvP filter is checked
//   no_shortcut  "yes": the City View has no War tab shortcut
//   map          "world": the War tab's back button leads to the World Map
//   no_100       "yes": the item list has no 100-stamina row
//   no_items     "yes": nor any other stamina item
//   big_pack     "yes": the 100-stamina use page starts at 500
//   dead_join    "yes": join taps do nothing
//   dead_march   "yes": march taps do nothing
//   mode "none" hides the quick-select control
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

namespace talmyr::testing_rally {

struct WorldRow {
    std::string monster = "monster_golem";  // portrait template, or "" for none
    std::string title = "Golem";
    std::string timer = "00:03:00";
};

struct WorldOptions {
    std::vector<WorldRow> rows;       // the rally list, top to bottom
    std::string start = "city";       // first screen
    int presets = 4;                  // preset icons in the row as first shown
    int presets_after_swipe = 0;      // icons shown after the row's swipe; 0: the row does not move
    bool selection_header = false;    // the selection screen shows the War tab header too
    std::map<std::string, std::string> vars;  // initial values of the variables above
};

// Layout of the world, reference pixels (portrait).
constexpr int kListTop = 120;        // the rally list's region starts here
constexpr int kRowPitch = 400;       // one rally card
constexpr int kJoinInRow = 320;      // join button top within its card
constexpr int kJoinLeft = 540;
constexpr int kPresetY = 280;        // top of the preset icons
constexpr int kPresetLeft = 76;      // left of the first icon
constexpr int kPresetStep = 160;
constexpr int kPresetSize = 48;

// The names of every template the world draws, in the order written.
std::vector<std::string> world_template_names();

// Writes every template as <name>.png into `folder` (created).
void write_world_templates(const std::filesystem::path& folder);

// The scenario; `templates` is the folder written above.
nlohmann::json build_world(const WorldOptions& options, const std::filesystem::path& templates);

// The screen y of row r's join button top at list offset `offset`.
inline int join_top_on_screen(int row, int offset) { return kListTop + row * kRowPitch + kJoinInRow - offset; }

// The list offset at the end of a list of n rows.
inline int list_end_offset(int rows) { return std::max(0, rows * kRowPitch - (1280 - kListTop)); }

}  // namespace talmyr::testing_rally
