#include "app/program.h"

#include "app/app.h"
#include "app/shell/crash_report.h"
#include "app/shell/native_crash.h"
#include "app/shell/paths.h"
#include "app/shell/single_instance.h"
#include "app/shell/startup_log.h"
#include "app/shell/translations.h"
#include "app/toolkit.h"
#include "core/malloc_arenas.h"
#include "core/socket.h"
#include "core/utf8.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shobjidl.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace talmyr {

// End of standard input at the prompt of the fatal-error path.
struct EndOfInputError : std::runtime_error {
    EndOfInputError() : std::runtime_error("EOF when reading a line") {}
};

namespace {

std::string g_executable;
std::vector<std::string> g_args;
std::thread::id g_main_thread;
std::atomic<bool> g_in_crash_hook{false};
std::atomic<bool> g_in_crash_box{false};

// The uncaught-error hook: log entries, crash_report.txt, the error box, exit 1.
[[noreturn]] void handle_exception(const std::string& report) {
    if (g_in_crash_hook.exchange(true)) finish_process(1);  // a failure inside the hook itself
    std::string box_text = record_crash(report, g_executable, g_args);
    try {
        if (std::this_thread::get_id() != g_main_thread) throw std::runtime_error("not on the main thread");
        g_in_crash_box = true;
        show_error_box(kCrashBoxTitle, box_text);
    } catch (const std::exception& e) {
        write_startup_log(std::string("Failed to display messagebox: ") + e.what());
    }
    finish_process(1);
}

[[noreturn]] void on_terminate() {
    std::exception_ptr error = std::current_exception();
    std::string report = error ? error_report(error, last_startup_step())
                               : "Traceback (most recent call last):\n  During the start-up step: " +
                                     last_startup_step() + "\nstd::terminate: called without an active exception\n";
    handle_exception(report);
}

void on_qt_fatal(const std::string& message) {
    if (g_in_crash_box) {
        write_startup_log("Failed to display messagebox: " + message);
        finish_process(1);
    }
    handle_exception(error_report(std::make_exception_ptr(std::runtime_error(message)), last_startup_step()));
}

#ifndef _WIN32
// The user's interruption (Ctrl+C at a console): the default report on
// standard error and exit status 1; no log entry, no report file, no box.
extern "C" void on_interrupt(int) {
    static const char text[] = "Traceback (most recent call last):\nKeyboardInterrupt\n";
    write_stderr_from_signal_handler(text, sizeof text - 1);
    _exit(1);
}
#endif

void delete_output_copies(const DiagnosticPaths& paths) {
    std::error_code ec;
    // One attempt: a failure on the first file leaves the second in place.
    for (const auto& file : {paths.stdout_log_file, paths.stderr_log_file}) {
        if (!fs::exists(utf8_to_path(file), ec)) {
            if (ec) return;
            continue;
        }
        if (!fs::remove(utf8_to_path(file), ec) || ec) return;
    }
}

void set_app_user_model_id() {
#ifdef _WIN32
    SetCurrentProcessExplicitAppUserModelID(L"tobrenix.talmyrbot.1.3");
#endif
}

[[noreturn]] void already_running(const std::string& bind_error) {
    // The files beside the program are the running copy's: this line goes to
    // this copy's own standard error only.
    std::fprintf(stderr, "Local instance socket failed to bind (another instance running?): %s\n", bind_error.c_str());
    std::fflush(stderr);
    std::error_code ec;
    fs::path config = fs::current_path(ec) / "config.json";
    MessageTexts texts = already_running_texts(TRANSLATIONS, already_running_language(path_to_utf8(config)));
    show_error_box(texts.title, texts.message);
    finish_process(0);
}

// What happens when the main block fails: the report on the console and in the
// start-up log, then a prompt that waits for Enter where there is a console.
[[noreturn]] void fatal_startup_error(std::exception_ptr error) {
    std::string report = error_report(error, last_startup_step());
    std::fputs("\n=== CRITICAL ERROR OCCURRED ===\n", stdout);
    std::fflush(stdout);
    std::fputs(report.c_str(), stderr);
    std::fflush(stderr);
    write_startup_log("CRITICAL STARTUP ERROR:\n" + report);
    std::fputs("================================\n\n", stdout);
    std::fputs("Press ENTER to close...", stdout);
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line)) {
        std::string eof = error_report(std::make_exception_ptr(EndOfInputError()), "Press ENTER to close...");
        handle_exception(chained_report(report, eof));
    }
    finish_process(0);
}

}  // namespace

void program_main(int argc, char** argv, const AppFactory& make_app) {
    share_malloc_arenas();  // before any thread: every account's bot runs on one of its own
    g_main_thread = std::this_thread::get_id();
    g_executable = executable_path();
    Utf8Arguments args(argc, argv);  // the log shows them as the user typed them, on Windows too
    g_args.assign(args.argv(), args.argv() + args.argc());
#ifndef _WIN32
    std::signal(SIGPIPE, SIG_IGN);  // a closed console must not end the program
#endif

    // The lock comes first: a copy that another copy's lock refuses leaves the
    // start-up log, output copies and crash report beside the program alone,
    // since they are the running copy's. It writes none of them.
    std::string lock_error;
    auto lock = std::make_shared<TcpListener>(TcpListener::listen_on(instance_port(), &lock_error, 1));
    const bool refused = !lock->valid() && lock_error.rfind("bind", 0) == 0;

    const DiagnosticPaths paths = refused ? DiagnosticPaths{} : diagnostic_paths_in(program_folder());
    set_diagnostic_paths(paths);
    if (!refused) {
        delete_output_copies(paths);
        install_output_copies(paths.stdout_log_file, paths.stderr_log_file);
        std::error_code ec;
        fs::remove(utf8_to_path(paths.log_file), ec);
    }
    write_startup_log("=== APPLICATION STARTUP SYSTEM ===");
    write_startup_log(std::string("Platform: ") + platform_name());
    write_startup_log("Executable: " + g_executable);
    write_startup_log("Arguments: " + arguments_list(g_args));
    write_startup_log("Is Compiled: True");

    // A native crash of any thread writes the crash report too; the window's
    // own terminate handler (with the error box) replaces the shell's.
    install_crash_hooks(g_executable, g_args);
    std::set_terminate(on_terminate);
    install_qt_message_handler(on_qt_fatal);
#ifndef _WIN32
    std::signal(SIGINT, on_interrupt);
#endif

    // The components are linked in; the entries keep the start-up's record.
    write_startup_log("Importing customtkinter...");
    write_startup_log("Importing PIL.Image...");
    write_startup_log("Importing general packages...");
    write_startup_log("Importing TalmyrBot engine...");
    write_startup_log("Importing translations...");
    if (TRANSLATIONS.empty()) throw std::logic_error("no text tables");
    write_startup_log("Imports successful.");
    set_app_user_model_id();

    try {
        write_startup_log("Main thread block started.");
        write_startup_log("Creating local instance socket check...");
        if (refused) already_running(lock_error);
        if (!lock->valid()) throw std::runtime_error(lock_error);  // no socket at all
        write_startup_log("Local instance socket bound successfully.");
        write_startup_log("Instantiating App class...");
        std::unique_ptr<App> app = make_app ? make_app() : std::make_unique<App>();
        app->_instance_socket = lock;
        write_startup_log("Calling mainloop()...");
        app->mainloop();
        write_startup_log("Mainloop finished.");
    } catch (...) {
        fatal_startup_error(std::current_exception());
    }
    finish_process(0);
}

}  // namespace talmyr
