// A simulated game for the truce-bubble manager's tests, drawn from the
// synthetic template set: the City View (a city map with the keep, the buff
// shortcut and the World Map button), the keep's menu, the buff list with
// its truce category, the Truce page with the shield's timer at the top and
// the 3-day and 1-day item rows, and two confirmation dialogues in turn.
//
// Every menu's back button and the Back key lead to the City View.
//
// The game's state lives in scenario variables (tools/devsim/README.md):
//   shield     "" none; "up": the timer `TruceWorld::running_timer` shows;
//              "3day" / "1day" after that item was used (its own timer shows)
//   pending    the item whose button was tapped, until the last confirmation
//   shortcut   "none": the City View has no buff shortcut
//   category   "below": the truce category lies below the buff list's fold;
//              "none": the buff list has none
//   buttons    "none": the item rows show no buttons (the items are used up)
//   event      "svs": the City View shows the SvS side icon; "ke": the Event
//              Center (its button at the top of the City View) shows the KE banner
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace talmyr::testing_truce {

struct TruceWorldOptions {
    std::string start = "city";
    std::string running_timer = "Truce ends in 2d 13:45:10";  // shown while shield is "up"
    std::string shield;         // initial value of the variable
    bool shortcut = true;
    bool category_below = false;
    std::string event;          // initial value of the variable
    bool buttons = true;
};

// Where things are drawn (reference pixels, portrait).
constexpr int kRow3Y = 400;        // top of the 3-day row
constexpr int kRow1TextY = 700;    // baseline of the 1-day row's text
constexpr int kUseX = 540;         // left of the rows' buttons
constexpr int kKeepX = 280;        // the keep on the city map's first view
constexpr int kKeepY = 700;

// The names of every template the world draws.
const std::vector<std::string>& truce_world_templates();

// The scenario; `templates` becomes its templates_dir (sizes come from the
// generated set, as the scenario pieces of scenario_json.h read them).
nlohmann::json build_truce_world(const TruceWorldOptions& options, const std::filesystem::path& templates);

}  // namespace talmyr::testing_truce
