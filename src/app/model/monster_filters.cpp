/*
 * Turns the variables of the shown account into the texts, colours and ticks of the filter page,
 * and presses on its controls back into variable changes. The free functions only compute a text
 * or a state from AppCore; the handlers write variables and then let the view show what is
 * computed anew from them. Variables are found by a name built from the monster id, and one that
 * does not exist is passed over. Bulk handlers decide first, write second and save once, while
 * opening a panel saves nothing and is kept only in levels_expanded_dict.
 */
#include "app/model/monster_filters.h"

#include "core/monsters.h"

#include <cctype>

namespace talmyr {

namespace {

constexpr int kBossGroupSize = 10;  // Skip Boss 1-10

// May give null, so callers test the pointer. collect_bot_settings() in run_control.cpp builds the
// same names, here and for the skip variables, so a changed pattern must change there too.
BooleanVar* join_var(AppCore& app, const std::string& id) { return app.find_bool_var("monster_" + id + "_var"); }

BooleanVar* skip_var(AppCore& app, const std::string& m, int level) {
    return app.find_bool_var("monster_" + m + "_skip_lvl" + std::to_string(level) + "_var");
}

// The first existing variable of `vars` whose value is `value`, as a test that stops there.
template <class Ids, class Lookup>
bool any_with_value(const Ids& ids, Lookup lookup, bool value) {
    for (const auto& id : ids)
        if (BooleanVar* v = lookup(id); v && v->get() == value) return true;
    // Also the answer for an empty list or one without variables. The callers that negate it to
    // ask "are all on" then get true.
    return false;
}

// Goes by position in boss_monsters, not by the number in the id, so the order of that list
// decides which bosses the button covers. A shorter list gives fewer ids.
std::vector<std::string> first_bosses(const AppCore& app) {
    std::vector<std::string> ids;
    for (int i = 0; i < kBossGroupSize && i < static_cast<int>(app.boss_monsters.size()); ++i)
        ids.push_back(app.boss_monsters[i]);
    return ids;
}

}  // namespace

int get_max_lvl(std::string_view monster_id) { return map_search_max_level(monster_id); }

bool has_level_panel(std::string_view m) { return has_level_settings(m); }

std::string event_display_name(std::string_view id) { return display_name(id); }

// The number is what stands between the first and second underscore: "4" from "boss_4". From "Boss
// 4 (A) (B)" the name starts as "A) (B)", is cut at the next " (" to "A)" and loses the bracket,
// which gives "B4 (A)".
std::string boss_box_label(const Translations& translations, std::string_view boss_id) {
    std::string number;
    if (size_t us = boss_id.find('_'); us != std::string_view::npos) {
        std::string_view rest = boss_id.substr(us + 1);
        number = std::string(rest.substr(0, rest.find('_')));
    }
    const std::string full = boss_label(translations, boss_id);
    size_t open = full.find(" (");
    if (open == std::string::npos) return "B" + number;
    std::string name = full.substr(open + 2);
    if (size_t next = name.find(" ("); next != std::string::npos) name.resize(next);
    std::erase(name, ')');
    return "B" + number + " (" + name + ")";
}

std::string collapsed_skips_summary(AppCore& app, const std::string& m) {
    std::string list;
    for (int n = 1; n <= get_max_lvl(m); ++n) {
        BooleanVar* v = skip_var(app, m, n);
        if (!v || !v->get()) continue;
        if (!list.empty()) list += ",";
        list += "L" + std::to_string(n);
    }
    return list.empty() ? std::string() : " (" + list + ")";
}

bool level_group_skipping(AppCore& app, int level) {
    return !any_with_value(skip_monster_ids(app.event_monsters),
                           [&](const std::string& m) { return skip_var(app, m, level); }, false);
}

// Reads join filters, not skip variables, so the sense is turned round: one boss that is on ends
// the skipping.
bool boss_group_skipping(AppCore& app) {
    return !any_with_value(first_bosses(app), [&](const std::string& id) { return join_var(app, id); }, true);
}

bool all_joined(AppCore& app, const std::vector<std::string>& ids) {
    return !any_with_value(ids, [&](const std::string& id) { return join_var(app, id); }, false);
}

std::string active_summary_text(AppCore& app) {
    int joined = 0;
    for (const auto& id : app.monsters)
        if (BooleanVar* v = join_var(app, id); v && v->get()) ++joined;
    return "📊 Active Targets: " + std::to_string(joined) + " / " + std::to_string(app.monsters.size());
}

// Uses find() rather than [], which would add an entry for each monster merely asked about.
bool MonsterFilterHandlers::is_open(const std::string& m) const {
    auto it = levels_expanded_dict.find(m);
    return it != levels_expanded_dict.end() && it->second;
}

void MonsterFilterHandlers::toggle_all_monsters(const std::string& category, bool state) {
    const auto& ids = category == "event" ? app_.event_monsters : app_.boss_monsters;
    for (const auto& id : ids)
        if (BooleanVar* v = join_var(app_, id)) v->set(state);
    app_.save_settings();
    update_active_summary();
}

void MonsterFilterHandlers::toggle_levels_dropdown(const std::string& m) {
    const bool open = !is_open(m);
    // Recorded before the frame test, so the state is kept even for a monster without a panel.
    levels_expanded_dict[m] = open;
    if (!view_.has_levels_frame(m)) return;
    view_.show_levels_frame(m, open);
    view_.set_levels_arrow(m, open ? "▲" : "▼");
    if (open) {
        view_.set_levels_info(m, "", nullptr);
        return;
    }
    // Computed at closing, because levels may have been ticked while the panel was open.
    std::string summary = collapsed_skips_summary(app_, m);
    view_.set_levels_info(m, summary, summary.empty() ? nullptr : kSummaryColor);
}

void MonsterFilterHandlers::update_collapsed_skips_label(const std::string& m) {
    if (is_open(m)) {
        view_.set_levels_info(m, "", nullptr);
        return;
    }
    std::string summary = collapsed_skips_summary(app_, m);
    view_.set_levels_info(m, summary, summary.empty() ? nullptr : kSummaryColor);
}

void MonsterFilterHandlers::bulk_select_skips(const std::vector<int>& lvls) {
    const auto ids = skip_monster_ids(app_.event_monsters);
    bool all_on = true;
    for (const auto& m : ids) {
        for (int n : lvls)
            if (BooleanVar* v = skip_var(app_, m, n); v && !v->get()) all_on = false;
        // The whole group is judged before anything is written. With one of ten boxes off, the
        // first press turns all ten on and the second turns all ten off; deciding monster by
        // monster would flip them separately.
        if (!all_on) break;
    }
    for (const auto& m : ids) {
        for (int n : lvls)
            if (BooleanVar* v = skip_var(app_, m, n)) v->set(!all_on);
        update_collapsed_skips_label(m);
    }
    update_bulk_skip_buttons_visuals();
    app_.save_settings();
}

void MonsterFilterHandlers::toggle_skip_boss_1_10() {
    const auto ids = first_bosses(app_);
    // A mixed group counts as joined: with 3 of 10 on, the first press clears all, the next one
    // joins all 10.
    const bool some_joined = any_with_value(ids, [&](const std::string& id) { return join_var(app_, id); }, true);
    for (const auto& id : ids)
        if (BooleanVar* v = join_var(app_, id)) v->set(!some_joined);
    update_active_summary();
    update_bulk_skip_buttons_visuals();
    app_.save_settings();
}

void MonsterFilterHandlers::update_bulk_skip_buttons_visuals() {
    // Colours come from the variables, not from the button pressed, so this must run after the
    // variables are written.
    auto colors = [](bool skipping) { return skipping ? kSkippingColors : kNotSkippingColors; };
    view_.set_bulk_button_colors(BulkButton::skip_all_l1, colors(level_group_skipping(app_, 1)));
    view_.set_bulk_button_colors(BulkButton::skip_all_l2, colors(level_group_skipping(app_, 2)));
    view_.set_bulk_button_colors(BulkButton::skip_boss_1_10, colors(boss_group_skipping(app_)));
}

void MonsterFilterHandlers::update_active_summary() {
    view_.show_active_summary(active_summary_text(app_));
    view_.show_select_all(SelectAllBox::event, all_joined(app_, app_.event_monsters));
    view_.show_select_all(SelectAllBox::boss, all_joined(app_, app_.boss_monsters));
}

}  // namespace talmyr
