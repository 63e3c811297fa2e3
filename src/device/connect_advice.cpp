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
// that the port did accept: what answers there is some other program.
constexpr std::array kRules = {
    Rule{"unauthorized", ConnectFailureKind::Unauthorized},
    Rule{"authorizing", ConnectFailureKind::Unauthorized},
    Rule{"unknown host service", ConnectFailureKind::ServerTooOld},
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

std::string connect_advice(std::string_view error, int server_port) {
    const std::string port = std::to_string(server_port);
    switch (classify_connect_failure(error)) {
        case ConnectFailureKind::Unauthorized:
            return "👉 The emulator asks whether to allow USB debugging: allow it on the emulator's screen (tick "
                   "'Always allow from this computer'), then press START BOT again.";
        case ConnectFailureKind::PortTaken:
            return "👉 Port " + port +
                   " of the ADB server belongs to another program, which does not answer as an ADB server: close "
                   "that program (or restart the PC), then press START BOT again.";
        case ConnectFailureKind::ServerTooOld:
            return "👉 The ADB server on port " + port +
                   " is too old for this program: choose your emulator's own adb in the ⚙ window, end the old "
                   "server ('adb kill-server'), then press START BOT again.";
        case ConnectFailureKind::Other:
            break;
    }
    return {};
}

}  // namespace talmyr
