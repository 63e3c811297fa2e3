// A connect that fails at start: the bot's general line, then one that fits
// the case where the error tells more (connect_advice): an emulator that
// waits for USB debugging to be allowed, an ADB server's port that takes the
// connection and never answers (a hung server, or another program), another
// program on the ADB server's port, an ADB server too old for our requests.
#include "device/connect_advice.h"

#include "support/accepting_listener.h"
#include "support/device_bot_fixture.h"

#include <gtest/gtest.h>

using namespace talmyr;
using namespace talmyr::testing;

namespace {

const std::string kGeneralLine =
    "ADB connection failed. Please start your emulator and ensure its ADB setting is enabled.";

// What each case's advice must say, for a server on `port`.
std::string advice_part(ConnectFailureKind kind, int port) {
    switch (kind) {
        case ConnectFailureKind::Unauthorized: return "allow it on the emulator's screen";
        case ConnectFailureKind::NoAnswer:
            return "The ADB server on port " + std::to_string(port) + " takes the connection but does not answer";
        case ConnectFailureKind::PortTaken: return "Port " + std::to_string(port) + " of the ADB server belongs to another program";
        case ConnectFailureKind::ServerTooOld:
            return "The ADB server on port " + std::to_string(port) +
                   " is too old for this program: choose your emulator's own adb in the ⚙ window";
        case ConnectFailureKind::Other: break;
    }
    return {};
}

}  // namespace

TEST(ConnectAdvice, TheErrorOfAFailedConnectNamesItsCase) {
    using K = ConnectFailureKind;
    struct Row {
        const char* error;  // as AdbClient::connect reported it
        K kind;
    } rows[] = {
        // The server's state of the device, and its FAIL text for it.
        {"device 127.0.0.1:5555 is unauthorized, not ready for commands", K::Unauthorized},
        {"device unauthorized.\\x0aThis adb server's $ADB_VENDOR_KEYS is not set\\x0aTry 'adb kill-server' if that "
         "seems wrong.\\x0aOtherwise check for a confirmation dialog on your device.",
         K::Unauthorized},
        {"device still authorizing", K::Unauthorized},
        {"device 127.0.0.1:5555 is authorizing, not ready for commands", K::Unauthorized},
        // Something on the port that accepted the connection but is no ADB server.
        {"unexpected reply from the ADB server: 'HTTP'", K::PortTaken},
        {"bad length in ADB reply: 'zz12'", K::PortTaken},
        {"bad version in ADB reply: 'v29?'", K::PortTaken},
        // Silence until the time-out: a hung adb server as well as another program.
        {"reading from the ADB server: read timed out", K::NoAnswer},
        {"sending to the ADB server: write timed out", K::NoAnswer},
        {"reading from the ADB server: Connection reset by peer", K::PortTaken},
        {"reading from the ADB server: read failed: socket error 10054", K::PortTaken},
        {"reading from the ADB server: connection closed after 0 of 4 bytes", K::PortTaken},
        {"sending to the ADB server: write failed: Broken pipe", K::PortTaken},
        {"unknown host service", K::ServerTooOld},
        // The general line says it all: nothing listens, no emulator there.
        {"cannot reach the ADB server at 127.0.0.1:5037: connect to 127.0.0.1:5037: Connection refused", K::Other},
        {"no ADB server at 127.0.0.1:5037 and no adb executable to start one", K::Other},
        {"device 127.0.0.1:5555 is offline, not ready for commands", K::Other},
        {"device '127.0.0.1:5555' not found", K::Other},
        {"serial contains a blank: '127.0.0.1 5555'", K::Other},
        {"", K::Other},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        EXPECT_EQ(classify_connect_failure(row.error), row.kind);
        const std::string advice = connect_advice(row.error, 6123);
        if (row.kind == K::Other) {
            EXPECT_EQ(advice, "");
        } else {
            EXPECT_NE(advice.find(advice_part(row.kind, 6123)), std::string::npos) << advice;
            EXPECT_TRUE(advice.ends_with(", then press START BOT again.")) << advice;
            // Each program names its own way to try again.
            const std::string elsewhere = connect_advice(row.error, 6123, "run botrun again");
            EXPECT_TRUE(elsewhere.ends_with(", then run botrun again.")) << elsewhere;
            EXPECT_EQ(elsewhere.find("START BOT"), std::string::npos) << elsewhere;
        }
    }
}

TEST(ConnectAdvice, ASilentPortIsToldAsAServerThatDoesNotAnswer) {
    // A hung adb server (stopped, its port still accepting) gives the time-out;
    // the advice names both causes with the remedy of each, and blames no
    // other program alone.
    const std::string advice = connect_advice("reading from the ADB server: read timed out", 5037);
    for (const char* part : {"does not answer", "task manager", "'adb kill-server'", "restart the emulator",
                             "another program holds port 5037", "close that program"})
        EXPECT_NE(advice.find(part), std::string::npos) << part << "\n" << advice;
    EXPECT_EQ(advice.find("belongs to another program"), std::string::npos) << advice;
}

namespace {

// A bot whose ADB server port is the test's own listener.
class ConnectFailure : public OfflineBotTest {
protected:
    BotServices bot_services() const override {
        BotServices services = OfflineBotTest::bot_services();
        services.adb_server_port = server_port;
        return services;
    }
    int server_port = 0;
};

}  // namespace

TEST_F(ConnectFailure, AnotherProgramOnTheServersPortIsNamedWithThePort) {
    copy_generated_templates({"empty_general_slot"}, folder.path() / "portrait");
    struct Row {
        const char* why;
        ListenerAnswer answer;
        ConnectFailureKind kind;
    } rows[] = {
        {"a web server", {"HTTP/1.1 400 Bad Request\r\n\r\n", false}, ConnectFailureKind::PortTaken},
        {"a listener that never answers", {"", true}, ConnectFailureKind::NoAnswer},
        {"a listener that closes at once", {}, ConnectFailureKind::PortTaken},
        {"a server that knows no request of ours", {"FAIL0014unknown host service", false},
         ConnectFailureKind::ServerTooOld},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        AcceptingListener listener(0, row.answer);
        ASSERT_TRUE(listener.valid()) << listener.error();
        server_port = listener.port();
        auto bot = make();
        bot->adb.timeouts.reply = Millis(500);
        bot->start();
        const auto lines = sink.lines();
        const int general = sink.find(kGeneralLine);
        ASSERT_GE(general, 0) << sink.dump();
        // The general line stays; the one after it fits the case.
        ASSERT_EQ(static_cast<size_t>(general) + 2, lines.size()) << sink.dump();
        EXPECT_NE(lines.back().find(advice_part(row.kind, listener.port())), std::string::npos) << lines.back();
        if (row.kind != ConnectFailureKind::PortTaken) {
            EXPECT_EQ(lines.back().find("belongs to another program"), std::string::npos) << lines.back();
        }
        // The window's way to try again.
        EXPECT_NE(lines.back().find("press START BOT again"), std::string::npos) << lines.back();
        EXPECT_GE(listener.accepted(), 1);
        EXPECT_TRUE(bot->could_not_connect());
        EXPECT_FALSE(bot->ended_by_error());
        EXPECT_FALSE(bot->running);
    }
}

namespace {

class UnauthorizedEmulator : public DeviceBotTest {};

}  // namespace

// The emulator asks its player whether to allow USB debugging from this PC,
// and nobody has answered: the real adb server holds it unauthorized.
TEST_F(UnauthorizedEmulator, TheBotAsksForUSBDebuggingToBeAllowed) {
    templates({"city_view_to_world_map_btn", "empty_general_slot"});
    ASSERT_TRUE(server->disconnect(emu->serial()));
    emu->set_unauthorized(true);
    auto bot = make_bot(all_tasks_off(), false);
    bot->start();
    const auto lines = sink.lines();
    const int general = sink.find(kGeneralLine);
    ASSERT_GE(general, 0) << sink.dump();
    ASSERT_EQ(static_cast<size_t>(general) + 2, lines.size()) << sink.dump();
    EXPECT_NE(lines.back().find(advice_part(ConnectFailureKind::Unauthorized, 0)), std::string::npos)
        << lines.back();
    EXPECT_NE(lines.back().find("USB debugging"), std::string::npos) << lines.back();
    EXPECT_TRUE(sink.has("unauthorized")) << sink.dump();
    EXPECT_TRUE(bot->could_not_connect());
    EXPECT_FALSE(sink.has("Bot started."));
    EXPECT_TRUE(emu->commands().empty()) << "nothing reaches an unauthorized device";

    // Allowed, the emulator connects as usual.
    emu->set_unauthorized(false);
    ASSERT_TRUE(server->disconnect(emu->serial()));
    auto allowed = make_bot(all_tasks_off(), false);
    EXPECT_TRUE(allowed->adb.connect()) << sink.dump();
}
