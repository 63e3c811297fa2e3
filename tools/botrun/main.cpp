// botrun: builds one TalmyrBot from a JSON file of its named settings, runs
// start() on a worker thread and prints every log line on standard output.
// The bot is stopped cleanly after --seconds, on Ctrl+C, or when it asks the
// application to end (auto-off). The runner's own messages go to standard
// error, so standard output holds exactly the bot's lines.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "controller/bot.h"
#include "core/malloc_arenas.h"
#include "core/utf8.h"
#include "device/adb/wire.h"
#include "options.h"

#include "../tool_main.h"

namespace {

volatile std::sig_atomic_t g_signal = 0;
extern "C" void on_signal(int sig) { g_signal = sig; }

std::mutex g_mutex;
std::condition_variable g_wake;
bool g_bot_done = false;
std::optional<int> g_exit_code;  // set by an exit request of the bot

void print_line(const std::string& line) {
    static std::mutex out;
    std::lock_guard lock(out);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

namespace {

int run(int argc, char** argv) {
    std::string error;
    auto options = botrun::parse_options(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!options) {
        std::fputs(botrun::kUsage, error.empty() ? stdout : stderr);
        if (!error.empty()) std::fprintf(stderr, "botrun: %s\n", error.c_str());
        return error.empty() ? 0 : 2;
    }

    talmyr::BotSettings settings;
    const std::string shown = talmyr::adb::printable(options->settings_file);
    try {
        std::ifstream in(talmyr::utf8_to_path(options->settings_file), std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "botrun: cannot read %s\n", shown.c_str());
            return 2;
        }
        // One byte more than the reader takes is enough to refuse the file.
        std::string text(talmyr::kMaxBotSettingsBytes + 1, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        if (in.bad()) {
            std::fprintf(stderr, "botrun: cannot read %s\n", shown.c_str());
            return 2;
        }
        text.resize(static_cast<size_t>(in.gcount()));
        settings = talmyr::bot_settings_from_text(text);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "botrun: %s: %s\n", shown.c_str(), talmyr::adb::printable(e.what(), 300).c_str());
        return 2;
    }
    settings.log_callback = print_line;

    talmyr::set_exit_handler([](int code) {
        std::lock_guard lock(g_mutex);
        if (!g_exit_code) g_exit_code = code;
        g_wake.notify_all();
    });
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    talmyr::BotServices services;
    services.templates_root = options->templates;
    services.seed = options->seed;
    services.try_again = "run botrun again";
    std::shared_ptr<talmyr::TalmyrBot> bot;
    try {
        bot = std::make_shared<talmyr::TalmyrBot>(std::move(settings), std::move(services));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "botrun: the bot could not be built: %s\n", e.what());
        return 1;
    }

    using clock = std::chrono::steady_clock;
    auto deadline = options->seconds ? clock::now() + std::chrono::duration_cast<clock::duration>(
                                                          std::chrono::duration<double>(*options->seconds))
                                     : clock::time_point::max();
    std::string why;
    // No time at all: the stop request goes out before the bot starts.
    if (clock::now() >= deadline) {
        why = "time is up";
        std::fprintf(stderr, "botrun: %s; stopping the bot...\n", why.c_str());
        bot->request_stop();
    }
    std::thread worker([bot] {
        bot->start();
        std::lock_guard lock(g_mutex);
        g_bot_done = true;
        g_wake.notify_all();
    });

    if (why.empty()) {
        std::unique_lock lock(g_mutex);
        while (true) {
            if (g_bot_done) break;
            if (g_exit_code) { why = "the bot asked the application to end"; break; }
            if (g_signal) { why = "interrupted"; break; }
            if (clock::now() >= deadline) { why = "time is up"; break; }
            // Signals cannot notify a condition variable, so look every 50 ms.
            g_wake.wait_for(lock, std::chrono::milliseconds(50));
        }
        lock.unlock();
        if (!why.empty()) {
            std::fprintf(stderr, "botrun: %s; stopping the bot...\n", why.c_str());
            bot->request_stop();
        }
    }
    // A stop is noticed within a poll step, but a tap's pause or a device
    // request may hold the worker a little longer; past the bound, end hard.
    {
        std::unique_lock lock(g_mutex);
        if (!g_wake.wait_for(lock, std::chrono::seconds(20), [] { return g_bot_done; })) {
            std::fprintf(stderr, "botrun: the bot did not stop within 20 s; ending now\n");
            std::fflush(nullptr);
            std::_Exit(g_exit_code.value_or(1));
        }
    }
    worker.join();
    std::fprintf(stderr, "botrun: the bot has stopped\n");
    std::fflush(nullptr);
    // A run that an error ended, that never reached the device or that found
    // no template to look for did not do its work: a failed run, whatever
    // asked it to end.
    if (bot->ended_by_error() || bot->could_not_connect() || bot->found_no_templates()) return 1;
    return g_exit_code.value_or(0);
}

}  // namespace

int main(int argc, char** argv) {
    talmyr::share_malloc_arenas();  // as the window does, before any thread
    talmyr::Utf8Arguments args(argc, argv);
    return run_tool("botrun", [&] { return run(args.argc(), args.argv()); });
}
