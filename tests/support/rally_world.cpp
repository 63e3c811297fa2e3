/*
 * Builds the game that a rally test plays against: a folder of template images, and a JSON
 * scenario of screens whose elements, taps and swipes depend on variables. The folder has to be
 * written first, because the scenario builder reads each image back and sizes tap areas from it.
 * Each screen is put together from small helpers, and a tap moves the game on by setting
 * variables, naming the next screen, or both. A condition on "" describes a variable that was
 * never set. Where several taps share one area, the special cases stand before the general one, so
 * the order of the pushes matters.
 */
#include "support/rally_world.h"

#include <algorithm>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/rally_screens.h"
#include "templategen.h"

namespace talmyr::testing_rally {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The world's templates besides the rally rows' (which come from the rally
// filter's test set, whose row geometry the filter is tuned to). Their images
// are the synthetic set's, the preset icons made smaller so that the random
// tap point inside an icon always stays within the slot tolerance.
const char* const kOwn[] = {
    "alliance_war_header", "attack_header", "back_btn", "war_uncheck_btn", "alliance_war_shortcut_btn",
    "city_view_to_world_map_btn", "world_map_to_city_view_btn", "march_btn", "march_btn_gray",
    "preset_icon_1", "preset_icon_2", "preset_icon_3", "preset_icon_4", "empty_general_slot",
    "mode_1_soldier", "mode_power", "mode_tier", "btn_set_1_soldier", "max_marches_msg",
    "stamina_dialog_refill_btn", "100_stamina_detecting", "stamina_use_item_btn", "100_stamina_use_place",
    "stamina_plus_sign", "stamina_use_item_confirm_btn",
};

// Listing the names and writing the images both pass this list to rally_templates, so the two
// agree. A WorldRow's monster has to name a template from that set.
const std::vector<std::string> kMonsters = {"monster_golem", "monster_hydra", "monster_ymir"};

// The size of every template of the folder the world is drawn from.
std::map<std::string, cv::Size> g_sizes;

// Works only once build_world has filled g_sizes. A misspelt name stops the test here instead of
// giving a button a tap area of no size.
cv::Size size_of(const std::string& name) {
    auto it = g_sizes.find(name);
    if (it == g_sizes.end()) throw std::logic_error("rally world: no template " + name);
    return it->second;
}

json rgb(int r, int g, int b) { return json::array({r, g, b}); }

// The name is not checked here; only names that also go through region_of are looked up. A null
// `when` leaves the element without a condition.
json tpl(const std::string& name, int x, int y, json when = nullptr) {
    json e = {{"template", name}, {"x", x}, {"y", y}};
    if (!when.is_null()) e["when"] = when;
    return e;
}

json text(const std::string& t, int x, int y, int size, json when = nullptr, bool bold = false) {
    json e = {{"text", t}, {"x", x}, {"y", y}, {"size", size}, {"color", rgb(235, 235, 235)}, {"bold", bold}};
    if (!when.is_null()) e["when"] = when;
    return e;
}

json rect(int x, int y, int w, int h, json color, int thickness = -1, json when = nullptr) {
    json e = {{"rect", {x, y, w, h}}, {"color", color}, {"thickness", thickness}};
    if (!when.is_null()) e["when"] = when;
    return e;
}

json region(int x, int y, int w, int h) { return json::array({x, y, w, h}); }

// Where template `name` drawn at (x, y) can be tapped.
json region_of(const std::string& name, int x, int y) {
    cv::Size s = size_of(name);
    return region(x, y, s.width, s.height);
}

// Null or empty arguments are left out of the entry: no `when` makes the tap unconditional, no
// `set` changes no variable, and an empty `to` names no next screen.
json tap(json reg, json when, json set, const std::string& to = "") {
    json t = {{"region", reg}};
    if (!when.is_null()) t["when"] = when;
    if (!set.is_null()) t["set"] = set;
    if (!to.empty()) t["to"] = to;
    return t;
}

// Variables hold text, so row and preset numbers pass through here for values and names alike: row
// 0 gives "0" and "joined_0".
std::string n(int i) { return std::to_string(i); }

// The back button at the top left of every menu.
json back_button() { return tpl("back_btn", 20, 28); }
// Has to keep the coordinates of back_button(), or the drawn button and its tap area drift apart.
json back_region() { return region_of("back_btn", 20, 28); }

json city_screen() {
    return {
        {"background", rgb(40, 70, 50)},
        {"elements", {text("City", 300, 600, 40), tpl("city_view_to_world_map_btn", 560, 1160),
                      tpl("alliance_war_shortcut_btn", 560, 960, {{"no_shortcut", ""}})}},
        {"taps", {tap(region_of("city_view_to_world_map_btn", 560, 1160), nullptr, nullptr, "world"),
                  tap(region_of("alliance_war_shortcut_btn", 560, 960), {{"no_shortcut", ""}}, nullptr, "war")}},
    };
}

json world_screen() {
    return {
        {"background", rgb(30, 50, 90)},
        {"elements", {text("World", 300, 600, 40), tpl("world_map_to_city_view_btn", 560, 1160)}},
        {"taps", {tap(region_of("world_map_to_city_view_btn", 560, 1160), nullptr, nullptr, "city")}},
        {"back", {{"action", "none"}}},
    };
}

// No tap or back entry of the other screens leads here, so a test has to start on it or switch to
// it by name.
json elsewhere_screen() {
    return {
        {"background", rgb(90, 60, 30)},
        {"elements", {back_button(), text("Heroes", 260, 600, 40)}},
        {"taps", {tap(back_region(), nullptr, nullptr, "city")}},
        {"back", "city"},
    };
}

json war_screen(const WorldOptions& o) {
    const int rows = static_cast<int>(o.rows.size());
    const int list_h = 1160 - kListTop;
    json elements = {
        rect(0, 0, 720, kListTop, rgb(30, 30, 40)),
        back_button(),
        tpl("alliance_war_header", 210, 36),
        tpl("war_uncheck_btn", 560, 36, {{"pvp", "on"}}),
        rect(0, 1160, 720, 120, rgb(30, 30, 40)),
        tpl("max_marches_msg", 180, 1180, {{"max_msg", "yes"}}),
    };
    json list_elements = json::array();
    json list_taps = json::array();
    for (int r = 0; r < rows; ++r) {
        const WorldRow& row = o.rows[r];
        // Row positions count from the top of the list's content, not of the screen. Row 1 has c =
        // 400 and its join button at jt = 720, which is screen y 840 while the list is not
        // scrolled (see join_top_on_screen).
        const int c = r * kRowPitch, jt = c + kJoinInRow;
        const json not_joined = {{"joined_" + n(r), ""}};
        list_elements.push_back(rect(10, c, 700, 396, rgb(80, 88, 96), 2));
        list_elements.push_back(tpl("rally_header", 20, c + 10));
        if (!row.monster.empty()) list_elements.push_back(tpl(row.monster, 60, c + 50));
        if (!row.title.empty()) list_elements.push_back(text(row.title, 260, c + 85, 26));
        if (!row.timer.empty()) {
            list_elements.push_back(rect(kJoinLeft - 440, jt + 8, 420, 40, rgb(20, 20, 20)));
            list_elements.push_back(text(row.timer, kJoinLeft - 260, jt + 37, 24, nullptr, true));
        }
        list_elements.push_back(tpl("join_btn", kJoinLeft, jt, not_joined));
        list_elements.push_back(text("JOINED", kJoinLeft + 20, jt + 36, 24, {{"joined_" + n(r), "yes"}}));
        // The three join taps below cover the same button and differ only in their conditions.
        // With "full" set, the plain tap's condition holds as well, so the special cases have to
        // come first.
        json full = not_joined;
        full["full"] = "yes";
        const json join = region_of("join_btn", kJoinLeft, jt);
        list_taps.push_back(tap(join, full, {{"max_msg", "yes"}}));
        // Setting dead_join to the value it already has changes nothing; the entry is there to
        // catch the tap before it reaches the one that opens the selection screen.
        json dead = not_joined;
        dead["dead_join"] = "yes";
        list_taps.push_back(tap(join, dead, {{"dead_join", "yes"}}));
        list_taps.push_back(tap(join, not_joined, {{"row", n(r)}}, "select"));
    }
    // Both back taps clear max_msg, so the message is gone when the tab is opened again. The one
    // for map = "world" precedes the unconditional one, which would otherwise take its place.
    json screen = {
        {"background", rgb(48, 54, 62)},
        {"back", "city"},
        {"elements", elements},
        {"taps", {tap(back_region(), {{"map", "world"}}, {{"max_msg", ""}}, "world"),
                  tap(back_region(), nullptr, {{"max_msg", ""}}, "city"),
                  tap(region_of("war_uncheck_btn", 560, 36), {{"pvp", "on"}}, {{"pvp", ""}})}},
        {"list",
         {{"region", region(0, kListTop, 720, list_h)},
          {"height", std::max(list_h, rows * kRowPitch)},
          {"elements", list_elements},
          {"taps", list_taps}}},
    };
    return screen;
}

json select_screen(const WorldOptions& o) {
    const int rows = static_cast<int>(o.rows.size());
    json elements = {back_button(), text("Troops", 300, 90, 32)};
    if (o.selection_header) elements.push_back(tpl("alliance_war_header", 210, 36));
    json taps = json::array();
    json swipes = json::array();
    // The preset row, as first shown and after its swipe.
    auto icons = [&](int first, int count, const std::string& pscroll) {
        // Numbers go on from `first`, but positions start again at the left edge. With 2 presets
        // and 2 after the swipe, the second call puts icon 3 at x = 76 and icon 4 at x = 236. kOwn
        // has icons 1 to 4 only, so the two counts together must not exceed 4.
        for (int i = 0; i < count; ++i) {
            const int p = first + i, x = kPresetLeft + i * kPresetStep;
            elements.push_back(tpl("preset_icon_" + n(p), x, kPresetY, {{"pscroll", pscroll}}));
            taps.push_back(tap(region(x, kPresetY, kPresetSize, kPresetSize), {{"pscroll", pscroll}},
                               {{"preset", n(p)}}));
        }
    };
    icons(1, o.presets, "");
    if (o.presets_after_swipe > 0) {
        icons(o.presets + 1, o.presets_after_swipe, "1");
        // No swipe leads back to the first icons; pscroll returns to "" when a march or the back
        // button leaves the screen.
        swipes.push_back({{"direction", "left"}, {"region", region(0, kPresetY - 40, 720, 130)},
                          {"set", {{"pscroll", "1"}}}});
    }
    // The general of the loaded preset, or of the game's own choice.
    const int total = o.presets + o.presets_after_swipe;
    // The conditions passed in must not overlap those of empty_general_slot, which is drawn in the
    // same place. Below, each pair splits on one variable: `general` without a preset, out_<p>
    // with preset p.
    auto general = [&](json when) {
        elements.push_back(rect(280, 460, 160, 160, rgb(180, 140, 40), -1, when));
        elements.push_back(text("GENERAL", 290, 550, 26, when, true));
    };
    general({{"preset", ""}, {"general", ""}});
    elements.push_back(tpl("empty_general_slot", 300, 480, {{"preset", ""}, {"general", "none"}}));
    for (int p = 1; p <= total; ++p) {
        general({{"preset", n(p)}, {"out_" + n(p), ""}});
        elements.push_back(tpl("empty_general_slot", 300, 480, {{"preset", n(p)}, {"out_" + n(p), "yes"}}));
    }
    // Quick-select control and the 1-soldier button.
    const json mode_region = region_of("mode_1_soldier", 60, 900);
    elements.push_back(tpl("mode_1_soldier", 60, 900, {{"mode", "1soldier"}}));
    elements.push_back(tpl("mode_power", 60, 900, {{"mode", "power"}}));
    elements.push_back(tpl("mode_tier", 60, 900, {{"mode", "tier"}}));
    // Tapping cycles 1soldier, power, tier and back to 1soldier. Any other value, such as "none",
    // matches no entry, so the control is neither drawn nor tappable.
    taps.push_back(tap(mode_region, {{"mode", "power"}}, {{"mode", "tier"}}));
    taps.push_back(tap(mode_region, {{"mode", "tier"}}, {{"mode", "1soldier"}}));
    taps.push_back(tap(mode_region, {{"mode", "1soldier"}}, {{"mode", "power"}}));
    elements.push_back(tpl("btn_set_1_soldier", 300, 900, {{"mode", "1soldier"}}));
    // Filling the march with one soldier unloads the preset.
    taps.push_back(tap(region_of("btn_set_1_soldier", 300, 900), {{"mode", "1soldier"}},
                       {{"filled", "yes"}, {"preset", ""}}));
    // The march button, greyed when a preset without troops is loaded.
    const json march = region_of("march_btn", 260, 1100);
    elements.push_back(tpl("march_btn", 260, 1100));
    // The grey image is added after the normal one so that it covers it. Both entries need a
    // loaded preset: once the 1-soldier button has cleared `preset`, they stop matching and the
    // march button works again even with gray = "yes".
    for (int p = 1; p <= total; ++p) {
        elements.push_back(tpl("march_btn_gray", 260, 1100, {{"gray", "yes"}, {"preset", n(p)}}));
        taps.push_back(tap(march, {{"gray", "yes"}, {"preset", n(p)}}, {{"gray", "yes"}}));
    }
    taps.push_back(tap(march, {{"dead_march", "yes"}}, {{"dead_march", "yes"}}));
    // No variable is reset here, so the row and the preset are still in place when the dialog
    // leads back to this screen.
    taps.push_back(tap(march, {{"stamina", "empty"}}, nullptr, "stamina_dialog"));
    taps.push_back(tap(march, {{"march_full", "yes"}}, {{"max_msg", "yes"}, {"preset", ""}, {"pscroll", ""}}, "war"));
    const json leave = {{"preset", ""}, {"pscroll", ""}, {"filled", ""}, {"row", ""}};
    // A tap can only set fixed values, so each row and preset pair needs its own entry: 3 rows and
    // 4 presets give 3 * (4 + 1) = 15. With `row` unset none of them matches, so a test that
    // starts on this screen has to set it.
    for (int r = 0; r < rows; ++r) {
        for (int p = 1; p <= total; ++p) {
            json set = leave;
            set["joined_" + n(r)] = "yes";
            set["out_" + n(p)] = "yes";
            taps.push_back(tap(march, {{"row", n(r)}, {"preset", n(p)}}, set, "war"));
        }
        // Comes after the row's preset entries because its condition also holds when a preset is
        // loaded. It marks the row as joined but sends no general away.
        json set = leave;
        set["joined_" + n(r)] = "yes";
        taps.push_back(tap(march, {{"row", n(r)}}, set, "war"));
    }
    // `row` keeps its old value here, which does no harm because the next join tap overwrites it.
    taps.push_back(tap(back_region(), nullptr, {{"preset", ""}, {"pscroll", ""}, {"filled", ""}}, "war"));
    return {{"background", rgb(40, 40, 60)}, {"elements", elements}, {"taps", taps}, {"swipes", swipes},
            {"back", "war"}};
}

// Adds its three screens to the object passed in; build_world relies on that and ignores the
// returned copy.
json stamina_screens(json& screens) {
    screens["stamina_dialog"] = {
        {"background", rgb(60, 30, 30)},
        {"elements", {back_button(), text("Not enough stamina", 160, 600, 32), tpl("stamina_dialog_refill_btn", 260, 700)}},
        {"taps", {tap(region_of("stamina_dialog_refill_btn", 260, 700), nullptr, {{"items_scrolled", ""}},
                      "stamina_items"),
                  tap(back_region(), nullptr, nullptr, "select")}},
        {"back", "select"},
    };
    // Before the little scroll only other items show; after it the
    // 100-stamina row (unless "no_100") and a 50-stamina row further down.
    const json scrolled = {{"items_scrolled", "yes"}};
    // The two rows hang on separate variables: no_100 removes only the 100-stamina row and
    // no_items only the other one, so an empty list needs both.
    json with_100 = scrolled;
    with_100["no_100"] = "";
    // Narrower than with_100, so its tap has to be listed first; it opens the use page at quantity
    // 5, shown as 500, instead of 1.
    json big = with_100;
    big["big_pack"] = "yes";
    json with_50 = scrolled;
    with_50["no_items"] = "";
    screens["stamina_items"] = {
        {"background", rgb(50, 40, 30)},
        {"elements",
         {back_button(), text("Items", 300, 90, 32), text("Speed-ups", 60, 400, 26, {{"items_scrolled", ""}}),
          tpl("100_stamina_detecting", 40, 560, with_100), tpl("stamina_use_item_btn", 540, 568, with_100),
          text("Stamina 50", 60, 840, 26, with_50), tpl("stamina_use_item_btn", 540, 800, with_50)}},
        {"taps", {tap(region_of("stamina_use_item_btn", 540, 568), big, {{"qty", "5"}, {"item", "100"}}, "stamina_use"),
                  tap(region_of("stamina_use_item_btn", 540, 568), with_100, {{"qty", "1"}, {"item", "100"}},
                      "stamina_use"),
                  tap(region_of("stamina_use_item_btn", 540, 800), with_50, {{"qty", "1"}, {"item", "50"}},
                      "stamina_use"),
                  tap(back_region(), nullptr, nullptr, "select")}},
        {"swipes", {{{"direction", "up"}, {"set", scrolled}}}},
        {"back", "select"},
    };
    json elements = {back_button(), tpl("100_stamina_use_place", 220, 300, {{"item", "100"}}),
                     tpl("stamina_plus_sign", 560, 640), tpl("stamina_use_item_confirm_btn", 260, 1000)};
    json taps = json::array();
    // One set of entries per quantity, as a tap cannot add to a variable. At k = 3 the page shows
    // 300, plus leads to 4, and confirm stores refilled = "3". Plus has no entry at 10, so the
    // quantity stops there. Confirm also clears `stamina`, which lets the next march tap through.
    for (int k = 1; k <= 10; ++k) {
        elements.push_back(text(n(k * 100), 400, 690, 40, {{"qty", n(k)}}, true));
        if (k < 10) taps.push_back(tap(region_of("stamina_plus_sign", 560, 640), {{"qty", n(k)}}, {{"qty", n(k + 1)}}));
        taps.push_back(tap(region_of("stamina_use_item_confirm_btn", 260, 1000), {{"qty", n(k)}},
                           {{"refilled", n(k)}, {"stamina", ""}, {"qty", ""}}, "stamina_dialog"));
    }
    taps.push_back(tap(back_region(), nullptr, nullptr, "stamina_items"));
    screens["stamina_use"] = {
        {"background", rgb(45, 45, 45)}, {"elements", elements}, {"taps", taps}, {"back", "stamina_items"}};
    return screens;
}

}  // namespace

std::vector<std::string> world_template_names() {
    std::vector<std::string> names;
    for (const auto& [name, image] : rally_templates(kMonsters)) names.push_back(name);
    for (const char* name : kOwn) names.push_back(name);
    return names;
}

void write_world_templates(const fs::path& folder) {
    fs::create_directories(folder);
    for (const auto& [name, image] : rally_templates(kMonsters))
        if (!cv::imwrite((folder / (name + ".png")).string(), image)) throw std::runtime_error("cannot write " + name);
    const auto specs = templategen::load_manifest(templategen::default_manifest_path());
    for (const char* name : kOwn) {
        auto spec = std::find_if(specs.begin(), specs.end(), [&](const auto& s) { return s.name == name; });
        if (spec == specs.end()) throw std::runtime_error(std::string("not in the manifest: ") + name);
        // Changed on a copy, as the loaded specs are const. The icons must come out at kPresetSize
        // because select_screen uses that constant for their tap areas instead of the image size.
        templategen::TemplateSpec own = *spec;
        if (own.name.rfind("preset_icon", 0) == 0) own.width = own.height = kPresetSize;
        if (!cv::imwrite((folder / (own.name + ".png")).string(), templategen::make_template(own)))
            throw std::runtime_error("cannot write " + own.name);
    }
}

json build_world(const WorldOptions& o, const fs::path& templates) {
    // The sizes are shared by the whole file, so those of an earlier world are dropped first. They
    // must be loaded before any screen is built, since region_of looks them up.
    g_sizes.clear();
    for (const std::string& name : world_template_names()) {
        cv::Mat img = cv::imread((templates / (name + ".png")).string(), cv::IMREAD_COLOR);
        // imread reports a missing or unreadable file by an empty image, not by an exception.
        if (img.empty()) throw std::runtime_error("rally world: cannot read template " + name);
        g_sizes[name] = img.size();
    }
    json screens = {
        {"city", city_screen()},
        {"world", world_screen()},
        {"elsewhere", elsewhere_screen()},
        {"war", war_screen(o)},
        {"select", select_screen(o)},
    };
    stamina_screens(screens);
    json vars = {{"mode", "1soldier"}};
    // Applied after the default, so a test can replace the mode, for instance with "none".
    for (const auto& [k, v] : o.vars) vars[k] = v;
    json scenario = {
        {"templates_dir", templates.string()},
        {"start_screen", o.start},
        {"vars", vars},
        {"screens", screens},
    };
    return scenario;
}

}  // namespace talmyr::testing_rally
