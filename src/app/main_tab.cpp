// The Main page: countdowns and the three settings cards. Check boxes and
// menus save when changed; the interval entry on Return and when it loses
// the focus, the hour and address entries when they lose the focus.
#include "app/app.h"
#include "app/model/window_texts.h"

#include <QVBoxLayout>

namespace talmyr {

namespace {

// The two menu colours serve the menus on this page. kCheckColor serves the check boxes except
// auto_on_check, which passes its own colour.
const char* kMenuColor = "#2C3E50";
const char* kMenuButtonColor = "#34495E";
const char* kCheckColor = "#E67E22";

// A card: a rounded panel whose children are packed top to bottom.
QVBoxLayout* card_layout(QFrame* card) {
    // The layout adds no margins or spacing of its own, so the gaps in a card come from the Pad
    // given to each pack_top call.
    auto* l = new QVBoxLayout(card);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    return l;
}

// A transparent row frame whose children are packed side by side.
QWidget* row_frame(QWidget* parent, PackRow*& row) {
    // Two results come back: the frame as the return value, to be packed into a card, and its
    // PackRow through `row`, to be filled with controls. Whatever `row` pointed to before is
    // overwritten.
    auto* w = new QWidget(parent);
    row = new PackRow(w);
    return w;
}

// Room between the lines of a row that wrapped.
constexpr int kWrappedLineGap = 6;

// A transparent row frame whose groups stand side by side while the page is
// wide enough, else on more lines, `gap` apart.
QWidget* wrap_frame(QWidget* parent, WrapLayout*& row, int gap) {
    auto* w = new QWidget(parent);
    row = new WrapLayout(w, gap, kWrappedLineGap);
    return w;
}

// A new group at the end of a wrapping row: its widgets stay side by side.
PackRow* group(QWidget* row_widget, WrapLayout* row) {
    // The frame goes into the wrapping row while still empty; callers fill it afterwards through
    // the returned PackRow. The order of group() calls is thus the order of the groups in the row.
    PackRow* packed = nullptr;
    row->addWidget(row_frame(row_widget, packed));
    return packed;
}

}  // namespace

// Builds the page from top to bottom and keeps the widgets in members for later use. It reads
// tab_main, the text table t and the fonts straight away, so these must be ready before the call.
// The order in which the strip and the cards are packed into `content` is their order on the page.
void App::build_main_tab() {
    QWidget* page = tab_main->scroll_content;
    QVBoxLayout* content = tab_main->content_layout;
    // Makes a callback without arguments that saves the settings, and does nothing once closing_
    // is set. The callback keeps only the pointer `name`, so pass a string literal or another text
    // that outlives the widgets.
    auto saver = [this](const char* name) {
        return [this, name] {
            if (!closing_) run_guarded(name, [&] { save_settings(); });
        };
    };
    // Menus call back with the chosen text, which is dropped here because save_settings takes no
    // argument. The returned closure owns its copy of the saver, so it stays valid after this
    // method has returned.
    auto menu_saver = [saver](const char* name) {
        auto save = saver(name);
        return [save](const std::string&) { save(); };
    };
    // Finds a widget's text by its object name, comparing characters and not pointers. A name
    // without a row in the table gives an empty text, so a misspelt name shows up as a blank label
    // and not as an error.
    auto text_of = [this](const char* widget) {
        for (const auto& row : window_text_rows())
            if (std::string_view(row.widget) == widget) return row_text(*t, row);
        return std::string();
    };
    // One name does three jobs here: key of the text table, object name and the label handed to
    // run_guarded. Renaming a check box therefore means renaming its row in window_text_rows()
    // too.
    auto check = [&](QWidget* parent, const char* name, const char* color, BooleanVar& var) {
        auto* box = new CtkCheckBox(qs(text_of(name)), parent, color);
        box->setObjectName(name);
        box->setFont(font_body);
        bindings_.bind(box, var, saver(name));
        return box;
    };
    // Binding is left to the caller because the callbacks differ: most menus just save, while the
    // ADB mode and engine menus run handlers of their own.
    auto menu = [&](QWidget* parent, const char* name, const std::vector<std::string>& values, int width) {
        auto* m = new OptionMenu(parent, values, kMenuColor, kMenuButtonColor);
        m->setObjectName(name);
        m->setFont(font_body);
        m->set_width(width);
        return m;
    };
    // Takes the finished text and not just the name, since some labels come from the text table
    // and others, such as "ADB Mode:", are fixed.
    auto label = [&](QWidget* parent, const char* name, const std::string& text) {
        return make_label(parent, name, text, font_body);
    };
    // Neither binds nor saves. The caller adds the variable and the save hooks, which differ
    // between entries: the interval entry also saves on Return.
    auto entry = [&](QWidget* parent, const char* name, int width, bool centred) {
        auto* e = new Entry(parent, width, centred);
        e->setObjectName(name);
        e->setFont(font_body);
        return e;
    };

    // Status strip.
    hud_frame = make_panel(page, "hud_frame", "#1E272E", 10);
    auto* hud = card_layout(hud_frame);
    // A Qt widget holds only one layout and hud_frame already has its vertical one, so the
    // wrapping row needs an inner widget to sit on.
    auto* hud_container = new QWidget(hud_frame);
    // The two countdowns side by side, 60 apart, or one above the other when
    // the page is too narrow for both.
    auto* hud_row = new WrapLayout(hud_container, 60, kWrappedLineGap, true);
    hud_row->setContentsMargins(30, 0, 30, 0);
    reset_timer_label = make_label(hud_container, "reset_timer_label", text_of("reset_timer_label"), font_header, "#F1C40F");
    bubble_timer_label =
        make_label(hud_container, "bubble_timer_label", text_of("bubble_timer_label"), font_header, "#00CEC9");
    hud_row->addWidget(reset_timer_label);
    hud_row->addWidget(bubble_timer_label);
    pack_top(hud, hud_container, Pad::xy(0, 10), false);
    pack_top(content, hud_frame, Pad::xy(0, 10), true);

    // Automation.
    card_auto = make_panel(page, "card_auto", "#2B2B2B", 10);
    auto* automation = card_layout(card_auto);
    lbl_automation = make_label(card_auto, "lbl_automation", text_of("lbl_automation"), font_header);
    pack_top(automation, lbl_automation, {0, 0, 10, 5}, false);
    rallies_check = check(card_auto, "rallies_check", kCheckColor, rallies_var);
    pack_top(automation, rallies_check, Pad::xy(20, 5), false, Anchor::west);
    PackRow* interval = nullptr;
    QWidget* row_interval = row_frame(card_auto, interval);
    rally_delay_lbl = label(row_interval, "rally_delay_lbl", "Rally Check Interval (Seconds):");
    interval->left(rally_delay_lbl, 0, 10);
    rally_delay_entry = entry(row_interval, "rally_delay_entry", 60, true);
    // Bound without a callback, unlike the check boxes and menus: typing alone does not save, and
    // the two hooks below do it instead. Pressing Return and then leaving the entry runs the save
    // twice.
    bindings_.bind(rally_delay_entry, rally_check_interval_var);
    rally_delay_entry->on_focus_out = saver("rally_delay_entry");
    rally_delay_entry->on_return = saver("rally_delay_entry");
    interval->left(rally_delay_entry, 0, 10);
    pack_top(automation, row_interval, Pad::xy(20, 5), true);
    stamina_lbl = label(card_auto, "stamina_lbl", "Stamina Refill Target:");
    pack_top(automation, stamina_lbl, {20, 20, 5, 0}, false, Anchor::west);
    stamina_menu = menu(card_auto, "stamina_menu", {"100 Stamina", "500 Stamina", "1000 Stamina"}, 150);
    bindings_.bind(stamina_menu, stamina_refill_target_var, menu_saver("stamina_menu"));
    pack_top(automation, stamina_menu, {20, 20, 2, 5}, false, Anchor::west);
    eggs_check = check(card_auto, "eggs_check", kCheckColor, eggs_var);
    pack_top(automation, eggs_check, Pad::xy(20, 5), false, Anchor::west);
    champion_check = check(card_auto, "champion_check", kCheckColor, champion_var);
    pack_top(automation, champion_check, {20, 20, 5, 15}, false, Anchor::west);
    pack_top(content, card_auto, Pad::xy(10, 10), true);

    // Protection.
    card_protect = make_panel(page, "card_protect", "#2B2B2B", 10);
    auto* protection = card_layout(card_protect);
    lbl_protection = make_label(card_protect, "lbl_protection", text_of("lbl_protection"), font_header);
    pack_top(protection, lbl_protection, {0, 0, 10, 5}, false);
    // These options are looked up in the text table when the page is built, while the stamina and
    // lead menus carry fixed texts.
    bubble_menu = menu(card_protect, "bubble_menu",
                       {strict_text(*t, "bubble_none"), strict_text(*t, "bubble_always"), strict_text(*t, "bubble_weekend")},
                       180);
    bindings_.bind(bubble_menu, bubble_var, menu_saver("bubble_menu"));
    pack_top(protection, bubble_menu, {20, 20, 5, 10}, false, Anchor::west);
    bubble_lead_lbl = label(card_protect, "bubble_lead_lbl", text_of("bubble_lead_lbl"));
    pack_top(protection, bubble_lead_lbl, {20, 20, 5, 2}, false, Anchor::west);
    bubble_lead_menu = menu(card_protect, "bubble_lead_menu", {"2 Hours", "6 Hours", "12 Hours"}, 180);
    bindings_.bind(bubble_lead_menu, bubble_lead_var, menu_saver("bubble_lead_menu"));
    pack_top(protection, bubble_lead_menu, {20, 20, 0, 15}, false, Anchor::west);
    pack_top(content, card_protect, Pad::xy(10, 10), true);

    // Advanced Settings.
    card_adv = make_panel(page, "card_adv", "#2B2B2B", 10);
    auto* advanced = card_layout(card_adv);
    lbl_advanced = make_label(card_adv, "lbl_advanced", text_of("lbl_advanced"), font_header);
    pack_top(advanced, lbl_advanced, {20, 20, 10, 5}, false, Anchor::west);

    // Each row's label-and-control groups wrap onto more lines on a narrow page.
    WrapLayout* sched = nullptr;
    QWidget* row_sched = wrap_frame(card_adv, sched, 30);
    // The check box, its entry and the unit label share one group, so a narrow page moves the
    // whole auto-on trio below the auto-off one and never parts an entry from its label.
    PackRow* off = group(row_sched, sched);
    auto_off_check = check(row_sched, "auto_off_check", kCheckColor, auto_off_var);
    off->left(auto_off_check, 0, 5);
    auto_off_entry = entry(row_sched, "auto_off_entry", 45, true);
    bindings_.bind(auto_off_entry, auto_off_hours_var);
    auto_off_entry->on_focus_out = saver("auto_off_entry");
    off->left(auto_off_entry, 0, 5);
    auto_off_hours_lbl = label(row_sched, "auto_off_hours_lbl", text_of("auto_off_hours_lbl"));
    off->left(auto_off_hours_lbl);
    PackRow* on = group(row_sched, sched);
    auto_on_check = check(row_sched, "auto_on_check", "#2ECC71", auto_on_var);
    on->left(auto_on_check, 0, 5);
    auto_on_entry = entry(row_sched, "auto_on_entry", 45, true);
    bindings_.bind(auto_on_entry, auto_on_hours_var);
    auto_on_entry->on_focus_out = saver("auto_on_entry");
    on->left(auto_on_entry, 0, 5);
    auto_on_hours_lbl = label(row_sched, "auto_on_hours_lbl", text_of("auto_on_hours_lbl"));
    on->left(auto_on_hours_lbl);
    pack_top(advanced, row_sched, Pad::xy(20, 5), true);

    WrapLayout* adb = nullptr;
    QWidget* row_adb = wrap_frame(card_adv, adb, 20);
    PackRow* mode = group(row_adb, adb);
    adb_mode_lbl = label(row_adb, "adb_mode_lbl", "ADB Mode:");
    mode->left(adb_mode_lbl, 0, 5);
    adb_mode_menu = menu(row_adb, "adb_mode_menu", {"Manual", "Auto-Search"}, 115);
    // Not a plain saver: the handler needs the chosen text, so it is passed on through
    // run_guarded.
    bindings_.bind(adb_mode_menu, adb_mode_var, [this](const std::string& choice) {
        run_guarded("on_adb_mode_change", [&] { on_adb_mode_change(choice); });
    });
    mode->left(adb_mode_menu);
    PackRow* engine = group(row_adb, adb);
    engine_lbl = label(row_adb, "engine_lbl", "Emulator/Engine:");
    engine->left(engine_lbl, 0, 5);
    std::vector<std::string> engines;
    // The menu follows the order and spelling of engine_table(). AccountOps compares engine names
    // exactly with its own kEngines table, so an engine added here needs the same spelling there
    // to get a default address and executable path.
    for (const auto& e : engine_table()) engines.push_back(e.name);
    engine_menu = menu(row_adb, "engine_menu", engines, 120);
    bindings_.bind(engine_menu, engine_var, [this](const std::string& choice) {
        run_guarded("on_engine_change", [&] { on_engine_change(choice); });
    });
    engine->left(engine_menu);
    PackRow* port = group(row_adb, adb);
    adb_port_lbl = label(row_adb, "adb_port_lbl", "ADB Port:");
    port->left(adb_port_lbl, 0, 5);
    adb_port_entry = entry(row_adb, "adb_port_entry", 130, false);
    // AccountOps writes this same variable when an engine is chosen or a detected device is taken,
    // so the address typed here can be replaced by either.
    bindings_.bind(adb_port_entry, adb_var);
    adb_port_entry->on_focus_out = saver("adb_port_entry");
    port->left(adb_port_entry);
    pack_top(advanced, row_adb, Pad::xy(20, 5), true);

    WrapLayout* gen = nullptr;
    QWidget* row_gen = wrap_frame(card_adv, gen, 25);
    scan_btn = new CtkButton("🔍 AUTO-DETECT EMULATOR", row_gen, "#1ABC9C", "#16A085");
    scan_btn->setObjectName("scan_btn");
    scan_btn->setFont(pixel_font(13));
    scan_btn->setMinimumWidth(180);
    // Passing `this` as the context object makes Qt drop the connection when the App is destroyed,
    // so the lambda cannot run on a dead object.
    connect(scan_btn, &QPushButton::clicked, this,
            [this] { run_guarded("on_auto_detect_emulators", [&] { on_auto_detect_emulators(); }); });
    // The button gets a group to itself, so it wraps as one unit like the label-and-control pairs
    // after it.
    group(row_gen, gen)->left(scan_btn);
    PackRow* restart = group(row_gen, gen);
    restart_lbl = label(row_gen, "restart_lbl", text_of("restart_lbl"));
    restart->left(restart_lbl, 0, 5);
    restart_entry = entry(row_gen, "restart_entry", 45, true);
    restart_entry->setText("15");
    restart->left(restart_entry);
    PackRow* orientation = group(row_gen, gen);
    orientation_lbl = label(row_gen, "orientation_lbl", text_of("orientation_lbl"));
    orientation->left(orientation_lbl, 0, 5);
    orientation_menu = menu(row_gen, "orientation_menu", {"Portrait", "Landscape"}, 100);
    bindings_.bind(orientation_menu, orientation_var, menu_saver("orientation_menu"));
    orientation->left(orientation_menu);
    pack_top(advanced, row_gen, {20, 20, 5, 15}, true);
    pack_top(content, card_adv, Pad::xy(10, 10), true);
    // The stretch takes up the spare height and keeps the cards at the top. It has to stay the
    // last item; a card packed after it would be pushed to the bottom.
    content->addStretch(1);
}

}  // namespace talmyr
