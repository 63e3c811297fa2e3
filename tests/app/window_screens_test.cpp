// Pictures of every page of the main window at its built size, in English and
// German, written into the build tree (screens/) to be looked at. Runs under
// a real X server (Xvfb) where one is available, else offscreen.
#include "app/app.h"
#include "app/startup_log.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScrollBar>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace talmyr;
using talmyr::testing::TempDir;

namespace {

fs::path screens_dir() {
    fs::path dir = fs::path(TALMYR_BINARY_DIR) / "screens";
    fs::create_directories(dir);
    return dir;
}

void settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents();
    }
    // The scroll frames size their content 5 ms after a change.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60) QApplication::processEvents();
}

// Writes the window's picture; returns it for checks.
QImage shoot(App& app, const std::string& name) {
    settle();
    QImage image = app.grab().toImage();
    const fs::path file = screens_dir() / (name + ".png");
    EXPECT_TRUE(image.save(QString::fromStdString(file.string()))) << file;
    return image;
}

class WindowScreens : public ::testing::TestWithParam<const char*> {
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

    QImage main = shoot(app, lang + "_1_main");
    EXPECT_EQ(main.size(), QSize(1000, 980));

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

    app.menu_btn->segment(2)->click();
    ASSERT_TRUE(app.tab_monster_search->isVisible());
    shoot(app, lang + "_5_monster_search");
    app.menu_btn->segment(3)->click();
    ASSERT_TRUE(app.tab_daily_activity->isVisible());
    shoot(app, lang + "_6_daily_activity");

    // The adb executable window and the device picker.
    QWidget* adb_window = app.open_settings_window();
    settle();
    EXPECT_TRUE(adb_window->grab().save(QString::fromStdString((screens_dir() / (lang + "_7_adb_window.png")).string())));
    QWidget* picker = app.show_device_picker_window(
        {{"MEmuPlay_Instance_1", "MEmu Play", "127.0.0.1:21503", "online"},
         {"NoxPlayer_Instance_1", "NoxPlayer", "127.0.0.1:62001", "online"}},
        {"127.0.0.1:62001"});
    settle();
    EXPECT_TRUE(picker->grab().save(QString::fromStdString((screens_dir() / (lang + "_8_device_picker.png")).string())));
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowScreens, ::testing::Values("en", "de"));

}  // namespace
