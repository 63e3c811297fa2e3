// The window with two bots on simulated emulators that run as programs of
// their own, so that this process holds only the window and its bots: its
// resident size and threads before the bots start, while they run and after
// they have stopped.
#include "app/app.h"
#include "app/shell/startup_log.h"
#include "core/malloc_arenas.h"
#include "settings/settings_file.h"

#include "event_waits.h"
#include "support/adb_fixture.h"
#include "support/bot_harness.h"
#include "support/devsim_process.h"
#include "support/process_memory.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace talmyr;
using namespace talmyr::testing;
using namespace std::chrono_literals;

namespace {

int thread_count() {
    int n = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

std::string box(const App& app) { return app.log_box->toPlainText().toStdString(); }

// The account's line in the log box, waited for.
bool wait_log(App& app, const std::string& text, std::chrono::milliseconds timeout = 90s) {
    return pump_until([&] { return box(app).find(text) != std::string::npos; }, timeout);
}

}  // namespace

TEST(BotMemoryWindow, StoppedBotsGiveBackTheirMemoryAndEndTheirThreads) {
    share_malloc_arenas();  // as the window program does first thing
    std::string error;
    auto server = AdbServer::start(&error);
    ASSERT_TRUE(server) << error;
    TempDir dir("talmyr_botmem");
    const fs::path old_cwd = fs::current_path();
    ::setenv("TALMYR_PROGRAM_DIR", dir.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    fs::current_path(dir.path());
    set_diagnostic_paths(diagnostic_paths_in(dir.path().string()));
    fs::create_directories(dir / "templates");
    fs::copy(generated_templates(), dir / "templates" / "portrait", fs::copy_options::recursive);

    // The demo's war with its rallies: the bots match, read and tap as a user's do.
    std::vector<DevsimProcess> emulators;
    for (int i = 0; i < 2; ++i) {
        auto e = start_devsim_process(*server, dir.path(), "devsim." + std::to_string(i),
                                      fs::path(TALMYR_SOURCE_DIR) / "scripts/demo-data/war.json",
                                      generated_templates(), &error);
        ASSERT_TRUE(e) << error;
        emulators.push_back(std::move(*e));
    }
    Json tree = Json::object();
    tree["language"] = "en";
    tree["current_instance"] = "Instance 1";
    tree["instances"] = Json::object();
    for (int i = 0; i < 2; ++i)
        tree["instances"]["Instance " + std::to_string(i + 1)] =
            Json{{"adb_port", emulators[static_cast<size_t>(i)].serial}, {"enable_eggs", false},
                 {"enable_champion", false}};
    ASSERT_TRUE(write_settings_file((dir / "config.json").string(), tree, &error)) << error;

    {
        App app;
        ASSERT_TRUE(until_settled(&app));
        const double before = resident_mb();
        const int threads_before = thread_count();

        for (const char* name : {"Instance 1", "Instance 2"}) {
            app.select_instance(name);
            app.start_btn->click();
            ASSERT_TRUE(wait_log(app, std::string("[") + name + "] Bot started.")) << box(app);
        }
        double peak = before;
        int threads_peak = threads_before;
        // Sampled for 25 s at the least, and on until each bot has judged a
        // rally (matched and read it: what takes the memory), however slowly
        // a loaded machine lets them get there.
        const auto until = std::chrono::steady_clock::now() + 25s;
        auto judged_a_rally = [&](const char* name) {
            return box(app).find(std::string("[") + name + "] [Step 5] Decision for monster at Y=") != std::string::npos;
        };
        ASSERT_TRUE(pump_until([&] {
            peak = std::max(peak, resident_mb());
            threads_peak = std::max(threads_peak, thread_count());
            return std::chrono::steady_clock::now() > until && judged_a_rally("Instance 1") && judged_a_rally("Instance 2");
        }, 180s)) << box(app);

        for (const char* name : {"Instance 2", "Instance 1"}) {
            app.select_instance(name);
            ASSERT_TRUE(app.start_btn->isEnabled());
            app.start_btn->click();
            ASSERT_TRUE(wait_log(app, std::string("[") + name + "] Bot stopped successfully.")) << box(app);
        }
        // The stopped bots stay in the window (their settings, their timers).
        EXPECT_TRUE(app.runs.at("Instance 1").bot);
        // The bot threads end after their last line, the last of them giving
        // the memory back on its way out.
        const int threads_wanted = threads_peak - 2 - static_cast<int>(std::thread::hardware_concurrency());
        pump_until([&] { return thread_count() <= threads_wanted; }, 60s);
        const double after = resident_mb();
        const int threads_after = thread_count();
        std::printf("resident %.0f MB before, %.0f MB at the peak, %.0f MB after; threads %d, %d, %d\n", before,
                    peak, after, threads_before, threads_peak, threads_after);

        // The bots really used memory, and gave back most of it.
        EXPECT_GT(peak - before, 60.0);
        EXPECT_LT(after - before, 0.4 * (peak - before));
        // The two bot threads and the scoring pool's are gone.
        EXPECT_LE(threads_after, threads_wanted);
    }
    for (auto& e : emulators) {
        server->disconnect(e.serial);
        e.process->signal(SIGTERM);
        e.process->wait_for_exit(10s);
    }
    fs::current_path(old_cwd);
}
