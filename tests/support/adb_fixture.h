// Test fixtures for code that talks to a device: a private adb server (Debian's
// real one, on a free port) and the simulated emulator connected to it.
#pragma once

#include "core/subprocess.h"
#include "devsim.h"
#ifdef _WIN32
#include "support/remote_emulator.h"
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talmyr::testing {

// The emulator of the device tests: in the test's process, or under wine the
// devsim program beside it (driven with the same calls).
#ifdef _WIN32
using SimEmulator = RemoteEmulator;
#else
using SimEmulator = devsim::Emulator;
#endif

// Debian's adb: found on PATH, or under wine by its Linux path on drive Z:.
std::string adb_program();

// Starts an adb server daemon on `port` (`adb -P PORT start-server`); false
// with `error` set when adb cannot run or the port was another server's.
bool start_adb_daemon(int port, std::string* error);

// One adb server of our own. ANDROID_ADB_SERVER_PORT points at it while it
// lives, so clients in the test process find it; it is killed (and checked
// gone) on destruction.
class AdbServer {
public:
    // Starts `adb -P <free port> start-server` and waits until host:version
    // answers. Null with `error` set when adb is missing or will not start.
    static std::unique_ptr<AdbServer> start(std::string* error);
    ~AdbServer();
    AdbServer(const AdbServer&) = delete;
    AdbServer& operator=(const AdbServer&) = delete;

    int port() const { return port_; }

    // Runs `adb -P <port> ARGS...` (never through a shell), standard error merged.
    ProcessResult adb(const std::vector<std::string>& args,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // `adb connect SERIAL`: true when the server reports it connected (or
    // already connected); the server's text goes to `out`.
    bool connect(const std::string& serial, std::string* out = nullptr) const;
    // `adb disconnect SERIAL`.
    bool disconnect(const std::string& serial) const;

    // One host-protocol request on its own connection: the OKAY payload, or
    // nullopt with `error` holding the FAIL text or the transport error.
    std::optional<std::string> host_request(const std::string& request, std::string* error = nullptr) const;

    // The server's state for a serial ("device", "offline", ...), "" when it
    // does not know the serial or does not answer.
    std::string state(const std::string& serial) const;
    bool wait_for_state(const std::string& serial, const std::string& wanted, std::chrono::milliseconds timeout) const;

    // Waits until no server runs on the port any more: it refuses
    // connections and (on Linux) no server process for it is left, ours or
    // one a client started in its place. Asked to end, a server closes its
    // port and exits some time after it answered.
    bool wait_until_gone(std::chrono::milliseconds timeout) const;

    // `adb kill-server`, then makes sure the process has ended.
    void kill();

private:
    AdbServer() = default;
    int port_ = 0;
    int pid_ = 0;  // the server daemon, found in /proc; 0 when unknown
    bool alive_ = false;
    std::optional<std::string> saved_port_env_;
};

// A test with a private adb server and a simulated 1080 x 1920 emulator
// connected to it (state "device"). Both are stopped in TearDown, also when
// the test failed.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Override to start the emulator with other options.
    virtual devsim::EmulatorOptions emulator_options() const;

    std::string serial() const { return emu ? emu->serial() : std::string(); }
    // `adb -P <port> -s <serial> ARGS...`
    ProcessResult adb_device(const std::vector<std::string>& args,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    std::unique_ptr<AdbServer> server;
    std::unique_ptr<SimEmulator> emu;
};

}  // namespace talmyr::testing
