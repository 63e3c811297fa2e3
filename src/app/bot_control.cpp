// The window's side of the bot control: the start button's looks, the two
// countdown labels, the log box fed from any thread, the one-second tick's
// timer, the account operations' view of the bots and the ordered end that a
// bot's auto-off asks for. The decisions themselves are the window object's
// (app/model/run_control.cpp, app/model/run_rules.h).
#include "app/app.h"

#include "app/model/log_channel.h"
#include "app/toolkit.h"
#include "controller/bot.h"
#include "core/host_control.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace talmyr {

// Reaches the window from the thread that asks for the application's end;
// the window clears it when it goes, and the bounded hard end waits on it.
struct ExitRelay {
    std::mutex mutex;
    std::condition_variable cancelled_cv;
    App* app = nullptr;
    bool exit_requested = false;
    bool cancelled = false;
};

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

void App::init_bot_control() {
    log_channel_ = std::make_shared<LogChannel>(
        std::this_thread::get_id(), [this](const std::vector<std::string>& lines) { append_log_lines(lines); },
        [this] {
            // Posting is safe from any thread. The channel calls this under its
            // lock and the window detaches it first thing when it goes, so the
            // window is alive here; a posted call dies with the window.
            QMetaObject::invokeMethod(this, [this] { log_channel_->drain(); }, Qt::QueuedConnection);
        });
    if (!hard_exit) hard_exit = [](int code) { finish_process(code); };

    // Rename, delete and emulator detection see the bots and their threads;
    // an engine change is stamped on the clock the start logic reads.
    accounts.now = [this] { return now(); };
    accounts.thread_alive = [this](const std::string& name) { return bot_thread_alive(name); };
    accounts.running_serial = [this](const std::string& name) { return bot_serial(name); };

    exit_relay_ = std::make_shared<ExitRelay>();
    exit_relay_->app = this;
    set_exit_handler([relay = exit_relay_](int code) {
        std::unique_lock lock(relay->mutex);
        if (!relay->app || relay->exit_requested) return;
        relay->exit_requested = true;
        App* app = relay->app;
        std::function<void(int)> hard = app->hard_exit;
        auto bound = std::chrono::duration<double>(app->exit_bound_seconds);
        QMetaObject::invokeMethod(app, [app, code] { app->end_in_order(code); }, Qt::QueuedConnection);
        lock.unlock();
        // If the window cannot finish in time, the process ends anyway.
        std::thread([relay, hard, bound, code] {
            std::unique_lock wait_lock(relay->mutex);
            if (relay->cancelled_cv.wait_for(wait_lock, bound, [&] { return relay->cancelled; })) return;
            wait_lock.unlock();
            std::fprintf(stderr, "The application did not end in order in time; ending it now.\n");
            if (hard) hard(code);
        }).detach();
    });
}

void App::shutdown_bot_control() {
    set_exit_handler(nullptr);
    if (exit_relay_) {
        std::lock_guard lock(exit_relay_->mutex);
        exit_relay_->app = nullptr;
        exit_relay_->cancelled = true;
        exit_relay_->cancelled_cv.notify_all();
    }
    if (log_channel_) log_channel_->detach();
    // The bots outlive the window only as long as their threads need to see
    // the request.
    for (auto& [name, run] : runs)
        if (run.bot) run.bot->request_stop();
}

void App::end_in_order(int exit_code) {
    run_guarded("end_in_order", [&] {
        for (auto& [name, run] : runs)
            if (run.bot) run.bot->request_stop();
        save_settings();
        if (log_channel_) log_channel_->drain();
        std::fflush(stdout);
        std::fflush(stderr);
    });
    QApplication::exit(exit_code);
}

void App::toggle_bot() {
    QTimer::singleShot(100, this, [this] { run_guarded("toggle_bot", [&] { _toggle_bot_logic(false); }); });
}

void App::update_ui_timers() {
    run_guarded("update_ui_timers", [&] { run_tick(); });
    // One shot at a time: each run arms the next when it is done.
    if (!ui_timer) {
        ui_timer = new QTimer(this);
        ui_timer->setSingleShot(true);
        connect(ui_timer, &QTimer::timeout, this, [this] { update_ui_timers(); });
    }
    ui_timer->start(1000);
}

bool App::set_start_btn_look(const ButtonLook& look) {
    if (!start_btn) return false;
    start_btn->setText(q(look.text));
    start_btn->set_colors(q(look.fg_color), look.hover_color ? q(*look.hover_color) : start_btn->hover_color());
    if (look.enabled) start_btn->setEnabled(*look.enabled);
    return true;
}

void App::set_reset_timer_text(const std::string& text) {
    if (reset_timer_label) reset_timer_label->setText(q(text));
}

void App::set_bubble_timer_text(const std::string& text) {
    if (bubble_timer_label) bubble_timer_label->setText(q(text));
}

void App::log(const std::string& message) {
    if (log_channel_) log_channel_->log(message);
}

std::function<void(const std::string&)> App::account_log_callback(const std::string& name) {
    // The bot may outlive the window: it holds the channel, not the window.
    return [channel = log_channel_, prefix = "[" + name + "] "](const std::string& message) {
        if (channel) channel->log(prefix + message);
    };
}

void App::append_log_lines(const std::vector<std::string>& lines) {
    if (!log_box || lines.empty()) return;
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) joined += '\n';
        joined += lines[i];
    }
    log_box->appendPlainText(q(joined));
    log_box->verticalScrollBar()->setValue(log_box->verticalScrollBar()->maximum());
}

}  // namespace talmyr
