/*
 * Describes a small game as data: screens with their elements and tap rules, joined by screen
 * names, plus the starting values of the variables. Taps move between screens and set variables,
 * and `when` conditions on those variables decide what is drawn and which rule applies. Using an
 * item runs from the truce screen through confirm1 and confirm2 back to truce, with `pending`
 * carrying the choice and `shield` changing only at the last step.
 */
#include "support/truce_world.h"

#include "support/scenario_json.h"

namespace talmyr::testing_truce {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::rgb;
using testing::tap_rule;
using testing::template_at;
using testing::template_region;

using testing::text_at;

// A template newly drawn in build_truce_world belongs in this list too.
const std::vector<std::string>& truce_world_templates() {
    static const std::vector<std::string> names = {
        "back_btn",        "city_view_to_world_map_btn", "quick_buff_btn",   "keep_building_1",
        "keep_menu_truce", "buff_category_truce",        "truce_3day_row",   "truce_use_btn",
        "truce_1day_1000", "truce_confirm_btn",          "event_center_btn", "svs_side_icon",
        "ke_event_banner",
    };
    return names;
}

json build_truce_world(const TruceWorldOptions& o, const fs::path& templates) {
    // The back button and its tap region share one position, so a change to (20, 28) must be made
    // in both lines. The four menu screens reuse the pair; the two confirmations have only the
    // Back key, which returns to the truce screen.
    const json back = template_at("back_btn", 20, 28);
    const json back_tap = tap_rule(template_region("back_btn", 20, 28), nullptr, nullptr, "city");
    // In nlohmann's brace syntax a list whose items are all pairs starting with a string becomes
    // an object, and other lists become arrays; the nested braces below rely on this. The city
    // canvas is larger than the view and starts at (400, 400), so canvas positions are view
    // positions plus 400: the keep at (280, 700) in the view is placed at (680, 1100).
    json screens;

    // The first view of the city map shows the keep at (kKeepX, kKeepY).
    screens["city"] = {
        {"canvas",
         {{"width", 1800},
          {"height", 2600},
          {"background", "#2f4a2a"},
          {"start", {400, 400}},
          {"elements", {template_at("keep_building_1", 400 + kKeepX, 400 + kKeepY)}},
          {"taps",
           {tap_rule(template_region("keep_building_1", 400 + kKeepX, 400 + kKeepY), nullptr, nullptr, "keep_menu")}}}},
        {"elements",
         {template_at("city_view_to_world_map_btn", 560, 1150),
          template_at("quick_buff_btn", 40, 1150, {{"shortcut", ""}}), template_at("event_center_btn", 560, 200),
          template_at("svs_side_icon", 640, 300, {{"event", "svs"}})}},
        {"taps",
         {tap_rule(template_region("quick_buff_btn", 40, 1150), {{"shortcut", ""}}, nullptr, "buffs"),
          tap_rule(template_region("event_center_btn", 560, 200), nullptr, nullptr, "events")}},
    };
    // The banner is only drawn, while `event` is "ke"; it has no tap rule.
    screens["events"] = {
        {"background", rgb(50, 30, 60)},
        {"elements",
         {back, text_at("Event Center", 220, 90, 32), template_at("ke_event_banner", 210, 300, {{"event", "ke"}})}},
        {"taps", {back_tap}},
        {"back", "city"},
    };
    screens["keep_menu"] = {
        {"background", rgb(60, 50, 40)},
        {"elements", {back, text_at("Keep", 300, 90, 32), template_at("keep_menu_truce", 290, 400)}},
        {"taps", {back_tap, tap_rule(template_region("keep_menu_truce", 290, 400), nullptr, nullptr, "truce")}},
        {"back", "city"},
    };
    // The buff list: the truce category at the top, or below the fold where
    // one swipe up of half the screen brings it into view.
    const json top = {{"category", ""}}, below = {{"category", "below"}};
    // The list's window is 1160 high, so the category at 300 is visible at once and the one at
    // 1400 is not. Each position has the same condition on its element and its tap rule, so only
    // the category that is drawn reacts. With `category` "none" neither applies; the options
    // cannot ask for that, so a test has to set the variable itself.
    screens["buffs"] = {
        {"background", rgb(40, 45, 60)},
        {"elements", {back, text_at("Buffs", 300, 90, 32)}},
        {"taps", {back_tap}},
        {"back", "city"},
        {"list",
         {{"region", {0, 120, 720, 1160}},
          {"height", 2400},
          {"elements",
           {text_at("Attack Boost", 60, 150, 26), template_at("buff_category_truce", 290, 300, top),
            template_at("buff_category_truce", 290, 1400, below)}},
          {"taps",
           {tap_rule(template_region("buff_category_truce", 290, 300), top, nullptr, "truce"),
            tap_rule(template_region("buff_category_truce", 290, 1400), below, nullptr, "truce")}}}},
    };
    // The three timer texts share one position, and the value of `shield` picks which of them
    // shows. The 3-day button starts at 400 + 14 = 414, the 1-day button at 700 - 30 = 670, above
    // its text's baseline. Both lead to confirm1 and differ only in the `pending` they set.
    screens["truce"] = {
        {"background", rgb(35, 40, 50)},
        {"elements",
         {back, text_at(o.running_timer, 100, 170, 34, {{"shield", "up"}}),
          text_at("Truce ends in 2d 23:59:58", 100, 170, 34, {{"shield", "3day"}}),
          text_at("Truce ends in 23:59:58", 100, 170, 34, {{"shield", "1day"}}),
          template_at("truce_3day_row", 40, kRow3Y),
          template_at("truce_use_btn", kUseX, kRow3Y + 14, {{"buttons", ""}}),
          text_at("Truce 24 Hours", 60, kRow1TextY, 30),
          template_at("truce_1day_1000", kUseX, kRow1TextY - 30, {{"buttons", ""}})}},
        {"taps",
         {back_tap,
          tap_rule(template_region("truce_use_btn", kUseX, kRow3Y + 14), nullptr, {{"pending", "3day"}}, "confirm1"),
          tap_rule(template_region("truce_1day_1000", kUseX, kRow1TextY - 30), nullptr, {{"pending", "1day"}},
                   "confirm1")}},
        {"back", "city"},
    };
    // Confirming here changes no variable, so `pending` reaches confirm2 intact.
    screens["confirm1"] = {
        {"background", rgb(20, 20, 25)},
        {"elements", {text_at("Use this truce item?", 150, 600, 30), template_at("truce_confirm_btn", 290, 700)}},
        {"taps", {tap_rule(template_region("truce_confirm_btn", 290, 700), nullptr, nullptr, "confirm2")}},
        {"back", "truce"},
    };
    // Two rules cover the same button, and `pending` selects one. After a tap on the 3-day button
    // `pending` is "3day", so the first rule sets `shield` to "3day", clears `pending` and shows
    // the truce screen with 2d 23:59:58. Going back instead leaves `shield` as it was. The button
    // lies 60 pixels lower than in confirm1, so a position found there is not its position here.
    screens["confirm2"] = {
        {"background", rgb(25, 20, 20)},
        {"elements", {text_at("Replace the current truce?", 120, 600, 30), template_at("truce_confirm_btn", 290, 760)}},
        {"taps",
         {tap_rule(template_region("truce_confirm_btn", 290, 760), {{"pending", "3day"}},
                   {{"shield", "3day"}, {"pending", ""}}, "truce"),
          tap_rule(template_region("truce_confirm_btn", 290, 760), {{"pending", "1day"}},
                   {{"shield", "1day"}, {"pending", ""}}, "truce")}},
        {"back", "truce"},
    };
    // Starts as an object so that it is {} and not null when all options have their defaults. Only
    // values that differ from the default world are written.
    json vars = json::object();
    if (!o.shield.empty()) vars["shield"] = o.shield;
    if (!o.shortcut) vars["shortcut"] = "none";
    if (o.category_below) vars["category"] = "below";
    if (!o.event.empty()) vars["event"] = o.event;
    if (!o.buttons) vars["buttons"] = "none";
    return {{"templates_dir", templates.string()}, {"start_screen", o.start}, {"vars", vars}, {"screens", screens}};
}

}  // namespace talmyr::testing_truce
