// The account sidebar: its title, the list of account buttons and the Add,
// Rename and Delete buttons at its foot.
#include "app/app.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace talmyr {

namespace {

// The arrow buttons are given no height and the track no paint, so just the handle shows. The 12
// px bar less the handle's 2 px margin on either side leaves a handle 8 px wide, and min-height
// keeps it large enough to grab in a long list.
const char* kListScrollStyle =
    "QScrollArea { background: transparent; border: none; }"
    "QScrollBar:vertical { background: transparent; width: 12px; margin: 0px; }"
    "QScrollBar::handle:vertical { background: #565B5E; border-radius: 5px; min-height: 24px; margin: 2px; }"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }";

// The sidebar's width when its buttons' texts leave it so.
constexpr int kSidebarWidth = 220;
// Used both to pad the action buttons and to compute the width they need in fit_sidebar_width, so
// the two stay in step.
constexpr int kActionsPadX = 10;

}  // namespace

// Packs title, account list and action buttons in that order from top to bottom. The account list
// starts without rows; populate_instances_list adds them from the settings.
void App::build_sidebar(QWidget* central) {
    sidebar_frame = make_panel(central, "sidebar_frame", "#1E272E", 0);
    sidebar_frame->setFixedWidth(kSidebarWidth);
    auto* side = new QVBoxLayout(sidebar_frame);
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(0);

    sidebar_lbl = make_label(sidebar_frame, "sidebar_lbl",
                             "👥 " + lenient_text(*t, "instances_accounts", "Accounts / Instances"),
                             pixel_font(16, true, "Helvetica"), "#F1C40F");
    pack_top(side, sidebar_lbl, {0, 0, 20, 10}, false);

    instances_scroll = new QScrollArea(sidebar_frame);
    instances_scroll->setObjectName("instances_scroll");
    instances_scroll->setWidgetResizable(true);
    instances_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    instances_scroll->setStyleSheet(kListScrollStyle);
    // Has no parent until setWidget below hands it to the scroll area, which then owns it. Its
    // layout is attached before that call because a scroll area does not show a layout added
    // afterwards.
    instances_list = new QWidget();
    instances_list->setObjectName("instances_list");
    // The name selector keeps the rule to this widget; a bare background rule would pass down to
    // the account buttons.
    instances_list->setStyleSheet("#instances_list { background: transparent; }");
    instances_layout = new QVBoxLayout(instances_list);
    instances_layout->setContentsMargins(0, 0, 0, 0);
    instances_layout->setSpacing(0);
    // Pushes the rows to the top. It must remain the last item: populate_instances_list clears
    // everything before it and inserts in front of it.
    instances_layout->addStretch(1);
    instances_scroll->setWidget(instances_list);
    instances_scroll->viewport()->setAutoFillBackground(false);
    pack_top(side, instances_scroll, Pad::xy(10, 10), true, Anchor::centre, true);

    instance_actions = new QWidget(sidebar_frame);
    instance_actions->setObjectName("instance_actions");
    auto* actions = new QVBoxLayout(instance_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(0);
    struct ActionButton {
        CtkButton** field;
        const char* name;
        const char* text;
        const char* fg;
        const char* hover;
        void (App::*command)();
    };
    const ActionButton buttons[] = {
        {&add_instance_btn, "add_instance_btn", "➕ Add Account", "#27AE60", "#218F52", &App::add_instance},
        {&rename_instance_btn, "rename_instance_btn", "✏️ Rename", "#F39C12", "#D6800C", &App::rename_instance},
        {&delete_instance_btn, "delete_instance_btn", "🗑️ Delete", "#C0392B", "#962D22", &App::delete_instance},
    };
    for (const auto& b : buttons) {
        auto* button = new CtkButton(b.text, instance_actions, b.fg, b.hover);
        button->setObjectName(b.name);
        button->setFont(font_header);
        button->setFixedHeight(35);
        // The row `b` is captured by value because the table is a local that is gone when a click
        // arrives; its strings are literals and outlive it.
        connect(button, &QPushButton::clicked, this, [this, b] { run_guarded(b.name, [&] { (this->*b.command)(); }); });
        pack_top(actions, button, Pad::xy(0, 5), true);
        *b.field = button;
    }
    pack_top(side, instance_actions, {kActionsPadX, kActionsPadX, 0, 20}, true);

    static_cast<QHBoxLayout*>(central->layout())->addWidget(sidebar_frame);
    // Needs the three button fields, so it runs after the loop that fills them.
    fit_sidebar_width();
}

// With 10 px of padding on each side, a widest button of 190 px needs 210 and the sidebar stays at
// 220; one of 230 px widens it to 250.
void App::fit_sidebar_width() {
    if (!sidebar_frame) return;
    // Wider than usual only as far as an action button's text in the current
    // language needs; the account list keeps its width whatever the names.
    int widest = 0;
    for (CtkButton* b : {add_instance_btn, rename_instance_btn, delete_instance_btn})
        if (b) widest = std::max(widest, b->sizeHint().width());
    sidebar_frame->setFixedWidth(std::max(kSidebarWidth, widest + 2 * kActionsPadX));
}

// Rebuilds the rows from the settings. Without an "instances" object the list ends up empty, with
// just the stretch left.
void App::populate_instances_list() {
    if (!instances_layout) return;
    // Everything but the closing stretch goes. The buttons are deleted later:
    // the pressed one is still delivering its click.
    while (instances_layout->count() > 1) {
        QLayoutItem* item = instances_layout->takeAt(0);
        // Deleting a layout does not delete the widgets in it, so each row is emptied first;
        // deleting the item afterwards destroys the row's layout itself.
        if (QLayout* inner = item->layout())
            while (QLayoutItem* cell = inner->takeAt(0)) {
                if (QWidget* w = cell->widget()) {
                    // Takes the old button off the screen at once. The deferred deletion alone
                    // would leave it visible among the new rows until the event loop gets to it.
                    w->hide();
                    w->setParent(nullptr);
                    w->deleteLater();
                }
                delete cell;
            }
        delete item;
    }
    std::vector<std::string> names;
    if (settings.contains("instances") && settings["instances"].is_object())
        for (auto it = settings["instances"].begin(); it != settings["instances"].end(); ++it) names.push_back(it.key());
    int at = 0;
    for (const auto& name : names) {
        const bool shown = name == current_instance;
        auto* button = new CtkButton(plain_button_text(name), instances_list, shown ? "#2980B9" : "#34495E",
                                     shown ? "#3498DB" : "#2C3E50");
        // Keeps the account's exact name on the button, since the visible text has passed through
        // plain_button_text.
        button->setProperty("account", QString::fromStdString(name));
        button->set_text_color("white");
        button->setFont(pixel_font(13, shown, "Helvetica"));
        button->setFixedHeight(35);
        button->set_anchor_west();
        // The name is copied into the handler because `names` ends with this function.
        connect(button, &QPushButton::clicked, this,
                [this, name] { run_guarded("select_instance", [&] { select_instance(name); }); });
        auto* row = new QHBoxLayout();
        row->setContentsMargins(5, 3, 5, 3);
        row->addWidget(button);
        instances_layout->insertLayout(at++, row);
    }
}

// Saves before loading, so that pending edits are stored before another account's settings are
// loaded, and rebuilds the list last so the highlight is drawn after the switch. `name` may refer
// to the copy inside the pressed button's handler; it survives the rebuild because that button is
// deleted later.
void App::select_instance(const std::string& name) {
    if (!settings.contains("instances") || !settings["instances"].is_object() || !settings["instances"].contains(name))
        return;
    save_settings();
    load_instance_settings(name, false);
    populate_instances_list();
}

}  // namespace talmyr
