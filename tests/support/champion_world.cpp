/*
 * Builds the JSON scenario of a simulated game from a set of options: a city map, the keep's menu
 * and the champion screen. Each screen gets elements to draw and tap rules that switch screens or
 * set variables. Counting is unrolled into one rule per step, each matching a single counter
 * value. Elements and rules test the same variables, so what is drawn and what reacts to a tap
 * change together.
 */
#include "support/champion_world.h"

#include "support/scenario_json.h"

namespace talmyr::testing_champion {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::rgb;
using testing::tap_rule;
using testing::template_at;
using testing::template_region;
using testing::text_at;

namespace {

// Scenario variables hold text, so counts are written and compared as strings.
std::string n(int i) { return std::to_string(i); }

// The empower rules of the centre square: each tap counts one more until the
// limit, the tap after it brings the message.
json empower_taps(const ChampionWorldOptions& o) {
    const json square = json::array({kEmpowerLeft, kEmpowerTop, kEmpowerSize, kEmpowerSize});
    // Without a limit, 60 taps are counted; at "60" no rule matches and the counter stays there.
    const int counted = o.empower_limit >= 0 ? o.empower_limit : 60;
    json taps = json::array();
    // Rule k matches only while e is k, so one tap moves one step. With a limit of 3 the rules go
    // 0 to 1, 1 to 2 and 2 to 3; the extra rule at 3 sets elimit and leaves e alone.
    for (int k = 0; k < counted; ++k) {
        json set = {{"e", n(k + 1)}};
        // Compared with the count after the tap: level_up_at 2 fires on the tap that takes e from
        // 1 to 2. The default 0 never matches, since k + 1 starts at 1.
        if (k + 1 == o.level_up_at) set["levelup"] = o.level_up_sticky ? "sticky" : "yes";
        if (k + 1 == o.dialog_at) set["dialog"] = "yes";
        // The empty values keep a centre tap from counting after a greeting, or while the level-up
        // popup or the dialog shows.
        taps.push_back({{"region", square},
                        {"when", {{"e", n(k)}, {"phase", ""}, {"levelup", ""}, {"dialog", ""}}},
                        {"set", set}});
    }
    if (o.empower_limit >= 0)
        taps.push_back({{"region", square},
                        {"when", {{"e", n(counted)}, {"phase", ""}, {"levelup", ""}, {"dialog", ""}}},
                        {"set", {{"elimit", "yes"}}}});
    return taps;
}

// The same ladder for g on the greet button. With a limit of 1 the first tap counts and sets phase
// to "greeted"; the second only raises the popup.
json greet_taps(const ChampionWorldOptions& o) {
    const int counted = o.greet_limit >= 0 ? o.greet_limit : 60;
    json taps = json::array();
    for (int k = 0; k < counted; ++k)
        taps.push_back(tap_rule(template_region("champion_greet_btn", kGreetX, kGreetY), {{"g", n(k)}, {"levelup", ""}},
                                {{"g", n(k + 1)}, {"phase", "greeted"}}, ""));
    if (o.greet_limit >= 0)
        taps.push_back(tap_rule(template_region("champion_greet_btn", kGreetX, kGreetY),
                                {{"g", n(counted)}, {"levelup", ""}}, {{"glimit", "yes"}}, ""));
    return taps;
}

}  // namespace

// Names every template that build_champion_world draws; keep the two in step. The list is built
// once and the reference stays valid.
const std::vector<std::string>& champion_world_templates() {
    static const std::vector<std::string> names = {
        "back_btn",
        "city_view_to_world_map_btn",
        "keep_building_1",
        "keep_champion_heart",
        "keep_menu_champion",
        "champion_greet_btn",
        "champion_level_up_confirm_btn",
        "empower_limit_reached",
        "greet_limit_reached",
        "empower_checkbox",
        "empower_confirm_btn",
    };
    return names;
}

json build_champion_world(const ChampionWorldOptions& o, const fs::path& templates) {
    const json back = template_at("back_btn", 20, 28);
    // Leaving the champion screen ends a greeting's animation and its popups.
    const json leave = {{"phase", ""}, {"glimit", ""}};
    json screens;

    json canvas_elements = json::array(), canvas_taps = json::array();
    // Without a place, the keep is neither drawn nor tappable.
    if (o.keep) {
        canvas_elements.push_back(template_at("keep_building_1", o.keep->x, o.keep->y));
        canvas_taps.push_back(
            tap_rule(template_region("keep_building_1", o.keep->x, o.keep->y), nullptr, nullptr, "keep_menu"));
    }
    if (o.heart) {
        canvas_elements.push_back(template_at("keep_champion_heart", o.heart->x, o.heart->y));
        // A heart that does not open is still drawn; it just gets no tap rule.
        if (o.heart_opens)
            canvas_taps.push_back(
                tap_rule(template_region("keep_champion_heart", o.heart->x, o.heart->y), nullptr, nullptr, "champion"));
    }
    // Heart and keep are placed on the canvas, not the screen: with the view starting at (400,
    // 400), a heart at (720, 760) appears at (320, 360).
    screens["city"] = {
        {"canvas",
         {{"width", kCanvasW},
          {"height", kCanvasH},
          {"background", "#2f4a2a"},
          {"start", {o.view.x, o.view.y}},
          {"elements", canvas_elements},
          {"taps", canvas_taps}}},
        {"elements", {template_at("city_view_to_world_map_btn", 560, 1150)}},
    };
    json menu_elements = {back, text_at("Keep", 300, 90, 32)};
    json menu_taps = {tap_rule(template_region("back_btn", 20, 28), nullptr, nullptr, "city")};
    // Without the entry the keep still opens its menu, but the only way on is back to the city.
    if (o.menu_entry) {
        menu_elements.push_back(template_at("keep_menu_champion", 290, 400));
        menu_taps.push_back(tap_rule(template_region("keep_menu_champion", 290, 400), nullptr, nullptr, "champion"));
    }
    screens["keep_menu"] = {
        {"background", rgb(60, 50, 40)}, {"elements", menu_elements}, {"taps", menu_taps}, {"back", "city"}};

    const json shown = {{"levelup", ""}};
    // Both ways back apply `leave`, which omits e, g and elimit, so the day's counts survive a
    // return to the city.
    json taps = {tap_rule(template_region("back_btn", 20, 28), nullptr, leave, "city")};
    // Matches only "yes", so a "sticky" popup cannot be confirmed away.
    taps.push_back(tap_rule(template_region("champion_level_up_confirm_btn", 290, 900), {{"levelup", "yes"}},
                            {{"levelup", ""}}, ""));
    const json dialog = {{"dialog", "yes"}};
    taps.push_back(tap_rule(template_region("empower_checkbox", 120, 820), dialog, {{"checked", "yes"}}, ""));
    // Closes the dialog whether or not the box was ticked. e stays, as the tap that raised the
    // dialog was already counted.
    taps.push_back(tap_rule(template_region("empower_confirm_btn", 450, 820), dialog, {{"dialog", ""}}, ""));
    for (const json& t : greet_taps(o)) taps.push_back(t);
    for (const json& t : empower_taps(o)) taps.push_back(t);
    // The level-up button is listed twice, once for each value of levelup that shows it.
    screens["champion"] = {
        {"background", rgb(70, 40, 40)},
        {"elements",
         {back, text_at("Champion", 280, 90, 32), template_at("champion_greet_btn", kGreetX, kGreetY, shown),
          template_at("empower_limit_reached", 180, 300, {{"elimit", "yes"}}),
          template_at("greet_limit_reached", 180, 420, {{"glimit", "yes"}}),
          template_at("champion_level_up_confirm_btn", 290, 900, {{"levelup", "yes"}}),
          template_at("champion_level_up_confirm_btn", 290, 900, {{"levelup", "sticky"}}),
          template_at("empower_checkbox", 120, 820, dialog), template_at("empower_confirm_btn", 450, 820, dialog)}},
        {"taps", taps},
        {"back", {{"to", "city"}, {"set", leave}}},
    };
    // Both counters must start at "0", the value the first empower and greet rules ask for.
    return {{"templates_dir", templates.string()},
            {"start_screen", "city"},
            {"vars", {{"e", "0"}, {"g", "0"}}},
            {"screens", screens}};
}

}  // namespace talmyr::testing_champion
