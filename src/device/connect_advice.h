// What a player can do about a connect that failed: the error a failed
// connect reported, read as one of the few cases with a remedy of their own.
// Pure, so every case is a row of a table test.
#pragma once

#include <string>
#include <string_view>

namespace talmyr {

// The cases a failed connect's error names.
enum class ConnectFailureKind {
    Other,         // nothing more to say than the general line
    Unauthorized,  // the emulator waits for the player to allow USB debugging
    NoAnswer,      // the ADB server's port accepts but nothing answers: a hung server, or another program
    PortTaken,     // what answers on the ADB server's port is no ADB server
    ServerTooOld,  // the ADB server does not know a request of ours
};

// How the window's player tries again; each program names its own way.
inline constexpr std::string_view kWindowTryAgain = "press START BOT again";

// The case of `error`, the text a failed connect reported (AdbClient's
// connect_error).
ConnectFailureKind classify_connect_failure(std::string_view error);

// One line for the log that says what to do, naming `server_port` where the
// port is the trouble and ending with `try_again` ("press START BOT again");
// empty for ConnectFailureKind::Other.
std::string connect_advice(std::string_view error, int server_port, std::string_view try_again = kWindowTryAgain);

}  // namespace talmyr
