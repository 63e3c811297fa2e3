// A simulated game for the champion manager's tests, drawn from the
// synthetic template set: the City View (a city map with the champion heart
// and the keep), the keep's menu, and the champion screen, where centre taps
// empower the champion until the day's limit message, the greet button
// greets it until the limit popup, and a level-up popup can hide it.
//
// The game's state lives in scenario variables (tools/devsim/README.md):
//   e        empowers made today ("0" ...); elimit "yes" once the message shows
//   g        greets made today; glimit "yes" once the popup shows
//   phase    "greeted" after a greet tap (centre taps then dismiss the
//            animation instead of empowering) until the screen is left
//   levelup  "yes": the level-up popup hides the screen; "sticky": it stays
//   dialog   "yes": the empower confirmation dialog shows (centre taps wait
//            for it); checked "yes" once its "don't show again" box was tapped
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

namespace talmyr::testing_champion {

struct ChampionWorldOptions {
    std::optional<cv::Point> heart = cv::Point(720, 760);   // canvas place of the heart; none: no heart
    bool heart_opens = true;                                // a heart tap opens the champion screen
    std::optional<cv::Point> keep = cv::Point(680, 1250);   // canvas place of the keep
    bool menu_entry = true;                                 // the keep's menu has the champion entry
    cv::Point view = {400, 400};                            // the city map's first view (top-left)
    int empower_limit = 3;   // empowers the game takes before its limit message; -1: no message ever
    int greet_limit = 1;     // greets before the limit popup; -1: no popup ever
    int level_up_at = 0;     // the empower that brings a level-up popup; 0: none
    bool level_up_sticky = false;
    int dialog_at = 0;       // the empower that brings the confirmation dialog; 0: none
};

constexpr int kCanvasW = 1800, kCanvasH = 2600;
constexpr int kGreetX = 290, kGreetY = 1100;
// Centre taps within this square empower (the screen centre is (360, 640)).
constexpr int kEmpowerLeft = 250, kEmpowerTop = 530, kEmpowerSize = 220;

const std::vector<std::string>& champion_world_templates();

// The scenario; `templates` becomes its templates_dir.
nlohmann::json build_champion_world(const ChampionWorldOptions& options, const std::filesystem::path& templates);

}  // namespace talmyr::testing_champion
