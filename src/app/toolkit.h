// The window toolkit of the process: one QApplication, made on first use,
// error boxes, and the end of the process.
#pragma once

#include <string>

namespace talmyr {

// Why no window can be shown here ("" when a display is available): Qt's
// xcb and wayland platforms need DISPLAY or WAYLAND_DISPLAY; offscreen and the
// other headless platforms need nothing.
std::string display_problem();

// Creates the QApplication when there is none yet (the program's own
// arguments are not handed to Qt). Throws std::runtime_error when no display
// is available. Also makes SIGTERM close the program as the window's close
// button does.
void ensure_toolkit();

// Shows a modal error box (error icon, one OK button) and waits until it is
// closed. Throws std::runtime_error when it cannot be shown.
void show_error_box(const std::string& title, const std::string& text);

// Flushes and stops the output copies, then ends the process with `code`
// without running static destructors (worker threads may still run).
[[noreturn]] void finish_process(int code);

// Installs the handler of Qt's own messages: they go to standard error as Qt
// writes them; a fatal one is handed to `on_fatal` with its text.
void install_qt_message_handler(void (*on_fatal)(const std::string& message));

}  // namespace talmyr
