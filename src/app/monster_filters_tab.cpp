// The Monster Filters page and the two Coming Soon pages. The decisions of
// the page's controls are MonsterFilterHandlers'; this file builds the
// widgets and shows what the handlers decide.
#include "app/app.h"
#include "app/model/window_texts.h"

#include <QGridLayout>
#include <QAbstractButton>
#include <QVBoxLayout>

#include <algorithm>

namespace talmyr {

namespace {

// Passing w to the constructor makes this its layout. Margins and spacing are zeroed because Qt's
// style defaults would otherwise add to the paddings the callers give.
QVBoxLayout* column_layout(QWidget* w) {
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    return l;
}

// A bulk skip button: bold 11, dark until the first colour update; a longer
// text than its width widens it.
CtkButton* bulk_button(QWidget* parent, const char* name, const std::string& text, int width) {
    // The colours are the not-skipping pair, so update_bulk_skip_buttons_visuals has to run once
    // the buttons exist; setup_monster_tab does this as its last step.
    auto* b = new CtkButton(plain_button_text(text), parent, kNotSkippingColors.fg_color, kNotSkippingColors.hover_color);
    b->setObjectName(name);
    b->setFont(pixel_font(11, true));
    b->setFixedHeight(24);
    b->setMinimumWidth(width);
    return b;
}

}  // namespace

// --- The view -----------------------------------------------------------------

bool MonsterTabWidgets::set_levels_info(const std::string& m, const std::string& text, const char* color) {
    // False means the monster has no label, for instance before the page is built. A null color
    // changes the text and leaves the label's present colour alone.
    auto it = levels_info_.find(m);
    if (it == levels_info_.end()) return false;
    it->second->setText(qs(text));
    if (color) set_label_color(it->second, color);
    return true;
}

void MonsterTabWidgets::set_levels_arrow(const std::string& m, const std::string& text) {
    // A monster without a level panel has no arrow entry, and the call then does nothing.
    if (auto it = levels_arrow_.find(m); it != levels_arrow_.end()) it->second->setText(qs(text));
}

bool MonsterTabWidgets::show_levels_frame(const std::string& m, bool open) {
    // Shows or hides the slot around the panel, not the panel itself. A hidden widget takes no
    // room in a Qt layout, so the slot's margins vanish with it and a closed cell shrinks back to
    // its header row.
    auto it = levels_slot_.find(m);
    if (it == levels_slot_.end()) return false;
    it->second->setVisible(open);
    return true;
}

// Must agree with levels_slot_, which show_levels_frame uses; setup_monster_tab fills both maps in
// the same branch.
bool MonsterTabWidgets::has_levels_frame(const std::string& m) const { return levels_frame_.count(m) != 0; }

bool MonsterTabWidgets::set_bulk_button_colors(BulkButton button, ButtonColors colors) {
    // Whatever is neither skip_all_l1 nor skip_all_l2 is taken as the boss button, so a new
    // BulkButton value needs its own case here. The QPointers read as null before the page is
    // built and after a button is destroyed, which gives false.
    CtkButton* b = button == BulkButton::skip_all_l1   ? btn_skip_all_l1.data()
                   : button == BulkButton::skip_all_l2 ? btn_skip_all_l2.data()
                                                       : btn_skip_boss_1_10.data();
    if (!b) return false;
    b->set_colors(colors.fg_color, colors.hover_color);
    return true;
}

void MonsterTabWidgets::show_select_all(SelectAllBox box, bool ticked) {
    // The variable is written only when the value differs, so repeating the same state leaves it
    // and its bound box untouched.
    BooleanVar& var = box == SelectAllBox::event ? master_event_var : master_boss_var;
    if (var.get() != ticked) var.set(ticked);
}

// --- The page -------------------------------------------------------------------

void App::setup_monster_tab() {
    // The maps do not own their widgets. They are emptied before anything is built, so that no
    // entry from an earlier build remains for a monster that gets no widget of that kind this
    // time.
    for (auto* per_monster : {&cell_frame_, &levels_frame_}) per_monster->clear();
    cb_.clear();
    levels_info_.clear();
    levels_arrow_.clear();
    levels_slot_.clear();
    lbl_instruction_.clear();
    filter_container = tab_monsters->scroll_content;
    QVBoxLayout* content = tab_monsters->content_layout;

    // Top bar.
    QFrame* bar = make_panel(filter_container, "", "#1A1A1A", 12);
    bar->setMinimumHeight(35);
    PackRow top(bar);
    presets_check = new CtkCheckBox(qs(strict_text(*t, "enable_presets")), bar, "#E67E22");
    presets_check->setObjectName("presets_check");
    presets_check->setFont(font_body);
    // A click on the box saves the settings at once; there is no separate apply step on this page.
    bindings_.bind(presets_check, presets_var, [this] { run_guarded("save_settings", [&] { save_settings(); }); });
    top.left(presets_check, 20, 20);
    btn_skip_all_l1 = bulk_button(bar, "btn_skip_all_l1", lenient_text(*t, "skip_all_l1", "Skip All L1"), 120);
    btn_skip_all_l2 = bulk_button(bar, "btn_skip_all_l2", lenient_text(*t, "skip_all_l2", "Skip All L2"), 140);
    // The list holds the level numbers to act on, so the two buttons differ only in passing {1} or
    // {2} to the same handler.
    connect(btn_skip_all_l1, &QPushButton::clicked, this,
            [this] { run_guarded("bulk_select_skips", [&] { bulk_select_skips({1}); }); });
    connect(btn_skip_all_l2, &QPushButton::clicked, this,
            [this] { run_guarded("bulk_select_skips", [&] { bulk_select_skips({2}); }); });
    top.right(btn_skip_all_l1, 10, 10);
    top.right(btn_skip_all_l2, 10, 10);
    top.layout()->setContentsMargins(0, 5, 0, 5);
    pack_top(content, bar, {10, 10, 5, 15}, true);

    // Event card.
    QFrame* event_card = make_panel(filter_container, "event_card", "transparent", 15, 1, "#333333");
    QVBoxLayout* event_layout = column_layout(event_card);
    auto* header = new QWidget(event_card);
    PackRow event_header(header);
    // Besides showing the heading, this pointer tells retext_widgets that the page exists: while
    // it is null, the Monster Filters texts are left out.
    lbl_event = make_label(header, "lbl_event", "⭐ " + lenient_text(*t, "section_event", "Event Monsters"), font_header,
                           "#F39C12");
    event_header.left(lbl_event);
    check_event_all = new CtkCheckBox(qs(strict_text(*t, "select_all")), header, "#27AE60");
    check_event_all->setObjectName("check_event_all");
    check_event_all->setFont(pixel_font(11));
    // The master variable says whether the whole card is ticked; the monsters keep their own
    // variables, which toggle_all_monsters changes through the handlers.
    bindings_.bind(check_event_all, master_event_var, [this] {
        run_guarded("toggle_all_monsters", [&] { toggle_all_monsters("event", master_event_var); });
    });
    event_header.right(check_event_all);
    pack_top(event_layout, header, Pad::xy(15, 8), true);

    event_grid_frame = make_panel(event_card, "event_grid_frame", "transparent", 0);
    auto* event_grid = new QGridLayout(event_grid_frame);
    // Each cell has 8 px beside it and 6 px above and below.
    event_grid->setContentsMargins(8, 6, 8, 6);
    // Neighbouring cells add up their shares: 8 + 8 gives 16 across and 6 + 6 gives 12 down. The
    // margins above carry the single share at the outer edge, so all these numbers must change
    // together.
    event_grid->setHorizontalSpacing(16);
    event_grid->setVerticalSpacing(12);
    for (int i = 0; i < static_cast<int>(event_monsters.size()); ++i) {
        const std::string& id = event_monsters[i];
        QFrame* cell = make_panel(event_grid_frame, qs("cell_frame_" + id), "#14191F", 10, 1, "#222C37");
        // A fixed vertical policy keeps the cell at its own height. Otherwise, opening one
        // monster's panel would stretch the other cells in the same grid row too.
        cell->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        cell_frame_[id] = cell;
        QVBoxLayout* cell_layout = column_layout(cell);

        auto* header_row = new QWidget(cell);
        header_row->setMinimumHeight(32);
        PackRow row(header_row);
        auto* box = new CtkCheckBox("", header_row, "#27AE60", 16);
        box->setObjectName(qs("cb_" + id));
        // The variable is looked up by its composed name and dereferenced at once, so it must be
        // registered before the page is built. The settings are saved before the summary is
        // refreshed.
        bindings_.bind(box, *find_bool_var("monster_" + id + "_var"), [this] {
            run_guarded("save_settings", [&] {
                save_settings();
                update_active_summary();
            });
        });
        cb_[id] = box;
        row.left(box, 4, 0);
        // The name is a button of its own beside the box: pressing it opens or closes the level
        // panel and does not tick the monster.
        auto* name = new CtkButton(qs(event_display_name(id)), header_row, "transparent", "#1E272E");
        name->setFont(pixel_font(12, true));
        name->set_text_color("#ECF0F1");
        name->set_anchor_west();
        name->setFixedHeight(24);
        name->setMinimumWidth(140);
        // id is a reference into event_monsters, but the capture copies the string, so the click
        // handler does not depend on the loop or on the list staying in place.
        connect(name, &QPushButton::clicked, this,
                [this, id] { run_guarded("toggle_levels_dropdown", [&] { toggle_levels_dropdown(id); }); });
        row.left(name, 2, 2, true);
        // Made for each event monster, with or without a level panel, and empty until there is
        // something to tell.
        QLabel* info = make_label(header_row, qs("levels_info_" + id), "", pixel_font(10, true), "#7F8C8D");
        levels_info_[id] = info;
        row.left(info, 2, 2);
        pack_top(cell_layout, header_row, Pad::xy(6, 4), true);

        // Only monsters with a level panel get an arrow, a slot and level boxes. The missing map
        // entries are what the view methods above test for.
        if (has_level_panel(id)) {
            QLabel* arrow = make_label(header_row, qs("levels_arrow_" + id), "▼", pixel_font(9, true), "#F39C12");
            levels_arrow_[id] = arrow;
            row.right(arrow, 2, 6);

            // The panel waits hidden below the header row until its name is pressed.
            auto* slot = new QWidget(cell);
            auto* slot_layout = column_layout(slot);
            // These margins replace the zeros from column_layout and inset the panel within its
            // cell. They sit on the slot so that they disappear when it is hidden.
            slot_layout->setContentsMargins(10, 2, 10, 6);
            QFrame* panel = make_panel(slot, qs("levels_frame_" + id), "#0F1419", 6);
            slot_layout->addWidget(panel);
            slot->hide();
            levels_slot_[id] = slot;
            levels_frame_[id] = panel;
            cell_layout->addWidget(slot);

            auto* panel_grid = new QGridLayout(panel);
            panel_grid->setContentsMargins(0, 0, 0, 0);
            panel_grid->setSpacing(0);
            QLabel* instruction =
                make_label(panel, qs("lbl_instruction_" + id), skip_instruction_text(*t), pixel_font(14, true), "#E67E22");
            lbl_instruction_[id] = instruction;
            grid_place(panel_grid, instruction, 0, 0, {10, 10, 6, 4}, true, 3);
            // Equal stretch factors share the spare width evenly among the three columns of level
            // boxes.
            for (int c = 0; c < 3; ++c) panel_grid->setColumnStretch(c, 1);
            // Levels count from 1 and include the maximum, so a maximum of 3 gives the boxes L1,
            // L2 and L3.
            for (int n = 1; n <= get_max_lvl(id); ++n) {
                auto* level = new CtkCheckBox(qs("L" + std::to_string(n)), panel, "#E74C3C", 14);
                level->set_hover_color("#C0392B");
                level->setFont(pixel_font(10, true));
                // For id "x" and level 3 the name is "monster_x_skip_lvl3_var". As with the
                // monster's own variable, it must already exist.
                bindings_.bind(level, *find_bool_var("monster_" + id + "_skip_lvl" + std::to_string(n) + "_var"),
                               [this, id] {
                                   run_guarded("level skip", [&] {
                                       save_settings();
                                       update_collapsed_skips_label(id);
                                       update_bulk_skip_buttons_visuals();
                                   });
                               });
                const GridCell at = level_box_cell(n);
                grid_place(panel_grid, level, at.row, at.column, Pad::xy(6, 4), true);
            }
            // Skips that are already set show as soon as the page opens, without waiting for a
            // click. An empty summary leaves the label's empty text and grey colour.
            if (std::string summary = collapsed_skips_summary(*this, id); !summary.empty()) {
                info->setText(qs(summary));
                set_label_color(info, kSummaryColor);
            }
        }
        // The place follows from the index in event_monsters, so reordering that list moves the
        // cells.
        const GridCell at = event_grid_cell(i);
        event_grid->addWidget(cell, at.row, at.column);
    }
    // Column 2 alone has a stretch factor, so the spare width goes there and does not spread the
    // other columns.
    event_grid->setColumnStretch(2, 1);
    pack_top(event_layout, event_grid_frame, {10, 10, 0, 10}, true);
    pack_top(content, event_card, Pad::xy(10, 10), true);

    // Boss card.
    QFrame* boss_card = make_panel(filter_container, "boss_card", "transparent", 15, 1, "#333333");
    QVBoxLayout* boss_layout = column_layout(boss_card);
    auto* header_b = new QWidget(boss_card);
    PackRow boss_header(header_b);
    lbl_boss_section = make_label(header_b, "lbl_boss_section", "👺 " + lenient_text(*t, "section_boss", "Boss Monsters"),
                                  font_header, "#F39C12");
    boss_header.left(lbl_boss_section);
    check_boss_all = new CtkCheckBox(qs(strict_text(*t, "select_all")), header_b, "#27AE60");
    check_boss_all->setObjectName("check_boss_all");
    check_boss_all->setFont(pixel_font(11));
    // Unlike the event card's callback, this one also recolours the bulk buttons, since Skip Boss
    // 1-10 belongs to this card and has to follow its boxes.
    bindings_.bind(check_boss_all, master_boss_var, [this] {
        run_guarded("toggle_all_monsters", [&] {
            toggle_all_monsters("boss", master_boss_var);
            update_bulk_skip_buttons_visuals();
        });
    });
    boss_header.right(check_boss_all);
    btn_skip_boss_1_10 =
        bulk_button(header_b, "btn_skip_boss_1_10", lenient_text(*t, "skip_boss_1_10", "Skip Boss 1-10"), 120);
    connect(btn_skip_boss_1_10, &QPushButton::clicked, this,
            [this] { run_guarded("toggle_skip_boss_1_10", [&] { toggle_skip_boss_1_10(); }); });
    boss_header.right(btn_skip_boss_1_10, 10, 10);
    pack_top(boss_layout, header_b, Pad::xy(15, 8), true);

    boss_grid_frame = make_panel(boss_card, "boss_grid_frame", "transparent", 0);
    auto* boss_grid = new QGridLayout(boss_grid_frame);
    boss_grid->setContentsMargins(0, 0, 0, 0);
    boss_grid->setSpacing(0);
    // Bosses have no cell, name button or level panel: the box itself carries the label.
    for (int i = 0; i < static_cast<int>(boss_monsters.size()); ++i) {
        const std::string& id = boss_monsters[i];
        auto* box = new CtkCheckBox(qs(boss_box_label(translations, id)), boss_grid_frame, "#27AE60");
        box->setObjectName(qs("cb_" + id));
        box->setFont(pixel_font(11));
        bindings_.bind(box, *find_bool_var("monster_" + id + "_var"), [this] {
            run_guarded("save_settings", [&] {
                save_settings();
                update_active_summary();
                update_bulk_skip_buttons_visuals();
            });
        });
        // Shares its map with the event monsters, so ids must differ between the two lists; a
        // repeated id would leave only the boss box reachable.
        cb_[id] = box;
        const GridCell at = boss_grid_cell(i);
        grid_place(boss_grid, box, at.row, at.column, Pad::xy(15, 5), true);
    }
    boss_grid->setColumnStretch(4, 1);
    pack_top(boss_layout, boss_grid_frame, {10, 10, 0, 10}, true);
    pack_top(content, boss_card, Pad::xy(10, 10), true);
    // The trailing stretch takes up spare height, which keeps both cards at the top of a tall
    // window.
    content->addStretch(1);

    // These come last because they work on the widgets made above and bring them in line with the
    // current variables.
    update_active_summary();
    update_bulk_skip_buttons_visuals();
}

void App::toggle_all_monsters(const std::string& category, BooleanVar& state_var) {
    // Passes the value the box has at the moment of the call; the handler never sees the variable
    // itself.
    filter_handlers.toggle_all_monsters(category, state_var.get());
}
// The forwarders give callbacks and retext_widgets one place to call. The handlers' results come
// back to the widgets through the view methods at the top.
void App::toggle_levels_dropdown(const std::string& m) { filter_handlers.toggle_levels_dropdown(m); }
void App::update_collapsed_skips_label(const std::string& m) { filter_handlers.update_collapsed_skips_label(m); }
void App::bulk_select_skips(const std::vector<int>& lvls) { filter_handlers.bulk_select_skips(lvls); }
void App::toggle_skip_boss_1_10() { filter_handlers.toggle_skip_boss_1_10(); }
void App::update_bulk_skip_buttons_visuals() { filter_handlers.update_bulk_skip_buttons_visuals(); }
void App::update_active_summary() { filter_handlers.update_active_summary(); }

// --- Coming Soon pages -------------------------------------------------------------

void App::build_coming_soon(DoubleScrollableFrame* tab, QWidget*& container, QPointer<QLabel>& title,
                            const char* icon) {
    container = tab->scroll_content;
    QVBoxLayout* content = tab->content_layout;
    // Emptying the layout and deleting the old widgets lets the page be built again without
    // stacking cards. Only direct children are deleted, because each takes its own descendants
    // with it; a title from an earlier build then turns null in its QPointer.
    clear_layout(content);
    for (QWidget* w : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;

    QFrame* card = make_panel(container, "coming_soon_card", "#1E272E", 15);
    QVBoxLayout* card_layout = column_layout(card);
    QLabel* icon_lbl = make_label(card, "icon_lbl", icon, pixel_font(48));
    pack_top(card_layout, icon_lbl, {0, 0, 50, 10}, false);
    // The title is handed back to the caller because it is translated, whereas the description
    // below is fixed text.
    title = make_label(card, "title_lbl", lenient_text(*t, "coming_soon", "Coming Soon"),
                       pixel_font(24, true, "Helvetica"), "#F1C40F");
    pack_top(card_layout, title, Pad::xy(0, 10), false);
    QLabel* desc = make_label(card, "desc_lbl",
                              "This module is under development and will be available in a future update.", font_body,
                              "#BDC3C7");
    desc->setAlignment(Qt::AlignCenter);
    pack_top(card_layout, desc, {20, 20, 10, 50}, false);
    card_layout->addStretch(1);
    pack_top(content, card, Pad::xy(20, 40), true, Anchor::centre, true);
}

void App::setup_monster_search_tab() {
    build_coming_soon(tab_monster_search, search_container, lbl_title_monster_search_cs, "⚙️");
    // The builder names the title "title_lbl" on both pages, so each page renames its own to keep
    // a search by name unambiguous.
    lbl_title_monster_search_cs->setObjectName("lbl_title_monster_search_cs");
}

void App::setup_daily_activity_tab() {
    build_coming_soon(tab_daily_activity, daily_container, lbl_title_daily_activity_cs, "📅");
    lbl_title_daily_activity_cs->setObjectName("lbl_title_daily_activity_cs");
}

// --- Re-texting ----------------------------------------------------------------------

void App::retext_widgets() {
    QWidget* root = centralWidget();
    if (!root) return;
    // Stopping at lbl_event, rather than skipping one row, relies on the Monster Filters rows
    // being the final block of the table. A row for another page placed after them would be missed
    // while this page is not built.
    for (const auto& row : window_text_rows()) {
        // The Monster Filters block needs the page built.
        if (!lbl_event && row.widget == std::string_view("lbl_event")) break;
        // A row whose widget does not exist yet is passed over, so the table may name widgets of
        // pages still to be built.
        QWidget* w = root->findChild<QWidget*>(row.widget);
        if (!w) continue;
        const QString text = qs(row_text(*t, row));
        // Qt reads a single & in a push button's text as a shortcut mark, so "A & B" is set as "A
        // && B" to show one &. Labels and check boxes get the text unchanged.
        if (auto* label = qobject_cast<QLabel*>(w))
            label->setText(text);
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            button->setText(qobject_cast<QCheckBox*>(w) ? text : QString(text).replace("&", "&&"));
    }
    if (save_lbl) save_lbl->setText(qs(header_text(*t, current_instance)));

    // Tab bar: the same page stays selected under its new title.
    const int position = selected_position(old_menu_btn_values, menu_var.get());
    // The position had to be found before old_menu_btn_values is overwritten, since the selection
    // is stored as a title in the old language. If the second old title was selected, position is
    // 1 and titles[1] becomes the selection; an unknown title gives 0, the Main page.
    const TabTitles titles = tab_titles(*t);
    tab_main_name = titles[0];
    old_menu_btn_values.assign(titles.begin(), titles.end());
    menu_var.set(titles[position]);
    // The values go in before the selection, because the new title is not among the old values.
    if (menu_btn) {
        menu_btn->set_values(old_menu_btn_values);
        menu_btn->set_selected(menu_var.get());
    }

    if (bubble_menu)
        bubble_menu->set_values(
            {strict_text(*t, "bubble_none"), strict_text(*t, "bubble_always"), strict_text(*t, "bubble_weekend")});
    retext_bubble_var();

    if (lbl_event) {
        for (const auto& id : monsters) {
            auto it = cb_.find(id);
            if (it == cb_.end()) continue;
            const bool event = std::find(event_monsters.begin(), event_monsters.end(), id) != event_monsters.end();
            it->second->setText(qs(event ? event_display_name(id) : boss_box_label(translations, id)));
            // The new text may need a different width, so the layout is told to ask for the size
            // again.
            it->second->updateGeometry();
        }
        for (const auto& [id, label] : lbl_instruction_)
            if (label) label->setText(qs(skip_instruction_text(*t)));
    }
    // Runs whether or not the page is built; a monster without an info label is simply reported as
    // false by set_levels_info.
    for (const auto& m : skip_monster_ids(event_monsters)) update_collapsed_skips_label(m);
    update_active_summary();
    redraw_start_btn();
    if (btn_skip_all_l1) update_bulk_skip_buttons_visuals();
    // Left to the end so that the width is fitted to the new texts, not the old ones.
    fit_sidebar_width();
}

}  // namespace talmyr
