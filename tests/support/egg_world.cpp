/*
 * Builds the scenario JSON of a simulated egg-smashing event, from the city through the Event
 * Center to the egg page and its dialogues. Each egg follows a script: its list of answers becomes
 * one tap rule per answer, and a counter variable selects the rule that applies next. Dialogues
 * are screens of their own that redraw the egg page behind them, and variables such as hammer_for
 * carry over which egg they concern. build_egg_world must set g_templates before any screen is
 * built, since tap regions take their size from the images there.
 */
#include "support/egg_world.h"

#include <filesystem>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

namespace talmyr::testing {
namespace {

using nlohmann::json;

// The folder the world is drawn from; region sizes come from its images.
std::filesystem::path g_templates;

json at(const std::string& name, int x, int y) { return {{"template", name}, {"x", x}, {"y", y}}; }

json region_of(const std::string& name, int x, int y) {
    cv::Mat image = cv::imread((g_templates / (name + ".png")).string());
    // imread gives an empty image instead of failing, which would make a region of size zero that
    // no tap can hit. Throwing here makes a missing image show up while the world is built.
    if (image.empty()) throw std::invalid_argument("egg world: no template " + name);
    return json::array({x, y, image.cols, image.rows});
}

std::string n_of(int n) { return std::to_string(n); }

json with_when(json element, json when) {
    // A null condition leaves the key out, so the element shows in every state.
    if (!when.is_null()) element["when"] = std::move(when);
    return element;
}

json text(const std::string& t, int x, int y, int size, json when = nullptr) {
    return with_when({{"text", t}, {"x", x}, {"y", y}, {"size", size}, {"color", "#f0f0f0"}, {"bold", true},
                      {"align", "center"}},
                     std::move(when));
}

json rect(int x, int y, int w, int h, const char* color) {
    return {{"rect", {x, y, w, h}}, {"color", color}};
}

json tap(json region, json when, json set, const std::string& to = "") {
    // Null or empty parts are left out: no "when" means the rule applies in every state, and no
    // "to" means the tap stays on the current screen.
    json t = {{"region", std::move(region)}};
    if (!when.is_null()) t["when"] = std::move(when);
    if (!set.is_null()) t["set"] = std::move(set);
    if (!to.empty()) t["to"] = to;
    return t;
}

const char* const kEggTimerAfterSmash = "01:15:00";

// The page as every screen of it shows it: header, back button, the eggs.
json page_elements(const EggWorldOptions& o) {
    json e = json::array({rect(0, 0, 720, 180, "#301838"), at("back_btn", 20, 28), at("crazy_eggs_header", 200, 100)});
    for (int n = 1; n <= 4; ++n) {
        const std::string egg = "egg_gen_" + n_of(n), var = "egg_" + n_of(n);
        // The egg's variable picks one of three looks: full colour while unset, "grey" or
        // "smashed". The last two draw the same dimmed image and differ only in the timer below
        // it.
        const EggSpot p = egg_spot(n);
        e.push_back(with_when(at(egg, p.x, p.y), {{var, ""}}));
        json grey = at(egg, p.x, p.y);
        grey["grey"] = 0.8;
        e.push_back(with_when(grey, {{var, "grey"}}));
        e.push_back(with_when(grey, {{var, "smashed"}}));
        // The timer under a greyed egg, on a dark plate.
        const int cx = p.x + 55, plate_y = p.y + 128;
        for (const auto& [state, shown] : {std::pair<std::string, std::string>{"grey", o.eggs[n - 1].timer},
                                           {"smashed", kEggTimerAfterSmash}}) {
            // An egg set up without a timer gets neither plate nor text while grey; a smashed one
            // still shows its fixed timer.
            if (shown.empty()) continue;
            e.push_back(with_when(rect(cx - 95, plate_y, 190, 46, "#141420"), {{var, state}}));
            e.push_back(text(shown, cx, plate_y + 36, 30, {{var, state}}));
        }
    }
    return e;
}

json screen(const EggWorldOptions& o, json more_elements, json taps = json::array()) {
    json elements = page_elements(o);
    for (auto& m : more_elements) elements.push_back(m);
    // Back leads to the city unless the caller replaces it, as the hammer, reward and out screens
    // do. Only the page's looks are shared: eggs drawn behind a dialogue take no taps unless the
    // caller passes rules for them.
    return {{"background", "#402048"}, {"elements", elements}, {"taps", taps}, {"back", "city"}};
}

json panel() { return rect(140, 500, 440, 260, "#e8dcc0"); }

json eggs_screen(const EggWorldOptions& o) {
    json taps = json::array();
    for (int n = 1; n <= 4; ++n) {
        const EggSetup& setup = o.eggs[n - 1];
        const std::string egg = "egg_gen_" + n_of(n), var = "egg_" + n_of(n), count = "tap_" + n_of(n);
        const EggSpot p = egg_spot(n);
        for (size_t k = 0; k < setup.answers.size(); ++k) {
            const std::string& answer = setup.answers[k];
            const bool last = k + 1 == setup.answers.size();
            // With the answers {"nothing", "reward"}, the first tap finds the counter unset, sets
            // it to "1" and stays on the page; the second matches "1", sets "2" and opens the
            // reward. After the last answer no rule matches any more, so further taps on the egg
            // do nothing.
            json when = {{var, ""}, {count, k == 0 ? "" : std::to_string(k)}};
            json set = {{count, std::to_string(k + 1)}};
            std::string to;
            if (answer == "reward" || answer == "reward+") {
                // Only a reward that ends the script smashes the egg; after an earlier one it
                // stays in colour and can be tapped again.
                if (last) set[var] = "smashed";
                if (answer == "reward+") set["follow"] = "yes";
                to = "reward";
            } else if (answer == "hammer") {
                // The egg is not smashed yet, as that depends on the dialogue. The counter has
                // already moved on, so cancelling uses up this answer too.
                set["hammer_for"] = n_of(n);
                to = "hammer";
            } else if (answer == "cooldown") {
                to = "notice";
            } else if (answer == "out") {
                to = "out";
            } else if (answer != "nothing") {
                // A misspelt answer stops the build instead of passing as an egg that ignores
                // taps.
                throw std::invalid_argument("egg world: unknown answer " + answer);
            }
            taps.push_back(tap(region_of(egg, p.x, p.y), when, set, to));
        }
    }
    taps.push_back(tap(region_of("back_btn", 20, 28), nullptr, nullptr, "city"));
    // The follow-up reward shows at a tap in the safe zone near the top.
    taps.push_back(tap(json::array({260, 150, 200, 90}), {{"follow", "armed"}}, {{"follow", ""}}, "reward"));
    return screen(o, json::array(), taps);
}

json hammer_screen(const EggWorldOptions& o) {
    json taps = json::array();
    for (int n = 1; n <= 4; ++n) {
        const EggSetup& setup = o.eggs[n - 1];
        // The four eggs share one dialogue, and hammer_for decides whose rules apply. Confirming
        // or cancelling clears it and leaves confirmed_N or cancelled_N as a record of the choice.
        json confirm_set = {{"hammer_for", ""}, {"confirmed_" + n_of(n), "yes"}};
        // A confirmed hammer smashes the egg; it greys when no answer is left.
        if (!setup.answers.empty() && setup.answers.back() == "hammer") confirm_set["egg_" + n_of(n)] = "smashed";
        taps.push_back(tap(region_of("egg_hammer_confirm_btn", 190, 660), {{"hammer_for", n_of(n)}}, confirm_set,
                           "reward"));
        // With stuck_cancel the button is drawn but has no rule, so its taps reach the catch-all
        // below and the dialogue stays open. The Back key still closes it.
        if (!setup.stuck_cancel)
            taps.push_back(tap(region_of("egg_hammer_cancel_btn", 390, 660), {{"hammer_for", n_of(n)}},
                               {{"hammer_for", ""}, {"cancelled_" + n_of(n), "yes"}}, "eggs"));
    }
    json s = screen(o, {panel(), text("Golden Hammer", 360, 590, 34), at("egg_hammer_confirm_btn", 190, 660),
                        at("egg_hammer_cancel_btn", 390, 660)},
                    taps);
    // Any tap that no rule takes is swallowed by the dialogue.
    s["taps"].push_back({{"action", "none"}});
    // Back sets its own variable, so leaving this way can be told apart from tapping the cancel
    // button.
    s["back"] = {{"to", "eggs"}, {"set", {{"hammer_for", ""}, {"backed", "yes"}}}};
    return s;
}

json reward_screen(const EggWorldOptions& o) {
    // Any tap outside the banner closes it.
    json taps = json::array({{{"when", {{"follow", "yes"}}}, {"set", {{"follow", "armed"}}}, {"to", "eggs"}},
                             {{"to", "eggs"}}});
    // The rule for follow must come first, because the second has no condition and would take
    // every tap. After "reward+", closing the reward turns follow from "yes" to "armed"; a tap in
    // the egg page's safe zone then clears it and opens the reward once more, which closes by the
    // plain rule.
    json s = screen(o, {panel(), at("egg_reward_header", 200, 560), text("x 120", 360, 700, 30)}, taps);
    s["back"] = "eggs";
    return s;
}

json notice_screen(const EggWorldOptions& o) {
    // Has no tap rules: it gives way to the egg page after 2000 ms, while Back keeps the default
    // and leads to the city.
    json s = screen(o, {at("egg_on_cooldown_msg", 180, 560)});
    s["after_ms"] = 2000;
    s["after"] = "eggs";
    return s;
}

json out_screen(const EggWorldOptions& o) {
    // Only the cancel button or Back closes this message, and only the button records out_seen;
    // other taps are swallowed.
    json s = screen(o, {panel(), at("out_of_hammers_msg", 180, 540), at("out_of_hammers_msg_cancel_btn", 290, 660)},
                    json::array({tap(region_of("out_of_hammers_msg_cancel_btn", 290, 660), nullptr,
                                     {{"out_seen", "yes"}}, "eggs"),
                                 {{"action", "none"}}}));
    s["back"] = "eggs";
    return s;
}

json city_screen() {
    return {{"background", "#203040"},
            {"elements", {at("city_view_to_world_map_btn", 560, 1160), at("event_center_btn", 560, 960)}},
            // The Event Center always opens on its first tab.
            {"taps", {tap(region_of("event_center_btn", 560, 960), nullptr, {{"tab", ""}}, "events")}},
            {"back", {{"action", "none"}}}};
}

// The Event Center: the Activities tab, and a list whose Crazy Eggs entry
// needs three swipes to come into view.
json events_screen() {
    // List items carry this condition as well, so the list is empty until the Activities tab is
    // tapped. Both ways back to the city clear the tab, so it has to be selected again on the next
    // visit.
    const json active = {{"tab", "act"}};
    return {
        {"background", "#283038"},
        {"elements",
         {rect(0, 0, 720, 210, "#182028"), at("back_btn", 20, 28), with_when(at("activities_tab", 40, 130), {{"tab", ""}}),
          with_when(at("activities_tab_selected", 40, 130), active),
          with_when(at("activity_verification", 260, 130), active)}},
        {"taps",
         {tap(region_of("back_btn", 20, 28), nullptr, {{"tab", ""}}, "city"),
          tap(region_of("activities_tab", 40, 130), {{"tab", ""}}, {{"tab", "act"}})}},
        {"list",
         {{"region", {0, 220, 720, 1000}},
          {"height", 2400},
          {"elements",
           {with_when(at("svs_event_banner", 210, 40), active), with_when(at("ke_event_banner", 210, 300), active),
            with_when(at("crazy_eggs_list_item", 210, 1700), active)}},
          {"taps", {tap(region_of("crazy_eggs_list_item", 210, 1700), active, nullptr, "eggs")}}}},
        {"back", {{"to", "city"}, {"set", {{"tab", ""}}}}},
    };
}

}  // namespace

EggSpot egg_spot(int n) {
    // Runs from the top left down, across and up: 1 top left, 2 bottom left, 3 bottom right, 4 top
    // right. The mask keeps the index within the table, so 5 wraps round to the first spot.
    static constexpr EggSpot kSpots[] = {{130, 330}, {130, 800}, {480, 800}, {480, 330}};
    return kSpots[(n - 1) & 3];
}

std::vector<std::string> egg_world_templates() {
    // Tap regions are measured from these images, so a template added to a tap rule must also be
    // in the folder given to build_egg_world, or the build throws.
    return {"city_view_to_world_map_btn", "event_center_btn", "back_btn", "activities_tab", "activities_tab_selected",
            "activity_tab", "activity_tab_selected", "activity_tab_2", "activity_verification",
            "crazy_eggs_list_item", "crazy_eggs_header", "egg_gen_1", "egg_gen_2", "egg_gen_3", "egg_gen_4",
            "egg_reward_header", "egg_hammer_confirm_btn", "egg_hammer_cancel_btn", "out_of_hammers_msg",
            "out_of_hammers_msg_cancel_btn", "egg_on_cooldown_msg"};
}

nlohmann::json build_egg_world(const EggWorldOptions& o, const std::filesystem::path& templates) {
    // Has to come before the screens below, whose regions read it; each call replaces the folder
    // of the one before.
    g_templates = templates;
    json vars = json::object();
    for (int n = 1; n <= 4; ++n)
        if (!o.eggs[n - 1].state.empty()) vars["egg_" + n_of(n)] = o.eggs[n - 1].state;
    // Only eggs with a preset state appear in vars, for example egg_2 as "grey"; the others start
    // in full colour.
    return {{"templates_dir", templates.string()},
            {"start_screen", o.start},
            {"vars", vars},
            {"screens",
             {{"city", city_screen()},
              {"events", events_screen()},
              {"eggs", eggs_screen(o)},
              {"hammer", hammer_screen(o)},
              {"reward", reward_screen(o)},
              {"notice", notice_screen(o)},
              {"out", out_screen(o)}}}};
}

}  // namespace talmyr::testing
