// The real window on Qt's offscreen platform driving real bots: simulated
// emulators through Debian's adb server, the synthetic templates, the start
// button pressed as a user presses it and the one-second tick on the PC's clock.
#include "app/app.h"
#include "app/shell/startup_log.h"
#include "settings/settings_file.h"

#include "event_waits.h"
#include "sidebar_probe.h"
#include "support/bot_harness.h"
#include "support/adb_fixture.h"
#include "support/temp_dir.h"
#include "support/write_counter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTextCursor>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace talmyr;
using namespace talmyr::testing;
using namespace std::chrono_literals;

namespace {

// A City View the bot recognises; with every task off the bot then idles.
const Json kCityScenario = Json::parse(R"({"start_screen": "city", "screens": {
    "city": {"background": "#203040", "elements": [{"template": "city_view_to_world_map_btn", "x": 290, "y": 1100}]}}})");

// An idle account on `address`.
std::string idle_record(const std::string& address, const std::string& extra = "") {
    return R"({"adb_port": ")" + address +
           R"(", "enable_rallies": false, "enable_eggs": false, "enable_champion": false)" + extra + "}";
}

class BotWindowTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        if (HasFatalFailure()) return;
        ::setenv("TALMYR_PROGRAM_DIR", dir.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        old_cwd_ = fs::current_path();
        fs::current_path(dir.path());
        set_diagnostic_paths(diagnostic_paths_in(dir.path().string()));
        // The bots find their templates in the working folder.
        fs::create_directories(dir / "templates");
        fs::copy(generated_templates(), dir / "templates" / "portrait", fs::copy_options::recursive);
        load_city(*emu);
    }
    void TearDown() override {
        fs::current_path(old_cwd_);
        for (auto& e : more) e->stop();
        DeviceTest::TearDown();
    }

    void load_city(devsim::Emulator& e) {
        Json j = kCityScenario;
        j["templates_dir"] = generated_templates().string();
        std::string error;
        ASSERT_TRUE(e.load_scenario(j, &error)) << error;
    }
    // One more emulator, connected to the server.
    devsim::Emulator& another_emulator() {
        more.push_back(std::make_unique<devsim::Emulator>());
        devsim::Emulator& e = *more.back();
        std::string error;
        EXPECT_TRUE(e.start(&error)) << error;
        EXPECT_TRUE(server->connect(e.serial()));
        EXPECT_TRUE(server->wait_for_state(e.serial(), "device", 15s));
        load_city(e);
        return e;
    }

    void write_config(const std::vector<std::pair<std::string, std::string>>& accounts, const std::string& current = "") {
        Json tree = Json::object();
        tree["language"] = "en";
        tree["current_instance"] = current.empty() ? accounts.front().first : current;
        tree["instances"] = Json::object();
        for (const auto& [name, record] : accounts) tree["instances"][name] = Json::parse(record);
        std::string error;
        ASSERT_TRUE(write_settings_file((dir / "config.json").string(), tree, &error)) << error;
    }
    Json config() const { return Json::parse(read_file(dir / "config.json")); }

    static std::string box(const App& app) { return app.log_box->toPlainText().toStdString(); }
    static std::vector<std::string> box_lines(const App& app) {
        std::vector<std::string> lines;
        std::istringstream in(box(app));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    static bool wait_log(App& app, const std::string& text, std::chrono::milliseconds timeout = 60s) {
        return pump_until([&] { return box(app).find(text) != std::string::npos; }, timeout);
    }
    static int count_in_log(const App& app, const std::string& text) {
        int n = 0;
        for (const auto& l : box_lines(app)) n += l.find(text) != std::string::npos;
        return n;
    }
    static std::string button_text(const App& app) { return app.start_btn->text().toStdString(); }
    static std::string fg(const App& app) { return app.start_btn->fg_color().toStdString(); }
    static std::string hover(const App& app) { return app.start_btn->hover_color().toStdString(); }
    // Presses the start button as the user does.
    static void press(App& app) {
        ASSERT_TRUE(app.start_btn->isEnabled());
        app.start_btn->click();
    }
    // Every bot gets its stop request; their threads end before the emulators go.
    static void finish(App& app) {
        for (auto& [name, run] : app.runs)
            if (run.bot) run.bot->request_stop();
        for (auto& [name, run] : app.runs) {
            if (run.bot_thread) {
                EXPECT_TRUE(run.bot_thread->wait(60s)) << name;
            }
        }
    }
    // How many accounts have a bot, running or not.
    static size_t bot_count(const App& app) {
        return std::count_if(app.runs.begin(), app.runs.end(), [](const auto& r) { return r.second.bot != nullptr; });
    }
    void screenshot(App& app, const std::string& name) {
        app.resize(1000, 980);
        app.show();
        EXPECT_TRUE(until_settled(&app));
        fs::path out = fs::path(TALMYR_BINARY_DIR) / "test_output" / name;
        fs::create_directories(out.parent_path());
        app.grab().save(QString::fromStdString(out.string()));
    }

    TempDir dir{"talmyr_botwin"};
    std::vector<std::unique_ptr<devsim::Emulator>> more;

private:
    fs::path old_cwd_;
};

}  // namespace

namespace {

// Answers the window's modal dialogs as a user does: the name dialog with
// `name` and a question with Yes, both once `ready` holds (or after 20 s), any
// other box with OK at once, noting the boxes' titles and texts.
struct DialogAnswers {
    DialogAnswers(std::function<bool()> ready, std::string name) : ready(std::move(ready)), name(std::move(name)) {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            auto* box = qobject_cast<QMessageBox*>(modal);
            QAbstractButton* yes = box ? box->button(QMessageBox::Yes) : nullptr;
            const bool asks = qobject_cast<QInputDialog*>(modal) || yes;
            if (!modal || (asks && !this->ready() && waited.elapsed() < 20000)) return;
            if (auto* dialog = qobject_cast<QInputDialog*>(modal)) {
                dialog->setTextValue(QString::fromStdString(this->name));
                dialog->accept();
            } else if (box) {
                boxes.push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
                if (yes)
                    yes->click();
                else
                    box->accept();
            }
        });
        waited.start();
        timer.start(20);
    }
    std::function<bool()> ready;
    std::string name;
    std::vector<std::string> boxes;
    QTimer timer;
    QElapsedTimer waited;
};

}  // namespace

TEST_F(BotWindowTest, StartShowsRunningAndStopGoesThroughStoppingToIdle) {
    write_config({{"Instance 1", idle_record(serial())}});
    App app;
    EXPECT_EQ(button_text(app), "START BOT");
    EXPECT_EQ(fg(app), "#27AE60");
    EXPECT_EQ(hover(app), "#2ECC71");
    EXPECT_EQ(app.reset_timer_label->text().toStdString(), "⏳ Daily Reset in: --:--:--");

    press(app);
    // The start waits 100 ms for menus to settle.
    EXPECT_EQ(button_text(app), "START BOT");
    ASSERT_TRUE(wait_log(app, "[Instance 1] Bot started. Press Ctrl+C to stop.")) << box(app);
    EXPECT_EQ(button_text(app), "STOP BOT");
    EXPECT_EQ(fg(app), "#C0392B");
    EXPECT_EQ(hover(app), "#E74C3C");
    EXPECT_TRUE(app.is_running());
    ASSERT_TRUE(app.bot());
    EXPECT_EQ(app.bot()->adb.serial, serial());
    // The tick follows the bot's reset time once the bot has worked it out.
    ASSERT_TRUE(pump_until([&] {
        return std::regex_match(app.reset_timer_label->text().toStdString(),
                                std::regex("⏳ Daily Reset in: \\d\\d+:\\d\\d:\\d\\d"));
    })) << app.reset_timer_label->text().toStdString();
    // Every line of the bot carries the account's name.
    for (const auto& line : box_lines(app)) {
        if (line.rfind("Selected connection mode:", 0) != 0) {
            EXPECT_EQ(line.rfind("[Instance 1] ", 0), 0u) << line;
        }
    }
    screenshot(app, "bot_window_running.png");

    press(app);
    ASSERT_TRUE(pump_until([&] { return button_text(app) == "Stopping..."; }));
    EXPECT_FALSE(app.start_btn->isEnabled());
    EXPECT_EQ(fg(app), "#D35400");
    ASSERT_TRUE(wait_log(app, "[Instance 1] Bot stopped successfully.")) << box(app);
    EXPECT_EQ(button_text(app), "START BOT");
    EXPECT_EQ(fg(app), "#27AE60");
    EXPECT_TRUE(app.start_btn->isEnabled());
    EXPECT_FALSE(app.is_running());
    EXPECT_FALSE(app.is_stopping());
    EXPECT_EQ(count_in_log(app, "Warning: Bot thread took too long"), 0);
    EXPECT_FALSE(app.bot_thread()->is_alive());
    // The view ends at the last line.
    EXPECT_EQ(app.log_box->verticalScrollBar()->value(), app.log_box->verticalScrollBar()->maximum());
    finish(app);
}

TEST_F(BotWindowTest, TwoAccountsRunAtOnceOnTwoEmulators) {
    devsim::Emulator& second = another_emulator();
    write_config({{"Instance 1", idle_record(serial())}, {"Instance 2", idle_record(second.serial())}});
    App app;
    press(app);
    ASSERT_TRUE(wait_log(app, "[Instance 1] Bot started.")) << box(app);
    app.select_instance("Instance 2");
    // The idle account's look; the hover colour stays from the Running look.
    EXPECT_EQ(button_text(app), "START BOT");
    EXPECT_EQ(fg(app), "#27AE60");
    EXPECT_EQ(hover(app), "#E74C3C");
    press(app);
    ASSERT_TRUE(wait_log(app, "[Instance 2] Bot started.")) << box(app);
    EXPECT_TRUE(app.runs["Instance 1"].running);
    EXPECT_TRUE(app.runs["Instance 2"].running);
    EXPECT_EQ(app.runs["Instance 1"].bot->adb.serial, serial());
    EXPECT_EQ(app.runs["Instance 2"].bot->adb.serial, second.serial());
    EXPECT_TRUE(app.runs["Instance 1"].bot->running);
    EXPECT_TRUE(app.runs["Instance 2"].bot->running);
    // Each bot works its own emulator.
    emu->clear_commands();
    second.clear_commands();
    EXPECT_TRUE(emu->wait_for_command("screencap", 60s));
    EXPECT_TRUE(second.wait_for_command("screencap", 60s));

    app.select_instance("Instance 1");
    EXPECT_EQ(button_text(app), "STOP BOT");
    press(app);
    ASSERT_TRUE(wait_log(app, "[Instance 1] Bot stopped successfully."));
    EXPECT_TRUE(app.runs["Instance 2"].bot->running) << "the other account runs on";
    app.select_instance("Instance 2");
    press(app);
    ASSERT_TRUE(wait_log(app, "[Instance 2] Bot stopped successfully."));
    finish(app);
}

TEST_F(BotWindowTest, AutoSearchTakesTheNthEmulatorForAnAccountWhoseNameHoldsN) {
    devsim::Emulator& b = another_emulator();
    devsim::Emulator& c = another_emulator();
    std::vector<int> ports = {emu->port(), b.port(), c.port()};
    std::sort(ports.begin(), ports.end());
    write_config({{"Farm 2", idle_record("127.0.0.1:1", R"(, "adb_mode": "Auto-Search")")}});
    App app;
    app.emulator_scan = [ports] {
        ScanSources sources;
        sources.inventory = [] { return HostInventory{}; };
        sources.fixed_ports.clear();
        for (int p : ports) sources.fixed_ports.push_back({p, "MEmu Play"});
        return scan_emulators(sources);
    };
    const std::string chosen = "127.0.0.1:" + std::to_string(ports[1]);
    WriteCounter writes(dir / "config.json");
    press(app);
    ASSERT_TRUE(wait_log(app, "[Farm 2] Bot started.")) << box(app);
    EXPECT_EQ(count_in_log(app, "🔍 Auto-Search Mode active. Scanning for running emulators/instances..."), 1);
    EXPECT_EQ(count_in_log(app, "✅ Auto-Search connected to active instance: MEmuPlay_Instance_2 (" + chosen + ")"), 1)
        << box(app);
    EXPECT_EQ(app.bot()->adb.serial, chosen);
    EXPECT_EQ(app.adb_var.get(), chosen);
    EXPECT_GE(writes.count(), 1);
    EXPECT_EQ(config()["instances"]["Farm 2"]["adb_port"], chosen);
    finish(app);
}

TEST_F(BotWindowTest, ThousandsOfLinesFromTwoThreadsArriveWholeInOrderWithTheirPrefix) {
    write_config({{"Instance 1", idle_record(serial())}});
    App app;
    // The user typed into the box and scrolled up; that stays, and the view follows the new lines.
    app.log_box->moveCursor(QTextCursor::End);
    app.log_box->insertPlainText("typed by the user");
    app.log_box->verticalScrollBar()->setValue(0);
    constexpr int kLines = 3000;
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (const char* name : {"Alpha", "Beta"}) {
        auto callback = app.account_log_callback(name);
        workers.emplace_back([callback, &done] {
            for (int i = 0; i < kLines; ++i) callback("line " + std::to_string(i) + " of a bot that logs a lot");
            ++done;
        });
    }
    int own = 0;
    ASSERT_TRUE(pump_until([&] {
        if (own < 200) app.log("window line " + std::to_string(own++));
        return done == 2 && own == 200 && count_in_log(app, "of a bot") == 2 * kLines;
    })) << count_in_log(app, "of a bot");
    for (auto& t : workers) t.join();
    int next_alpha = 0, next_beta = 0, next_own = 0;
    for (const auto& line : box_lines(app)) {
        if (line.rfind("[Alpha] ", 0) == 0)
            EXPECT_EQ(line, "[Alpha] line " + std::to_string(next_alpha++) + " of a bot that logs a lot");
        else if (line.rfind("[Beta] ", 0) == 0)
            EXPECT_EQ(line, "[Beta] line " + std::to_string(next_beta++) + " of a bot that logs a lot");
        else if (line.rfind("window line ", 0) == 0)
            EXPECT_EQ(line, "window line " + std::to_string(next_own++));
        else if (line.find("typed by the user") != std::string::npos)
            EXPECT_EQ(line, box_lines(app)[0]) << "the typed text stays where it was";
        else
            EXPECT_EQ(line.rfind("Selected connection mode:", 0), 0u) << line;
    }
    EXPECT_EQ(next_alpha, kLines);
    EXPECT_EQ(next_beta, kLines);
    EXPECT_EQ(next_own, 200);
    EXPECT_EQ(app.log_box->verticalScrollBar()->value(), app.log_box->verticalScrollBar()->maximum());
}

TEST_F(BotWindowTest, AutoOnSchedulesCountsDownCancelsAndStartsAnotherAccount) {
    write_config({{"Instance 1", idle_record(serial(), R"(, "auto_on": true, "auto_on_hours": "3")")},
                  {"Instance 2", idle_record(serial())}});
    App app;
    press(app);
    ASSERT_TRUE(wait_log(app, "[Instance 1] ⏰ Auto-On Scheduled: Bot will start automatically in 3.0 hours (at "));
    EXPECT_TRUE(std::regex_search(box(app), std::regex("in 3\\.0 hours \\(at \\d\\d:\\d\\d:\\d\\d\\)\\.")));
    EXPECT_EQ(button_text(app), "CANCEL");
    EXPECT_EQ(fg(app), "#C0392B");
    ASSERT_TRUE(pump_until([&] { return button_text(app).rfind("CANCEL TIMER (02:59:5", 0) == 0; }, 5s))
        << button_text(app);
    press(app);
    ASSERT_TRUE(wait_log(app, "[Instance 1] ⏰ Auto-On scheduler canceled."));
    EXPECT_EQ(button_text(app), "START BOT");
    // Two ticks after the cancel: a countdown still going would have shown by then.
    int ticks = 0;
    auto counting = QObject::connect(app.ui_timer, &QTimer::timeout, [&ticks] { ++ticks; });
    ASSERT_TRUE(pump_until([&] { return ticks >= 2; }));
    QObject::disconnect(counting);
    EXPECT_EQ(button_text(app), "START BOT") << "no countdown after the cancel";
    EXPECT_EQ(bot_count(app), 0u);

    // A start in 0 hours for the other account, then back to the first one.
    app.select_instance("Instance 2");
    app.auto_on_var.set(true);
    app.auto_on_hours_var.set("0");
    app._toggle_bot_logic();
    app.select_instance("Instance 1");
    ASSERT_TRUE(wait_log(app, "[Instance 2] ⏰ Auto-On Timer EXPIRED! Launching bot now..."));
    ASSERT_TRUE(wait_log(app, "[Instance 2] Bot started. Press Ctrl+C to stop.")) << box(app);
    EXPECT_EQ(app.current_instance, "Instance 1");
    EXPECT_EQ(shown_account(app), "Instance 1");
    EXPECT_EQ(button_text(app), "START BOT");
    EXPECT_TRUE(app.auto_on_var.get()) << "Instance 1's settings are shown again";
    EXPECT_EQ(app.auto_on_hours_var.get(), "3");
    EXPECT_TRUE(app.runs["Instance 2"].running);
    EXPECT_FALSE(app.is_running());
    finish(app);
}

TEST_F(BotWindowTest, ABotThatCannotConnectShowsStopped) {
    int nobody = pick_free_port();
    write_config({{"Instance 1", idle_record("127.0.0.1:" + std::to_string(nobody))}});
    App app;
    press(app);
    ASSERT_TRUE(wait_log(app, "[Instance 1] Bot thread terminated.")) << box(app);
    EXPECT_EQ(count_in_log(app, "[Instance 1] ADB connection failed. Please start your emulator"), 1);
    EXPECT_EQ(count_in_log(app, "Bot started."), 0);
    EXPECT_EQ(count_in_log(app, "host:port"), 0);  // the address has its host
    EXPECT_EQ(button_text(app), "START BOT");
    EXPECT_EQ(fg(app), "#27AE60");
    EXPECT_FALSE(app.is_running());
    finish(app);
}

TEST_F(BotWindowTest, AnAddressWithoutAHostGetsOneLineOnTheAddressForm) {
    // The port alone, as a user types it into "ADB Port:".
    write_config({{"Instance 1", idle_record("21503")}});
    App app;
    press(app);
    ASSERT_TRUE(wait_log(app, "[Instance 1] Bot thread terminated.")) << box(app);
    std::vector<std::string> lines;
    for (const auto& l : box_lines(app))
        if (l.starts_with("[Instance 1] Connection failed") || l.starts_with("[Instance 1] TIP") ||
            l.starts_with("[Instance 1] ADB connection failed"))
            lines.push_back(l);
    // The failure and its usual tips as before, with the one line more.
    ASSERT_EQ(lines.size(), 5u) << box(app);
    EXPECT_EQ(lines[0], "[Instance 1] Connection failed: AdbError: device '21503' not found");
    EXPECT_EQ(lines[1], "[Instance 1] TIP: The ADB address is host:port, for example 127.0.0.1:5555.");
    EXPECT_EQ(lines[2], "[Instance 1] TIP: Ensure your emulator's ADB is enabled in its settings.");
    EXPECT_EQ(lines[3], "[Instance 1] TIP: Double check your ADB path in Bot Settings.");
    EXPECT_EQ(lines[4], "[Instance 1] ADB connection failed. Please start your emulator and ensure its ADB setting is enabled.");
    EXPECT_EQ(count_in_log(app, "host:port"), 1);
    EXPECT_EQ(button_text(app), "START BOT");
    EXPECT_FALSE(app.is_running());
    finish(app);
}

TEST_F(BotWindowTest, AStopDuringTheConnectIsHonouredAndASlowThreadHoldsTheAccount) {
    write_config({{"Instance 1", idle_record(serial())}, {"Instance 2", idle_record(serial())}});
    App app;
    // The connect's first capture hangs for 9 s.
    emu->stall_service("screencap", 9000);
    press(app);
    ASSERT_TRUE(pump_until([&] { return emu->wait_for_command("screencap", 10ms); }, 30s));
    press(app);
    ASSERT_TRUE(pump_until([&] { return button_text(app) == "Stopping..."; }));
    // The thread outlives the time limit: the stop completes with the warning.
    ASSERT_TRUE(wait_log(app, "[Instance 1] Bot stopped successfully.", 30s)) << box(app);
    EXPECT_EQ(count_in_log(app, "[Instance 1] Warning: Bot thread took too long to terminate. Forcing GUI state reset."), 1);
    EXPECT_EQ(button_text(app), "START BOT");
    ASSERT_TRUE(app.bot_thread()->is_alive());
    // Its emulator stays taken while the old thread runs, for Auto-Search and
    // the detection alike, and the account keeps its name.
    EXPECT_FALSE(app.is_running());
    EXPECT_FALSE(app.is_stopping());
    EXPECT_TRUE(app.accounts.holds_run_state("Instance 1"));
    app.select_instance("Instance 2");
    EXPECT_TRUE(app.addresses_in_use().contains(serial()));
    EXPECT_TRUE(app.accounts.ports_in_use().contains(serial()));
    app.select_instance("Instance 1");
    press(app);
    ASSERT_TRUE(wait_log(app, "Waiting for previous bot thread to finish..."));
    EXPECT_EQ(button_text(app), "START BOT");
    EXPECT_EQ(bot_count(app), 1u);
    emu->stall_service("screencap", 0);
    ASSERT_TRUE(wait_log(app, "[Instance 1] Bot stopped immediately.", 40s)) << box(app);
    EXPECT_EQ(count_in_log(app, "Bot started."), 0);
    EXPECT_FALSE(app.runs["Instance 1"].bot->running);
    finish(app);
    EXPECT_FALSE(app.accounts.holds_run_state("Instance 1"));
    // A name that goes away takes its bot, thread and stop time with it.
    app.accounts.forget_run_state("Instance 1");
    EXPECT_FALSE(app.runs.contains("Instance 1"));
}

TEST_F(BotWindowTest, ABotWithoutTemplatesNamesTheFoldersItSearched) {
    fs::remove_all(dir / "templates");
    write_config({{"Instance 1", idle_record(serial())}});
    App app;
    press(app);
    ASSERT_TRUE(wait_log(app, "[Instance 1] Bot thread terminated.")) << box(app);
    const std::vector<std::string> lines = box_lines(app);
    auto at = std::find(lines.begin(), lines.end(), "[Instance 1] No templates found in the 'templates/portrait' directory!");
    ASSERT_NE(at, lines.end()) << box(app);
    ASSERT_LT(at + 2, lines.end());
    EXPECT_EQ(at[1], "[Instance 1] Please copy your portrait template images into the 'templates/portrait' folder.");
    const std::string lead = "[Instance 1] Folders searched for templates, in this order: '";
    ASSERT_TRUE(at[2].starts_with(lead) && at[2].ends_with("'")) << at[2];
    std::vector<std::string> folders;
    const std::string list = at[2].substr(lead.size(), at[2].size() - lead.size() - 1);
    for (size_t from = 0;;) {
        size_t next = list.find("', '", from);
        folders.push_back(list.substr(from, next == std::string::npos ? std::string::npos : next - from));
        if (next == std::string::npos) break;
        from = next + 4;
    }
    // Absolute, each once, the working folder's templates/portrait among them.
    for (const auto& f : folders) EXPECT_TRUE(fs::path(f).is_absolute()) << f;
    EXPECT_EQ(std::set<std::string>(folders.begin(), folders.end()).size(), folders.size());
    EXPECT_NE(std::find(folders.begin(), folders.end(), (fs::current_path() / "templates" / "portrait").string()),
              folders.end())
        << at[2];
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("[Instance 1] Resolved templates path to: '");
    }));
    // The load's summary reaches the log box too, not only standard output.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("[Instance 1] 0 templates loaded from ");
    })) << box(app);
    finish(app);
}

// The start runs 100 ms after the press, so it can run while a dialog opened
// right after the press waits for the user: the account is refused then too,
// and its bot stays the window's to stop.
TEST_F(BotWindowTest, ABotStartedWhileTheRenameOrDeleteDialogIsOpenKeepsItsAccount) {
    write_config({{"Instance 1", idle_record(serial())}, {"Instance 2", idle_record(serial())}});
    App app;
    const std::string refusal = "Warning: Please stop the bot before modifying or switching accounts.";
    for (const char* action : {"rename", "delete"}) {
        SCOPED_TRACE(action);
        DialogAnswers answers([&] { return app.is_running(); }, "Renamed");
        press(app);
        (std::string(action) == "rename" ? app.rename_instance_btn : app.delete_instance_btn)->click();
        ASSERT_TRUE(app.is_running());  // the start came inside the dialog
        std::vector<std::string> expected{refusal};
        if (std::string(action) == "delete")
            expected.insert(expected.begin(), "Confirm: Are you sure you want to delete account: Instance 1?");
        EXPECT_EQ(answers.boxes, expected);
        std::vector<std::string> names;
        for (auto* b : account_buttons(app)) names.push_back(b->property("account").toString().toStdString());
        EXPECT_EQ(names, (std::vector<std::string>{"Instance 1", "Instance 2"}));
        EXPECT_TRUE(config()["instances"].contains("Instance 1"));
        EXPECT_FALSE(config()["instances"].contains("Renamed"));
        EXPECT_EQ(shown_account(app), "Instance 1");
        ASSERT_TRUE(app.run_of("Instance 1").bot);
        ASSERT_TRUE(app.run_of("Instance 1").bot_thread);
        ASSERT_TRUE(wait_log(app, "[Instance 1] Bot started.")) << box(app);
        // Still the window's to stop.
        press(app);
        ASSERT_TRUE(wait_log(app, "[Instance 1] Bot stopped successfully.")) << box(app);
        ASSERT_TRUE(pump_until([&] { return !app.bot_thread()->is_alive(); }));
        app.log_box->clear();
    }
    finish(app);
}

TEST_F(BotWindowTest, TheAutoOffEndsTheApplicationInOrder) {
    write_config({{"Instance 1", idle_record(serial())}});
    auto hard_exits = std::make_shared<std::atomic<int>>(0);
    std::map<std::string, std::shared_ptr<BotThread>> threads;
    {
        App app;
        app.hard_exit = [hard_exits](int) { ++*hard_exits; };
        // The exit handler's own bound: on a loaded machine the window's
        // event loop can take seconds to get to the request.
        EXPECT_EQ(app.exit_bound_seconds, 10.0);
        // The account's auto-off falls due about a second after the start.
        app.auto_off_var.set(true);
        app.auto_off_hours_var.set("0.0003");
        WriteCounter writes(dir / "config.json");
        press(app);
        // A stand-in for a window that never ends.
        QObject guard;
        QTimer::singleShot(90000, &guard, [] { QApplication::exit(99); });
        // The bot asks from its own thread; the window's event loop ends with the code.
        EXPECT_EQ(QApplication::exec(), 0) << box(app);
        EXPECT_EQ(count_in_log(app, "[Instance 1] ⏰ AUTO-OFF: Timer reached 0.0003 hours. Shutting down..."), 1)
            << box(app);
        EXPECT_EQ(count_in_log(app, "[Instance 1] Auto-off complete. Closing bot..."), 1);
        EXPECT_TRUE(app.bot()->stop_requested());
        EXPECT_GE(writes.count(), 1);
        EXPECT_TRUE(config()["instances"]["Instance 1"]["auto_off"].get<bool>());
        for (const auto& [name, run] : app.runs) threads[name] = run.bot_thread;
    }
    // The window went within the bound, which its end cancelled: nothing
    // ends the process hard.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(hard_exits->load(), 0);
    for (auto& [name, th] : threads) EXPECT_TRUE(th->wait(60s)) << name;

    // A window that cannot get to it (its thread busy) is ended after the bound.
    App busy;
    busy.hard_exit = [hard_exits](int code) { *hard_exits = 100 + code; };
    busy.exit_bound_seconds = 0.3;
    std::thread asker([] { system_host_control()->request_exit(0); });
    asker.join();
    // The bound's own thread may be scheduled late on a loaded machine.
    for (int i = 0; i < 100 && hard_exits->load() != 100; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(hard_exits->load(), 100);
}
