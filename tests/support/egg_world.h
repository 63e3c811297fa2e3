// A simulated game for the Crazy Eggs tests: City View with the Event
// Center button, the Event Center with its Activities tab and a scrolling
// list that holds the Crazy Eggs entry far down, and the Crazy Eggs page
// with its four eggs (active, greyed with the timer text under them, or
// gone) and the game's answers to a tap on an egg: the reward banner (and a
// follow-up one behind the first), the hammer dialogue, the game's cooldown
// notice (gone after 2 s), the out-of-hammers dialogue, or nothing.
//
// Back and the back buttons lead to City View; on a dialogue, Back closes it.
//
// The game's state lives in scenario variables (tools/devsim/README.md), n
// being the egg's number 1 to 4:
//   egg_<n>        "" active, "grey" greyed with its start timer, "smashed"
//                  greyed with 01:15:00 under it, "gone" not on the page
//   tap_<n>        how many taps on the active egg were answered
//   tab            "act" while the Activities tab is selected
//   hammer_for     the egg whose hammer dialogue is open
//   confirmed_<n>  "yes" once that egg's hammer dialogue was confirmed
//   cancelled_<n>  "yes" once it was cancelled with its button
//   backed         "yes" once Back closed a hammer dialogue
//   out_seen       "yes" once the out-of-hammers dialogue was closed
//   follow         "yes": the reward's dismissal arms a follow-up reward,
//                  "armed": a tap in the safe zone shows it
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace talmyr::testing {

struct EggSetup {
    std::string state;  // the start value of egg_<n>
    std::string timer = "00:59:30";  // under the egg while "grey"; "" for none
    // The game's answers to the taps on the active egg, in turn: "reward",
    // "reward+" (a follow-up reward behind it), "hammer", "cooldown", "out",
    // "nothing". Later taps get no answer. The last "reward" greys the egg.
    std::vector<std::string> answers = {"reward"};
    bool stuck_cancel = false;  // its hammer dialogue's cancel button does nothing
};

struct EggWorldOptions {
    std::array<EggSetup, 4> eggs;  // egg_gen_1 .. egg_gen_4
    std::string start = "city";
};

// Where egg n (1..4) is drawn, top-left corner, reference pixels (portrait).
struct EggSpot {
    int x, y;
};
EggSpot egg_spot(int n);

// The templates the bot needs in this world.
std::vector<std::string> egg_world_templates();

// The scenario, drawn from the template images in `templates`.
nlohmann::json build_egg_world(const EggWorldOptions& options, const std::filesystem::path& templates);

}  // namespace talmyr::testing
