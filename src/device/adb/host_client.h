// Requests to the local ADB server: one TCP connection per request, every
// connect and read bounded in time, every length from the wire capped before
// anything is allocated. Parsing lives in wire.h; this file only moves bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/socket.h"
#include "device/adb/wire.h"

namespace talmyr::adb {

// A request that failed. kind() is the name shown in log lines.
class AdbError : public std::runtime_error {
public:
    explicit AdbError(const std::string& message, bool device_gone = false)
        : std::runtime_error(message), device_gone_(device_gone) {}
    virtual const char* kind() const noexcept { return "AdbError"; }
    // The server said the device is unknown or offline, the device's stream
    // ended early or stalled, or no server answered: a reconnect may help.
    bool device_gone() const noexcept { return device_gone_; }

private:
    bool device_gone_;
};

// A connect or read that did not finish in time. On a device's service a
// time-out means the device stalls: a reconnect may help there too.
class AdbTimeout : public AdbError {
public:
    explicit AdbTimeout(const std::string& message, bool device_gone = false) : AdbError(message, device_gone) {}
    const char* kind() const noexcept override { return "AdbTimeout"; }
};

struct Timeouts {
    Millis connect{3000};   // TCP connect to the server
    Millis reply{5000};     // a host request's whole reply
    Millis command{20000};  // a device command's whole output
    Millis server_start{20000};  // `adb start-server` until the server answers
    Millis online{3000};    // a just-connected device may stay "offline" this long
};

inline constexpr int kDefaultServerPort = 5037;

// The server port: ANDROID_ADB_SERVER_PORT when it holds a number in
// 1..65535, else 5037 (the adb tools' own convention).
int server_port_from_environment();

// The adb executable that starts a missing server, shared by the whole
// process (the last account that chose one wins). Empty until set.
void set_adb_executable(const std::string& path);
std::string adb_executable();

// The executable to start a server with: the shared one, else "adb" from
// the search path on Linux, else empty.
std::string adb_executable_for_start();

class HostClient {
public:
    explicit HostClient(int port = server_port_from_environment(), Timeouts timeouts = {});

    int port() const { return port_; }
    const Timeouts& timeouts() const { return timeouts_; }

    // host:version: the server's protocol version. Throws AdbError/AdbTimeout.
    int version();

    // Makes sure a server answers: asks its version and, when nothing listens
    // on the port, runs `<adb> -P <port> start-server` (argument list, no
    // shell) and waits until it answers. Throws AdbError when that fails.
    void ensure_server();

    // host:connect:<address>: the server's reply text ("connected to ...",
    // "already connected to ...", "failed to connect to ..."), unexamined.
    std::string connect_device(const std::string& address);

    // host:disconnect:<address>: the server forgets the TCP device (its
    // reply text, unexamined).
    std::string disconnect_device(const std::string& address);

    // host-serial:<serial>:get-state: the state text ("device", "offline",
    // ...). Throws AdbError (device_gone) when the server does not know it.
    std::string get_state(const std::string& serial);

    // host:devices: every device the server knows with its state.
    std::vector<DeviceEntry> devices();

    // host:kill: ends the server. Errors are ignored (it may be gone already).
    void kill_server();

    // Runs `service` ("shell:..." or "exec:...") on the device and returns its
    // whole output. More than `max_bytes` of output, or output not finished
    // within `deadline`, is an error.
    std::string run_service(const std::string& serial, const std::string& service, size_t max_bytes,
                            Millis deadline);

    // A service whose output the caller reads bit by bit (screenshots).
    class Stream {
    public:
        // Reads exactly n bytes; throws AdbError (device_gone) on an early end.
        void read_exact(char* buf, size_t n);
        // Appends everything up to the end of the stream; throws when it
        // would pass max_total bytes in `out` in all.
        void read_to_end(std::string& out, size_t max_total);

    private:
        friend class HostClient;
        Stream(TcpSocket sock, std::chrono::steady_clock::time_point deadline)
            : sock_(std::move(sock)), deadline_(deadline) {}
        Millis remaining() const;
        TcpSocket sock_;
        std::chrono::steady_clock::time_point deadline_;
    };

    // Opens `service` on the device through host:transport:<serial>; the
    // whole stream must be read within `deadline`.
    Stream open_service(const std::string& serial, const std::string& service, Millis deadline);

private:
    TcpSocket open_connection();
    // Sends one request and reads the OKAY/FAIL status (FAIL throws).
    void request(TcpSocket& sock, const std::string& payload, Millis timeout, bool device_request);
    // Reads a 4-hex length and that many bytes.
    std::string read_counted(TcpSocket& sock, Millis timeout);
    std::string simple_query(const std::string& payload, bool device_request = false);

    int port_;
    Timeouts timeouts_;
};

}  // namespace talmyr::adb
