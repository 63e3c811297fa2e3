// The Monster Filters page without a display: names, grid places and
// summaries, and its handlers on the shown account's variables, with a view
// that records what the page would show.
#include "app/model/monster_filters.h"

#include "account_store.h"

#include "support/temp_dir.h"
#include "support/write_counter.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace talmyr;
using talmyr::testing::AccountStore;
using talmyr::testing::TempDir;
using talmyr::testing::WriteCounter;

namespace {

// The store of one account "A" with this record.
struct Store : AccountStore {
    Store(const TempDir& dir, const std::string& record) : AccountStore(dir, one_account(record)) {}
};

// Records what the handlers show; viking and garuda have no panel or arrow.
class RecordingView : public MonsterFilterView {
public:
    bool set_levels_info(const std::string& m, const std::string& text, const char* color) override {
        info[m] = text;
        if (color) info_color[m] = color;
        return true;
    }
    void set_levels_arrow(const std::string& m, const std::string& text) override { arrow[m] = text; }
    bool show_levels_frame(const std::string& m, bool is_open) override {
        open[m] = is_open;
        return true;
    }
    bool has_levels_frame(const std::string& m) const override { return has_level_panel(m); }
    bool set_bulk_button_colors(BulkButton b, ButtonColors c) override {
        colors[b] = c;
        return true;
    }
    void show_active_summary(const std::string& text) override { summary = text; }
    void show_select_all(SelectAllBox box, bool ticked) override { select_all[box] = ticked; }

    std::map<std::string, std::string> info, info_color, arrow;
    std::map<SelectAllBox, bool> select_all;
    std::map<std::string, bool> open;
    std::map<BulkButton, ButtonColors> colors;
    std::string summary;
};

const std::vector<std::string> kWithLevels = {"cerberus", "ymir",  "sphinx",      "knight_bayard", "warlord",
                                              "golem",    "witch", "hydra", "lava_turtle", "pan"};

// A record whose level-n skip map holds `on` for every monster with levels.
std::string skip_record(int level, bool on, const std::string& except = "") {
    Json skip = Json::object();
    for (const auto& m : kWithLevels) skip[m] = m == except ? !on : on;
    Json r = Json::object();
    r["monster_filters_skip_lvl" + std::to_string(level)] = skip;
    return r.dump();
}

}  // namespace

TEST(MonsterFilterNames, MaxLevelsDisplayNamesAndGridPlaces) {
    const std::pair<const char*, int> levels[] = {
        {"sphinx", 8}, {"lava_turtle", 7}, {"golem", 7}, {"witch", 7}, {"warlord", 7}, {"ymir", 7}, {"pan", 7},
        {"hydra", 6},  {"cerberus", 5},    {"knight_bayard", 5},      {"viking", 6},  {"garuda", 6}, {"boss_3", 6},
        {"unknown", 6}};
    for (const auto& [id, max] : levels) EXPECT_EQ(get_max_lvl(id), max) << id;

    EXPECT_EQ(event_display_name("knight_bayard"), "Knight bayard");  // not the table's "Knight Bayard"
    EXPECT_EQ(event_display_name("lava_turtle"), "Lava turtle");
    EXPECT_EQ(event_display_name("pan"), "Pan");
    EXPECT_FALSE(has_level_panel("viking"));
    EXPECT_FALSE(has_level_panel("garuda"));
    EXPECT_TRUE(has_level_panel("pan"));

    // Event grid: 6 rows of 2, cerberus top left, viking top right, pan bottom right.
    const auto& events = event_monster_ids();
    auto place = [](GridCell c) { return std::make_pair(c.row, c.column); };
    EXPECT_EQ(place(event_grid_cell(0)), std::make_pair(0, 0));
    EXPECT_EQ(events[0], "cerberus");
    EXPECT_EQ(place(event_grid_cell(1)), std::make_pair(0, 1));
    EXPECT_EQ(events[1], "viking");
    EXPECT_EQ(place(event_grid_cell(11)), std::make_pair(5, 1));
    EXPECT_EQ(events[11], "pan");
    // Boss grid: six rows of four, the last row B21..B23 in columns 0..2.
    EXPECT_EQ(place(boss_grid_cell(3)), std::make_pair(0, 3));
    EXPECT_EQ(place(boss_grid_cell(20)), std::make_pair(5, 0));
    EXPECT_EQ(place(boss_grid_cell(22)), std::make_pair(5, 2));
    // Level panel: instruction in row 0; 5 levels fill rows 1-2, sphinx's L7 and L8 row 3.
    EXPECT_EQ(place(level_box_cell(1)), std::make_pair(1, 0));
    EXPECT_EQ(place(level_box_cell(3)), std::make_pair(1, 2));
    EXPECT_EQ(place(level_box_cell(5)), std::make_pair(2, 1));
    EXPECT_EQ(place(level_box_cell(7)), std::make_pair(3, 0));
    EXPECT_EQ(place(level_box_cell(8)), std::make_pair(3, 1));
}

TEST(MonsterFilterNames, BossLabelsComeFromTheEnglishTableInEveryLanguage) {
    const std::pair<const char*, const char*> labels[] = {
        {"boss_1", "B1 (Zombie)"}, {"boss_4", "B4 (Skeleton Dragon)"}, {"boss_19", "B19 (Stymphalian Bird)"},
        {"boss_23", "B23 (Garmr)"}};
    for (const auto& [id, label] : labels) EXPECT_EQ(boss_box_label(TRANSLATIONS, id), label);

    // An entry without " (", a missing entry, a name with a second " (" and stray ")".
    Translations odd = {{"en", {{"monster_boss_4", "Boss 4"}, {"monster_boss_5", "Boss 5 (Were)wolf) (old)"}}}};
    EXPECT_EQ(boss_box_label(odd, "boss_4"), "B4");
    EXPECT_EQ(boss_box_label(odd, "boss_6"), "B6");
    EXPECT_EQ(boss_box_label(odd, "boss_5"), "B5 (Werewolf)");

    // Every boss of the real tables has its name in brackets; an id beyond them has none.
    for (const auto& id : boss_monster_ids()) {
        const std::string text = boss_box_label(TRANSLATIONS, id);
        EXPECT_EQ(text.rfind("B" + id.substr(5) + " (", 0), 0u) << text;
        EXPECT_EQ(text.back(), ')') << text;
    }
    EXPECT_EQ(boss_box_label(TRANSLATIONS, "boss_99"), "B99");
    EXPECT_EQ(event_display_name("cerberus"), "Cerberus");
}

TEST(MonsterFilterSummary, SkippedLevelsUpToTheMonstersMaximum) {
    TempDir dir;
    Store store(dir, R"({"monster_filters_skip_lvl2": {"ymir": true}, "monster_filters_skip_lvl5": {"ymir": true},
                         "monster_filters_skip_lvl7": {"ymir": true, "cerberus": true},
                         "monster_filters_skip_lvl8": {"sphinx": true}})");
    EXPECT_EQ(collapsed_skips_summary(store, "ymir"), " (L2,L5,L7)");
    EXPECT_EQ(collapsed_skips_summary(store, "cerberus"), "");  // level 7 is above its maximum of 5
    EXPECT_EQ(collapsed_skips_summary(store, "sphinx"), " (L8)");
    EXPECT_EQ(collapsed_skips_summary(store, "hydra"), "");
    EXPECT_EQ(collapsed_skips_summary(store, "viking"), "");  // no level variables at all
    EXPECT_EQ(active_summary_text(store), "📊 Active Targets: 35 / 35");
}

TEST(MonsterFilterPanels, OpeningAndClosingAPanel) {
    TempDir dir;
    Store store(dir, R"({"monster_filters_skip_lvl1": {"ymir": true}, "monster_filters_skip_lvl3": {"ymir": true}})");
    RecordingView view;
    MonsterFilterHandlers h(store, view);
    WriteCounter writes(dir / "config.json");

    h.update_collapsed_skips_label("ymir");  // before any panel was opened every panel counts as closed
    EXPECT_EQ(view.info["ymir"], " (L1,L3)");
    EXPECT_EQ(view.info_color["ymir"], "#E74C3C");

    h.toggle_levels_dropdown("ymir");
    EXPECT_TRUE(view.open["ymir"]);
    EXPECT_EQ(view.arrow["ymir"], "▲");
    EXPECT_EQ(view.info["ymir"], "");
    store.skip("ymir", 2).set(true);  // ticked while open: the summary stays empty
    h.update_collapsed_skips_label("ymir");
    EXPECT_EQ(view.info["ymir"], "");
    h.toggle_levels_dropdown("ymir");
    EXPECT_FALSE(view.open["ymir"]);
    EXPECT_EQ(view.arrow["ymir"], "▼");
    EXPECT_EQ(view.info["ymir"], " (L1,L2,L3)");

    // viking has no panel: only its open flag flips, nothing is shown.
    h.toggle_levels_dropdown("viking");
    EXPECT_TRUE(h.levels_expanded_dict.at("viking"));
    EXPECT_EQ(view.open.count("viking"), 0u);
    EXPECT_EQ(view.arrow.count("viking"), 0u);
    EXPECT_EQ(view.info.count("viking"), 0u);
    EXPECT_EQ(writes.count(), 0);  // panels save nothing
}

TEST(MonsterFilterBulk, LevelButtonsFromAllOnMixedAndAllOff) {
    struct Case {
        const char* why;
        std::string record;
        bool after;  // the level-1 skips after one press
    } cases[] = {
        {"all ten on: the press turns them off", skip_record(1, true), false},
        {"one of them off: the press turns all on", skip_record(1, true, "hydra"), true},
        {"all off: the press turns all on", skip_record(1, false), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        Store store(dir, c.record);
        store.skip("ymir", 2).set(true);
        store.join("witch").set(false);
        RecordingView view;
        MonsterFilterHandlers h(store, view);
        h.toggle_levels_dropdown("golem");  // an open panel keeps an empty summary
        WriteCounter writes(dir / "config.json");

        h.bulk_select_skips({1});
        EXPECT_EQ(writes.count(), 1);
        for (const auto& m : kWithLevels) {
            EXPECT_EQ(store.skip(m, 1).get(), c.after) << m;
            std::string levels = std::string(c.after ? "L1" : "") + (m == "ymir" ? (c.after ? ",L2" : "L2") : "");
            EXPECT_EQ(view.info[m], m == "golem" || levels.empty() ? "" : " (" + levels + ")") << m;
        }
        EXPECT_TRUE(store.skip("ymir", 2).get());  // other levels and the join filters stay
        EXPECT_FALSE(store.join("witch").get());
        EXPECT_EQ(view.colors[BulkButton::skip_all_l1], c.after ? kSkippingColors : kNotSkippingColors);
        EXPECT_EQ(view.colors[BulkButton::skip_all_l2], kNotSkippingColors);
        const Json stored = store.stored();
        for (const auto& m : kWithLevels) EXPECT_EQ(stored["monster_filters_skip_lvl1"][m], c.after) << m;
        EXPECT_FALSE(stored["monster_filters_skip_lvl1"].contains("viking"));
        EXPECT_FALSE(stored["monster_filters_skip_lvl1"].contains("garuda"));
    }
}

TEST(MonsterFilterBulk, ThreePressesFromAMixedStateAndTheLastBoxTickedByHand) {
    TempDir dir;
    Store store(dir, skip_record(2, true, "pan"));
    RecordingView view;
    MonsterFilterHandlers h(store, view);
    h.update_bulk_skip_buttons_visuals();
    EXPECT_EQ(view.colors[BulkButton::skip_all_l2], kNotSkippingColors);
    store.skip("pan", 2).set(true);  // the last unticked level-2 box, as its command runs
    h.update_bulk_skip_buttons_visuals();
    EXPECT_EQ(view.colors[BulkButton::skip_all_l2], kSkippingColors);
    store.skip("pan", 2).set(false);
    bool expected[] = {true, false, true};
    for (bool e : expected) {
        h.bulk_select_skips({2});
        for (const auto& m : kWithLevels) EXPECT_EQ(store.skip(m, 2).get(), e) << m;
        EXPECT_EQ(view.colors[BulkButton::skip_all_l2], e ? kSkippingColors : kNotSkippingColors);
    }
    // The two colour pairs go together.
    EXPECT_EQ(std::string(kSkippingColors.fg_color) + kSkippingColors.hover_color, "#E67E22#D35400");
    EXPECT_EQ(std::string(kNotSkippingColors.fg_color) + kNotSkippingColors.hover_color, "#1E272E#2C3E50");
}

TEST(MonsterFilterBulk, SkipBoss1To10) {
    Json filters = Json::object();
    for (int n = 1; n <= 23; ++n) filters["boss_" + std::to_string(n)] = n == 7 || n == 15;
    TempDir dir;
    Store store(dir, Json{{"monster_filters", filters}}.dump());
    RecordingView view;
    MonsterFilterHandlers h(store, view);
    WriteCounter writes(dir / "config.json");

    h.toggle_skip_boss_1_10();  // only boss 7 of the ten is joined: all ten off
    for (int n = 1; n <= 10; ++n) EXPECT_FALSE(store.join("boss_" + std::to_string(n)).get()) << n;
    EXPECT_EQ(view.colors[BulkButton::skip_boss_1_10], kSkippingColors);
    EXPECT_EQ(view.summary, "📊 Active Targets: 13 / 35");
    EXPECT_FALSE(view.select_all[SelectAllBox::boss]);
    EXPECT_TRUE(view.select_all[SelectAllBox::event]);
    h.toggle_skip_boss_1_10();  // none joined: all ten on
    for (int n = 1; n <= 10; ++n) EXPECT_TRUE(store.join("boss_" + std::to_string(n)).get()) << n;
    EXPECT_EQ(view.colors[BulkButton::skip_boss_1_10], kNotSkippingColors);
    for (int n = 11; n <= 23; ++n) EXPECT_EQ(store.join("boss_" + std::to_string(n)).get(), n == 15) << n;
    EXPECT_EQ(writes.count(), 2);
    EXPECT_TRUE(store.stored()["monster_filters"]["boss_1"]);

    // Unticking bosses 1..10 by hand: orange exactly at the tenth.
    for (int n = 1; n <= 10; ++n) {
        store.join("boss_" + std::to_string(n)).set(false);
        h.update_bulk_skip_buttons_visuals();
        EXPECT_EQ(view.colors[BulkButton::skip_boss_1_10], n == 10 ? kSkippingColors : kNotSkippingColors) << n;
    }
    store.join("boss_15").set(false);  // outside the group: no change
    h.update_bulk_skip_buttons_visuals();
    EXPECT_EQ(view.colors[BulkButton::skip_boss_1_10], kSkippingColors);
}

TEST(MonsterFilterSelectAll, SetsEveryFilterOfItsCardAndSavesOnce) {
    TempDir dir;
    Store store(dir, R"({"monster_filters_skip_lvl1": {"ymir": true}})");
    RecordingView view;
    MonsterFilterHandlers h(store, view);
    WriteCounter writes(dir / "config.json");

    h.toggle_all_monsters("event", false);
    for (const auto& id : store.event_monsters) EXPECT_FALSE(store.join(id).get()) << id;  // viking, garuda too
    for (const auto& id : store.boss_monsters) EXPECT_TRUE(store.join(id).get()) << id;
    EXPECT_TRUE(store.skip("ymir", 1).get());
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(view.summary, "📊 Active Targets: 23 / 35");
    EXPECT_FALSE(view.select_all[SelectAllBox::event]);  // the boxes follow the filters
    EXPECT_TRUE(view.select_all[SelectAllBox::boss]);

    h.toggle_all_monsters("boss", false);  // any other word is the boss card
    for (const auto& id : store.boss_monsters) EXPECT_FALSE(store.join(id).get()) << id;
    h.update_bulk_skip_buttons_visuals();
    EXPECT_EQ(view.colors[BulkButton::skip_boss_1_10], kSkippingColors);
    h.toggle_all_monsters("event", true);
    for (const auto& id : store.event_monsters) EXPECT_TRUE(store.join(id).get()) << id;
    EXPECT_EQ(writes.count(), 3);
    EXPECT_TRUE(view.select_all[SelectAllBox::event]);
    EXPECT_FALSE(view.select_all[SelectAllBox::boss]);
    // One filter off by hand: the next pass of the hook shows it.
    store.join("garuda").set(false);
    h.update_active_summary();
    EXPECT_FALSE(view.select_all[SelectAllBox::event]);
    const Json stored = store.stored()["monster_filters"];
    EXPECT_TRUE(stored["viking"]);
    EXPECT_FALSE(stored["boss_23"]);
}
