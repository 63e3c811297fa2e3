// The Monster Filters page without widgets: the names, grid places and
// summaries its cells show, and the handlers of its controls (Select All,
// level panels, bulk skips) working on the shown account's variables. The
// window implements MonsterFilterView to show what the handlers decide.
#pragma once

#include "app/model/app_core.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace talmyr {

// Highest rally level of an event monster (8 for sphinx ... 5 for cerberus);
// 6 for any other id.
int get_max_lvl(std::string_view monster_id);

// Whether an event monster has a level panel: every one but viking and garuda.
bool has_level_panel(std::string_view event_monster);

// The name an event cell shows: first character upper case, the rest lower
// case, underscores as blanks ("knight_bayard" -> "Knight bayard").
std::string event_display_name(std::string_view id);

// A boss check box's text from the English "monster_<id>" entry: "B4 (Skeleton
// Dragon)" from "Boss 4 (Skeleton Dragon)"; "B4" when the entry has no " (" or
// is missing.
std::string boss_box_label(const Translations& translations, std::string_view boss_id);

struct GridCell {
    int row;
    int column;
};
// Event cells fill two columns, bosses four, row by row from position 0.
inline GridCell event_grid_cell(int position) { return {position / 2, position % 2}; }
inline GridCell boss_grid_cell(int position) { return {position / 4, position % 4}; }

// Where a level's check box stands in its panel: row 0 holds the instruction,
// levels run three to a row from row 1.
inline GridCell level_box_cell(int level) { return {(level - 1) / 3 + 1, (level - 1) % 3}; }

// The skipped levels 1..get_max_lvl(m) of `m` as the closed panel's summary:
// " (L1,L3)"; empty when none is skipped.
std::string collapsed_skips_summary(AppCore& app, const std::string& m);

// The two colours of a bulk skip button.
struct ButtonColors {
    const char* fg_color;
    const char* hover_color;
    bool operator==(const ButtonColors& o) const {
        return std::string_view(fg_color) == o.fg_color && std::string_view(hover_color) == o.hover_color;
    }
};
inline constexpr ButtonColors kSkippingColors{"#E67E22", "#D35400"};
inline constexpr ButtonColors kNotSkippingColors{"#1E272E", "#2C3E50"};
inline constexpr const char* kSummaryColor = "#E74C3C";

// A level group skips when every existing level-n skip variable of the
// monsters with levels is on; the boss group when none of boss_1..boss_10 is joined.
bool level_group_skipping(AppCore& app, int level);
bool boss_group_skipping(AppCore& app);

// Whether every existing join filter of `ids` is on: what a card's Select All
// box shows.
bool all_joined(AppCore& app, const std::vector<std::string>& ids);

// "📊 Active Targets: <joined> / <all>" over the 35 monsters.
std::string active_summary_text(AppCore& app);

enum class BulkButton { skip_all_l1, skip_all_l2, skip_boss_1_10 };
enum class SelectAllBox { event, boss };

// What the handlers ask of the page. A monster without the widget (viking and
// garuda have no panel or arrow) answers false and is passed over.
class MonsterFilterView {
public:
    virtual ~MonsterFilterView() = default;
    // The summary label beside the name; `color` null leaves its colour.
    virtual bool set_levels_info(const std::string& m, const std::string& text, const char* color) = 0;
    virtual void set_levels_arrow(const std::string& m, const std::string& text) = 0;
    // Shows the panel below the cell's header row, or takes it out of the layout.
    virtual bool show_levels_frame(const std::string& m, bool open) = 0;
    virtual bool has_levels_frame(const std::string& m) const = 0;
    // Recolours a button that exists; false when it does not (any more).
    virtual bool set_bulk_button_colors(BulkButton button, ButtonColors colors) = 0;
    // The active-target label, when the page has one (this window has none).
    virtual void show_active_summary(const std::string& text) {}
    // Ticks or unticks a card's Select All box without running its command.
    virtual void show_select_all(SelectAllBox box, bool ticked) = 0;
};

// The handlers of the page's controls, in the order the window calls them.
class MonsterFilterHandlers {
public:
    MonsterFilterHandlers(AppCore& app, MonsterFilterView& view) : app_(app), view_(view) {}

    // Select All of a card: "event" means the event card, anything else the
    // boss card. Sets every join filter of that card to `state`, saves once.
    void toggle_all_monsters(const std::string& category, bool state);
    // Opens or closes a monster's level panel.
    void toggle_levels_dropdown(const std::string& m);
    // Writes the closed panel's summary (empty while it is open).
    void update_collapsed_skips_label(const std::string& m);
    // Skip All L1 / L2: all on -> all off, otherwise all on; saves once.
    void bulk_select_skips(const std::vector<int>& lvls);
    // Skip Boss 1-10: any joined -> none joined, none -> all joined; saves once.
    void toggle_skip_boss_1_10();
    void update_bulk_skip_buttons_visuals();
    // The hook that every change of a join filter passes (a monster's box, a
    // bulk button, Select All, the page's build and every account load): the
    // active-target count and both Select All boxes follow the filters.
    void update_active_summary();

    // Open panels by monster id; a missing entry is a closed panel.
    std::map<std::string, bool> levels_expanded_dict;

private:
    bool is_open(const std::string& m) const;

    AppCore& app_;
    MonsterFilterView& view_;
};

}  // namespace talmyr
