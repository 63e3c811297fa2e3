// What the auto-off needs of the PC: force-ending the processes of one
// emulator and ending the application. Windows does it through process and
// TCP-table APIs (no shell, no command line); elsewhere ending an emulator
// is reported as not supported.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace talmyr {

class HostControl {
public:
    virtual ~HostControl() = default;

    // Force-ends every running process named `image` (for example
    // "HD-Player.exe", compared without regard to case) that listens on TCP
    // port `adb_port`, so other emulators of the same product live on.
    // Returns an empty text on success, also when no such process runs, and
    // otherwise what went wrong.
    virtual std::string end_emulator_process(const std::string& image, int adb_port) = 0;

    // Asks the application to end in order with `exit_code`: every bot gets
    // its stop request, logs and settings are flushed, then the process exits.
    // Returns at once; the caller's thread winds down by itself.
    virtual void request_exit(int exit_code) = 0;
};

// The application installs how it ends in order (the window, the headless
// runner). Without a handler, request_exit flushes the standard streams and
// ends the process at once.
void set_exit_handler(std::function<void(int)> handler);

// The PC's host control.
std::shared_ptr<HostControl> system_host_control();

// The ids of the processes that listen on a TCP port; false with `error` when
// the system could not tell. The PC's (the TCP table) is the default.
using ListenerLookup = std::function<bool(int port, std::vector<unsigned long>& pids, std::string& error)>;

// The PC's host control with another listener lookup, for tests where the
// TCP table names no owners (wine).
std::shared_ptr<HostControl> system_host_control_with(ListenerLookup lookup);

}  // namespace talmyr
