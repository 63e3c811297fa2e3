// The window object under Qt's offscreen platform: construction, language,
// the frame, the Main page's controls loading from and saving to config.json,
// the Monster Filters page, the Coming Soon pages and the two-axis scroll frame.
#include "app/app.h"
#include "app/shell/startup_log.h"
#include "app/toolkit.h"
#include "controller/bot_settings.h"
#include "settings/settings_file.h"

#include "event_waits.h"
#include "sidebar_probe.h"
#include "support/startup_log_reader.h"
#include "support/temp_dir.h"
#include "support/write_counter.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace talmyr;
using talmyr::testing::account_buttons;
using talmyr::testing::read_file;
using talmyr::testing::shown_account;
using talmyr::testing::startup_log_entries;
using talmyr::testing::TempDir;
using talmyr::testing::until_settled;
using talmyr::testing::WriteCounter;

namespace {

// Two overloads are needed because QLabel and QAbstractButton each have their own text() and share
// no base class that declares it. toStdString() gives UTF-8, so the result compares byte for byte
// with the emoji and non-Latin literals below.
std::string text(const QLabel* w) { return w->text().toStdString(); }
std::string text(const QAbstractButton* w) { return w->text().toStdString(); }

// Lets posted events and the scroll frames' size updates run, in every window.
void settle() { EXPECT_TRUE(until_settled()) << "the scroll frames' size updates still go on"; }

// Sends the event straight to the widget, so its focus-out handling runs at once, whether or not
// the window is shown or the widget ever had the focus. The Tab reason makes it a real move to
// another field; Qt treats focus lost to a popup menu differently.
void focus_out(QWidget* w) {
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(w, &out);
}

// The delta is in Qt's angle units: 120 is one notch of a common mouse wheel, and a negative value
// turns towards the user, which scrolls down. Shift changes the modifier and not the direction, so
// the event still carries a vertical delta and the receiver has to turn it sideways.
void wheel(QWidget* target, int delta, bool shift = false) {
    QWheelEvent e(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                  shift ? Qt::ShiftModifier : Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &e);
}

// Stands in for the pointer, which the tests don't move. The event has a type but no position, so
// it suits handlers that ask just whether the pointer came or went.
void enter(QWidget* w, bool entering) {
    QEvent e(entering ? QEvent::Enter : QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

// Each test has its own program folder, data folder and working directory.
class AppWindowTest : public ::testing::Test {
protected:
    // Runs before a test constructs its App, so the window finds these folders when it looks for
    // its settings, icon and log. A test that plants files must do so before constructing the App
    // too.
    void SetUp() override {
        ::setenv("TALMYR_PROGRAM_DIR", dir.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        // Must be read before the next line changes it, as TearDown goes back to this folder.
        old_cwd_ = fs::current_path();
        fs::current_path(dir.path());
        set_diagnostic_paths(diagnostic_paths_in(dir.path().string()));
    }
    // Runs while the fixture's members still exist, so the process has left the folder before
    // dir's destructor runs. If it stayed, and the folder were gone, asking for the working
    // directory in the next SetUp would throw.
    void TearDown() override { fs::current_path(old_cwd_); }

    void write_config(const std::string& json) { dir.write("config.json", json); }
    // Reads and parses the file at each call, so a check made through it sees what has reached the
    // disk and not what the window holds in memory. Call it again after an action; an earlier
    // result does not follow later saves.
    Json config() const { return Json::parse(read_file(dir / "config.json")); }
    Json stored(const std::string& account) const { return config()["instances"][account]; }
    std::vector<std::string> entries() const { return startup_log_entries(dir / "startup_log.txt"); }

    TempDir dir;

private:
    fs::path old_cwd_;
};

// Accepts the next modal message box once it is shown, noting what it showed.
struct BoxAcceptor {
    // Filled in by the timer's handler just before the box closes. If no message box came up they
    // keep these first values: empty texts, NoIcon and no buttons.
    std::string title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    // Declared last, so it is destroyed first: no tick can reach the handler, which uses the other
    // members through this, once they are gone.
    QTimer timer;
    // A modal box blocks the code that opens it, so the test can't answer it in its next line. The
    // timer has to be running beforehand; it then fires inside the box's own event loop. Construct
    // this object before the call that opens the box, and keep it alive until that call returns.
    BoxAcceptor() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // The cast gives null both when nothing modal is open and when the modal window is
            // something other than a message box. In either case the timer goes on and looks again
            // at the next tick.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            title = box->windowTitle().toStdString();
            text = box->text().toStdString();
            icon = box->icon();
            buttons = static_cast<int>(box->buttons().size());
            // Ends the polling, so one object answers one box. A second box in the same test needs
            // a second acceptor, or it would wait for an answer that doesn't come. What the box
            // showed is copied above, before accept() closes it.
            timer.stop();
            box->accept();
        });
        timer.start(20);
    }
};

}  // namespace

namespace {

// A window whose dialogs answer from a script.
class ScriptedApp : public App {
public:
    // Returns whatever the test last put in name, which is nullopt until it is set. The dialog's
    // title is noted, so a test can check which dialogs were asked for and in what order.
    std::optional<std::string> ask_name(const std::string& title, const std::string&) override {
        titles.push_back(title);
        return name;
    }
    // Answers yes without showing anything. Its entry goes into the same list as those of warning
    // and information, in the form "title: text", so boxes keeps the order in which the three
    // kinds came.
    bool confirm(const std::string& title, const std::string& text) override {
        boxes.push_back(title + ": " + text);
        return true;
    }
    void warning(const std::string& title, const std::string& text) override { boxes.push_back(title + ": " + text); }
    void information(const std::string& title, const std::string& text) override { boxes.push_back(title + ": " + text); }
    // Notes the parent's topmost flag at the moment the file dialog would be open. That state
    // can't be seen afterwards, because the caller is expected to have restored the flag by the
    // time the click returns.
    std::string choose_adb_file(QWidget* parent) override {
        dialog_parents.push_back(parent);
        topmost_during_dialog = parent && parent->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        return chosen_file;
    }
    // Shared by the add and rename dialogs: set it before the click that leads to ask_name.
    std::optional<std::string> name;
    std::string chosen_file;
    // Starts as true, so a test that expects false also proves that the file dialog was really
    // asked for.
    bool topmost_during_dialog = true;
    std::vector<std::string> titles, boxes;
    std::vector<QWidget*> dialog_parents;
};

// Reads the "account" property and not the button's text, since the text has its "&" doubled for
// display. An account called "a & b" would otherwise come back as "a && b". The order is that of
// the buttons in the sidebar.
std::vector<std::string> account_names(const App& app) {
    std::vector<std::string> names;
    for (auto* b : account_buttons(app)) names.push_back(b->property("account").toString().toStdString());
    return names;
}

}  // namespace

TEST_F(AppWindowTest, ConstructionWithoutASettingsFile) {
    // Set up before the window and before config.json exists, so that the saves made during
    // construction are counted. Most tests below create their counter after the App, to leave
    // those out.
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
    EXPECT_EQ(text(app.title_label), "Tobrenix's Talmyr Bot");
    EXPECT_EQ(text(app.save_lbl), "⚙️ Account Settings Setup for: Instance 1");
    EXPECT_EQ(app.restart_entry->text().toStdString(), "15");
    EXPECT_EQ(account_buttons(app).size(), 1u);
    EXPECT_TRUE(app.ui_timers_active);
    // The event monsters come first and the bosses after them: 12 + 23 = 35. So index 11 is the
    // last event monster and index 12 is the first boss.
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
    // Compares the whole log, so an added, lost or reordered step fails here. The path is the same
    // in the "looking for" and the template line, because the program folder serves as both places
    // in this setup.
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
    // The account shown is B although A comes first, so the stored current_instance decides. B's
    // delay of 9 differs from the default of 15, which shows that the value was read from B's
    // record.
    write_config(R"({"language": "de", "current_instance": "B", "instances": {"A": {}, "B": {"restart_delay": "9"}}})");
    App app;
    EXPECT_EQ(app.windowTitle().toStdString(), "Tobrenix's Talmyr Bot v1.3");
    EXPECT_EQ(app.lang_combo->currentText().toStdString(), "German (Deutsch)");
    EXPECT_EQ(text(app.restart_lbl), "Neustart-Verzögerung (Min.):");
    EXPECT_EQ(text(app.sidebar_lbl), "👥 Accounts / Instances");  // German lacks it: the inline text
    EXPECT_EQ(app.restart_entry->text().toStdString(), "9");
    EXPECT_EQ(app.current_instance, "B");
    EXPECT_EQ(shown_account(app), "B");
}

TEST_F(AppWindowTest, ALanguageWithoutATableShowsEnglishAndIsKept) {
    // An unknown language code affects what is shown and not what is kept: the texts and the
    // language box fall back to English while app.lang stays "xx". A save must write that code
    // back, not the one of the entry the box shows.
    write_config(R"({"language": "xx", "instances": {"A": {}}})");
    App app;
    EXPECT_EQ(app.lang, "xx");
    EXPECT_EQ(app.lang_combo->currentText().toStdString(), "English (English)");
    EXPECT_EQ(text(app.restart_lbl), "Restart Delay (Min):");
    auto e = entries();
    EXPECT_NE(std::find(e.begin(), e.end(), "Setting title and geometry, language: xx..."), e.end());
    app.save_settings();
    EXPECT_EQ(config()["language"], "xx");
}

TEST_F(AppWindowTest, PickingALanguageRetextsTheWindowAndHoldsForTheNextStart) {
    {
        // The block ends the first window before the second is built, so the second can learn the
        // language from the file alone.
        write_config(R"({"language": "en", "instances": {"A": {"bubble_mode": "Always"}}})");
        App app;
        // Created after the window, so the writes of its construction don't count.
        WriteCounter writes(dir / "config.json");
        int german = app.lang_combo->findText("German (Deutsch)");
        ASSERT_GE(german, 0);
        // Setting the index from code does not emit activated, which Qt keeps for a choice made by
        // the user. The signal is therefore emitted by hand on the next line.
        app.lang_combo->setCurrentIndex(german);
        emit app.lang_combo->activated(german);  // as the user's pick does
        EXPECT_EQ(text(app.restart_lbl), "Neustart-Verzögerung (Min.):");
        // The variable behind the menu holds the translated label, "Immer" for the stored
        // "Always". Code that compares it with the English word would fail in other languages.
        EXPECT_EQ(app.bubble_var.get(), "Immer");
        EXPECT_EQ(writes.count(), 1);
        EXPECT_EQ(config()["language"], "de");
        emit app.lang_combo->activated(german);  // the same language again: saved again, same texts
        EXPECT_EQ(writes.count(), 2);
        EXPECT_EQ(text(app.restart_lbl), "Neustart-Verzögerung (Min.):");
        int chinese = app.lang_combo->findText("Chinese (简体中文)");
        // The box's own index is left on German here. The texts still turn Chinese, so the
        // language comes from the index that the signal carries and not from the box's current
        // entry.
        emit app.lang_combo->activated(chinese);
        EXPECT_EQ(text(app.sidebar_lbl), "👥 账号 / 实例");
        EXPECT_EQ(text(app.save_lbl), "⚙️ Account Settings Setup for: A");  // a key no table holds
        int german_again = app.lang_combo->findText("German (Deutsch)");
        emit app.lang_combo->activated(german_again);
    }
    // The last pick before the first window went was German, so that is what the file must hold,
    // although Chinese was picked in between.
    App next;
    EXPECT_EQ(next.lang, "de");
    EXPECT_EQ(next.lang_combo->currentText().toStdString(), "German (Deutsch)");
    EXPECT_EQ(text(next.restart_lbl), "Neustart-Verzögerung (Min.):");
}

TEST_F(AppWindowTest, SelectingAnAccountShowsItAndKeepsTheLanguage) {
    // A has no adb_mode and so gets the manual mode, while B stores the search mode. The log at
    // the end then has one line from construction and one from the switch.
    write_config(R"({"language": "fr", "instances": {"A": {"restart_delay": "1"}, "B": {"restart_delay": "2", "adb_mode": "Auto-Search"}}})");
    App app;
    app.restart_entry->setText("5");  // typed, reaches the file with the next save
    // The order inside the switch matters: the controls are saved into A before B's values are
    // loaded over them. The other way round the typed 5 would be lost, or A would receive B's 2.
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

// The lines of a settings file that could not be read reach the log box at
// start, the same as standard output has them, before the window's own.
TEST_F(AppWindowTest, UnreadableSettingsAreExplainedInTheLogBox) {
    // Cut off in the middle of the object, so parsing fails. The name "Mine" must not turn up in
    // the account list: nothing is rescued from a file that can't be parsed as a whole.
    write_config(R"({"instances": {"Mine": {}, )");
    ::testing::internal::CaptureStdout();
    // Construction alone lies between the start and the end of the capture, so what is captured is
    // what the window prints while it starts.
    App app;
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(account_names(app), std::vector<std::string>{"Instance 1"});
    const QStringList lines = app.log_box->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 3) << app.log_box->toPlainText().toStdString();
    EXPECT_TRUE(lines[0].startsWith("Error loading settings: ")) << lines[0].toStdString();
    // Just the beginning of the name is compared; what follows "broken-" is left open. The
    // original content is moved or copied aside under that name, since the window goes on with a
    // default account.
    const std::string kept = "The unreadable settings file was kept as " + (dir / "config.json.broken-").string();
    EXPECT_TRUE(lines[1].toStdString().starts_with(kept)) << lines[1].toStdString();
    EXPECT_EQ(lines[2], "Selected connection mode: Manual ADB connection parameters.");
    // Standard output (the .out.txt copy) has the same two lines.
    EXPECT_NE(printed.find("\n" + (lines[0] + "\n" + lines[1]).toStdString() + "\n"), std::string::npos) << printed;
}

// A folder, link or pipe under the name: one line in the log box says which
// file the settings come from now, and why.
TEST_F(AppWindowTest, SettingsFromThePerUserFileAreExplainedInTheLogBox) {
    // Holds an account named "Linked", so following the link would show in the account list. The
    // loop expects "Instance 1" in each case, which proves that the link's target was not read.
    dir.write("elsewhere/real.json", R"({"instances": {"Linked": {}}})");
    const fs::path prog_config = dir / "config.json";
    const fs::path per_user = dir / "data" / "TalmyrRallyBot" / "config.json";
    // Each case puts a different non-file under the name config.json. The pipe is the delicate
    // one: opening a pipe for reading normally blocks until a writer comes, so the kind of entry
    // has to be checked before it is opened, or the start would hang.
    struct Case {
        const char* why;
        std::function<void()> plant;
    } cases[] = {
        {"config.json in the program folder is a folder", [&] { fs::create_directories(prog_config); }},
        {"config.json in the program folder is a symbolic link, which is not followed",
         [&] { fs::create_symlink(dir / "elsewhere" / "real.json", prog_config); }},
        {"config.json in the program folder is not a regular file",
         [&] { ASSERT_EQ(::mkfifo(prog_config.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        // Removes what the case before planted. For a symbolic link remove_all deletes the link
        // and not its target, so elsewhere/real.json survives. The data folder goes as well, so a
        // case can't start from settings that an earlier one saved there.
        fs::remove_all(prog_config);
        fs::remove_all(dir / "data");
        c.plant();
        App app;
        EXPECT_EQ(app.settings_path, per_user.string()) << c.why;
        EXPECT_EQ(account_names(app), std::vector<std::string>{"Instance 1"}) << c.why;
        EXPECT_EQ(app.log_box->toPlainText().toStdString(),
                  std::string(c.why) + ": the settings are read from and saved to " + per_user.string() +
                      "\nSelected connection mode: Manual ADB connection parameters.");
    }
    // A file that can be read says nothing.
    fs::remove_all(prog_config);
    // The data folder is not cleared this time, so a per-user file from the last case does not
    // take precedence over a readable file in the program folder.
    write_config(R"({"instances": {"Mine": {}}})");
    App app;
    EXPECT_EQ(app.log_box->toPlainText().toStdString(), "Selected connection mode: Manual ADB connection parameters.");
}

// Saves cut short in an earlier run left temporary files beside config.json:
// the start removes those of the save's own naming, and only those.
TEST_F(AppWindowTest, TheStartRemovesTemporaryFilesThatSavesLeft) {
    write_config(R"({"instances": {"Mine": {}}})");
    // The names that count as leftovers: "config.json.", sixteen hexadecimal digits, then ".tmp".
    const std::string stale[] = {"config.json.3f2a9c0d11b4e7a8.tmp", "config.json.0000000000000000.tmp"};
    for (const auto& name : stale) dir.write(name, std::string(4096, '{'));
    // Near misses, each differing from the pattern in one way: fifteen digits instead of sixteen,
    // another ending, another file's name in front, and the right name in a subfolder. Deleting
    // one of them would destroy a file that the save did not make.
    const std::string kept[] = {"config.json.3f2a9c0d11b4e7a.tmp", "config.json.broken-20260101-000000",
                                "startup.json.3f2a9c0d11b4e7a8.tmp", "notes/config.json.3f2a9c0d11b4e7a8.tmp"};
    for (const auto& name : kept) dir.write(name, "mine");
    // This folder and the link below have names that fit the pattern exactly, so the name alone
    // must not be enough: the cleaning has to take regular files and nothing else.
    fs::create_directories(dir / "config.json.aaaaaaaaaaaaaaaa.tmp");
    fs::create_symlink(dir / "notes", dir / "config.json.bbbbbbbbbbbbbbbb.tmp");
    App app;
    EXPECT_EQ(account_names(app), std::vector<std::string>{"Mine"});
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const auto& name : kept) EXPECT_EQ(read_file(dir / name), "mine") << name;
    // symlink_status looks at the entry itself. A plain status call would follow the link below to
    // the notes folder and report a folder, hiding whether the link is still there.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / "config.json.aaaaaaaaaaaaaaaa.tmp")));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "config.json.bbbbbbbbbbbbbbbb.tmp")));
    const auto log = entries();
    // The count is 2, the stale files; the folder and the link, whose names fit as well, are not
    // counted as removed.
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Removed 2 temporary file(s) left by interrupted saves of " + (dir / "config.json").string()),
              log.end());
}

TEST_F(AppWindowTest, AccountNamesAreShownAsPlainText) {
    // The name holds a tag and an entity. Shown as rich text it would appear bold with the entity
    // turned into a single character, so the label has to be set to plain text to show what the
    // user typed.
    write_config(R"({"instances": {"<b>Main</b> &amp;": {}}})");
    App app;
    EXPECT_EQ(app.save_lbl->textFormat(), Qt::PlainText);
    EXPECT_EQ(text(app.save_lbl), "⚙️ Account Settings Setup for: <b>Main</b> &amp;");
    ASSERT_EQ(account_buttons(app).size(), 1u);
    EXPECT_EQ(account_buttons(app)[0]->property("account").toString().toStdString(), "<b>Main</b> &amp;");
    EXPECT_EQ(account_buttons(app)[0]->text().toStdString(), "<b>Main</b> &&amp;");  // "&" is no shortcut mark
}

TEST_F(AppWindowTest, WindowIconFromTheProgramFolder) {
    {
        // The image is made before there is an App, so the Qt application object has to be set up
        // here first.
        ensure_toolkit();
        QImage icon(32, 32, QImage::Format_ARGB32);
        icon.fill(QColor("#1F6AA5"));
        ASSERT_TRUE(icon.save(QString::fromStdString((dir / "app_icon.ico").string()), "ICO"));
        App app;
        EXPECT_FALSE(app.windowIcon().isNull());
        auto e = entries();
        EXPECT_NE(std::find(e.begin(), e.end(), "Window icon loaded successfully."), e.end());
    }
    // Drops the first window's log, so the entries read below belong to the second start.
    fs::remove(dir / "startup_log.txt");
    dir.write("app_icon.ico", "not an icon");
    // The icon file exists this time but can't be decoded. That takes another path than a missing
    // file: it is logged as a failure, with a reason after the colon, and construction still runs
    // to its last step.
    App broken;
    auto e = entries();
    auto failed = std::find_if(e.begin(), e.end(), [](const std::string& s) { return s.starts_with("Failed to load window icon: "); });
    ASSERT_NE(failed, e.end());
    EXPECT_GT(failed->size(), std::string("Failed to load window icon: ").size());
    EXPECT_EQ(e.back(), "App initialization constructor completed successfully.");
}

TEST_F(AppWindowTest, ErrorBoxIsModalWithOneButtonAndPlainText) {
    ensure_toolkit();
    // Has to exist before the next line, because show_error_box does not return until its box is
    // closed.
    BoxAcceptor acceptor;
    show_error_box("Application Already Running", "<i>one</i> copy only");
    EXPECT_EQ(acceptor.title, "Application Already Running");
    EXPECT_EQ(acceptor.text, "<i>one</i> copy only");
    EXPECT_EQ(acceptor.icon, QMessageBox::Critical);
    EXPECT_EQ(acceptor.buttons, 1);
}

TEST(Toolkit, DisplayProblems) {
    // A null entry means that the variable is not set. With a platform named, the matching display
    // variable decides: xcb needs DISPLAY and wayland needs WAYLAND_DISPLAY. With none named,
    // either variable will do. The offscreen and minimal platforms need neither, and options after
    // a colon don't change that.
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
        // Null removes the variable and does not merely skip it. Otherwise the ":99" of one row
        // would still be set in the next, which expects a problem because there is no display.
        auto set = [](const char* name, const char* v) { v ? ::setenv(name, v, 1) : ::unsetenv(name); };
        set("QT_QPA_PLATFORM", c.platform);
        set("DISPLAY", c.display);
        set("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(display_problem().empty(), c.ok) << (c.platform ? c.platform : "(unset)") << " " << (c.display ? c.display : "-");
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

TEST_F(AppWindowTest, TheFrameAsBuilt) {
    App app;
    // 220 wide, or wider as far as the English action texts need.
    EXPECT_EQ(app.sidebar_frame->width(),
              std::max(220, app.rename_instance_btn->sizeHint().width() + 20));
    EXPECT_EQ(app.sidebar_frame->property("fg_color").toString(), "#1E272E");
    EXPECT_EQ(text(app.sidebar_lbl), "👥 Accounts / Instances");
    EXPECT_EQ(label_color(app.sidebar_lbl), "#F1C40F");
    // Gathers the three action buttons, so the loop checks them in the same way and the shared
    // height of 35 is written once.
    const struct {
        CtkButton* button;
        const char* text;
        const char* fg;
        const char* hover;
    } actions[] = {{app.add_instance_btn, "➕ Add Account / Instance", "#27AE60", "#218F52"},
                   {app.rename_instance_btn, "✏️ Rename Account / Instance", "#F39C12", "#D6800C"},
                   {app.delete_instance_btn, "🗑️ Delete", "#C0392B", "#962D22"}};
    for (const auto& a : actions) {
        EXPECT_EQ(text(a.button), a.text);
        EXPECT_EQ(a.button->fg_color(), a.fg);
        EXPECT_EQ(a.button->hover_color(), a.hover);
        EXPECT_EQ(a.button->height(), 35);
    }
    EXPECT_EQ(text(app.title_label), "Tobrenix's Talmyr Bot");
    EXPECT_EQ(app.settings_btn->size(), QSize(40, 40));
    EXPECT_EQ(text(app.settings_btn), "⚙️");
    EXPECT_EQ(app.menu_btn->values(),
              (std::vector<std::string>{"Main", "Monster Filters", "Monster Search", "Daily Activity"}));
    EXPECT_EQ(app.menu_btn->selected(), "Main");
    EXPECT_EQ(app.menu_var.get(), "Main");
    EXPECT_EQ(app.tab_main_name, "Main");
    EXPECT_EQ(text(app.save_lbl), "⚙️ Account Settings Setup for: Instance 1");
    EXPECT_EQ(text(app.start_btn), "START BOT");
    EXPECT_EQ(app.start_btn->fg_color(), "#27AE60");
    EXPECT_EQ(app.start_btn->hover_color(), "#2ECC71");
    EXPECT_EQ(app.start_btn->height(), 42);
    EXPECT_EQ(app.log_box->height(), 105);
    EXPECT_FALSE(app.log_box->isReadOnly());
    EXPECT_FALSE(app.tab_main->isHidden());
    EXPECT_TRUE(app.tab_monsters->isHidden());
    EXPECT_TRUE(app.tab_monster_search->isHidden());
    EXPECT_TRUE(app.tab_daily_activity->isHidden());
    EXPECT_EQ(text(app.reset_timer_label), "⏳ Daily Reset in: --:--:--");
    EXPECT_EQ(label_color(app.reset_timer_label), "#F1C40F");
    // The first tick ran at the end of the build: without a bot the renewal shows no seconds.
    EXPECT_EQ(text(app.bubble_timer_label), "🛡️ Bubble Renewal in: --:--");
    EXPECT_EQ(label_color(app.bubble_timer_label), "#00CEC9");
    // A refresh writes both with seconds until the next tick.
    app.refresh_ui();
    // The window has no bot running, so both labels show dashes in place of a time. The renewal
    // label differs between its two writers: "--:--" after a tick and "--:--:--" after a refresh.
    EXPECT_EQ(text(app.reset_timer_label), "⏳ Daily Reset in: --:--:--");
    EXPECT_EQ(text(app.bubble_timer_label), "🛡️ Bubble Renewal in: --:--:--");
    // No logo beside the program: none shown, nothing logged.
    EXPECT_TRUE(app.top_logo_label->isHidden());
    for (const auto& e : startup_log_entries(dir / "startup_log.txt")) EXPECT_FALSE(e.starts_with("Failed to load top-right logo"));

    // A second build replaces every widget and starts no second tick.
    QTimer* tick = app.ui_timer;
    // A QPointer turns null when its object is destroyed. It therefore tells a deleted title from
    // one that is merely hidden or replaced in app.title_label.
    QPointer<QLabel> old_title = app.title_label;
    app.show_main_controls();
    // Gives posted events their turn, deferred deletions included, before the old title is
    // checked.
    settle();
    EXPECT_TRUE(old_title.isNull());
    EXPECT_NE(app.title_label, nullptr);
    EXPECT_EQ(app.ui_timer, tick);
    // findChildren searches the whole tree below the window, so a timer started by the second
    // build would be found wherever it was attached.
    EXPECT_EQ(app.findChildren<QTimer*>().size(), 1u);

    // German's action texts are short: the sidebar is back at 220.
    app.change_language("German (Deutsch)");
    EXPECT_EQ(app.sidebar_frame->width(), 220);
}

TEST_F(AppWindowTest, TheLogoBesideTheProgram) {
    ensure_toolkit();
    QImage logo(64, 64, QImage::Format_ARGB32);
    logo.fill(QColor("#F1C40F"));
    ASSERT_TRUE(logo.save(QString::fromStdString((dir / "app_logo.png").string()), "PNG"));
    {
        App app;
        // The sizes and positions checked below are settled by the layouts, which need the window
        // shown and its pending events handled.
        app.show();
        settle();
        EXPECT_FALSE(app.top_logo_label->isHidden());
        EXPECT_EQ(app.top_logo_label->size(), QSize(40, 40));
        // 10 px left of the language box, both at the right end of the title row.
        EXPECT_EQ(app.top_logo_label->geometry().right() + 1, app.main_frame->width() - 210);
        // QRect's right() is x + width - 1, hence the + 1 to get the real edge. The box ends 20
        // from the frame's right side and is 180 wide, so it starts at 200 from that side; with a
        // gap of 10 the logo ends at 210.
        EXPECT_EQ(app.lang_combo->geometry().right() + 1, app.main_frame->width() - 20);
        EXPECT_EQ(app.settings_btn->pos(), QPoint(20, 25));
    }
    dir.write("app_logo.png", "not a picture");
    // Removed before the second start, so the failures counted below are its own. Exactly one is
    // expected: the bad picture is tried once, and the label stays hidden.
    fs::remove(dir / "startup_log.txt");
    App broken;
    int failures = 0;
    for (const auto& e : startup_log_entries(dir / "startup_log.txt"))
        failures += e.starts_with("Failed to load top-right logo: ");
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(broken.top_logo_label->isHidden());
}

TEST_F(AppWindowTest, TheTabBarShowsOnePageAndKeepsItAcrossALanguageChange) {
    App app;
    DoubleScrollableFrame* pages[] = {app.tab_main, app.tab_monsters, app.tab_monster_search, app.tab_daily_activity};
    // Gives the index of the page when exactly one is shown; with more, the count as a negative
    // number, so two open pages give -2 and can't pass for an index. isHidden() is used because
    // the window itself is not shown in this test, which makes isVisible() false for its pages.
    auto shown = [&] {
        int which = -1, count = 0;
        for (int i = 0; i < 4; ++i)
            if (!pages[i]->isHidden()) which = i, ++count;
        return count == 1 ? which : -count;
    };
    // Main is open at the start, so beginning with 1 and ending with 0 makes each click a real
    // change of page.
    for (int i : {1, 2, 3, 0}) {
        app.menu_btn->segment(i)->click();
        EXPECT_EQ(shown(), i);
    }
    app.switch_tab("Nothing of the sort");
    EXPECT_EQ(shown(), 0);  // -0: none shown

    app.menu_btn->segment(1)->click();
    app.change_language("Hindi (हिन्दी)");
    // The titles are read again because the language change replaced them. The page that is open
    // must be remembered by its position: looking up the old title "Monster Filters" among the
    // Hindi ones would find nothing.
    const std::vector<std::string> hindi = app.menu_btn->values();
    EXPECT_NE(hindi[1], "Monster Filters");
    EXPECT_EQ(app.menu_btn->selected(), hindi[1]);
    EXPECT_EQ(app.menu_var.get(), hindi[1]);
    EXPECT_EQ(shown(), 1);  // the page on screen stays
    app.menu_btn->segment(0)->click();
    EXPECT_EQ(shown(), 0);
    app.menu_btn->segment(3)->click();
    EXPECT_EQ(shown(), 3);
}

TEST_F(AppWindowTest, MainControlsShowTheShownAccountAndFollowASwitch) {
    // A's values differ from the defaults, so a control that isn't loaded is noticed. Stored and
    // shown forms differ as well: the number 500 appears as "500 Stamina", 12 as "12 Hours", and
    // "KE+SvS" as "SvS + KE (Weekend Only)".
    write_config(R"({"current_instance": "A", "instances": {
        "A": {"enable_rallies": false, "rally_check_interval": 25, "stamina_refill_target": 500, "enable_eggs": true,
              "bubble_mode": "KE+SvS", "bubble_lead_hours": 12, "auto_off": true, "auto_off_hours": "8.5",
              "auto_on_hours": "0.5", "adb_port": "127.0.0.1:5565", "adb_engine": "LDPlayer", "restart_delay": "30",
              "orientation": "Landscape"},
        "B": {}}})");
    App app;
    EXPECT_FALSE(app.rallies_check->isChecked());
    EXPECT_EQ(app.rally_delay_entry->text().toStdString(), "25");
    EXPECT_EQ(text(app.stamina_menu), "500 Stamina");
    EXPECT_TRUE(app.eggs_check->isChecked());
    EXPECT_EQ(text(app.bubble_menu), "SvS + KE (Weekend Only)");
    EXPECT_EQ(text(app.bubble_lead_menu), "12 Hours");
    EXPECT_TRUE(app.auto_off_check->isChecked());
    EXPECT_EQ(app.auto_off_entry->text().toStdString(), "8.5");
    EXPECT_EQ(app.auto_on_entry->text().toStdString(), "0.5");
    EXPECT_EQ(app.adb_port_entry->text().toStdString(), "127.0.0.1:5565");
    EXPECT_EQ(text(app.engine_menu), "LDPlayer");
    EXPECT_EQ(app.restart_entry->text().toStdString(), "30");
    EXPECT_EQ(text(app.orientation_menu), "Landscape");

    // B's record is empty, so the controls must go to the defaults. A control that skips a missing
    // setting would keep showing A's value, such as 25 seconds in place of 5.
    app.select_instance("B");
    EXPECT_TRUE(app.rallies_check->isChecked());
    EXPECT_EQ(app.rally_delay_entry->text().toStdString(), "5");
    EXPECT_EQ(text(app.stamina_menu), "100 Stamina");
    EXPECT_FALSE(app.eggs_check->isChecked());
    EXPECT_EQ(text(app.bubble_menu), "None");
    EXPECT_EQ(text(app.bubble_lead_menu), "6 Hours");
    EXPECT_EQ(app.adb_port_entry->text().toStdString(), "127.0.0.1:5555");
    EXPECT_EQ(text(app.engine_menu), "BlueStacks");
    EXPECT_EQ(app.restart_entry->text().toStdString(), "15");
    EXPECT_EQ(text(app.orientation_menu), "Portrait");
}

TEST_F(AppWindowTest, EveryMainControlSavesOnItsOwnEvent) {
    write_config(R"({"instances": {"A": {}}})");
    App app;
    WriteCounter writes(dir / "config.json");
    // The rows run in this order on one window, and later ones build on earlier ones: the 45 typed
    // in one row is saved by Return in the next. Moving or removing a row can therefore break
    // those after it.
    const struct {
        const char* why;
        std::function<void()> act;
        int writes;
        std::function<void(const Json&)> check;
    } rows[] = {
        {"a check box saves when clicked", [&] { app.rallies_check->click(); }, 1,
         [](const Json& r) { EXPECT_EQ(r["enable_rallies"], false); }},
        {"green auto-on box saves too", [&] { app.auto_on_check->click(); }, 1,
         [](const Json& r) { EXPECT_EQ(r["auto_on"], true); }},
        {"typing an interval writes nothing",
         [&] {
             // clear() changes the text from code, while keyClicks goes through the widget's key
             // handling as typing does. Neither may write the file here, which still holds the
             // default of 5.
             app.rally_delay_entry->clear();
             QTest::keyClicks(app.rally_delay_entry, "45");
         },
         0, [](const Json& r) { EXPECT_EQ(r["rally_check_interval"], 5); }},
        {"Return saves the interval", [&] { QTest::keyClick(app.rally_delay_entry, Qt::Key_Return); }, 1,
         [](const Json& r) { EXPECT_EQ(r["rally_check_interval"], 45); }},
        {"leaving it saves once more", [&] { focus_out(app.rally_delay_entry); }, 1, nullptr},
        {"Return in the shutdown hours saves nothing",
         [&] {
             // The shutdown hours behave differently from the check interval: Return leaves the
             // stored "12.0" alone, and the 3 is written when the field is left, in the next row.
             app.auto_off_entry->clear();
             QTest::keyClicks(app.auto_off_entry, "3");
             QTest::keyClick(app.auto_off_entry, Qt::Key_Return);
         },
         0, [](const Json& r) { EXPECT_EQ(r["auto_off_hours"], "12.0"); }},
        {"leaving the shutdown hours saves", [&] { focus_out(app.auto_off_entry); }, 1,
         [](const Json& r) { EXPECT_EQ(r["auto_off_hours"], "3"); }},
        {"leaving the startup hours saves even unchanged", [&] { focus_out(app.auto_on_entry); }, 1, nullptr},
        {"every keystroke in the ADB address saves",
         [&] {
             QTest::keyClick(app.adb_port_entry, Qt::Key_End);
             QTest::keyClick(app.adb_port_entry, Qt::Key_Backspace);
             QTest::keyClick(app.adb_port_entry, '7');
         },
         2, [](const Json& r) { EXPECT_EQ(r["adb_port"], "127.0.0.1:5557"); }},
        {"leaving the address saves once more", [&] { focus_out(app.adb_port_entry); }, 1, nullptr},
        {"stamina menu", [&] { app.stamina_menu->choose("1000 Stamina"); }, 1,
         [](const Json& r) { EXPECT_EQ(r["stamina_refill_target"], 1000); }},
        {"the value already shown saves again", [&] { app.stamina_menu->choose("1000 Stamina"); }, 1, nullptr},
        {"bubble menu", [&] { app.bubble_menu->choose("Always"); }, 1,
         [](const Json& r) { EXPECT_EQ(r["bubble_mode"], "Always"); }},
        {"lead time menu", [&] { app.bubble_lead_menu->choose("2 Hours"); }, 1,
         [](const Json& r) { EXPECT_EQ(r["bubble_lead_hours"], 2); }},
        {"orientation menu", [&] { app.orientation_menu->choose("Landscape"); }, 1,
         [](const Json& r) { EXPECT_EQ(r["orientation"], "Landscape"); }},
        {"the restart delay waits for the next save",
         [&] {
             // Not even leaving the field saves the restart delay. It stays in the control until
             // something else saves the account, as the next row does with a check box.
             app.restart_entry->clear();
             QTest::keyClicks(app.restart_entry, "40");
             focus_out(app.restart_entry);
         },
         0, [](const Json& r) { EXPECT_EQ(r["restart_delay"], "15"); }},
        {"and goes with it", [&] { app.eggs_check->click(); }, 1,
         [](const Json& r) { EXPECT_EQ(r["restart_delay"], "40"); }},
    };
    for (const auto& row : rows) {
        // Adds the row's description to any failure up to the end of this pass, including those
        // raised inside the row's check function.
        SCOPED_TRACE(row.why);
        writes.reset();
        row.act();
        EXPECT_EQ(writes.count(), row.writes);
        // The rows without a check are those where the number of writes says enough, because the
        // value stays the same.
        if (row.check) row.check(stored("A"));
    }
}

TEST_F(AppWindowTest, TextTypedIntoAnEntryIsSavedWhenTheWindowCloses) {
    write_config(R"({"instances": {"A": {}}})");
    {
        // The block closes and destroys the window before the file is read.
        App app;
        app.show();
        settle();
        app.restart_entry->clear();
        QTest::keyClicks(app.restart_entry, "25");
        app.auto_on_entry->clear();
        QTest::keyClicks(app.auto_on_entry, "7");
        // Neither typed value has reached the file by its own event: the restart delay has none,
        // and the startup hours are saved when the field is left. Closing has to collect what the
        // entries show at that moment.
        app.close();
    }
    EXPECT_EQ(stored("A")["restart_delay"], "25");
    EXPECT_EQ(stored("A")["auto_on_hours"], "7");
}

TEST_F(AppWindowTest, FixedEnglishTextsAndTheBubbleMenuInAnotherLanguage) {
    // The file holds "KE+SvS" in any language, and the menu shows the translation for it. The last
    // check of this test makes sure that the change to English did not write a display text into
    // the account.
    write_config(R"({"language": "de", "instances": {"A": {"bubble_mode": "KE+SvS"}}})");
    App app;
    // These labels have fixed English texts, so German must leave them alone.
    EXPECT_EQ(text(app.rally_delay_lbl), "Rally Check Interval (Seconds):");
    EXPECT_EQ(text(app.stamina_lbl), "Stamina Refill Target:");
    EXPECT_EQ(text(app.adb_mode_lbl), "ADB Mode:");
    EXPECT_EQ(text(app.engine_lbl), "Emulator/Engine:");
    EXPECT_EQ(text(app.adb_port_lbl), "ADB Port:");
    EXPECT_EQ(text(app.scan_btn), "🔍 AUTO-DETECT EMULATOR");
    EXPECT_EQ(text(app.orientation_lbl), "Orientation:");
    EXPECT_EQ(text(app.auto_off_hours_lbl), "");
    EXPECT_EQ(text(app.auto_on_hours_lbl), "");
    EXPECT_EQ(text(app.bubble_menu), "SvS + KE (Nur Wochenende)");
    EXPECT_EQ(app.bubble_menu->values().size(), 3u);
    EXPECT_EQ(app.bubble_menu->values()[2], "SvS + KE (Nur Wochenende)");
    EXPECT_EQ(app.orientation_menu->values(), (std::vector<std::string>{"Portrait", "Landscape"}));
    WriteCounter writes(dir / "config.json");
    app.change_language("English (English)");
    EXPECT_EQ(text(app.bubble_menu), "SvS + KE (Weekend Only)");
    EXPECT_EQ(text(app.rallies_check), "Enable Rallies");
    EXPECT_EQ(text(app.lbl_automation), "⚔️ Automation");
    EXPECT_EQ(writes.count(), 1);  // the language change's save; the re-texting writes nothing
    EXPECT_EQ(stored("A")["bubble_mode"], "KE+SvS");
}

TEST_F(AppWindowTest, AdbModeLocksTheDeviceControls) {
    // The stored mode has to lock the controls during construction already, without a pick from
    // the menu.
    write_config(R"({"instances": {"A": {"adb_mode": "Auto-Search"}, "B": {}}})");
    App app;
    EXPECT_FALSE(app.adb_port_entry->isEnabled());
    EXPECT_FALSE(app.engine_menu->isEnabled());
    WriteCounter writes(dir / "config.json");
    // One pick makes one write, although it changes the mode, the locks and the log box.
    app.adb_mode_menu->choose("Manual");
    EXPECT_TRUE(app.adb_port_entry->isEnabled());
    EXPECT_TRUE(app.engine_menu->isEnabled());
    EXPECT_EQ(stored("A")["adb_mode"], "Manual");
    EXPECT_EQ(writes.count(), 1);
    EXPECT_TRUE(app.log_box->toPlainText().endsWith("Selected connection mode: Manual ADB connection parameters."));
    app.adb_mode_menu->choose("Auto-Search");
    EXPECT_FALSE(app.adb_port_entry->isEnabled());
    EXPECT_TRUE(app.scan_btn->isEnabled());  // detection and the mode menu stay usable
    EXPECT_TRUE(app.adb_mode_menu->isEnabled());
    EXPECT_TRUE(app.log_box->toPlainText().endsWith(
        "Selected connection mode: Auto-Search active emulator instance on start."));
    EXPECT_EQ(stored("A")["adb_mode"], "Auto-Search");
    // The engine menu, before it was locked: the engine's address and a time stamp.
    app.adb_mode_menu->choose("Manual");
    app.engine_menu->choose("MuMu Player");
    EXPECT_EQ(app.adb_port_entry->text().toStdString(), "127.0.0.1:7555");
    // The bound tells a wall-clock time in seconds since the Unix epoch from an unset 0 or a time
    // counted from the start of the program.
    EXPECT_GT(app.last_menu_interaction, 1.6e9);
    EXPECT_EQ(stored("A")["adb_engine"], "MuMu Player");
    // Choosing an engine writes two settings: the engine, and the address that goes with it. The
    // address the user had there before is replaced.
    EXPECT_EQ(stored("A")["adb_port"], "127.0.0.1:7555");
}

TEST_F(AppWindowTest, TheDetectButtonTakesTheFreeDevice) {
    // B holds the address of the first device that the scan will report, so a detection for A has
    // to pass that device over.
    write_config(R"({"current_instance": "A", "instances": {"A": {}, "B": {"adb_port": "127.0.0.1:21503"}}})");
    ScriptedApp app;
    app.runs["B"].running = true;
    // Replaces the search for real emulators with a fixed answer, so the result depends neither on
    // the machine nor on running programs.
    app.accounts.scan = [] {
        return std::vector<DiscoveredEmulator>{{"MEmuPlay_Instance_1", "MEmu Play", "127.0.0.1:21503", "online"},
                                               {"MEmuPlay_Instance_2", "MEmu Play", "127.0.0.1:21513", "online"}};
    };
    // Of the two devices found, port 21503 is marked as in use by the running account B, so 21513
    // goes to A. The reported brand "MEmu Play" also has to be translated to the engine name
    // "MEmu" that the menu knows.
    app.scan_btn->click();
    EXPECT_EQ(text(app.engine_menu), "MEmu");
    EXPECT_EQ(app.adb_port_entry->text().toStdString(), "127.0.0.1:21513");
    EXPECT_EQ(stored("A")["adb_port"], "127.0.0.1:21513");
    ASSERT_EQ(app.boxes.size(), 1u);
    EXPECT_TRUE(app.boxes[0].starts_with("Emulator Connected: Successfully auto-detected and selected the idle instance:"));
    EXPECT_TRUE(app.log_box->toPlainText().contains("  - MEmuPlay_Instance_1 (MEmu Play) - 127.0.0.1:21503 [In Use]"));
}

TEST_F(AppWindowTest, MonsterFiltersPageAsBuilt) {
    write_config(R"({"instances": {"A": {"monster_filters_skip_lvl1": {"ymir": true},
        "monster_filters_skip_lvl3": {"ymir": true}}}})");
    App app;
    auto* events = static_cast<QGridLayout*>(app.event_grid_frame->layout());
    for (int i = 0; i < static_cast<int>(app.event_monsters.size()); ++i) {
        const std::string& id = app.event_monsters[i];
        // The position starts at -1 because getItemPosition leaves its outputs alone for an item
        // the layout doesn't hold. A missing cell then fails the comparison instead of passing as
        // row 0, column 0.
        int row = -1, column = -1, rs = 0, cs = 0;
        events->getItemPosition(events->indexOf(app.cell_frame_.at(id)), &row, &column, &rs, &cs);
        // Two columns, filled row by row: the monster at index 5 stands in row 2, column 1.
        EXPECT_EQ(row, i / 2) << id;
        EXPECT_EQ(column, i % 2) << id;
        EXPECT_EQ(app.cell_frame_.at(id)->property("fg_color").toString(), "#14191F");
        EXPECT_EQ(app.levels_info_.count(id), 1u);
        // These two monsters have no levels to skip, so they must get no arrow, panel or
        // instruction. They do have an info label, which is why that map is checked for each
        // monster above. Code that looks up the other three maps by name has to expect a missing
        // entry.
        const bool levels = id != "viking" && id != "garuda";
        EXPECT_EQ(app.levels_arrow_.count(id), levels ? 1u : 0u) << id;
        EXPECT_EQ(app.levels_frame_.count(id), levels ? 1u : 0u) << id;
        EXPECT_EQ(app.lbl_instruction_.count(id), levels ? 1u : 0u) << id;
        if (levels) {
            EXPECT_EQ(text(app.levels_arrow_.at(id)), "▼");
            EXPECT_EQ(app.levels_frame_.at(id)->findChildren<CtkCheckBox*>().size(),
                      static_cast<size_t>(get_max_lvl(id)))
                << id;
        }
        EXPECT_EQ(text(app.cb_.at(id)), event_display_name(id));  // given by the first re-texting
    }
    // The summary joins the skipped levels with commas, in red. With none skipped the label stays
    // but is empty and grey.
    EXPECT_EQ(text(app.levels_info_.at("ymir")), " (L1,L3)");
    EXPECT_EQ(label_color(app.levels_info_.at("ymir")), "#E74C3C");
    EXPECT_EQ(text(app.levels_info_.at("pan")), "");
    EXPECT_EQ(label_color(app.levels_info_.at("pan")), "#7F8C8D");
    EXPECT_EQ(text(app.lbl_instruction_.at("sphinx")), "Select the level(s) you want to skip");

    auto* bosses = static_cast<QGridLayout*>(app.boss_grid_frame->layout());
    // Four columns, filled row by row: boss_23 has index 22 and stands in row 5, column 2, which
    // leaves the last row one short.
    for (int i = 0; i < 23; ++i) {
        const std::string id = "boss_" + std::to_string(i + 1);
        int row = -1, column = -1, rs = 0, cs = 0;
        // Each box sits in its own padded cell layout.
        for (int k = 0; k < bosses->count(); ++k)
            if (QLayout* cell = bosses->itemAt(k)->layout(); cell && cell->indexOf(app.cb_.at(id)) >= 0)
                bosses->getItemPosition(k, &row, &column, &rs, &cs);
        EXPECT_EQ(row, i / 4) << id;
        EXPECT_EQ(column, i % 4) << id;
    }
    EXPECT_EQ(text(app.cb_.at("boss_4")), "B4 (Skeleton Dragon)");
    EXPECT_EQ(text(app.lbl_event), "⭐ Event Monsters");
    EXPECT_EQ(text(app.lbl_boss_section), "👺 Boss Monsters (B1-B23)");
    EXPECT_EQ(text(app.presets_check), "Use Preset Slots");
    EXPECT_TRUE(app.check_event_all->isChecked());
    EXPECT_TRUE(app.check_boss_all->isChecked());
    // None of the bulk skips is in effect for this account, since ymir alone skips level 1. The
    // three buttons therefore have the dark colour.
    for (CtkButton* b : {app.btn_skip_all_l1.data(), app.btn_skip_all_l2.data(), app.btn_skip_boss_1_10.data()}) {
        EXPECT_EQ(b->fg_color(), "#1E272E");
        EXPECT_EQ(b->hover_color(), "#2C3E50");
        EXPECT_EQ(b->height(), 24);
    }
    EXPECT_EQ(app.btn_skip_all_l1->minimumWidth(), 120);
    EXPECT_EQ(app.btn_skip_all_l2->minimumWidth(), 140);

    // Japanese: the boss boxes keep their English names, the card's texts follow.
    app.change_language("Japanese (日本語)");
    EXPECT_EQ(text(app.cb_.at("boss_1")), "B1 (Zombie)");
    EXPECT_NE(text(app.check_boss_all), "Select All");
}

TEST_F(AppWindowTest, EveryMonsterFilterClickRewritesTheFileAndReachesTheNextBot) {
    // The ten monsters that have levels, that is the twelve event monsters without viking and
    // garuda. Leaving one out would make the level-1 button dark at the start, because it lights
    // up when the whole group is skipped.
    Json l1 = Json::object();
    for (const char* m : {"cerberus", "ymir", "sphinx", "knight_bayard", "warlord", "golem", "witch", "hydra",
                          "lava_turtle", "pan"})
        l1[m] = true;
    Json filters = Json::object();
    for (int n = 1; n <= 10; ++n) filters["boss_" + std::to_string(n)] = false;
    write_config(Json{{"instances", {{"A", {{"monster_filters_skip_lvl1", l1}, {"monster_filters", filters}}}}}}.dump());
    App app;
    // Built from the account: all level-1 skips on, bosses 1-10 off: both orange; level 2 dark.
    EXPECT_EQ(app.btn_skip_all_l1->fg_color(), "#E67E22");
    EXPECT_EQ(app.btn_skip_all_l1->hover_color(), "#D35400");
    EXPECT_EQ(app.btn_skip_boss_1_10->fg_color(), "#E67E22");
    EXPECT_EQ(app.btn_skip_all_l2->fg_color(), "#1E272E");

    WriteCounter writes(dir / "config.json");
    // Counts the writes of a single click. A bulk button changes ten settings at once and must
    // still write the file once, not once a monster.
    auto one_write = [&](const char* why, const std::function<void()>& click) {
        writes.reset();
        click();
        EXPECT_EQ(writes.count(), 1) << why;
    };
    // The button is lit, so this click takes the level-1 skip away from the whole group. The
    // level-2 button is dark, and its click sets the skip for the group.
    one_write("Skip All L1", [&] { app.btn_skip_all_l1->click(); });
    EXPECT_EQ(app.btn_skip_all_l1->fg_color(), "#1E272E");
    one_write("Skip All L2", [&] { app.btn_skip_all_l2->click(); });
    EXPECT_EQ(app.btn_skip_all_l2->fg_color(), "#E67E22");
    EXPECT_EQ(text(app.levels_info_.at("hydra")), " (L2)");
    one_write("Skip Boss 1-10", [&] { app.btn_skip_boss_1_10->click(); });
    EXPECT_EQ(app.btn_skip_boss_1_10->fg_color(), "#1E272E");
    // Boss 3 is switched off while the other nine of the group stay on. The button needs all ten
    // off to turn orange, so it stays dark.
    one_write("a boss box", [&] { app.cb_.at("boss_3")->click(); });
    EXPECT_EQ(app.btn_skip_boss_1_10->fg_color(), "#1E272E");
    one_write("an event box", [&] { app.cb_.at("viking")->click(); });
    app.toggle_levels_dropdown("sphinx");
    CtkCheckBox* l8 = nullptr;
    // The level boxes have no lookup of their own in the window, so the one wanted is found by its
    // text inside the panel.
    for (auto* box : app.levels_frame_.at("sphinx")->findChildren<CtkCheckBox*>())
        if (text(box) == "L8") l8 = box;
    ASSERT_NE(l8, nullptr);
    one_write("a level box", [&] { l8->click(); });
    EXPECT_EQ(text(app.levels_info_.at("sphinx")), "");  // open: no summary
    app.toggle_levels_dropdown("sphinx");
    // Level 2 comes from the bulk click and level 8 from the single box. Level 1 is missing
    // because the first bulk click removed it.
    EXPECT_EQ(text(app.levels_info_.at("sphinx")), " (L2,L8)");
    one_write("the presets box", [&] { app.presets_check->click(); });
    // Boss 3 is off, so the boss card's Select All is unticked: a click joins every boss.
    EXPECT_FALSE(app.check_boss_all->isChecked());
    one_write("Select All of the bosses", [&] { app.check_boss_all->click(); });
    EXPECT_EQ(app.btn_skip_boss_1_10->fg_color(), "#1E272E");
    // The bosses were joined by the click before, so this one unticks them all. Bosses 1 to 10 are
    // then off, and the bulk button turns orange although it was not clicked: its colour follows
    // the filters, whoever changed them.
    one_write("Select All of the boss card again", [&] { app.check_boss_all->click(); });
    EXPECT_EQ(app.btn_skip_boss_1_10->fg_color(), "#E67E22");
    EXPECT_FALSE(app.check_event_all->isChecked());  // viking is off

    // What a bot built from the stored account receives: these settings pass
    // from the record to the bot as they are stored.
    Json filter_settings = Json::object();
    const Json record = stored("A");
    // The prefix matches the join filters and the per-level skip lists alike, as
    // "monster_filters_skip_lvl8" begins with "monster_filters" too. The other settings of the
    // account are left out.
    for (auto it = record.begin(); it != record.end(); ++it)
        if (it.key().starts_with("monster_filters") || it.key() == "enable_presets") filter_settings[it.key()] = it.value();
    BotSettings bot = bot_settings_from_json(filter_settings);
    EXPECT_FALSE(bot.monster_filters.at("viking"));
    EXPECT_FALSE(bot.monster_filters.at("boss_3"));  // the second Select All unticked every boss
    EXPECT_TRUE(bot.enable_presets);  // off in the completed record, on after its click
    // The bot must see the result of the clicks: level 1 was skipped in the file at first and
    // cleared by its button, level 2 the reverse.
    for (const auto& [m, skip] : bot.monster_filters_skip_lvl1) EXPECT_FALSE(skip) << m;
    for (const auto& [m, skip] : bot.monster_filters_skip_lvl2) EXPECT_TRUE(skip) << m;
    EXPECT_TRUE(bot.monster_filters_skip_lvl8.at("sphinx"));
    EXPECT_FALSE(bot.monster_filters_skip_lvl8.at("ymir"));
}

TEST_F(AppWindowTest, SelectAllShowsWhetherEveryMonsterOfItsCardIsJoined) {
    // Switches off the twelve event monsters for A and says nothing of the bosses, so the bosses
    // count as joined. B does the opposite with a single boss.
    Json no_events = Json::object();
    for (const char* m : {"cerberus", "viking", "ymir", "sphinx", "knight_bayard", "warlord", "golem", "witch", "hydra",
                          "lava_turtle", "garuda", "pan"})
        no_events[m] = false;
    write_config(Json{{"current_instance", "A"},
                      {"instances",
                       {{"A", {{"monster_filters", no_events}}}, {"B", {{"monster_filters", {{"boss_17", false}}}}}}}}
                     .dump());
    App app;
    // Counts the ticked boxes on the screen, a bool adding 0 or 1. The file is checked separately
    // through stored().
    auto joined = [&](const std::vector<std::string>& ids) {
        int n = 0;
        for (const auto& id : ids) n += app.cb_.at(id)->isChecked();
        return n;
    };
    // As a restart shows them: no event monster joined, every boss joined.
    EXPECT_FALSE(app.check_event_all->isChecked());
    EXPECT_TRUE(app.check_boss_all->isChecked());
    // The first click joins all twelve; the next one none.
    app.check_event_all->click();
    EXPECT_EQ(joined(app.event_monsters), 12);
    EXPECT_TRUE(app.check_event_all->isChecked());
    EXPECT_EQ(stored("A")["monster_filters"]["pan"], true);
    // One monster off is enough to untick Select All, and putting it back ticks it again. The box
    // reports the state of its group and is not a setting of its own.
    app.cb_.at("hydra")->click();
    EXPECT_FALSE(app.check_event_all->isChecked());
    app.cb_.at("hydra")->click();
    EXPECT_TRUE(app.check_event_all->isChecked());

    // The bulk button unticks ten bosses: Select All follows, and back.
    app.btn_skip_boss_1_10->click();
    // 23 bosses less the ten that the button switched off leaves 13.
    EXPECT_EQ(joined(app.boss_monsters), 13);
    EXPECT_FALSE(app.check_boss_all->isChecked());
    app.btn_skip_boss_1_10->click();
    EXPECT_TRUE(app.check_boss_all->isChecked());
    // Level skips leave both as they are.
    app.btn_skip_all_l1->click();
    EXPECT_TRUE(app.check_event_all->isChecked());
    EXPECT_TRUE(app.check_boss_all->isChecked());

    // Another account's filters: its events all joined, boss 17 not.
    app.select_instance("B");
    EXPECT_TRUE(app.check_event_all->isChecked());
    EXPECT_FALSE(app.check_boss_all->isChecked());
    // With 22 of 23 bosses joined the box is unticked, so a click joins the one that is missing
    // and does not switch the others off.
    app.check_boss_all->click();
    EXPECT_EQ(joined(app.boss_monsters), 23);
    EXPECT_TRUE(app.check_boss_all->isChecked());
    EXPECT_EQ(stored("B")["monster_filters"]["boss_17"], true);
    // And back: A's filters as they were saved.
    app.select_instance("A");
    EXPECT_TRUE(app.check_event_all->isChecked());
    EXPECT_TRUE(app.check_boss_all->isChecked());
}

TEST(TabBarWidths, EvenSharesUnlessATitleNeedsMore) {
    // Worked through for a total of 500: the even share is 125, and the segment that needs 250
    // gets just that. The other 250 is split among three as 84, 83 and 83. For 470 the new share
    // is 73, the segment needing 80 exceeds that, and the last two share 140 as 70 each.
    const struct {
        int total;
        std::vector<int> needs, widths;
        const char* why;
    } cases[] = {
        {400, {50, 60, 70, 80}, {100, 100, 100, 100}, "all fit an even share"},
        {402, {50, 60, 70, 80}, {101, 101, 100, 100}, "the rounding goes to the first"},
        {500, {50, 250, 70, 80}, {84, 250, 83, 83}, "the others share what the long one leaves"},
        {470, {60, 250, 70, 80}, {70, 250, 70, 80}, "one over its new share gets its need too"},
        {300, {100, 150, 90}, {100, 150, 90}, "needs beyond the total are given as they are"},
        {0, {}, {}, "no segments"},
    };
    // When the needs add up to more than the total, as 340 against 300, the function gives the
    // needs back unchanged. The caller has to check the sum; the tab bar test below shows a
    // smaller font for that case.
    for (const auto& c : cases) EXPECT_EQ(share_width(c.total, c.needs), c.widths) << c.why;
}

TEST(WrapLines, AWidgetBeginsANewLineWhenItNoLongerFits) {
    // The result holds a line number for each widget. The gap counts between widgets on the same
    // line and not at its ends: three of 100 with gaps of 10 need 320, and two need 210, which is
    // why 209 puts each on its own line.
    const struct {
        std::vector<int> widths;
        int room, gap;
        std::vector<int> lines;
        const char* why;
    } cases[] = {
        {{100, 100, 100}, 320, 10, {0, 0, 0}, "exactly the room, gaps included"},
        {{100, 100, 100}, 319, 10, {0, 0, 1}, "one pixel short: the last goes down"},
        {{100, 100, 100}, 209, 10, {0, 1, 2}, "one a line"},
        {{300, 10, 10}, 100, 5, {0, 1, 1}, "one wider than the room has its line; the rest go on together"},
        {{10, 300, 10}, 100, 5, {0, 1, 2}, "after a wide one, the next begins anew"},
        {{}, 100, 5, {}, "nothing"},
    };
    // A widget wider than the room still gets a line, as there is nowhere better for it. In the
    // fourth case the two small ones need 10 + 5 + 10 = 25 and fit together on the line below.
    for (const auto& c : cases) EXPECT_EQ(wrap_lines(c.widths, c.room, c.gap), c.lines) << c.why;
}

// The Main page takes the width it is shown in: its rows stand on one line
// in a wide window, wrap in a narrow one, and come back as it widens again.
TEST_F(AppWindowTest, TheMainPageRowsWrapToTheWidthTheyAreShownIn) {
    App app;
    app.show();
    DoubleScrollableFrame* page = app.tab_main;
    // Measured from the page's content and not from the window, so the result doesn't depend on
    // how far the page is scrolled or how deep the widget is nested.
    auto top_in_page = [&](QWidget* w) { return w->mapTo(page->scroll_content, QPoint(0, 0)).y(); };
    // Compares the first and a later widget of two different rows. Both rows have to be unwrapped
    // for this to be true.
    auto one_line = [&] {
        return top_in_page(app.adb_port_entry) == top_in_page(app.adb_mode_menu) &&
               top_in_page(app.orientation_menu) == top_in_page(app.scan_btn);
    };
    // Positions of the visible widgets in the page's own coordinates. isVisible() works here
    // because the window is shown; hidden widgets would bring in stale positions.
    auto shown_rects = [&] {
        std::vector<std::pair<QWidget*, QRect>> rects;
        for (QWidget* w : page->scroll_content->findChildren<QWidget*>())
            if (w->isVisible()) rects.emplace_back(w, QRect(w->mapTo(page->scroll_content, QPoint(0, 0)), w->size()));
        return rects;
    };
    auto right_edge = [&] {
        int right = 0;
        for (const auto& [w, r] : shown_rects()) right = std::max(right, r.x() + r.width());
        return right;
    };
    // Widgets that lie over each other, neither inside the other.
    auto overlaps = [&] {
        // Compares each pair once. A child always lies over its parent, so pairs where one
        // contains the other are passed over. The result names the widgets, so a failure tells
        // which two collide.
        std::vector<std::string> found;
        const auto rects = shown_rects();
        for (size_t i = 0; i < rects.size(); ++i)
            for (size_t j = i + 1; j < rects.size(); ++j) {
                QWidget *a = rects[i].first, *b = rects[j].first;
                if (a->isAncestorOf(b) || b->isAncestorOf(a) || !rects[i].second.intersects(rects[j].second)) continue;
                found.push_back(a->objectName().toStdString() + "/" + a->metaObject()->className() + " and " +
                                b->objectName().toStdString() + "/" + b->metaObject()->className());
            }
        return found;
    };
    // The second round begins in the narrow state that the first one ended in. It shows that the
    // rows go back to one line, and that nothing is left over from the wrapping.
    for (int round = 0; round < 2; ++round) {
        app.resize(1400, 980);
        ASSERT_TRUE(until_settled(page));
        EXPECT_TRUE(one_line()) << round;
        EXPECT_EQ(top_in_page(app.bubble_timer_label), top_in_page(app.reset_timer_label));
        EXPECT_EQ(overlaps(), std::vector<std::string>{});
        EXPECT_EQ(page->scroll_content->width(), page->canvas->width());
        EXPECT_EQ(page->h_scrollbar->maximum(), 0);
        const int tall = page->content_layout->heightForWidth(page->scroll_content->width());

        app.resize(760, 980);
        ASSERT_TRUE(until_settled(page));
        // A condition of the checks that follow: if the canvas weren't narrower than the page's
        // minimum, they would say nothing about it. Below that minimum the content stops shrinking
        // and the sideways scroll bar takes over.
        ASSERT_LT(page->canvas->width(), kMainPageMinWidth);
        EXPECT_EQ(page->scroll_content->width(), kMainPageMinWidth);
        EXPECT_FALSE(one_line()) << round;
        // The port went below its row's first line; nothing lies over another line's widget.
        EXPECT_GE(top_in_page(app.adb_port_entry), top_in_page(app.adb_mode_menu) + app.adb_mode_menu->height());
        EXPECT_EQ(overlaps(), std::vector<std::string>{});
        EXPECT_LE(right_edge(), kMainPageMinWidth);
        // The page grew by the lines it gained, and the cards below moved down with it.
        const int wrapped = page->content_layout->heightForWidth(kMainPageMinWidth);
        EXPECT_GT(wrapped, tall);
        // The page is as high as its wrapped rows need, but never under 750. The height has to be
        // asked for at the minimum width, since that is the width the content really has here.
        EXPECT_EQ(page->scroll_content->height(), std::max(750, wrapped));
        EXPECT_GE(top_in_page(app.card_auto), top_in_page(app.hud_frame) + app.hud_frame->height());
        // A card that kept its unwrapped height would squeeze or cut off its extra lines.
        EXPECT_GE(app.card_adv->height(), app.card_adv->layout()->heightForWidth(app.card_adv->width()));
    }
}

TEST_F(AppWindowTest, TheTabBarGivesLongTitlesTheirRoomAndShrinksThemWhenTheBarIsShort) {
    ensure_toolkit();
    // Parent of the bar, and so its owner: the bar is created with new and deleted together with
    // this widget.
    QWidget holder;
    auto* bar = new SegmentedButton(&holder, pixel_font(15, true), 40);
    bar->set_values({"A", "A much longer tab title", "B", "C"});
    // Whole titles need their text width plus 20 pixels inside the segment. The font is asked from
    // the segment each time, because the bar may have changed its size.
    auto fits = [&] {
        for (int i = 0; i < 4; ++i) {
            QPushButton* s = bar->segment(i);
            if (s->fontMetrics().horizontalAdvance(s->text()) + 20 > s->width()) return false;
        }
        return true;
    };
    // At 700 there is room for the full font. The long title takes more than an even share, and
    // the short ones divide the rest, equal to within the one pixel that rounding can add.
    holder.resize(700, 40);
    bar->resize(700, 40);
    holder.show();
    settle();
    EXPECT_TRUE(fits());
    EXPECT_EQ(bar->segment(1)->font().pixelSize(), 15);
    EXPECT_GT(bar->segment(1)->width(), bar->segment(0)->width());
    EXPECT_NEAR(bar->segment(0)->width(), bar->segment(2)->width(), 1);
    // Room for the titles at 11 px only: smaller text, still whole.
    const QFontMetrics at_11(pixel_font(11, true));
    // The bar's fixed part: 6 for the margins and three gaps of 3 between four segments, 15 in
    // all. Adding what the titles need at 11 pixels gives a width in which the 15-pixel font can't
    // fit.
    int needs = 6 + 3 * 3;  // the bar's margins and spacing
    for (int i = 0; i < 4; ++i) needs += at_11.horizontalAdvance(bar->segment(i)->text()) + 20;
    bar->resize(needs + 4, 40);  // a little over, for the layout's rounding
    settle();
    // A smaller size than 11 is accepted too, as the exact choice depends on rounding and fonts.
    // What counts is that the text shrank and that the titles are still whole.
    EXPECT_LE(bar->segment(1)->font().pixelSize(), 11);
    EXPECT_TRUE(fits());
    // Room again: the bar's own size comes back.
    bar->resize(700, 40);
    settle();
    EXPECT_EQ(bar->segment(1)->font().pixelSize(), 15);
}

TEST_F(AppWindowTest, ComingSoonPages) {
    App app;
    EXPECT_EQ(text(app.lbl_title_monster_search_cs), "Coming Soon");
    auto icon_of = [](QWidget* container) { return text(container->findChild<QLabel*>("icon_lbl")); };
    EXPECT_EQ(icon_of(app.search_container), "⚙️");
    EXPECT_EQ(icon_of(app.daily_container), "📅");
    EXPECT_EQ(text(app.daily_container->findChild<QLabel*>("desc_lbl")),
              "This module is under development and will be available in a future update.");
    // A second build replaces the card, and anything else in the container goes too.
    new QLabel("stray", app.search_container);
    // Tells whether the old label is destroyed by the rebuild. There is no settle() before the
    // check, so the deletion has to be immediate and not left to the event loop.
    QPointer<QLabel> first_title = app.lbl_title_monster_search_cs;
    app.setup_monster_search_tab();
    EXPECT_TRUE(first_title.isNull());
    // Looks at the direct children only. The new card has labels of its own, which lie deeper and
    // don't count, so the stray label would be the one to show up in the next check.
    EXPECT_EQ(app.search_container->findChildren<QFrame*>("coming_soon_card", Qt::FindDirectChildrenOnly).size(), 1u);
    EXPECT_EQ(app.search_container->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).size(), 0u);
    app.change_language("German (Deutsch)");
    EXPECT_NE(text(app.lbl_title_monster_search_cs), "Coming Soon");
    // Both pages must take the same translation, including the one that was just rebuilt. The
    // description stays English in German.
    EXPECT_EQ(text(app.lbl_title_monster_search_cs), text(app.lbl_title_daily_activity_cs));
    EXPECT_EQ(text(app.search_container->findChild<QLabel*>("desc_lbl")),
              "This module is under development and will be available in a future update.");
}

TEST_F(AppWindowTest, PagesScrollBothWaysWithTheWheel) {
    App app;
    app.show();
    app.resize(760, 700);  // a page taller and wider than the window
    DoubleScrollableFrame* page = app.tab_main;
    ASSERT_TRUE(until_settled(page));
    const QSize canvas = page->canvas->size();
    // Makes sure that the window is small enough for a sideways scroll range to exist; without one
    // the Shift check further down could not move anything.
    ASSERT_LT(canvas.width(), kMainPageMinWidth);  // the window is narrower than the page's minimum
    EXPECT_EQ(page->scroll_content->width(), kMainPageMinWidth);
    EXPECT_GE(page->scroll_content->height(), 750);
    // The range of a scroll bar is what doesn't fit: the size of the content less that of the
    // canvas.
    EXPECT_EQ(page->h_scrollbar->maximum(), kMainPageMinWidth - canvas.width());
    EXPECT_EQ(page->v_scrollbar->maximum(), page->scroll_content->height() - canvas.height());

    // One owner is shared by all the scroll frames, so wheel events reach at most one page. It is
    // taken when the pointer enters a canvas and given up when it leaves.
    EXPECT_EQ(DoubleScrollableFrame::wheel_owner(), nullptr);
    enter(page->canvas, true);
    EXPECT_EQ(DoubleScrollableFrame::wheel_owner(), page);
    // The scroll step depends on the size of the canvas, and differs between the two directions.
    // It is worked out once here, as the window isn't resized again in this test.
    const int unit_y = unit_pixels(canvas.height()), unit_x = unit_pixels(canvas.width());

    // Over a closed menu the wheel scrolls the page and leaves the menu's value.
    wheel(app.orientation_menu, -120);
    EXPECT_EQ(page->v_scrollbar->value(), unit_y);
    EXPECT_EQ(text(app.orientation_menu), "Portrait");
    // Two notches at once move two units, from 1 to 3. The next event turns one notch back and
    // ends at 2.
    wheel(app.rally_delay_entry, -240);
    EXPECT_EQ(page->v_scrollbar->value(), 3 * unit_y);
    wheel(page->scroll_content, 120);
    EXPECT_EQ(page->v_scrollbar->value(), 2 * unit_y);
    wheel(app.card_auto, -120, true);  // Shift: sideways
    EXPECT_EQ(page->h_scrollbar->value(), unit_x);
    EXPECT_EQ(page->v_scrollbar->value(), 2 * unit_y);
    // A touchpad's small deltas are carried until they make a unit.
    wheel(app.card_adv, -40);
    // Two events of 40 make 80, which is short of the 120 of one unit, so the page stays. The
    // third completes it and moves one unit. Dropping the remainder each time would leave such a
    // device unable to scroll at all.
    wheel(app.card_adv, -40);
    EXPECT_EQ(page->v_scrollbar->value(), 2 * unit_y);
    wheel(app.card_adv, -40);
    EXPECT_EQ(page->v_scrollbar->value(), 3 * unit_y);

    // After the pointer left, the wheel no longer scrolls the page.
    enter(page->canvas, false);
    EXPECT_EQ(DoubleScrollableFrame::wheel_owner(), nullptr);
    wheel(app.orientation_menu, -120);
    EXPECT_EQ(page->v_scrollbar->value(), 3 * unit_y);

    // Entering another page's canvas gives it the wheel; a frame that goes gives it up.
    enter(app.tab_monsters->canvas, true);
    EXPECT_EQ(DoubleScrollableFrame::wheel_owner(), app.tab_monsters);
    // The pointer goes from one canvas to the other without a leave event in between. Entering is
    // enough to take over the wheel.
    enter(page->canvas, true);
    EXPECT_EQ(DoubleScrollableFrame::wheel_owner(), page);
    auto* loose = new DoubleScrollableFrame(nullptr);
    enter(loose->canvas, true);
    EXPECT_EQ(DoubleScrollableFrame::wheel_owner(), loose);
    // The frame still owns the wheel when it is destroyed. Its destructor has to clear the shared
    // pointer, or the next wheel event would go to a deleted object.
    delete loose;
    EXPECT_EQ(DoubleScrollableFrame::wheel_owner(), nullptr);
    wheel(app.orientation_menu, -120);  // nothing holds the wheel: no crash, no scroll
    EXPECT_EQ(page->v_scrollbar->value(), 3 * unit_y);
}

TEST_F(AppWindowTest, TheContentAreaFollowsOpeningPanelsAndTheUpdatesStop) {
    App app;
    app.show();
    app.menu_btn->segment(1)->click();
    settle();
    DoubleScrollableFrame* page = app.tab_monsters;
    // The monster page has a minimum height of 1000 and grows past it when its content asks for
    // more.
    EXPECT_EQ(page->scroll_content->height(), std::max(1000, page->content_layout->sizeHint().height()));
    // Opens each level panel, which makes the content higher than the minimum. An update may
    // change sizes and so cause the next update; the wait on the following line fails if that
    // never ends.
    for (const auto& m : skip_monster_ids(app.event_monsters)) app.toggle_levels_dropdown(m);
    ASSERT_TRUE(until_settled(page));  // the chain of updates ends by itself
    const int grown = page->content_layout->sizeHint().height();
    EXPECT_GT(grown, 1000);
    EXPECT_EQ(page->scroll_content->height(), grown);
    EXPECT_EQ(page->v_scrollbar->maximum(), grown - page->canvas->height());
    // Taken once the page is quiet, so the difference below counts just the runs that the test
    // itself causes. A direct call must cost one run and set off no further ones.
    const int runs = page->update_runs();
    page->update_scroll_region();  // without an event: one more run
    ASSERT_TRUE(until_settled(page));
    EXPECT_EQ(page->update_runs(), runs + 1);
    // Resizing the window: a few runs, then quiet again.
    app.resize(1300, 1100);
    ASSERT_TRUE(until_settled(page));
    EXPECT_GT(page->update_runs(), runs + 1);
    // The exact number depends on how the resize events arrive. The bound is there to catch
    // updates that keep starting each other.
    EXPECT_LT(page->update_runs(), runs + 20);
    EXPECT_EQ(page->scroll_content->width(), std::max(950, page->canvas->width()));
}


TEST_F(AppWindowTest, TheAccountListInCreationOrderWithTheShownOneHighlighted) {
    // Two names differ just in case, and neither the order nor the choice is alphabetical. So the
    // list must keep the order of the file and compare names exactly.
    write_config(R"({"current_instance": "Beta 2", "instances": {"alpha": {}, "Beta 2": {"restart_delay": "7"}, "ALPHA": {}}})");
    App app;
    EXPECT_EQ(account_names(app), (std::vector<std::string>{"alpha", "Beta 2", "ALPHA"}));
    for (auto* b : account_buttons(app)) {
        const bool shown = b->property("account").toString() == "Beta 2";
        EXPECT_EQ(b->fg_color(), shown ? "#2980B9" : "#34495E");
        EXPECT_EQ(b->hover_color(), shown ? "#3498DB" : "#2C3E50");
        EXPECT_EQ(b->font().bold(), shown);
        EXPECT_EQ(b->font().pixelSize(), 13);
        EXPECT_EQ(b->height(), 35);
    }
    // Set without saving. The click that follows has to store it in the account being left, Beta
    // 2, before ALPHA's values are loaded.
    app.restart_entry->setText("9");
    account_buttons(app)[2]->click();  // a name differing only in case is its own account
    EXPECT_EQ(shown_account(app), "ALPHA");
    EXPECT_EQ(config()["current_instance"], "ALPHA");
    EXPECT_EQ(stored("Beta 2")["restart_delay"], "9");  // the controls went into the account left
    WriteCounter writes(dir / "config.json");
    account_buttons(app)[2]->click();  // the shown one again: saved and reloaded, still shown
    EXPECT_EQ(shown_account(app), "ALPHA");
    EXPECT_GE(writes.count(), 2);
    // An unknown name must change nothing: the account shown stays and no new one appears for it.
    app.select_instance("nobody");
    EXPECT_EQ(shown_account(app), "ALPHA");
}

TEST_F(AppWindowTest, TheSidebarButtonsAddRenameAndDelete) {
    write_config(R"({"instances": {"Main": {"adb_port": "127.0.0.1:5565"}}})");
    ScriptedApp app;
    // The blanks around the name are trimmed before it is used, while the one inside stays. The
    // letters outside ASCII have to pass through unchanged.
    app.name = "  Ферма 2 ";
    app.add_instance_btn->click();
    EXPECT_EQ(account_names(app), (std::vector<std::string>{"Main", "Ферма 2"}));
    EXPECT_EQ(shown_account(app), "Ферма 2");
    EXPECT_EQ(text(app.save_lbl), "⚙️ Account Settings Setup for: Ферма 2");
    // The new account starts with the address of the account that was shown, 5565, and not with
    // the default 5555.
    EXPECT_EQ(app.adb_port_entry->text().toStdString(), "127.0.0.1:5565");
    app.name = "Farm <b>2</b> & co";
    app.rename_instance_btn->click();
    EXPECT_EQ(account_names(app), (std::vector<std::string>{"Main", "Farm <b>2</b> & co"}));
    EXPECT_EQ(text(app.save_lbl), "⚙️ Account Settings Setup for: Farm <b>2</b> & co");
    EXPECT_EQ(app.titles, (std::vector<std::string>{"Add Account / Instance", "Rename Account / Instance"}));
    // The question is answered with yes by ScriptedApp. Afterwards the remaining account has to be
    // shown, since the one on the screen no longer exists.
    app.delete_instance_btn->click();
    EXPECT_EQ(app.boxes, (std::vector<std::string>{"Confirm: Are you sure you want to delete account: Farm <b>2</b> & co?"}));
    EXPECT_EQ(account_names(app), (std::vector<std::string>{"Main"}));
    EXPECT_EQ(shown_account(app), "Main");
    EXPECT_FALSE(config()["instances"].contains("Farm <b>2</b> & co"));
}

TEST_F(AppWindowTest, RefusalsShowAPlainWarningBox) {
    write_config(R"({"instances": {"Only <i>one</i>": {}}})");
    // A plain App and not ScriptedApp, so that the real message box opens. That is why the
    // acceptor is needed before the click.
    App app;
    app.show();
    BoxAcceptor acceptor;
    app.delete_instance_btn->click();
    EXPECT_EQ(acceptor.title, "Warning");
    EXPECT_EQ(acceptor.text, "Cannot delete the only existing account.");
    EXPECT_EQ(acceptor.icon, QMessageBox::Warning);
    EXPECT_EQ(acceptor.buttons, 1);
}

TEST_F(AppWindowTest, TheAdbExecutableWindow) {
    write_config(R"({"instances": {"A": {"adb_engine": "Nox", "adb_path_nox": "D:/Nox/adb.exe",
                                          "adb_path_memu": "D:/MEmu/adb.exe"}}})");
    ScriptedApp app;
    app.show();
    QWidget* first = app.open_settings_window();
    // Both windows are kept open to the end, so the checks can change something in one and look
    // for it in the other.
    QWidget* second = app.open_settings_window();  // each press opens another window
    ASSERT_NE(first, second);
    EXPECT_EQ(first->windowTitle().toStdString(), "Bot Settings");
    EXPECT_EQ(first->size(), QSize(500, 420));
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(text(first->findChild<QLabel*>("adb_path_label")), "ADB Engine Path (.exe)");
    EXPECT_EQ(text(first->findChild<QLabel*>("adb_path_help")), "Point this to your emulator's adb.exe or HD-Adb.exe");
    auto* entry1 = first->findChild<QLineEdit*>("adb_path_entry");
    auto* entry2 = second->findChild<QLineEdit*>("adb_path_entry");
    EXPECT_EQ(entry1->text().toStdString(), "D:/Nox/adb.exe");

    WriteCounter writes(dir / "config.json");
    entry1->clear();
    QTest::keyClicks(entry1, "E:/typed.exe");
    EXPECT_EQ(entry2->text().toStdString(), "E:/typed.exe");  // one path field behind both windows
    EXPECT_EQ(writes.count(), 0);                             // typing saves nothing
    EXPECT_EQ(stored("A")["adb_path_nox"], "D:/Nox/adb.exe");

    // Browse, cancelled: nothing written, topmost again.
    app.chosen_file = "";
    first->findChild<QPushButton*>("browse_btn")->click();
    EXPECT_EQ(app.dialog_parents, (std::vector<QWidget*>{first}));
    // The settings window gives up its place on top while the dialog is open, as it could
    // otherwise cover the dialog, and takes it back afterwards.
    EXPECT_FALSE(app.topmost_during_dialog);
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(writes.count(), 0);
    EXPECT_EQ(entry1->text().toStdString(), "E:/typed.exe");

    // Browse, a file picked while the engine is Nox: saved as Nox's path.
    app.chosen_file = "F:/Emu Tools/nox_adb.exe";
    // A picked file is saved at once, unlike a typed path. It belongs to the engine chosen at that
    // moment, so Nox's entry changes and MEmu's does not.
    first->findChild<QPushButton*>("browse_btn")->click();
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(entry1->text().toStdString(), "F:/Emu Tools/nox_adb.exe");
    EXPECT_EQ(stored("A")["adb_path_nox"], "F:/Emu Tools/nox_adb.exe");
    app.engine_menu->choose("MEmu");
    EXPECT_EQ(entry2->text().toStdString(), "D:/MEmu/adb.exe");
    EXPECT_EQ(app.adb_port_entry->text().toStdString(), "127.0.0.1:21503");
    // Going to MEmu and back proves that each engine keeps its own path, and that the switch did
    // not write the one shown into the other's entry.
    app.engine_menu->choose("Nox");
    EXPECT_EQ(entry2->text().toStdString(), "F:/Emu Tools/nox_adb.exe");
    app.engine_menu->choose("MEmu");

    // Resets the path of the current engine, MEmu, and saves it. It is pressed in the second
    // window and checked in the first, because the field is shared.
    second->findChild<QPushButton*>("reset_btn")->click();
    EXPECT_EQ(entry1->text().toStdString(), R"(C:\Program Files\Microvirt\MEmu\adb.exe)");
    EXPECT_EQ(stored("A")["adb_path_memu"], R"(C:\Program Files\Microvirt\MEmu\adb.exe)");
    // This window went through two file dialogs. Qt hides a window when its flags are changed, so
    // it has to be shown again each time its topmost flag is switched.
    EXPECT_TRUE(first->isVisible());  // the window stays open
    first->close();
    second->close();
    settle();
}

TEST_F(AppWindowTest, TheDevicePicker) {
    // A has an account and a path of its own beside the empty B, so a choice that lands in the
    // wrong account can be told apart.
    write_config(R"({"current_instance": "A", "instances": {"A": {"adb_path_memu": "D:/MEmu/adb.exe"}, "B": {}}})");
    App app;
    app.show();
    settle();
    const std::vector<DiscoveredEmulator> devices = {
        {"MEmuPlay_Instance_1", "MEmu Play", "127.0.0.1:21503", "online"},
        {"MEmuPlay_Instance_2", "MEmu Play", "127.0.0.1:21513", "online"},
        {"Farm & Co", "Windows Subsystem for Android", "127.0.0.1:58526", "online"}};
    // The second argument lists the addresses that are taken. It affects the label, which gets
    // "[Already In Use]" at its end, and does not remove the device from the choices.
    QWidget* picker = app.show_device_picker_window(devices, {"127.0.0.1:21503"});
    settle();
    EXPECT_EQ(picker->windowTitle().toStdString(), "Select Running Instance");
    EXPECT_EQ(picker->size(), QSize(450, 250));
    EXPECT_EQ(picker->minimumSize(), picker->maximumSize());  // not resizable
    EXPECT_TRUE(picker->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    auto* choice = picker->findChild<OptionMenu*>("picker_choice");
    EXPECT_EQ(choice->values(), (std::vector<std::string>{
                                    "MEmuPlay_Instance_1 (MEmu Play) @ 127.0.0.1:21503 [Already In Use]",
                                    "MEmuPlay_Instance_2 (MEmu Play) @ 127.0.0.1:21513",
                                    "Farm & Co (Windows Subsystem for Android) @ 127.0.0.1:58526"}));
    EXPECT_EQ(text(choice), choice->values()[0]);  // the first is preselected, in use or not

    // Cancel changes nothing.
    WriteCounter writes(dir / "config.json");
    // Turns null when the picker is destroyed, so the check below proves that cancelling deletes
    // the window and doesn't just hide it.
    QPointer<QWidget> cancelled(picker);
    picker->findChild<QPushButton*>("cancel_btn")->click();
    settle();
    EXPECT_TRUE(cancelled.isNull());
    EXPECT_EQ(writes.count(), 0);

    // Confirming saves the choice into the account shown at that moment.
    picker = app.show_device_picker_window(devices, {"127.0.0.1:21503"});
    choice = picker->findChild<OptionMenu*>("picker_choice");
    // The account changes while the picker is open. The choice must go to B, which is shown when
    // Connect is pressed, and not to A, for which the picker was opened; A keeps its default
    // address.
    app.select_instance("B");
    choice->choose(choice->values()[1]);
    QPointer<QWidget> confirmed(picker);
    picker->findChild<QPushButton*>("connect_btn")->click();
    settle();
    EXPECT_TRUE(confirmed.isNull());
    EXPECT_EQ(stored("B")["adb_engine"], "MEmu");
    EXPECT_EQ(stored("B")["adb_port"], "127.0.0.1:21513");
    EXPECT_EQ(stored("A")["adb_port"], "127.0.0.1:5555");
    EXPECT_TRUE(app.log_box->toPlainText().toStdString().ends_with(
        "✅ User selected active emulator: MEmuPlay_Instance_2 (127.0.0.1:21513)"));
    // A brand outside the table is taken as "Other".
    picker = app.show_device_picker_window(devices);
    choice = picker->findChild<OptionMenu*>("picker_choice");
    // The brand has no engine of its own, so the engine becomes "Other". The address must still be
    // the one that was picked and not a default that comes with the engine.
    choice->choose(choice->values()[2]);
    picker->findChild<QPushButton*>("connect_btn")->click();
    EXPECT_EQ(stored("B")["adb_engine"], "Other");
    EXPECT_EQ(stored("B")["adb_port"], "127.0.0.1:58526");
}
