// The window object under Qt's offscreen platform.
#include "app/app.h"
#include "app/startup_log.h"
#include "app/toolkit.h"
#include "settings/settings_file.h"

#include "support/startup_log_reader.h"
#include "support/temp_dir.h"
#include "support/write_counter.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace talmyr;
using talmyr::testing::read_file;
using talmyr::testing::startup_log_entries;
using talmyr::testing::TempDir;
using talmyr::testing::WriteCounter;

namespace {

std::string text_of(const QLabel* label) { return label->text().toStdString(); }

// The sidebar's account buttons in list order (the order they were made).
std::vector<CtkButton*> account_buttons(const App& app) {
    std::vector<CtkButton*> out;
    for (auto* b : app.instances_list->findChildren<CtkButton*>())
        if (b->property("account").isValid()) out.push_back(b);
    return out;
}

// The account whose button is highlighted ("" when none or several are).
std::string shown_account(const App& app) {
    std::string shown;
    int count = 0;
    for (auto* b : account_buttons(app))
        if (b->fg_color() == "#2980B9") {
            shown = b->property("account").toString().toStdString();
            ++count;
        }
    return count == 1 ? shown : "";
}

// Each test has its own program folder, data folder and working directory.
class AppWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TALMYR_PROGRAM_DIR", dir.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        old_cwd_ = fs::current_path();
        fs::current_path(dir.path());
        set_diagnostic_paths(diagnostic_paths_in(dir.path().string()));
    }
    void TearDown() override { fs::current_path(old_cwd_); }

    void write_config(const std::string& json) { dir.write("config.json", json); }
    Json config() const { return Json::parse(read_file(dir / "config.json")); }
    std::vector<std::string> entries() const { return startup_log_entries(dir / "startup_log.txt"); }

    TempDir dir;

private:
    fs::path old_cwd_;
};

// Accepts the next modal message box once it is shown, noting what it showed.
struct BoxAcceptor {
    std::string title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    QTimer timer;
    BoxAcceptor() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            title = box->windowTitle().toStdString();
            text = box->text().toStdString();
            icon = box->icon();
            buttons = static_cast<int>(box->buttons().size());
            timer.stop();
            box->accept();
        });
        timer.start(20);
    }
};

}  // namespace

TEST_F(AppWindowTest, ConstructionWithoutASettingsFile) {
    WriteCounter writes(dir / "config.json");
    App app;
    EXPECT_EQ(app.windowTitle().toStdString(), "Tobrenix's Talmyr Bot v1.3");
    EXPECT_EQ(app.width(), 1000);
    EXPECT_EQ(app.height(), 980);
    EXPECT_EQ(app.lang, "en");
    EXPECT_EQ(app.lang_combo->currentText().toStdString(), "English (English)");
    EXPECT_EQ(app.lang_combo->count(), 10);
    EXPECT_FALSE(app.lang_combo->isEditable());
    EXPECT_EQ(app.lang_combo->width(), 180);
    EXPECT_EQ(text_of(app.title_label), "Tobrenix's Talmyr Bot");
    EXPECT_EQ(text_of(app.save_lbl), "⚙️ Account Settings Setup for: Instance 1");
    EXPECT_EQ(app.restart_entry->text().toStdString(), "15");
    EXPECT_EQ(account_buttons(app).size(), 1u);
    EXPECT_TRUE(app.ui_timers_active);
    EXPECT_EQ(app.monsters.size(), 35u);
    EXPECT_EQ(app.monsters[11], "pan");
    EXPECT_EQ(app.monsters[12], "boss_1");
    EXPECT_EQ(app.font_header.pixelSize(), 15);
    EXPECT_TRUE(app.font_header.bold());
    EXPECT_EQ(app.font_body.pixelSize(), 13);
    EXPECT_EQ(writes.count(), 1);  // the switch at the end of building is the first write
    EXPECT_EQ(config()["current_instance"], "Instance 1");
    EXPECT_EQ(config()["instances"]["Instance 1"].size(), 44u);  // written as read: the switch saves nothing first

    const std::string prog = dir.path().string();
    EXPECT_EQ(entries(), (std::vector<std::string>{
                             "App init started.",
                             "super().__init__() completed.",
                             "Resolving configuration paths...",
                             "Compiled executable: looking for settings in: " + prog + "/config.json",
                             "Settings missing next to exe. Trying to find bundled/template: " + prog + "/config.json",
                             "Bundled template config.json not found in resources!",
                             "Loading settings JSON...",
                             "Settings loaded.",
                             "Configuring CTK theme & colors...",
                             "Setting title and geometry, language: en...",
                             "Loading window icon from: " + prog + "/app_icon.ico",
                             "Window icon not found on disk.",
                             "Calling setup_vars()...",
                             "setup_vars() completed.",
                             "App initialization constructor completed successfully.",
                         }));
}

TEST_F(AppWindowTest, AStoredLanguageSetsTheTextsAndTheMenu) {
    write_config(R"({"language": "de", "current_instance": "B", "instances": {"A": {}, "B": {"restart_delay": "9"}}})");
    App app;
    EXPECT_EQ(app.windowTitle().toStdString(), "Tobrenix's Talmyr Bot v1.3");
    EXPECT_EQ(app.lang_combo->currentText().toStdString(), "German (Deutsch)");
    EXPECT_EQ(text_of(app.restart_lbl), "Neustart-Verzögerung (Min.):");
    EXPECT_EQ(text_of(app.sidebar_lbl), "👥 Accounts / Instances");  // German lacks it: the inline text
    EXPECT_EQ(app.restart_entry->text().toStdString(), "9");
    EXPECT_EQ(app.current_instance, "B");
    EXPECT_EQ(shown_account(app), "B");
}

TEST_F(AppWindowTest, ALanguageWithoutATableShowsEnglishAndIsKept) {
    write_config(R"({"language": "xx", "instances": {"A": {}}})");
    App app;
    EXPECT_EQ(app.lang, "xx");
    EXPECT_EQ(app.lang_combo->currentText().toStdString(), "English (English)");
    EXPECT_EQ(text_of(app.restart_lbl), "Restart Delay (Min):");
    auto e = entries();
    EXPECT_NE(std::find(e.begin(), e.end(), "Setting title and geometry, language: xx..."), e.end());
    app.save_settings();
    EXPECT_EQ(config()["language"], "xx");
}

TEST_F(AppWindowTest, PickingALanguageRetextsTheWindowAndHoldsForTheNextStart) {
    {
        write_config(R"({"language": "en", "instances": {"A": {"bubble_mode": "Always"}}})");
        App app;
        WriteCounter writes(dir / "config.json");
        int german = app.lang_combo->findText("German (Deutsch)");
        ASSERT_GE(german, 0);
        app.lang_combo->setCurrentIndex(german);
        emit app.lang_combo->activated(german);  // as the user's pick does
        EXPECT_EQ(text_of(app.restart_lbl), "Neustart-Verzögerung (Min.):");
        EXPECT_EQ(app.bubble_var.get(), "Immer");
        EXPECT_EQ(writes.count(), 1);
        EXPECT_EQ(config()["language"], "de");
        emit app.lang_combo->activated(german);  // the same language again: saved again, same texts
        EXPECT_EQ(writes.count(), 2);
        EXPECT_EQ(text_of(app.restart_lbl), "Neustart-Verzögerung (Min.):");
        int chinese = app.lang_combo->findText("Chinese (简体中文)");
        emit app.lang_combo->activated(chinese);
        EXPECT_EQ(text_of(app.sidebar_lbl), "👥 账号 / 实例");
        EXPECT_EQ(text_of(app.save_lbl), "⚙️ Account Settings Setup for: A");  // a key no table holds
        int german_again = app.lang_combo->findText("German (Deutsch)");
        emit app.lang_combo->activated(german_again);
    }
    App next;
    EXPECT_EQ(next.lang, "de");
    EXPECT_EQ(next.lang_combo->currentText().toStdString(), "German (Deutsch)");
    EXPECT_EQ(text_of(next.restart_lbl), "Neustart-Verzögerung (Min.):");
}

TEST_F(AppWindowTest, SelectingAnAccountShowsItAndKeepsTheLanguage) {
    write_config(R"({"language": "fr", "instances": {"A": {"restart_delay": "1"}, "B": {"restart_delay": "2", "adb_mode": "Auto-Search"}}})");
    App app;
    app.restart_entry->setText("5");  // typed, reaches the file with the next save
    app.select_instance("B");
    EXPECT_EQ(config()["instances"]["A"]["restart_delay"], "5");
    EXPECT_EQ(config()["current_instance"], "B");
    EXPECT_EQ(app.restart_entry->text().toStdString(), "2");
    EXPECT_EQ(app.lang, "fr");
    EXPECT_EQ(shown_account(app), "B");
    EXPECT_EQ(app.log_box->toPlainText().toStdString(),
              "Selected connection mode: Manual ADB connection parameters.\n"
              "Selected connection mode: Auto-Search active emulator instance on start.");
}

TEST_F(AppWindowTest, AccountNamesAreShownAsPlainText) {
    write_config(R"({"instances": {"<b>Main</b> &amp;": {}}})");
    App app;
    EXPECT_EQ(app.save_lbl->textFormat(), Qt::PlainText);
    EXPECT_EQ(text_of(app.save_lbl), "⚙️ Account Settings Setup for: <b>Main</b> &amp;");
    ASSERT_EQ(account_buttons(app).size(), 1u);
    EXPECT_EQ(account_buttons(app)[0]->property("account").toString().toStdString(), "<b>Main</b> &amp;");
    EXPECT_EQ(account_buttons(app)[0]->text().toStdString(), "<b>Main</b> &&amp;");  // "&" is no shortcut mark
}

TEST_F(AppWindowTest, WindowIconFromTheProgramFolder) {
    {
        ensure_toolkit();
        QImage icon(32, 32, QImage::Format_ARGB32);
        icon.fill(QColor("#1F6AA5"));
        ASSERT_TRUE(icon.save(QString::fromStdString((dir / "app_icon.ico").string()), "ICO"));
        App app;
        EXPECT_FALSE(app.windowIcon().isNull());
        auto e = entries();
        EXPECT_NE(std::find(e.begin(), e.end(), "Window icon loaded successfully."), e.end());
    }
    fs::remove(dir / "startup_log.txt");
    dir.write("app_icon.ico", "not an icon");
    App broken;
    auto e = entries();
    auto failed = std::find_if(e.begin(), e.end(), [](const std::string& s) { return s.starts_with("Failed to load window icon: "); });
    ASSERT_NE(failed, e.end());
    EXPECT_GT(failed->size(), std::string("Failed to load window icon: ").size());
    EXPECT_EQ(e.back(), "App initialization constructor completed successfully.");
}

TEST_F(AppWindowTest, ErrorBoxIsModalWithOneButtonAndPlainText) {
    ensure_toolkit();
    BoxAcceptor acceptor;
    show_error_box("Application Already Running", "<i>one</i> copy only");
    EXPECT_EQ(acceptor.title, "Application Already Running");
    EXPECT_EQ(acceptor.text, "<i>one</i> copy only");
    EXPECT_EQ(acceptor.icon, QMessageBox::Critical);
    EXPECT_EQ(acceptor.buttons, 1);
}

TEST(Toolkit, DisplayProblems) {
    struct Case {
        const char* platform;
        const char* display;
        const char* wayland;
        bool ok;
    } cases[] = {
        {"offscreen", nullptr, nullptr, true}, {"minimal", nullptr, nullptr, true},
        {"xcb", nullptr, nullptr, false},      {"xcb", ":99", nullptr, true},
        {"wayland", nullptr, nullptr, false},  {"wayland", nullptr, "wayland-0", true},
        {nullptr, nullptr, nullptr, false},    {nullptr, ":0", nullptr, true},
        {nullptr, nullptr, "wayland-0", true}, {"offscreen:fontengine=freetype", nullptr, nullptr, true},
    };
    for (const auto& c : cases) {
        auto set = [](const char* name, const char* v) { v ? ::setenv(name, v, 1) : ::unsetenv(name); };
        set("QT_QPA_PLATFORM", c.platform);
        set("DISPLAY", c.display);
        set("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(display_problem().empty(), c.ok) << (c.platform ? c.platform : "(unset)") << " " << (c.display ? c.display : "-");
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}
