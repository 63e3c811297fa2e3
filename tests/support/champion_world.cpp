#include "support/champion_world.h"

#include "support/scenario_drawer.h"

namespace talmyr::testing_champion {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::rgb;
using testing::ScenarioDrawer;
using testing::text_at;

namespace {

std::string n(int i) { return std::to_string(i); }

// The empower rules of the centre square: each tap counts one more until the
// limit, the tap after it brings the message.
json empower_taps(const ChampionWorldOptions& o) {
    const json square = json::array({kEmpowerLeft, kEmpowerTop, kEmpowerSize, kEmpowerSize});
    const int counted = o.empower_limit >= 0 ? o.empower_limit : 60;
    json taps = json::array();
    for (int k = 0; k < counted; ++k) {
        json set = {{"e", n(k + 1)}};
        if (k + 1 == o.level_up_at) set["levelup"] = o.level_up_sticky ? "sticky" : "yes";
        if (k + 1 == o.dialog_at) set["dialog"] = "yes";
        taps.push_back(
            {{"region", square}, {"when", {{"e", n(k)}, {"phase", ""}, {"levelup", ""}, {"dialog", ""}}}, {"set", set}});
    }
    if (o.empower_limit >= 0)
        taps.push_back({{"region", square},
                        {"when", {{"e", n(counted)}, {"phase", ""}, {"levelup", ""}, {"dialog", ""}}},
                        {"set", {{"elimit", "yes"}}}});
    return taps;
}

json greet_taps(const ScenarioDrawer& d, const ChampionWorldOptions& o) {
    const int counted = o.greet_limit >= 0 ? o.greet_limit : 60;
    json taps = json::array();
    for (int k = 0; k < counted; ++k)
        taps.push_back(d.tap("champion_greet_btn", kGreetX, kGreetY, "", {{"g", n(k)}, {"levelup", ""}},
                             {{"g", n(k + 1)}, {"phase", "greeted"}}));
    if (o.greet_limit >= 0)
        taps.push_back(d.tap("champion_greet_btn", kGreetX, kGreetY, "", {{"g", n(counted)}, {"levelup", ""}},
                             {{"glimit", "yes"}}));
    return taps;
}

}  // namespace

const std::vector<std::string>& champion_world_templates() {
    static const std::vector<std::string> names = {
        "back_btn", "city_view_to_world_map_btn", "keep_building_1", "keep_champion_heart", "keep_menu_champion",
        "champion_greet_btn", "champion_level_up_confirm_btn", "empower_limit_reached", "greet_limit_reached",
        "empower_checkbox", "empower_confirm_btn",
    };
    return names;
}

json build_champion_world(const ChampionWorldOptions& o, const fs::path& templates) {
    const ScenarioDrawer d(champion_world_templates(), templates);
    const json back = d.tpl("back_btn", 20, 28);
    // Leaving the champion screen ends a greeting's animation and its popups.
    const json leave = {{"phase", ""}, {"glimit", ""}};
    json screens;

    json canvas_elements = json::array(), canvas_taps = json::array();
    if (o.keep) {
        canvas_elements.push_back(d.tpl("keep_building_1", o.keep->x, o.keep->y));
        canvas_taps.push_back(d.tap("keep_building_1", o.keep->x, o.keep->y, "keep_menu"));
    }
    if (o.heart) {
        canvas_elements.push_back(d.tpl("keep_champion_heart", o.heart->x, o.heart->y));
        if (o.heart_opens) canvas_taps.push_back(d.tap("keep_champion_heart", o.heart->x, o.heart->y, "champion"));
    }
    screens["city"] = {
        {"canvas",
         {{"width", kCanvasW}, {"height", kCanvasH}, {"background", "#2f4a2a"}, {"start", {o.view.x, o.view.y}},
          {"elements", canvas_elements}, {"taps", canvas_taps}}},
        {"elements", {d.tpl("city_view_to_world_map_btn", 560, 1150)}},
    };
    json menu_elements = {back, text_at("Keep", 300, 90, 32)};
    json menu_taps = {d.tap("back_btn", 20, 28, "city")};
    if (o.menu_entry) {
        menu_elements.push_back(d.tpl("keep_menu_champion", 290, 400));
        menu_taps.push_back(d.tap("keep_menu_champion", 290, 400, "champion"));
    }
    screens["keep_menu"] = {
        {"background", rgb(60, 50, 40)}, {"elements", menu_elements}, {"taps", menu_taps}, {"back", "city"}};

    const json shown = {{"levelup", ""}};
    json taps = {d.tap("back_btn", 20, 28, "city", nullptr, leave)};
    taps.push_back(d.tap("champion_level_up_confirm_btn", 290, 900, "", {{"levelup", "yes"}}, {{"levelup", ""}}));
    const json dialog = {{"dialog", "yes"}};
    taps.push_back(d.tap("empower_checkbox", 120, 820, "", dialog, {{"checked", "yes"}}));
    taps.push_back(d.tap("empower_confirm_btn", 450, 820, "", dialog, {{"dialog", ""}}));
    for (const json& t : greet_taps(d, o)) taps.push_back(t);
    for (const json& t : empower_taps(o)) taps.push_back(t);
    screens["champion"] = {
        {"background", rgb(70, 40, 40)},
        {"elements",
         {back, text_at("Champion", 280, 90, 32), d.tpl("champion_greet_btn", kGreetX, kGreetY, shown),
          d.tpl("empower_limit_reached", 180, 300, {{"elimit", "yes"}}),
          d.tpl("greet_limit_reached", 180, 420, {{"glimit", "yes"}}),
          d.tpl("champion_level_up_confirm_btn", 290, 900, {{"levelup", "yes"}}),
          d.tpl("champion_level_up_confirm_btn", 290, 900, {{"levelup", "sticky"}}),
          d.tpl("empower_checkbox", 120, 820, dialog), d.tpl("empower_confirm_btn", 450, 820, dialog)}},
        {"taps", taps},
        {"back", {{"to", "city"}, {"set", leave}}},
    };
    return {{"templates_dir", templates.string()},
            {"start_screen", "city"},
            {"vars", {{"e", "0"}, {"g", "0"}}},
            {"screens", screens}};
}

}  // namespace talmyr::testing_champion
