#include "app/app.h"

#include "app/crash_report.h"
#include "app/paths.h"
#include "app/startup_log.h"
#include "app/toolkit.h"
#include "app/translations.h"
#include "core/utf8.h"

#include <QApplication>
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

QString q(const std::string& s) { return QString::fromStdString(s); }

std::string lang_text(const Json& lang) {
    return printable_text(lang.is_string() ? lang.get<std::string>() : lang.dump(), 40);  // as read from the file
}

// The dark theme with blue accents of the whole program.
void apply_dark_theme() {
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
    p.setColor(QPalette::Disabled, QPalette::Text, QColor("#6B6B6B"));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor("#6B6B6B"));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor("#9E9E9E"));
    QApplication::setPalette(p);
}

// Keeps the language combo box at the top-right corner of its parent, outside
// the parent's layout, as the parent is resized.
class CornerPlacer : public QObject {
public:
    CornerPlacer(QObject* parent, std::function<void()> place) : QObject(parent), place_(std::move(place)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) place_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> place_;
};

// Runs a window handler; an error in it is reported on standard error (the
// error copy) and the window goes on, as with any event handler's error.
template <class F>
void guarded(const char* handler, F&& fn) {
    try {
        fn();
    } catch (...) {
        std::string report = describe_exception(std::current_exception());
        std::fprintf(stderr, "Error in window handler %s: %s\n", handler, report.c_str());
        std::fflush(stderr);
    }
}

// A combo box whose styled drop-down button gets its arrow painted here (a
// styled button loses the style's own arrow).
class ArrowComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent* event) override {
        QComboBox::paintEvent(event);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor("#DCE4EE"));
        const QPointF c(width() - 12.0, height() / 2.0);
        const QPointF arrow[] = {{c.x() - 4.5, c.y() - 2.0}, {c.x() + 4.5, c.y() - 2.0}, {c.x(), c.y() + 3.0}};
        p.drawPolygon(arrow, 3);
    }
};

}  // namespace

App::App() : QMainWindow(begin_construction()), AppCore(TRANSLATIONS) {
    write_startup_log("super().__init__() completed.");
    // The monster lists were set by AppCore.
    write_startup_log("Resolving configuration paths...");
    settings_path = choose_settings_path();
    write_startup_log("Loading settings JSON...");
    settings = load_settings();
    write_startup_log("Settings loaded.");
    write_startup_log("Configuring CTK theme & colors...");
    apply_dark_theme();
    set_language(settings.contains("language") ? settings["language"] : Json("en"));
    write_startup_log("Setting title and geometry, language: " + lang_text(lang) + "...");
    setWindowTitle(q(strict_text(*t, "title") + " v1.3"));
    resize(750, 850);
    try {
        std::string icon_path = resource_path("app_icon.ico");
        write_startup_log("Loading window icon from: " + icon_path);
        std::error_code ec;
        if (std::filesystem::exists(icon_path, ec)) {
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
    running_flags.clear();
    stopping_flags.clear();
    auto_on_timers.clear();
    auto_on_active_flags.clear();
    ui_timers_active = false;
    last_menu_interaction = 0;
    font_header = QFont("Helvetica");
    font_header.setPixelSize(15);
    font_header.setBold(true);
    font_body = QFont("Helvetica");
    font_body.setPixelSize(13);
    write_startup_log("Calling setup_vars()...");
    setup_vars();
    write_startup_log("setup_vars() completed.");
    init_bot_control();
    show_main_controls();
    write_startup_log("App initialization constructor completed successfully.");
}

App::~App() { shutdown_bot_control(); }

void App::mainloop() {
    show();
    QApplication::exec();
}

std::string App::resource_path(const std::string& relative_path) const { return talmyr::resource_path(relative_path); }

std::string App::persistent_dir() { return get_persistent_dir(); }

std::string App::per_user_settings_dir() { return make_per_user_data_folder(); }

void App::show_main_controls() {
    if (QWidget* old = takeCentralWidget()) old->deleteLater();
    resize(1000, 980);

    auto* central = new QWidget(this);
    auto* columns = new QHBoxLayout(central);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);

    auto* sidebar = new QFrame(central);
    sidebar->setObjectName("sidebar");
    sidebar->setFixedWidth(220);
    sidebar->setStyleSheet("#sidebar { background-color: #1E272E; }");
    auto* side = new QVBoxLayout(sidebar);
    side->setContentsMargins(12, 20, 12, 12);
    sidebar_title = new QLabel(sidebar);
    sidebar_title->setFont(font_header);
    sidebar_title->setTextFormat(Qt::PlainText);
    instance_list = new QListWidget(sidebar);
    instance_list->setFont(font_body);
    instance_list->setStyleSheet(
        "QListWidget { background: transparent; border: none; }"
        "QListWidget::item { padding: 8px; border-radius: 6px; }"
        "QListWidget::item:selected { background: #1F6AA5; color: white; }");
    side->addWidget(sidebar_title);
    side->addWidget(instance_list, 1);
    connect(instance_list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) {
                guarded("select_instance", [&] { select_instance(item->text().toStdString()); });
            });

    main_frame = new QFrame(central);
    main_frame->setObjectName("main_frame");
    auto* body = new QVBoxLayout(main_frame);
    body->setContentsMargins(24, 20, 24, 16);
    body->setSpacing(12);

    auto* title_row = new QHBoxLayout();
    logo_label = new QLabel(main_frame);
    try {
        std::string logo_path = resource_path("app_logo.png");
        QImageReader reader(q(logo_path));
        QImage logo = reader.read();
        if (logo.isNull()) throw std::runtime_error(reader.errorString().toStdString() + ": '" + logo_path + "'");
        logo_label->setPixmap(QPixmap::fromImage(logo.scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        logo_label->setFixedSize(40, 40);
    } catch (const std::exception& e) {
        write_startup_log(std::string("Failed to load top-right logo: ") + e.what());
        logo_label->hide();
    }
    title_label = new QLabel(main_frame);
    QFont title_font("Helvetica");
    title_font.setPixelSize(24);
    title_font.setBold(true);
    title_label->setFont(title_font);
    title_label->setTextFormat(Qt::PlainText);
    title_row->addWidget(logo_label);
    title_row->addWidget(title_label, 1);
    body->addLayout(title_row);
    setup_language_dropdown(main_frame);

    save_lbl = new QLabel(main_frame);
    save_lbl->setFont(font_header);
    save_lbl->setTextFormat(Qt::PlainText);
    save_lbl->setStyleSheet("color: #3B8ED0;");
    body->addWidget(save_lbl);

    auto* restart_row = new QHBoxLayout();
    restart_label = new QLabel(main_frame);
    restart_label->setFont(font_body);
    restart_label->setTextFormat(Qt::PlainText);
    restart_entry = new QLineEdit(main_frame);
    restart_entry->setFont(font_body);
    restart_entry->setFixedWidth(80);
    restart_row->addWidget(restart_label);
    restart_row->addWidget(restart_entry);
    restart_row->addStretch(1);
    body->addLayout(restart_row);

    build_bot_controls(main_frame, body);
    log_box = new QPlainTextEdit(main_frame);
    log_box->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    body->addWidget(log_box, 1);

    columns->addWidget(sidebar);
    columns->addWidget(main_frame, 1);
    setCentralWidget(central);

    std::string name = settings.contains("current_instance") && settings["current_instance"].is_string()
                           ? settings["current_instance"].get<std::string>()
                           : std::string("Instance 1");
    load_instance_settings(name, false);
    redraw_instance_list();
    if (!ui_timers_active) {
        ui_timers_active = true;
        // One shot at a time: each tick arms the next when it is done.
        ui_timer = new QTimer(this);
        ui_timer->setSingleShot(true);
        connect(ui_timer, &QTimer::timeout, this, [this] { guarded("update_ui_timers", [&] { update_ui_timers(); }); });
        update_ui_timers();
    }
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
    connect(lang_combo, &QComboBox::activated, this,
            [this](int index) {
                guarded("change_language", [&] { change_language(lang_combo->itemText(index).toStdString()); });
            });
    parent->installEventFilter(new CornerPlacer(lang_combo, [this] { place_lang_combo(); }));
    place_lang_combo();
    lang_combo->raise();
}

void App::place_lang_combo() {
    if (!lang_combo) return;
    QWidget* parent = lang_combo->parentWidget();
    lang_combo->move(parent->width() - 20 - lang_combo->width(), 25);
}

void App::select_instance(const std::string& name) {
    save_settings();
    load_instance_settings(name, false);
    redraw_instance_list();
}

void App::redraw_instance_list() {
    if (!instance_list) return;
    QSignalBlocker block(instance_list);
    instance_list->clear();
    if (!settings.contains("instances") || !settings["instances"].is_object()) return;
    for (auto it = settings["instances"].begin(); it != settings["instances"].end(); ++it) {
        auto* item = new QListWidgetItem(q(it.key()), instance_list);
        if (it.key() == current_instance) instance_list->setCurrentItem(item);
    }
}

void App::refresh_ui() {
    setWindowTitle(q(strict_text(*t, "title") + " v1.3"));
    if (title_label) title_label->setText(q(strict_text(*t, "title")));
    if (sidebar_title) sidebar_title->setText(q(lenient_text(*t, "instances_accounts", "Accounts / Instances")));
    if (restart_label) restart_label->setText(q(strict_text(*t, "restart_delay")));
    retext_bubble_var();
    refresh_bot_controls();
    if (save_lbl)
        save_lbl->setText(q("⚙️ " + lenient_text(*t, "account_settings_title", "Account Settings Setup for:") + " " +
                            current_instance));
}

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
    if (lang_combo) lang_combo->setCurrentText(q(display_name));
}

}  // namespace talmyr
