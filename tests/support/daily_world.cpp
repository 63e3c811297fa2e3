/*
 * Builds the scenario JSON of a small simulated game in which daily tasks are done by tapping.
 * Each helper returns one screen: what it draws, which taps it takes and where Back leads. Screens
 * share no C++ state; they work together through scenario variables, which a tap rule sets on one
 * screen and a condition reads on another, so an offer completed at the shrine turns the shrine
 * row's Go button into a tick on the panel. build_daily_world joins the screens under the names
 * that the tap rules use as targets.
 */
#include "support/daily_world.h"

#include <string>
#include <vector>

#include "support/scenario_json.h"

namespace talmyr::testing_daily {

using namespace talmyr::testing;

namespace {

json back_button() { return template_at("back_btn", 20, 28); }
json back_tap(const std::string& to) { return tap_rule(template_region("back_btn", 20, 28), nullptr, nullptr, to); }

json city() {
    return {{"background", rgb(40, 70, 50)},
            {"elements", {text_at("City", 300, 600, 40), template_at("city_view_to_world_map_btn", 560, 1160),
                          template_at("daily_activity", 40, 1160)}},
            {"taps", {tap_rule(template_region("city_view_to_world_map_btn", 560, 1160), nullptr, nullptr, "world"),
                      tap_rule(template_region("daily_activity", 40, 1160), nullptr, nullptr, "panel")}}};
}

// A row of the task list: its label template, and below it a Go button or
// the completion tick, as `done` says.
void row(json& elements, json& taps, const std::string& label, int top, json not_done, json done,
         const std::string& go_to, int go_below = kGoBelowRow) {
    elements.push_back(template_at(label, 40, top));
    // The Go button and the tick share this top: for the donation row with the default offset,
    // 1500 + 124 = 1624.
    const int go_top = top + go_below;
    elements.push_back(template_at("go_btn", 520, go_top, not_done));
    elements.push_back(template_at("activity_complete_tick", 560, go_top, done));
    // The tap has the same condition as the drawn button, so the spot goes dead once the row is
    // done; the tick takes no taps.
    taps.push_back(tap_rule(template_region("go_btn", 520, go_top), not_done, nullptr, go_to));
}

json panel(const DailyWorldOptions& o) {
    const json selected = {{"tab", "act"}};
    json list_elements = json::array(), list_taps = json::array();
    // With no_row_btn set to "yes" and the shrine not done, both conditions fail and the row shows
    // its label alone.
    row(list_elements, list_taps, "shrine_tab", kShrineRowTop, {{"shrine_done", ""}, {"no_row_btn", ""}},
        {{"shrine_done", "yes"}}, "shrine_map");
    row(list_elements, list_taps, "donate_tab", kDonateRowTop, {{"donated_done", ""}}, {{"donated_done", "yes"}},
        "donation", o.donate_go_below);
    if (o.go_above_donation) {
        // With the label at 1500 this Go button starts at 1440, closer to the donation label than
        // the donation row's own button at 1624, and it leads to a different screen.
        const int top = kDonateRowTop - kGoAboveDonation;
        list_elements.push_back(template_at("go_btn", 520, top));
        list_taps.push_back(tap_rule(template_region("go_btn", 520, top), nullptr, nullptr, "other_task"));
    }
    // The list shows only on the selected tab.
    for (auto& e : list_elements) {
        // Adds the tab to whatever condition the element already has instead of replacing it, so
        // the shrine's Go button ends up needing shrine_done, no_row_btn and tab together. value()
        // returns a copy, which is why the result is written back.
        json when = e.value("when", json::object());
        when["tab"] = "act";
        e["when"] = when;
    }
    for (auto& t : list_taps) {
        json when = t.value("when", json::object());
        // Taps need the same condition, or rows hidden on the other tab would still react.
        when["tab"] = "act";
        t["when"] = when;
    }
    // The list's content is 2200 high in a window of 1000, so the donation row at 1500 is out of
    // view until the list is scrolled. Row positions count from the top of the content, not of the
    // screen.
    return {{"background", rgb(50, 44, 70)},
            {"back", "city"},
            {"elements",
             {back_button(), template_at("verify_activity_page", 200, 30),
              template_at("activities_tab", 40, 120, {{"tab", ""}}), template_at("activities_tab_selected", 40, 120, selected),
              template_at("activity_verification", 460, 120, selected)}},
            {"taps", {back_tap("city"), tap_rule(template_region("activities_tab", 40, 120), {{"tab", ""}},
                                                 {{"tab", "act"}})}},
            {"list",
             {{"region", region(0, kListTop, 720, kListHeight)},
              {"height", 2200},
              {"elements", list_elements},
              {"taps", list_taps}}}};
}

// What another row's Go button opens.
json other_task() {
    // Reaching this screen means the wrong Go button was tapped; the only way on is back to the
    // panel.
    return {{"background", rgb(20, 60, 60)},
            {"back", "panel"},
            {"elements", {back_button(), text_at("Other task", 240, 300, 36)}},
            {"taps", {back_tap("panel")}}};
}

json donation(const DailyWorldOptions& o) {
    json elements = {back_button(), text_at("Donation", 260, 200, 36)};
    json taps = {back_tap("panel")};
    const json button = template_region("complete_donate_tab", 275, 900);
    // Each tap moves the count on; the last one completes the donation.
    for (int i = 0; i < o.donation_taps; ++i) {
        // With donation_taps = 3, the first tap sets donated to "1", the second to "2" and the
        // third to "done". The state before any tap is the empty value, not "0".
        const std::string now = i == 0 ? "" : std::to_string(i);
        const bool last = i + 1 == o.donation_taps;
        elements.push_back(template_at("complete_donate_tab", 275, 900, {{"donated", now}}));
        // donate_stuck is part of each rule's condition, so when it is "yes" no tap counts and the
        // button stays as it is. The last tap also sets donated_done, the variable the panel's row
        // reads for its tick.
        taps.push_back(tap_rule(button, {{"donated", now}, {"donate_stuck", ""}},
                                last ? json{{"donated", "done"}, {"donated_done", "yes"}}
                                     : json{{"donated", std::to_string(i + 1)}}));
    }
    // Takes the place of the donate button at the same position once the count reaches "done"; it
    // has no tap rule.
    elements.push_back(template_at("donation_with_gem", 275, 900, {{"donated", "done"}}));
    return {{"background", rgb(60, 50, 40)}, {"back", "panel"}, {"elements", elements}, {"taps", taps}};
}

json world_map() {
    // Serves as both "world" and "shrine_map". The two look and act alike, and differ only in how
    // they are reached: from the city, or from the shrine row's Go button. The shrine and its tap
    // share a condition, so no_shrine removes both.
    return {{"background", rgb(30, 50, 90)},
            {"back", {{"action", "none"}}},
            {"elements", {text_at("World", 300, 300, 40), template_at("world_map_to_city_view_btn", 560, 1160),
                          template_at("europe_shrine_world_map_img", 300, 560, {{"no_shrine", ""}})}},
            {"taps", {tap_rule(template_region("world_map_to_city_view_btn", 560, 1160), nullptr, nullptr, "city"),
                      tap_rule(template_region("europe_shrine_world_map_img", 300, 560), {{"no_shrine", ""}}, nullptr,
                               "shrine")}}};
}

json shrine() {
    // Back leads to "shrine_map" even when the shrine was opened from "world".
    return {{"background", rgb(70, 60, 30)},
            {"back", "shrine_map"},
            {"elements", {back_button(), text_at("Shrine", 290, 300, 36), template_at("open_shrine_btn", 290, 700)}},
            {"taps", {back_tap("shrine_map"),
                      tap_rule(template_region("open_shrine_btn", 290, 700), nullptr, nullptr, "offer")}}};
}

json offer() {
    // Both offer buttons need offer to be unset, so starting one offer removes the pair. The
    // regular one also disappears under no_regular, leaving only the gem offer.
    json elements = {back_button(), text_at("Offering", 270, 300, 36),
                     template_at("regular_offer_btn", 100, 900, {{"offer", ""}, {"no_regular", ""}}),
                     template_at("gem_offer_btn", 480, 900, {{"offer", ""}})};
    json taps = {back_tap("shrine_map"),
                 tap_rule(template_region("regular_offer_btn", 100, 900), {{"offer", ""}, {"no_regular", ""}},
                          {{"offer", "regular"}}),
                 tap_rule(template_region("gem_offer_btn", 480, 900), {{"offer", ""}}, {{"offer", "gem"}})};
    const json plus = template_region("plus_btn", 600, 700);
    for (const char* kind : {"regular", "gem"}) {
        // Five states of the plus button, for counts 0 to 4, but only four tap rules: at 4 it is
        // still drawn and further taps on it change nothing.
        for (int i = 0; i <= 4; ++i) {
            const std::string now = i == 0 ? "" : std::to_string(i);
            elements.push_back(template_at("plus_btn", 600, 700, {{"offer", kind}, {"plus", now}}));
            if (i < 4) taps.push_back(tap_rule(plus, {{"offer", kind}, {"plus", now}}, {{"plus", std::to_string(i + 1)}}));
        }
        // The complete button exists only at count 4, so an offer cannot be finished early.
        // Finishing clears offer and plus, so the next visit starts from the two offer buttons;
        // leaving by the back button keeps both values.
        elements.push_back(template_at("complete_offer_btn", 290, 1050, {{"offer", kind}, {"plus", "4"}}));
        taps.push_back(tap_rule(template_region("complete_offer_btn", 290, 1050), {{"offer", kind}, {"plus", "4"}},
                                {{"shrine_done", "yes"}, {"offer", ""}, {"plus", ""}}, "shrine"));
    }
    return {{"background", rgb(80, 70, 40)}, {"back", "shrine_map"}, {"elements", elements}, {"taps", taps}};
}

}  // namespace

const std::vector<std::string>& daily_world_templates() {
    // Built on the first call and shared by later ones, so the returned reference stays valid. A
    // template newly placed on a screen belongs in this list too.
    static const std::vector<std::string> names = {
        "city_view_to_world_map_btn", "world_map_to_city_view_btn", "daily_activity", "back_btn",
        "verify_activity_page", "activities_tab", "activities_tab_selected", "activity_verification",
        "shrine_tab", "donate_tab", "go_btn", "activity_complete_tick", "clam_activty_detect",
        "complete_donate_tab", "donation_with_gem", "europe_shrine_world_map_img", "america_shrine_world_map_img",
        "open_shrine_btn", "regular_offer_btn", "gem_offer_btn", "plus_btn", "complete_offer_btn",
    };
    return names;
}

json build_daily_world(const DailyWorldOptions& o) {
    // The options shape only the panel and the donation screen. A screen's key must match the name
    // used in tap rules and in "back".
    json world = {{"start_screen", "city"},
                  {"screens",
                   {{"city", city()},
                    {"world", world_map()},
                    {"shrine_map", world_map()},
                    {"panel", panel(o)},
                    {"other_task", other_task()},
                    {"donation", donation(o)},
                    {"shrine", shrine()},
                    {"offer", offer()}}}};
    // Starting values for the scenario variables, for example {"no_shrine": "yes"} for a map
    // without a shrine.
    if (!o.vars.empty()) world["vars"] = o.vars;
    return world;
}

}  // namespace talmyr::testing_daily
