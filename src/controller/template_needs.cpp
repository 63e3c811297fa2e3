/*
 * Ranks the template names that have no file by how much the switched-on jobs need them, and words
 * the result as one line. A static table ties each job to exact names and name prefixes, and a
 * row's place in it is the rank. missing_templates gives each missing name the place of the first
 * active row that needs it and sorts by that. missing_templates_line then relies on the needed
 * names standing in front, counted by needed_now.
 */
#include "controller/template_needs.h"

#include <algorithm>

#include "template_names.h"

namespace talmyr {

const std::vector<TemplateNeeds>& template_needs() {
    // Row order is behaviour here, not just layout: moving a row changes which missing names are
    // told first. A name may stand in several rows, as tpl::back_btn does, so that it still counts
    // as needed when one of those jobs is off. A row without a job is active in every run. The
    // names and prefixes are views, so the text they point to must live as long as this static
    // table.
    static const std::vector<TemplateNeeds> table = {
        {ChoreId::rallies,
         "rallies: the War tab, its rows and join buttons, the march screen, the stamina refill",
         {tpl::alliance_war_shortcut_btn, tpl::alliance_war_header, tpl::war_uncheck_btn, tpl::rally_header,
          tpl::attack_header, tpl::join_btn, tpl::join_btn_2, tpl::march_btn, tpl::march_btn_gray,
          tpl::max_marches_msg, tpl::empty_general_slot, tpl::btn_set_1_soldier, tpl::mode_1_soldier,
          tpl::mode_power, tpl::mode_tier, tpl::stamina_dialog_refill_btn, tpl::n100_stamina_detecting,
          tpl::n100_stamina_use_place, tpl::stamina_plus_sign, tpl::stamina_use_item_btn,
          tpl::stamina_use_item_confirm_btn, tpl::back_btn, tpl::world_map_to_city_view_btn},
         {tpl::family::preset_icon, "monster_"}},
        {std::nullopt,
         "the bot itself: screen recognition, popups, the quit dialogue, the way back to City View, the recovery",
         {tpl::game_header, tpl::city_header, tpl::alliance_war_header, tpl::crazy_eggs_header,
          tpl::city_view_to_world_map_btn, tpl::world_map_to_city_view_btn, tpl::join_btn, tpl::join_btn_2,
          tpl::keep_champion_heart, tpl::back_btn, tpl::no_network, tpl::game_loading, tpl::bluestacks_restart_btn,
          tpl::quit_game_popup, tpl::quite_game_popup, tpl::close_game_quite, tpl::close_game_quit,
          tpl::close_game_back, tpl::popup_ok_btn, tpl::check_in_btn, tpl::close_ad_back, tpl::close_ad_x,
          tpl::close_ad_x2, tpl::close_ad_x3, tpl::ad_popup_1_btn, tpl::ad_popup_2_btn},
         {tpl::family::keep_building}},
        {ChoreId::bubbles,
         "truce bubble: the event banners, the buff list, the truce items",
         {tpl::svs_side_icon, tpl::ke_monarch_icon, tpl::event_center_btn, tpl::svs_event_banner,
          tpl::ke_event_banner, tpl::quick_buff_btn, tpl::buff_category_truce, tpl::keep_menu_truce,
          tpl::truce_3day_row, tpl::truce_use_btn, tpl::truce_confirm_btn, tpl::truce_3day_2500,
          tpl::truce_1day_1000},
         {}},
        {ChoreId::champion,
         "champion: the heart, the keep's menu, empower and greet",
         {tpl::keep_champion_heart, tpl::keep_menu_champion, tpl::empower_checkbox, tpl::empower_confirm_btn,
          tpl::champion_level_up_confirm_btn, tpl::empower_limit_reached, tpl::champion_greet_btn,
          tpl::greet_limit_reached},
         {}},
        {ChoreId::eggs,
         "crazy eggs: the Event Center entry, the event page, the hammer dialogues",
         {tpl::event_center_btn, tpl::activities_tab, tpl::activities_tab_selected, tpl::activity_tab,
          tpl::activity_tab_selected, tpl::activity_tab_2, tpl::activity_verification, tpl::crazy_eggs_list_item,
          tpl::crazy_eggs_header, tpl::egg_hammer_confirm_btn, tpl::egg_hammer_cancel_btn, tpl::egg_on_cooldown_msg,
          tpl::egg_reward_header, tpl::out_of_hammers_msg, tpl::out_of_hammers_msg_cancel_btn, tpl::back_btn},
         {tpl::family::egg_gen}},
        {ChoreId::daily_activity,
         "daily activity: the activity list, the donation, the shrine",
         {tpl::daily_activity, tpl::verify_activity_page, tpl::activities_tab, tpl::activities_tab_selected,
          tpl::activity_tab, tpl::activity_tab_selected, tpl::activity_tab_2, tpl::activity_verification,
          tpl::activity_complete_tick, tpl::clam_activty_detect, tpl::go_btn, tpl::donate_tab,
          tpl::complete_donate_tab, tpl::donation_with_gem, tpl::shrine_tab, tpl::open_shrine_btn,
          tpl::regular_offer_btn, tpl::gem_offer_btn, tpl::complete_offer_btn, tpl::plus_btn,
          tpl::america_shrine_world_map_img, tpl::arabic_shrine_world_map_img, tpl::china_shrine_world_map_img,
          tpl::europe_shrine_world_map_img, tpl::japan_shrine_world_map_img, tpl::korea_shrine_world_map_img,
          tpl::russia_shrine_world_map_img, tpl::back_btn},
         {}},
        {ChoreId::map_search,
         "map search: the World Map, the monsters on it, the bookmark",
         {tpl::city_view_to_world_map_btn, tpl::world_map_to_city_view_btn, tpl::castle_relocate, tpl::book_mark,
          tpl::confirm_book_mark},
         {"map_"}},
    };
    return table;
}

// A name matches by equality with a listed name or by starting with a listed prefix; both tests
// mind the case. An empty prefix would match every name and so make the row need them all.
bool needs(const TemplateNeeds& row, std::string_view name) {
    return std::find(row.names.begin(), row.names.end(), name) != row.names.end() ||
           std::any_of(row.prefixes.begin(), row.prefixes.end(),
                       [&](std::string_view prefix) { return name.starts_with(prefix); });
}

MissingTemplates missing_templates(const std::vector<std::string>& looked_for,
                                   const std::function<bool(const std::string&)>& has_file,
                                   const std::function<bool(ChoreId)>& enabled) {
    // Its size, one past the last row, doubles as the rank for names that no active row needs.
    const auto& table = template_needs();
    // A name's place: the first switched-on row that needs it, else after them all.
    std::vector<std::pair<size_t, std::string>> ranked;
    // Repeats in looked_for are not merged: a missing name listed twice is ranked, counted and
    // named twice.
    for (const std::string& name : looked_for) {
        if (has_file(name)) continue;
        size_t rank = table.size();
        // The loop stops as soon as a rank is set, so the earliest active row wins. tpl::join_btn
        // stands in rows 0 and 1: it gets rank 0 with rallies on, and rank 1 with rallies off,
        // since the row without a job stays active. The test for a job comes before enabled()
        // because that row has no id to pass.
        for (size_t i = 0; i < table.size() && rank == table.size(); ++i)
            if ((!table[i].job || enabled(*table[i].job)) && needs(table[i], name)) rank = i;
        ranked.emplace_back(rank, name);
    }
    // Only the ranks are compared, so the sort must be stable to keep the order of looked_for
    // within one rank.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    MissingTemplates out;
    // The names are moved out of ranked, which is not read again after this loop.
    for (auto& [rank, name] : ranked) {
        // Active ranks sort before table.size(), so this count is also the length of the needed
        // group at the front of names.
        if (rank < table.size()) ++out.needed_now;
        out.names.push_back(std::move(name));
    }
    return out;
}

std::string missing_templates_line(const MissingTemplates& missing, const std::string& folder) {
    const size_t n = missing.names.size();
    if (n == 0) return {};
    // The count covers all the missing names, also those that the cap below leaves out.
    std::string line = "⚠️ " + std::to_string(n) + (n == 1 ? " template the bot looks for has" : " templates the bot looks for have") +
                       " no file in " + folder;
    // With a single name needed_now is 0 or 1, so it serves as a yes or no. With more names, the
    // all and none cases are taken first, which leaves "the first N" for a real mix, such as 2
    // needed out of 5.
    if (n == 1)
        line += missing.needed_now ? ", and a job switched on needs it: " : " (no job switched on needs it): ";
    else if (missing.needed_now == n)
        line += ", all needed by the jobs switched on: ";
    else if (missing.needed_now == 0)
        line += " (none needed by the jobs switched on): ";
    else
        line += "; the first " + std::to_string(missing.needed_now) + " are needed by the jobs switched on: ";
    for (size_t i = 0; i < n && i < kMaxNamedMissing; ++i) line += (i ? ", " : "") + missing.names[i] + ".png";
    // With 32 missing, 30 are named and the line ends in "… and 2 more."; with exactly 30 nothing
    // is added.
    if (n > kMaxNamedMissing) line += " … and " + std::to_string(n - kMaxNamedMissing) + " more";
    return line + ".";
}

}  // namespace talmyr
