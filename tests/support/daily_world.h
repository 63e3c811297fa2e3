// A simulated game for the daily-activity tests: City View with the
// daily-activity button, the activity panel with its Activities tab and a
// scrolling task list (the shrine tribute's row at the top, the alliance
// donation's further down), the donation panel, and the World Map with a
// shrine, its offer screen and plus button.
//
// The game's state lives in scenario variables (see tools/devsim/README.md):
//   tab          "act" once the Activities tab is selected
//   donated      taps on the donate button so far ("1", "2", ...), "done" once
//                the game shows the donation complete
//   donate_stuck "yes": donate taps never complete the donation
//   shrine_done  "yes" once an offer was completed
//   offer        "regular" or "gem": the offer started at the shrine
//   plus         plus-button taps so far ("1" .. "4")
//   no_shrine    "yes": the World Map shows no shrine
//   no_regular   "yes": the shrine has no regular offer
//   no_row_btn   "yes": the shrine's row shows neither a Go button nor a tick
#pragma once

#include <nlohmann/json.hpp>

namespace talmyr::testing_daily {

// Layout, reference pixels (portrait).
constexpr int kListTop = 200;       // the task list's region on the panel
constexpr int kListHeight = 1000;
constexpr int kShrineRowTop = 100;  // row label tops in the list's content
constexpr int kDonateRowTop = 1500;
constexpr int kGoBelowRow = 124;    // Go button top below its row label's top
constexpr int kGoAboveDonation = 60;  // the previous row's Go button top above the donation label's top

struct DailyWorldOptions {
    int donation_taps = 3;  // donate taps until the game shows the donation complete
    nlohmann::json vars = nlohmann::json::object();
    int donate_go_below = kGoBelowRow;   // the donation row's Go button top below its label's top
    bool go_above_donation = false;  // the previous row's Go button ends 8 px above the donation label;
                                     // it opens the screen "other_task"
};

// The names of every template the world draws.
const std::vector<std::string>& daily_world_templates();

nlohmann::json build_daily_world(const DailyWorldOptions& options = {});

}  // namespace talmyr::testing_daily
