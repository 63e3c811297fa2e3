// Pictures of every page of the main window at its built size, in every
// language, written into the build tree (screens/) to be looked at, and on
// every page no text wider than the widget that shows it; on the Main page,
// with the countdowns running, nothing past the page's sides either. Runs under a real X
// server (Xvfb) where one is available, else offscreen.
#include "app/app.h"
#include "app/model/run_rules.h"
#include "app/shell/startup_log.h"
#include "app/shell/translations.h"

#include "event_waits.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace talmyr;
using talmyr::testing::TempDir;
using talmyr::testing::until_settled;

namespace {

fs::path screens_dir() {
    fs::path dir = fs::path(TALMYR_BINARY_DIR) / "screens";
    fs::create_directories(dir);
    return dir;
}

// Lets the posted events and the scroll frames' size updates run, in every window.
void settle() { EXPECT_TRUE(until_settled()) << "the scroll frames' size updates still go on"; }

// Writes the window's picture; returns it for checks.
QImage shoot(App& app, const std::string& name) {
    settle();
    QImage image = app.grab().toImage();
    const fs::path file = screens_dir() / (name + ".png");
    EXPECT_TRUE(image.save(QString::fromStdString(file.string()))) << file;
    return image;
}

// Room a button keeps between its text and either side edge.
constexpr int kButtonRoom = 10;

int text_width(const QFontMetrics& fm, const QString& text) {
    int widest = 0;
    for (const QString& line : text.split('\n')) widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

// Every shown widget below `root` (itself included) whose text needs more
// room than the widget gives it, as "name: text (needs N px, has M px)". A
// button's text also keeps clear of its side edges.
std::vector<std::string> texts_wider_than_their_widgets(QWidget* root) {
    std::vector<std::string> found;
    auto note = [&](QWidget* w, const QString& text, int needs, int has) {
        if (needs <= has) return;
        found.push_back((w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName())
                            .toStdString() +
                        ": " + text.toStdString() + " (needs " + std::to_string(needs) + " px, has " +
                        std::to_string(has) + " px)");
    };
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        if (!w->isVisible()) continue;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->wordWrap() || label->text().isEmpty()) continue;
            const int margins = 2 * label->margin() + std::max(0, label->indent());
            note(w, label->text(), text_width(label->fontMetrics(), label->text()),
                 label->contentsRect().width() - margins);
        } else if (auto* menu = dynamic_cast<OptionMenu*>(w)) {
            // Text from 8 px in up to 4 px before the arrow part (as wide as the menu is high).
            note(w, menu->text(), text_width(menu->fontMetrics(), menu->text()), menu->width() - 1 - 8 - menu->height() - 4);
        } else if (auto* box = dynamic_cast<CtkCheckBox*>(w)) {
            if (box->text().isEmpty()) continue;
            note(w, box->text(), text_width(box->fontMetrics(), box->text()), box->width() - box->box_size() - 6);
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            const QString shown = button->text().replace("&&", "&");
            if (shown.isEmpty()) continue;
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            note(w, shown, text_width(button->fontMetrics(), shown),
                 std::min(contents.width(), button->width() - 2 * kButtonRoom));
        }
    }
    return found;
}

// Checks one page (or window) and names what it found after `where`.
void expect_no_clipped_text(QWidget* root, const std::string& where) {
    settle();
    for (const auto& clipped : texts_wider_than_their_widgets(root)) ADD_FAILURE() << where << ": " << clipped;
}

// Every shown widget of a page that reaches past the sides of what the page
// shows (its canvas), as "name: from x1 to x2 of 0 to W", and the sideways
// scroll range when the page has one: a widget can show its whole text and
// still be cut by the page's edge.
std::vector<std::string> widgets_past_the_page_edge(DoubleScrollableFrame* page) {
    std::vector<std::string> found;
    const int shown = page->canvas->width();
    QList<QWidget*> widgets = page->scroll_content->findChildren<QWidget*>();
    widgets.prepend(page->scroll_content);
    for (QWidget* w : widgets) {
        if (!w->isVisible()) continue;
        const int left = w->mapTo(page->canvas, QPoint(0, 0)).x();
        if (left >= 0 && left + w->width() <= shown) continue;
        const QString name = w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName();
        found.push_back(name.toStdString() + ": from " + std::to_string(left) + " to " +
                        std::to_string(left + w->width()) + " of 0 to " + std::to_string(shown));
    }
    if (page->h_scrollbar->maximum() > 0)
        found.push_back("the page scrolls sideways by " + std::to_string(page->h_scrollbar->maximum()) + " px");
    return found;
}

void expect_inside_the_page(DoubleScrollableFrame* page, const std::string& where) {
    settle();
    for (const auto& past : widgets_past_the_page_edge(page)) ADD_FAILURE() << where << ": " << past;
}

// The countdowns as a running bot has them at their longest, the tick
// stopped so that it does not put the dashes back.
void show_long_countdowns(App& app) {
    app.ui_timer->stop();
    const double now = 1.8e9;
    app.reset_timer_label->setText(QString::fromStdString(reset_label_text(*app.t, now + 86399.5, now)));
    app.bubble_timer_label->setText(QString::fromStdString(bubble_label_text(*app.t, now + 7 * 86400 - 30, now)));
}

std::vector<std::string> language_codes() {
    std::vector<std::string> codes;
    for (const auto& table : TRANSLATIONS) codes.push_back(table.code);
    return codes;
}

class WindowScreens : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ::setenv("TALMYR_PROGRAM_DIR", dir.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        set_diagnostic_paths(diagnostic_paths_in(dir.path().string()));
        // Two accounts; the shown one skips some levels so the summaries show.
        dir.write("config.json", std::string(R"({"language": ")") + GetParam() + R"(", "current_instance": "Élodie 2",
            "instances": {"Main account": {}, "Élodie 2": {"bubble_mode": "KE+SvS",
            "monster_filters": {"viking": false, "boss_3": false},
            "monster_filters_skip_lvl1": {"ymir": true, "sphinx": true},
            "monster_filters_skip_lvl3": {"ymir": true}}}})");
    }
    TempDir dir;
};

TEST_P(WindowScreens, EveryPage) {
    const std::string lang = GetParam();
    App app;
    app.show();
    settle();
    ASSERT_EQ(app.width(), 1000);
    ASSERT_EQ(app.height(), 980);
    app.log("[Élodie 2] Selected connection mode: Manual ADB connection parameters.");
    show_long_countdowns(app);
    ASSERT_TRUE(app.reset_timer_label->text().endsWith(" 23:59:59")) << app.reset_timer_label->text().toStdString();
    ASSERT_TRUE(app.bubble_timer_label->text().endsWith(" 6d 23:59")) << app.bubble_timer_label->text().toStdString();

    QImage main = shoot(app, lang + "_1_main");
    EXPECT_EQ(main.size(), QSize(1000, 980));
    expect_no_clipped_text(&app, "Main");
    expect_inside_the_page(app.tab_main, "Main");
    app.tab_main->v_scrollbar->setValue(app.tab_main->v_scrollbar->maximum());
    shoot(app, lang + "_1_main_bottom");
    app.tab_main->v_scrollbar->setValue(0);

    app.menu_btn->segment(1)->click();
    ASSERT_TRUE(app.tab_monsters->isVisible());
    shoot(app, lang + "_2_monster_filters");

    app.toggle_levels_dropdown("ymir");
    app.toggle_levels_dropdown("sphinx");
    app.toggle_levels_dropdown("cerberus");
    shoot(app, lang + "_3_monster_filters_panels_open");
    app.tab_monsters->v_scrollbar->setValue(app.tab_monsters->v_scrollbar->maximum());
    app.tab_monsters->h_scrollbar->setValue(app.tab_monsters->h_scrollbar->maximum());
    shoot(app, lang + "_4_monster_filters_scrolled");
    // Every level panel open: all of the page's texts are shown.
    for (const auto& m : app.event_monsters)
        if (!app.filter_handlers.levels_expanded_dict[m]) app.toggle_levels_dropdown(m);
    expect_no_clipped_text(&app, "Monster Filters");

    app.menu_btn->segment(2)->click();
    ASSERT_TRUE(app.tab_monster_search->isVisible());
    shoot(app, lang + "_5_monster_search");
    expect_no_clipped_text(&app, "Monster Search");
    app.menu_btn->segment(3)->click();
    ASSERT_TRUE(app.tab_daily_activity->isVisible());
    shoot(app, lang + "_6_daily_activity");
    expect_no_clipped_text(&app, "Daily Activity");

    // The adb executable window and the device picker.
    QWidget* adb_window = app.open_settings_window();
    settle();
    EXPECT_TRUE(adb_window->grab().save(QString::fromStdString((screens_dir() / (lang + "_7_adb_window.png")).string())));
    expect_no_clipped_text(adb_window, "ADB executable window");
    QWidget* picker = app.show_device_picker_window(
        {{"MEmuPlay_Instance_1", "MEmu Play", "127.0.0.1:21503", "online"},
         {"NoxPlayer_Instance_1", "NoxPlayer", "127.0.0.1:62001", "online"}},
        {"127.0.0.1:62001"});
    settle();
    EXPECT_TRUE(picker->grab().save(QString::fromStdString((screens_dir() / (lang + "_8_device_picker.png")).string())));
    expect_no_clipped_text(picker, "Device picker");
}

// The window started in English and then switched to each language resizes
// what its new texts need.
TEST(WindowLanguageSwitch, EveryLanguageFitsAfterASwitch) {
    TempDir dir;
    ::setenv("TALMYR_PROGRAM_DIR", dir.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    set_diagnostic_paths(diagnostic_paths_in(dir.path().string()));
    App app;
    app.show();
    ASSERT_EQ(app.size(), QSize(1000, 980));
    for (const auto& [name, code] : app.lang_map) {
        app.change_language(name);
        show_long_countdowns(app);
        expect_no_clipped_text(&app, name + ", Main");
        expect_inside_the_page(app.tab_main, name + ", Main");
        app.menu_btn->segment(1)->click();
        expect_no_clipped_text(&app, name + ", Monster Filters");
        app.menu_btn->segment(0)->click();
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowScreens, ::testing::ValuesIn(language_codes()),
                         [](const auto& info) { return info.param; });

}  // namespace
