/*
 * Brings up the main window and routes user actions and AppCore's updates to its widgets. The
 * constructor resolves and loads the settings, applies theme and language, readies the bot control
 * and then has show_main_controls build the sidebar and main area. Lines printed before the log
 * box exists wait in early_lines_ and are replayed once it does. AppCore reaches the widgets
 * through small overrides that do nothing while their widget is absent. The destructor goes in a
 * fixed order, cutting off other threads first and deleting the child widgets while the members
 * they use still exist.
 */
#include "app/app.h"

#include "app/model/window_texts.h"
#include "app/shell/crash_report.h"
#include "app/shell/paths.h"
#include "app/shell/startup_log.h"
#include "app/shell/translations.h"
#include "app/toolkit.h"
#include "core/utf8.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>

namespace talmyr {

namespace {

// Runs before the QMainWindow base exists: the first log line of the
// construction and the toolkit (the display connection) it needs.
QWidget* begin_construction() {
    write_startup_log("App init started.");
    ensure_toolkit();
    return nullptr;
}

// Qt reads the std::string as UTF-8, so text must be in that encoding before it gets here.
QString q(const std::string& s) { return QString::fromStdString(s); }

void guarded(const char* handler, const std::function<void()>& fn) { run_guarded(handler, fn); }

// The language setting can be any JSON type. Asking a number for its string would throw, so a
// value such as 5 is shown by its JSON text instead.
std::string lang_text(const Json& lang) {
    return printable_text(lang.is_string() ? lang.get<std::string>() : lang.dump(), 40);  // as read from the file
}

// The dark theme with blue accents of the whole program.
void apply_dark_theme() {
    // Fusion draws from the palette on every platform, whereas native styles may ignore parts of
    // it. QApplication takes ownership of the style object.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QPalette p;
    const QColor window("#242424"), panel("#2B2B2B"), field("#343638"), text("#DCE4EE"), blue("#1F6AA5");
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, field);
    p.setColor(QPalette::AlternateBase, panel);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, blue);
    p.setColor(QPalette::ButtonText, QColor("#FFFFFF"));
    p.setColor(QPalette::Highlight, blue);
    p.setColor(QPalette::HighlightedText, QColor("#FFFFFF"));
    p.setColor(QPalette::ToolTipBase, panel);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor("#9E9E9E"));
    // The calls without a colour group set the role for all groups, so the disabled shades must
    // come after them or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor("#6B6B6B"));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor("#6B6B6B"));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor("#9E9E9E"));
    QApplication::setPalette(p);
}

// Keeps the widgets placed over the title row (language box, logo, settings
// button) at their offsets from the corners as their parent is resized.
class CornerPlacer : public QObject {
public:
    CornerPlacer(QObject* parent, std::function<void()> place) : QObject(parent), place_(std::move(place)) {}
    // Places the widgets, then lets the event go on to the watched widget. On a resize the widget
    // already has its new size here, so place_ can read the current width.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) place_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> place_;
};

// A combo box whose styled drop-down button gets its arrow painted here (a
// styled button loses the style's own arrow).
class ArrowComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent* event) override {
        // The base paints first so that the arrow lands on top of the finished button.
        QComboBox::paintEvent(event);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor("#DCE4EE"));
        // The styled drop-down is 24 pixels wide, so 12 from the right edge is its centre. In a
        // box 180 wide the centre is x = 168 and the triangle runs from 163.5 to 172.5, pointing
        // down.
        const QPointF c(width() - 12.0, height() / 2.0);
        const QPointF arrow[] = {{c.x() - 4.5, c.y() - 2.0}, {c.x() + 4.5, c.y() - 2.0}, {c.x(), c.y() + 3.0}};
        p.drawPolygon(arrow, 3);
    }
};

}  // namespace

// QMainWindow is the first base, so begin_construction runs before any other part of the object,
// and its null result makes this a window without a parent. AppCore is built next, from the
// translation table.
App::App() : QMainWindow(begin_construction()), AppCore(TRANSLATIONS) {
    write_startup_log("super().__init__() completed.");
    // The monster lists were set by AppCore.
    write_startup_log("Resolving configuration paths...");
    std::string path_note;
    // The path must be settled before load_settings. Both run in the constructor body, where
    // virtual calls already reach App's overrides; during AppCore's own constructor, print_line
    // would still have been the base version.
    settings_path = choose_settings_path(&path_note);
    if (!path_note.empty()) early_lines_.push_back(path_note);
    write_startup_log("Loading settings JSON...");
    settings = load_settings();
    write_startup_log("Settings loaded.");
    // Only this copy of the program saves the file (a second one never gets
    // this far), so a temporary file of a save's naming is an earlier run's.
    if (!saves_refused()) remove_leftover_settings_files(settings_path);
    write_startup_log("Configuring CTK theme & colors...");
    apply_dark_theme();
    // Without a language entry the program starts in English. This comes before the title and the
    // widgets because they take their texts from the table in t.
    set_language(settings.contains("language") ? settings["language"] : Json("en"));
    write_startup_log("Setting title and geometry, language: " + lang_text(lang) + "...");
    setWindowTitle(q(strict_text(*t, "title") + " v1.3"));
    resize(750, 850);
    // An icon is optional: a missing file is only logged, and an unreadable one is turned into an
    // exception that ends in the log, so start-up goes on either way. The error code keeps
    // exists() from throwing.
    try {
        std::string icon_path = resource_path("app_icon.ico");
        write_startup_log("Loading window icon from: " + icon_path);
        std::error_code ec;
        if (std::filesystem::exists(utf8_to_path(icon_path), ec)) {
            QImageReader reader(q(icon_path));
            QImage image = reader.read();
            if (image.isNull()) throw std::runtime_error(reader.errorString().toStdString());
            setWindowIcon(QIcon(QPixmap::fromImage(image)));
            write_startup_log("Window icon loaded successfully.");
        } else {
            write_startup_log("Window icon not found on disk.");
        }
    } catch (const std::exception& e) {
        write_startup_log(std::string("Failed to load window icon: ") + e.what());
    }
    runs.clear();
    // Must be false before show_main_controls, which starts the tick only when it finds it so.
    ui_timers_active = false;
    last_menu_interaction = 0;
    // The fonts are set before the window is built because the tab bar and the account header take
    // font_header. Pixel sizes keep the text in proportion to the fixed pixel sizes of the
    // widgets.
    font_header = QFont("Helvetica");
    font_header.setPixelSize(15);
    font_header.setBold(true);
    font_body = QFont("Helvetica");
    font_body.setPixelSize(13);
    write_startup_log("Calling setup_vars()...");
    setup_vars();
    write_startup_log("setup_vars() completed.");
    // Creates the log channel. App::log drops lines while there is none, so this has to come
    // before show_main_controls replays the early lines.
    init_bot_control();
    show_main_controls();
    write_startup_log("App initialization constructor completed successfully.");
}

App::~App() {
    // First of all, so that the exit handler no longer reaches this window and the log channel
    // lets go of it before anything is taken apart.
    shutdown_bot_control();
    // Keeps a close event during the teardown from saving settings again.
    closing_ = true;
    bindings_.clear();
    // The widgets and windows that show the variables go while the variables live.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

// Virtual, so AppCore's messages arrive here too. Each goes to the base's output at once and to
// the log box now or later.
void App::print_line(const std::string& line) {
    AppCore::print_line(line);
    // The settings load before the log box exists: their lines wait for it.
    if (log_box) log(line);
    else early_lines_.push_back(line);
}

void App::closeEvent(QCloseEvent* event) {
    // Saved before the base class handles the close, while the entries can still be read.
    if (!closing_) guarded("save_settings", [&] { save_settings(); });
    QMainWindow::closeEvent(event);
}


void App::mainloop() {
    show();
    // Blocks until the last window closes or end_in_order calls QApplication::exit.
    QApplication::exec();
}

// The namespace qualifier is needed: a plain resource_path would find this member again and
// recurse without end.
std::string App::resource_path(const std::string& relative_path) const { return talmyr::resource_path(relative_path); }

std::string App::persistent_dir() { return get_persistent_dir(); }

std::string App::per_user_settings_dir() { return make_per_user_data_folder(); }

// Can run again to rebuild the window. Bindings go first, since they tie variables to widgets
// about to be deleted, and the open level panels are forgotten because they belonged to the old
// page.
void App::show_main_controls() {
    bindings_.clear();
    // takeCentralWidget hands ownership to the caller, so the old tree must be deleted here.
    if (QWidget* old = takeCentralWidget()) delete old;
    filter_handlers.levels_expanded_dict.clear();
    // Replaces the 750 by 850 set in the constructor, and on a rebuild also whatever size the
    // window had.
    resize(1000, 980);

    auto* central = new QWidget(this);
    central->setObjectName("central");
    auto* columns = new QHBoxLayout(central);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    build_sidebar(central);
    build_main_area(central);
    setCentralWidget(central);
    // The log box exists from build_main_area on. Clearing the list afterwards keeps a rebuild
    // from showing the same lines twice.
    for (const auto& line : early_lines_) log(line);
    early_lines_.clear();

    // A missing entry or one that is not a string, such as 3, falls back to "Instance 1" instead
    // of throwing.
    std::string name = settings.contains("current_instance") && settings["current_instance"].is_string()
                           ? settings["current_instance"].get<std::string>()
                           : std::string("Instance 1");
    load_instance_settings(name, false);
    populate_instances_list();
    // update_ui_timers arms its own next run, so one start is enough; a rebuild leaves the running
    // tick as it is.
    if (!ui_timers_active) {
        ui_timers_active = true;
        update_ui_timers();
    }
}

// Stacks title, tab bar, account header, page area and bottom strip from top to bottom. The pages
// come last because they are placed in content_layout, which must exist by then.
void App::build_main_area(QWidget* central) {
    main_frame = new QWidget(central);
    main_frame->setObjectName("main_frame");
    auto* body = new QVBoxLayout(main_frame);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);

    title_label = make_label(main_frame, "title_label", strict_text(*t, "title"), pixel_font(24, true, "Helvetica"),
                             "#F1C40F");
    pack_top(body, title_label, {0, 0, 25, 10}, false);
    setup_language_dropdown(main_frame);

    top_logo_label = new QLabel(main_frame);
    top_logo_label->setObjectName("top_logo_label");
    // Stays hidden unless the image loads, so a missing or broken logo leaves no empty label.
    top_logo_label->hide();
    try {
        std::string logo_path = resource_path("app_logo.png");
        std::error_code ec;
        if (std::filesystem::exists(utf8_to_path(logo_path), ec)) {
            QImageReader reader(q(logo_path));
            QImage logo = reader.read();
            if (logo.isNull()) throw std::runtime_error(reader.errorString().toStdString() + ": '" + logo_path + "'");
            // The aspect ratio is ignored: an 80 by 40 image is squeezed to 40 by 40, not
            // letterboxed.
            top_logo_label->setPixmap(
                QPixmap::fromImage(logo.scaled(40, 40, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
            top_logo_label->setFixedSize(40, 40);
            top_logo_label->show();
        }
    } catch (const std::exception& e) {
        write_startup_log(std::string("Failed to load top-right logo: ") + e.what());
    }

    settings_btn = new CtkButton("⚙️", main_frame, "#1E272E", "#2C3E50");
    settings_btn->setObjectName("settings_btn");
    settings_btn->setFixedSize(40, 40);
    settings_btn->set_text_room(4);  // an icon, centred
    settings_btn->setFont(pixel_font(20));
    settings_btn->set_text_color("white");
    connect(settings_btn, &QPushButton::clicked, this,
            [this] { guarded("open_settings_window", [&] { open_settings_window(); }); });
    // One filter serves all three corner widgets, which is why setup_language_dropdown installs
    // none for this parent. It is owned by main_frame and goes with it. The direct call below
    // gives the first positions without waiting for an event.
    main_frame->installEventFilter(new CornerPlacer(main_frame, [this] { place_corner_widgets(); }));
    place_corner_widgets();

    // Tab bar.
    const TabTitles titles = tab_titles(*t);
    tab_main_name = titles[0];
    // The selected tab is held as its translated title, not as an index, and has to match the page
    // left visible below, tab_main.
    menu_var.set(tab_main_name);
    old_menu_btn_values.assign(titles.begin(), titles.end());
    menu_btn = new SegmentedButton(main_frame, font_header, 40);
    menu_btn->set_values(old_menu_btn_values);
    menu_btn->set_selected(menu_var.get());
    menu_btn->on_click = [this](const std::string& value) {
        menu_var.set(value);
        guarded("switch_tab", [&] { switch_tab(value); });
    };
    pack_top(body, menu_btn, Pad::xy(20, 10), true);

    save_bar = make_panel(main_frame, "save_bar", "#1E272E", 10);
    auto* save_layout = new QVBoxLayout(save_bar);
    save_layout->setContentsMargins(0, 0, 0, 0);
    save_lbl = make_label(save_bar, "save_lbl", header_text(*t, current_instance), font_header);
    pack_top(save_layout, save_lbl, Pad::xy(0, 8), false);
    pack_top(body, save_bar, Pad::xy(20, 5), true);

    content_frame = new QWidget(main_frame);
    content_frame->setObjectName("content_frame");
    content_layout = new QVBoxLayout(content_frame);
    content_layout->setContentsMargins(0, 0, 0, 0);
    content_layout->setSpacing(0);
    pack_top(body, content_frame, {20, 20, 0, 0}, true, Anchor::centre, true);

    bottom_frame = new QWidget(main_frame);
    bottom_frame->setObjectName("bottom_frame");
    auto* bottom = new QVBoxLayout(bottom_frame);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(0);
    start_btn = new CtkButton(q(strict_text(*t, "start_bot")), bottom_frame, "#27AE60", "#2ECC71");
    start_btn->setObjectName("start_btn");
    start_btn->setFixedHeight(42);
    start_btn->setFont(pixel_font(16, true));
    start_btn->set_corner_radius(12);
    connect(start_btn, &QPushButton::clicked, this, [this] { guarded("toggle_bot", [&] { toggle_bot(); }); });
    pack_top(bottom, start_btn, {0, 0, 0, 5}, true);
    log_box = new QPlainTextEdit(bottom_frame);
    log_box->setObjectName("log_box");
    log_box->setFont(pixel_font(12, false, "Consolas"));
    log_box->setFixedHeight(105);
    log_box->setStyleSheet("QPlainTextEdit { background-color: #000000; color: #00FF00; border: 1px solid #333333;"
                           " border-radius: 10px; padding: 4px; }");
    bottom->addWidget(log_box, 1);
    pack_top(body, bottom_frame, {20, 20, 5, 10}, true);

    // All four pages share content_layout, where hidden widgets take no space. The other three are
    // hidden as they are built, so only this one shows at first.
    tab_main = new DoubleScrollableFrame(content_frame, kMainPageMinWidth, 750);
    tab_main->setObjectName("tab_main");
    content_layout->addWidget(tab_main, 1);
    build_main_tab();
    tab_monsters = new DoubleScrollableFrame(content_frame, 950, 1000);
    tab_monsters->setObjectName("tab_monsters");
    content_layout->addWidget(tab_monsters, 1);
    tab_monsters->hide();
    setup_monster_tab();
    tab_monster_search = new DoubleScrollableFrame(content_frame, 950, 600);
    tab_monster_search->setObjectName("tab_monster_search");
    content_layout->addWidget(tab_monster_search, 1);
    tab_monster_search->hide();
    setup_monster_search_tab();
    tab_daily_activity = new DoubleScrollableFrame(content_frame, 950, 600);
    tab_daily_activity->setObjectName("tab_daily_activity");
    content_layout->addWidget(tab_daily_activity, 1);
    tab_daily_activity->hide();
    setup_daily_activity_tab();

    // The cast relies on show_main_controls having given central a QHBoxLayout. Stretch 1 lets the
    // main area take spare width.
    static_cast<QHBoxLayout*>(central->layout())->addWidget(main_frame, 1);
}

void App::switch_tab(const std::string& value) {
    // The order must match that of tab_titles, since the index found for a title selects the page
    // here: index 2 shows tab_monster_search. A negative index, for a title not in the current
    // language, leaves every page hidden.
    DoubleScrollableFrame* pages[] = {tab_main, tab_monsters, tab_monster_search, tab_daily_activity};
    for (auto* page : pages)
        if (page) page->hide();
    int i = tab_for_title(tab_titles(*t), value);
    if (i >= 0 && pages[i]) pages[i]->show();
}

// With main_frame 780 wide, the 180-wide language box sits at x = 580 and the 40-wide logo at 530,
// ending 10 pixels before the box. The 210 therefore depends on the box's width and margin.
// Widgets not built yet are skipped.
void App::place_corner_widgets() {
    if (!main_frame) return;
    const int w = main_frame->width();
    if (lang_combo) lang_combo->move(w - 20 - lang_combo->width(), 25);
    if (top_logo_label) top_logo_label->move(w - 210 - top_logo_label->width(), 22);
    if (settings_btn) settings_btn->move(20, 25);
    for (QWidget* over : {static_cast<QWidget*>(lang_combo), static_cast<QWidget*>(top_logo_label),
                          static_cast<QWidget*>(settings_btn)})
        if (over) over->raise();
}

void App::setup_language_dropdown(QWidget* parent) {
    if (!parent) parent = this;
    std::string current = current_language_display_name();
    lang_combo = new ArrowComboBox(parent);
    lang_combo->setEditable(false);
    lang_combo->setFixedWidth(180);
    lang_combo->setStyleSheet(
        "QComboBox { background-color: #1E272E; color: #DCE4EE; border: 1px solid #2C3E50;"
        " border-radius: 6px; padding: 4px 8px; }"
        "QComboBox::drop-down { background-color: #2C3E50; width: 24px; border: none;"
        " border-top-right-radius: 6px; border-bottom-right-radius: 6px; }"
        "QComboBox::down-arrow { image: none; }"
        "QComboBox QAbstractItemView { background-color: #1E272E; color: #DCE4EE;"
        " selection-background-color: #1F6AA5; }");
    for (const auto& [display, code] : lang_map) lang_combo->addItem(q(display));
    lang_combo->setCurrentText(q(current));
    // The activated signal comes only from a user's choice, not from setCurrentText, so showing a
    // language from code does not call change_language again.
    connect(lang_combo, &QComboBox::activated, this,
            [this](int index) {
                guarded("change_language", [&] { change_language(lang_combo->itemText(index).toStdString()); });
            });
    lang_combo->setObjectName("lang_combo");
    if (parent != main_frame) {
        // Owned by the combo box, so the filter disappears along with it even if the parent stays.
        parent->installEventFilter(new CornerPlacer(lang_combo, [this] { place_corner_widgets(); }));
        place_corner_widgets();
    }
}

void App::refresh_ui() {
    // Repeats the constructor's title format; the two must be kept alike.
    setWindowTitle(q(strict_text(*t, "title") + " v1.3"));
    retext_widgets();
}

// An empty optional means there is no entry widget, which callers can tell apart from an entry
// left blank.
std::optional<std::string> App::restart_entry_text() const {
    if (!restart_entry) return std::nullopt;
    return restart_entry->text().toStdString();
}

void App::set_restart_entry_text(const std::string& text) {
    if (restart_entry) restart_entry->setText(q(text));
}

void App::set_save_lbl_text(const std::string& text) {
    if (save_lbl) save_lbl->setText(q(text));
}

void App::show_lang_combo_value(const std::string& display_name) {
    // The box is not editable, so a name missing from its list leaves the selection unchanged.
    if (lang_combo) lang_combo->setCurrentText(q(display_name));
}

void App::set_adb_controls_enabled(bool enabled) {
    if (adb_port_entry) adb_port_entry->setEnabled(enabled);
    if (engine_menu) engine_menu->setEnabled(enabled);
}

}  // namespace talmyr
