/*
 * Brings up Qt on first use and takes the process down in an orderly way. A missing display is
 * detected from the environment before QApplication is constructed, because Qt would abort the
 * process where this code can throw. SIGTERM travels through a pipe from the signal handler to the
 * event loop, which then exits normally. Qt's messages go to standard error, with fatal ones also
 * passed to a callback.
 */
#include "app/toolkit.h"

#include "app/shell/startup_log.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace talmyr {

namespace {

// An unset variable and an empty one give the same result.
std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

void (*g_on_fatal)(const std::string&) = nullptr;

// The text is flushed before the callback runs, since a fatal message ends the process. The
// callback gets the bare message, without Qt's formatting.
void qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    std::string text = qFormatLogMessage(type, context, message).toStdString();
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    if (type == QtFatalMsg && g_on_fatal) g_on_fatal(message.toStdString());
}

#ifndef _WIN32
int g_term_pipe[2] = {-1, -1};

// Does nothing but write one byte, which is allowed in a signal handler; the pipe is non-blocking,
// so a full one cannot hang it.
extern "C" void on_sigterm(int) {
    if (g_term_pipe[1] >= 0) {
        ssize_t ignored = ::write(g_term_pipe[1], "t", 1);
        (void)ignored;
    }
}

// A termination request ends every event loop, as closing the window does,
// so the start-up finishes its log and the process exits normally.
void close_on_sigterm() {
    // A second call changes nothing, and without a pipe SIGTERM keeps its previous action.
    if (g_term_pipe[0] >= 0 || ::pipe2(g_term_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_term_pipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        // Empties the pipe so the notifier does not fire again; the non-blocking read fails once
        // nothing is left, which ends the loop.
        char buf[16];
        while (::read(g_term_pipe[0], buf, sizeof buf) > 0) {
        }
        QCoreApplication::exit(0);
    });
    struct sigaction sa {};
    sa.sa_handler = on_sigterm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
}
#endif

}  // namespace

std::string display_problem() {
#ifdef _WIN32
    return {};
#else
    std::string platform = env_text("QT_QPA_PLATFORM");
    // Drops platform options: "offscreen:x" becomes "offscreen". Without a colon, find gives npos
    // and the whole text stays.
    platform = platform.substr(0, platform.find(':'));
    for (const char* headless : {"offscreen", "minimal", "minimalegl", "vnc", "linuxfb", "eglfs", "vkkhrdisplay"})
        if (platform == headless) return {};
    bool x11 = !env_text("DISPLAY").empty();
    bool wayland = !env_text("WAYLAND_DISPLAY").empty();
    if (platform == "xcb" && !x11) return "no display name and no $DISPLAY environment variable";
    if (platform.starts_with("wayland") && !wayland) return "no Wayland display ($WAYLAND_DISPLAY is not set)";
    if (!x11 && !wayland) return "no display name and no $DISPLAY environment variable";
    return {};
#endif
}

void ensure_toolkit() {
    if (QApplication::instance()) return;
    std::string problem = display_problem();
    if (!problem.empty()) throw std::runtime_error(problem);
    // Static because QApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "Tobrenix_Talmyr_Bot";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives until the process ends
#ifndef _WIN32
    close_on_sigterm();
#endif
}

void show_error_box(const std::string& title, const std::string& text) {
    ensure_toolkit();
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(title), QString::fromStdString(text),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void finish_process(int code) {
    // C buffers are flushed while the copies still run; _Exit would discard whatever was left in
    // them.
    std::fflush(stdout);
    std::fflush(stderr);
    stop_output_copies();
    std::_Exit(code);
}

void install_qt_message_handler(void (*on_fatal)(const std::string& message)) {
    g_on_fatal = on_fatal;
    qInstallMessageHandler(qt_message);
}

}  // namespace talmyr
