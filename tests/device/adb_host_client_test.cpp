// The server requests of the adb layer (no OpenCV), against a scripted
// stand-in server; also built for Windows and run under wine.
#include "device/adb/host_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fake_adb_server.h"

using namespace talmyr;
using namespace talmyr::adb;
using talmyr::testing::FakeAdbServer;

namespace {

// A null value removes the variable. On Windows an empty string does the same, so there the unset
// and the empty case are one.
void set_env(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

Timeouts short_timeouts() {
    Timeouts t;
    t.connect = Millis(1000);
    t.reply = Millis(1000);
    t.command = Millis(1000);
    t.server_start = Millis(2000);
    return t;
}

}  // namespace

// Just a plain decimal number from 1 to 65535 is taken. Unset, empty, out of range, signed or
// mixed text falls back to 5037.
TEST(AdbHostClient, ServerPortComesFromTheEnvironment) {
    const char* saved = std::getenv("ANDROID_ADB_SERVER_PORT");
    // Copied, because the pointer from getenv may no longer be valid once the variable is changed.
    std::string keep = saved ? saved : "";
    struct Case {
        const char* value;
        int port;
    } cases[] = {{nullptr, 5037}, {"", 5037},   {"5038", 5038}, {"65535", 65535}, {"0", 5037},
                 {"65536", 5037}, {"-1", 5037}, {"50 37", 5037}, {"abc", 5037},  {"5037x", 5037}};
    for (const auto& c : cases) {
        set_env("ANDROID_ADB_SERVER_PORT", c.value);
        EXPECT_EQ(server_port_from_environment(), c.port) << (c.value ? c.value : "(unset)");
    }
    // Puts the variable back, or removes it if it was not set, since later tests in this process
    // read the same environment.
    set_env("ANDROID_ADB_SERVER_PORT", saved ? keep.c_str() : nullptr);
}

TEST(AdbHostClient, HostRequestsAndTheirReplies) {
    FakeAdbServer server;
    // A state other than "device" must come back as plain text and not as an error.
    server.state = "unauthorized";
    HostClient host(server.port(), short_timeouts());
    EXPECT_EQ(host.version(), 0x29);
    EXPECT_EQ(host.get_state("127.0.0.1:5555"), "unauthorized");
    EXPECT_EQ(host.connect_device("127.0.0.1:5555"), "connected to 127.0.0.1:5555");
    // The exact requests in order. The state query carries the serial in its prefix, while connect
    // takes it as the argument.
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"host:version", "host-serial:127.0.0.1:5555:get-state",
                                                           "host:connect:127.0.0.1:5555"}));
    host.ensure_server();  // answers: nothing is started
    EXPECT_EQ(server.requests().back(), "host:version");
}

TEST(AdbHostClient, DeviceServicesAndTheirLimits) {
    FakeAdbServer server;
    // Plays the device's side: a refusal is sent in place of OKAY, and output follows only after
    // OKAY. A service without a branch here succeeds with no output.
    server.on_service = [](FakeAdbServer::Session& s, const std::string& service) {
        if (service == "shell:missing") return s.fail("closed");
        s.okay();
        if (service == "shell:echo hi") s.send("hi\n");
        if (service == "exec:big") s.send(std::string(5000, 'x'));
        if (service == "shell:slow") {
            s.send("partial");
            // Longer than the 300 ms the client allows below, so its time-out comes first although
            // some output has arrived.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
    };
    HostClient host(server.port(), short_timeouts());
    EXPECT_EQ(host.run_service("emu", "shell:echo hi", 100, Millis(1000)), "hi\n");
    // The limit is inclusive: 5000 bytes pass with a limit of 5000 and fail with 4999.
    EXPECT_EQ(host.run_service("emu", "exec:big", 5000, Millis(1000)).size(), 5000u);
    try {
        host.run_service("emu", "exec:big", 4999, Millis(1000));
        // Reached only when nothing was thrown. The try block is used instead of EXPECT_THROW
        // because the error's kind and text are checked too.
        ADD_FAILURE() << "no error for too much output";
    } catch (const AdbError& e) {
        EXPECT_STREQ(e.kind(), "AdbError");
        EXPECT_EQ(std::string(e.what()), "device output exceeds 4999 bytes");
    }
    try {
        host.run_service("emu", "shell:missing", 100, Millis(300));
        ADD_FAILURE() << "no error";
    } catch (const AdbError& e) {
        EXPECT_EQ(std::string(e.what()), "closed");
        // A refusal with "closed" counts as a lost device, which tells the caller that
        // reconnecting is worthwhile.
        EXPECT_TRUE(e.device_gone());
    }
    try {
        host.run_service("emu", "shell:slow", 100, Millis(300));
        ADD_FAILURE() << "no time-out";
    } catch (const AdbError& e) {
        // The partial output is not returned; running out of time is an error with its own kind.
        EXPECT_STREQ(e.kind(), "AdbTimeout") << e.what();
    }
    auto services = server.services();
    EXPECT_EQ(services.front(), "shell:echo hi");
    // Other requests may be in the list, so just the transport ones are compared; they must name
    // the serial that was passed in.
    for (auto& r : server.requests())
        if (r.rfind("host:transport:", 0) == 0) { EXPECT_EQ(r, "host:transport:emu"); }
}

TEST(AdbHostClient, FailRepliesCarryTheServersText) {
    FakeAdbServer server;
    HostClient host(server.port(), short_timeouts());
    for (const char* text : {"device 'x' not found", "device offline"}) {
        server.transport_fail = text;
        try {
            host.run_service("x", "shell:true", 10, Millis(500));
            ADD_FAILURE() << text;
        } catch (const AdbError& e) {
            EXPECT_EQ(std::string(e.what()), text);
            EXPECT_TRUE(e.device_gone()) << text;
        }
    }
    // The device is there but does not accept us, so this must not be taken for a lost one.
    server.transport_fail = "device unauthorized.";
    try {
        host.run_service("x", "shell:true", 10, Millis(500));
        ADD_FAILURE();
    } catch (const AdbError& e) {
        EXPECT_FALSE(e.device_gone());
    }
    // A host request that the server does not know.
    EXPECT_THROW(host.devices(), AdbError);
}

TEST(AdbHostClient, NoServerAndNoWayToStartOne) {
    int port = pick_free_port();
    // The program path belongs to the whole process, so it is saved here and put back at the end
    // for the tests that follow.
    std::string saved = adb_executable();
    // A path that does not exist makes the start fail, so no real server is launched by the test.
    set_adb_executable((std::string(TALMYR_SOURCE_DIR) + "/no/such/adb-executable").c_str());
    HostClient host(port, short_timeouts());
    try {
        host.ensure_server();
        ADD_FAILURE() << "a server was found";
    } catch (const AdbError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("cannot start the ADB server: ", 0), 0u) << e.what();
    }
    try {
        // A plain request does not try to start a server, so its error says the server cannot be
        // reached, not that it cannot be started.
        host.version();
        ADD_FAILURE();
    } catch (const AdbError& e) {
        EXPECT_TRUE(e.device_gone()) << "no server answering is worth a reconnect";
        EXPECT_EQ(std::string(e.what()).rfind("cannot reach the ADB server at 127.0.0.1:" + std::to_string(port), 0),
                  0u)
            << e.what();
    }
    set_adb_executable(saved);
}

TEST(AdbHostClient, AServerThatCannotBeReachedInTimeIsStartedLikeAMissingOne) {
    // A listener that never accepts, with its queue full: further connects
    // hang (the SYN is dropped) until their time-out.
    std::string err;
    // Port 0 lets the system pick a free one, and the queue length of 1 is quickly filled.
    TcpListener jammed = TcpListener::listen_on(0, &err, 1);
    ASSERT_TRUE(jammed.valid()) << err;
    std::vector<TcpSocket> queued;
    // The sockets are kept in the vector because closing them could free places in the queue. An
    // attempt that gets no place ends after 300 ms.
    for (int i = 0; i < 4; ++i) queued.push_back(TcpSocket::connect_to("127.0.0.1", jammed.port(), Millis(300), &err));
    std::string saved = adb_executable();
    set_adb_executable((std::string(TALMYR_SOURCE_DIR) + "/no/such/adb-executable").c_str());
    Timeouts t = short_timeouts();
    // Each further connect hangs for its full limit, so a short one keeps the test quick.
    t.connect = Millis(300);
    HostClient host(jammed.port(), t);
    try {
        host.ensure_server();
        ADD_FAILURE() << "a server was found";
    } catch (const AdbError& e) {
        // The start was tried: the time-out counted as no server.
        EXPECT_EQ(std::string(e.what()).rfind("cannot start the ADB server: ", 0), 0u) << e.what();
    }
    set_adb_executable(saved);
}

