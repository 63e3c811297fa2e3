#include "device/connect_advice.h"

#include <array>

namespace talmyr {
namespace {

struct Rule {
    std::string_view text;  // found anywhere in the error
    ConnectFailureKind kind;
};

// First match wins. The port rows are the texts of host_client.cpp for a
// reply that is not the ADB protocol, or no reply at all, on a connection
// that the port did accept. Silence until the time-out is what a hung adb
// server gives (its port still accepts, the system does that for it) as
// well as another program; anything else that answers is some other program.
constexpr std::array kRules = {
    Rule{"unauthorized", ConnectFailureKind::Unauthorized},
    Rule{"authorizing", ConnectFailureKind::Unauthorized},
    Rule{"unknown host service", ConnectFailureKind::ServerTooOld},
    Rule{"reading from the ADB server: read timed out", ConnectFailureKind::NoAnswer},
    Rule{"sending to the ADB server: write timed out", ConnectFailureKind::NoAnswer},
    Rule{"unexpected reply from the ADB server", ConnectFailureKind::PortTaken},
    Rule{"bad length in ADB reply", ConnectFailureKind::PortTaken},
    Rule{"bad version in ADB reply", ConnectFailureKind::PortTaken},
    Rule{"reading from the ADB server: ", ConnectFailureKind::PortTaken},
    Rule{"sending to the ADB server: ", ConnectFailureKind::PortTaken},
};

}  // namespace

ConnectFailureKind classify_connect_failure(std::string_view error) {
    for (const Rule& rule : kRules)
        if (error.find(rule.text) != std::string_view::npos) return rule.kind;
    return ConnectFailureKind::Other;
}

std::string connect_advice(std::string_view error, int server_port, std::string_view try_again) {
    const std::string port = std::to_string(server_port);
    const std::string then = ", then " + std::string(try_again) + ".";
    switch (classify_connect_failure(error)) {
        case ConnectFailureKind::Unauthorized:
            return "👉 The emulator asks whether to allow USB debugging: allow it on the emulator's screen (tick "
                   "'Always allow from this computer')" + then;
        case ConnectFailureKind::NoAnswer:
            return "👉 The ADB server on port " + port +
                   " takes the connection but does not answer. Either the adb server hangs: end the adb process "
                   "(adb.exe, or your emulator's own, such as HD-Adb.exe) in the task manager or run "
                   "'adb kill-server', and restart the emulator; or another program holds port " + port +
                   ": close that program" + then;
        case ConnectFailureKind::PortTaken:
            return "👉 Port " + port +
                   " of the ADB server belongs to another program, which does not answer as an ADB server: close "
                   "that program (or restart the PC)" + then;
        case ConnectFailureKind::ServerTooOld:
            return "👉 The ADB server on port " + port +
                   " is too old for this program: choose your emulator's own adb in the ⚙ window, end the old "
                   "server ('adb kill-server')" + then;
        case ConnectFailureKind::Other:
            break;
    }
    return {};
}

}  // namespace talmyr
