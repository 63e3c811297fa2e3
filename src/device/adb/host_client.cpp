/*
 * Talks to the ADB server over loopback TCP, opening a new connection for each query. A request is
 * framed, sent and answered by a four-byte status, after which the caller reads a counted reply or
 * keeps the socket as a stream of device output. Failures are exceptions, and their type steers
 * control: the two "no server" types make ensure_server start one, while other errors reach the
 * caller. The device-gone flag on an error tells callers that the device, not the request, is the
 * trouble.
 */
#include "device/adb/host_client.h"

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/subprocess.h"

namespace talmyr::adb {
namespace {

using Clock = std::chrono::steady_clock;

// Guards the name below; readers get a copy, so no lock is held while a process runs.
std::mutex g_adb_mutex;
std::string g_adb_executable;

// Only one thread at a time starts a server; the others wait and then find it.
std::mutex g_start_mutex;

// Nothing accepted the connection: the case where starting a server helps.
// For a device request it is as if the device went away: the server that
// comes back knows no devices until they are connected again.
class ServerUnreachable : public AdbError {
public:
    explicit ServerUnreachable(const std::string& message) : AdbError(message, true) {}
};

// A connect to the loopback server that did not finish in time. Nothing
// that answers loopback is that slow, so this too means "no server here"
// (and an old Windows reports a refused connect only this way).
class ServerConnectTimeout : public AdbTimeout {
public:
    explicit ServerConnectTimeout(const std::string& message) : AdbTimeout(message) {}
};

[[noreturn]] void throw_io(const std::string& what, const std::string& err, bool device_gone) {
    std::string text = what + ": " + err;
    // The socket's error text decides the type, so its wording matters here. A time-out drops
    // device_gone.
    if (err.find("timed out") != std::string::npos) throw AdbTimeout(text);
    throw AdbError(text, device_gone);
}

void send_or_throw(TcpSocket& sock, std::string_view bytes, Millis timeout) {
    std::string err;
    if (!sock.send_all(bytes, timeout, &err)) throw_io("sending to the ADB server", err, false);
}

void recv_or_throw(TcpSocket& sock, char* buf, size_t n, Millis timeout, bool device_gone) {
    std::string err;
    if (!sock.recv_exact(buf, n, timeout, &err)) throw_io("reading from the ADB server", err, device_gone);
}

}  // namespace

int server_port_from_environment() {
    const char* env = std::getenv("ANDROID_ADB_SERVER_PORT");
    if (!env || !*env) return kDefaultServerPort;
    std::string_view text(env);
    int port = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The whole text must be a port number: "5037x", "0" and "70000" all fall back to the default.
    if (ec != std::errc() || ptr != text.data() + text.size() || port < 1 || port > 65535) return kDefaultServerPort;
    return port;
}

void set_adb_executable(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_adb_mutex);
    g_adb_executable = path;
}

std::string adb_executable() {
    std::lock_guard<std::mutex> lock(g_adb_mutex);
    return g_adb_executable;
}

std::string adb_executable_for_start() {
    std::string exe = adb_executable();
    if (!exe.empty()) return exe;
#ifdef _WIN32
    // Empty makes ensure_server throw instead of starting whatever program a bare name would find.
    return {};
#else
    return "adb";
#endif
}

HostClient::HostClient(int port, Timeouts timeouts) : port_(port), timeouts_(timeouts) {}

TcpSocket HostClient::open_connection() {
    std::string err;
    TcpSocket sock = TcpSocket::connect_to("127.0.0.1", port_, timeouts_.connect, &err);
    if (!sock.valid()) {
        std::string text = "cannot reach the ADB server at 127.0.0.1:" + std::to_string(port_) + ": " + err;
        if (err.find("timed out") != std::string::npos) throw ServerConnectTimeout(text);
        throw ServerUnreachable(text);
    }
    return sock;
}

// Returns only on OKAY, leaving the socket at the first byte after the status. device_request
// marks a status that could not be read as a lost device, and lets a FAIL message be judged the
// same way; a failed send is never marked so. Each send or receive gets the full timeout anew.
void HostClient::request(TcpSocket& sock, const std::string& payload, Millis timeout, bool device_request) {
    auto framed = encode_request(payload);
    if (!framed) throw AdbError("request of " + std::to_string(payload.size()) + " bytes is too long for the ADB protocol");
    send_or_throw(sock, *framed, timeout);
    char status[4];
    recv_or_throw(sock, status, 4, timeout, device_request);
    switch (parse_status(std::string_view(status, 4))) {
        case ReplyStatus::Okay:
            return;
        case ReplyStatus::Fail: {
            std::string message = read_counted(sock, timeout);
            bool gone = device_request && fail_means_device_gone(message);
            throw AdbError(printable(message, 300), gone);
        }
        case ReplyStatus::Invalid:
            break;
    }
    throw AdbError("unexpected reply from the ADB server: '" + printable(std::string_view(status, 4)) + "'");
}

// Reads four hex digits, then that many bytes: "000C" announces 12. A length of zero returns empty
// text without another read.
std::string HostClient::read_counted(TcpSocket& sock, Millis timeout) {
    char digits[4];
    recv_or_throw(sock, digits, 4, timeout, false);
    auto n = parse_hex4(std::string_view(digits, 4));
    if (!n) throw AdbError("bad length in ADB reply: '" + printable(std::string_view(digits, 4)) + "'");
    std::string text(*n, '\0');  // at most 0xFFFF by construction
    if (*n) recv_or_throw(sock, text.data(), *n, timeout, false);
    return text;
}

std::string HostClient::simple_query(const std::string& payload, bool device_request) {
    TcpSocket sock = open_connection();
    request(sock, payload, timeouts_.reply, device_request);
    return read_counted(sock, timeouts_.reply);
}

int HostClient::version() {
    std::string text = simple_query("host:version");
    // The version is itself hex text inside the counted reply: "0029" is 41.
    auto v = parse_hex4(text);
    if (!v) throw AdbError("bad version in ADB reply: '" + printable(text) + "'");
    return static_cast<int>(*v);
}

// Returns at once when a server answers. An error other than the two caught here means that
// something accepted the connection, so it is passed on and no second server is started.
void HostClient::ensure_server() {
    try {
        version();
        return;
    } catch (const ServerUnreachable&) {
    } catch (const ServerConnectTimeout&) {
    }
    std::lock_guard<std::mutex> lock(g_start_mutex);
    // Asked again under the lock, because another thread may have started the server while this
    // one waited.
    try {
        version();
        return;
    } catch (const ServerUnreachable&) {
    } catch (const ServerConnectTimeout&) {
    }
    std::string exe = adb_executable_for_start();
    if (exe.empty())
        throw AdbError("no ADB server at 127.0.0.1:" + std::to_string(port_) + " and no adb executable to start one");
    ProcessOptions opts;
    opts.timeout = timeouts_.server_start;
    opts.merge_stderr = true;
    opts.max_output = 64 * 1024;
    ProcessResult r = run_process({exe, "-P", std::to_string(port_), "start-server"}, opts);
    if (!r.started) throw AdbError("cannot start the ADB server: " + r.error);
    if (r.timed_out) throw AdbTimeout("starting the ADB server with " + exe + " took too long");
    // A fresh deadline: the command and the wait for its port may each take server_start. A
    // non-zero exit code does not end the wait, since only an answering port counts; the code just
    // goes into the message.
    auto deadline = Clock::now() + timeouts_.server_start;
    for (;;) {
        try {
            version();
            return;
        } catch (const AdbError& e) {
            const bool absent = dynamic_cast<const ServerUnreachable*>(&e) || dynamic_cast<const ServerConnectTimeout*>(&e);
            if (!absent) throw;
            if (Clock::now() >= deadline)
                throw AdbError("the ADB server did not start on port " + std::to_string(port_) + " (" + exe +
                               " exited with " + std::to_string(r.exit_code) + ")");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The server can answer OKAY even when it failed to reach the device, so the outcome must be read
// from the returned text.
std::string HostClient::connect_device(const std::string& address) {
    TcpSocket sock = open_connection();
    // The server tries the device's port before it answers; give it time.
    request(sock, "host:connect:" + address, timeouts_.command, false);
    return read_counted(sock, timeouts_.command);
}

std::string HostClient::get_state(const std::string& serial) {
    return simple_query("host-serial:" + serial + ":get-state", true);
}

std::vector<DeviceEntry> HostClient::devices() {
    std::string payload = simple_query("host:devices");
    auto list = parse_devices(payload);
    if (!list) throw AdbError("bad device list from the ADB server: '" + printable(payload) + "'");
    return *list;
}

// Best effort: an absent server is already the wanted state, so errors are dropped. Reading the
// status gives the server time to act before the connection goes away.
void HostClient::kill_server() {
    try {
        TcpSocket sock = open_connection();
        auto framed = encode_request("host:kill");
        std::string err;
        sock.send_all(*framed, timeouts_.reply, &err);
        char status[4];
        sock.recv_exact(status, 4, timeouts_.reply, &err);
    } catch (const AdbError&) {
    }
}

HostClient::Stream HostClient::open_service(const std::string& serial, const std::string& service, Millis deadline) {
    // Taken before connecting, so setup uses up part of the deadline: of 10 s, 2 s spent
    // connecting and requesting leave 8 s for reading. The setup steps themselves are bounded by
    // their own timeouts.
    auto end = Clock::now() + deadline;
    TcpSocket sock = open_connection();
    // This ties the connection to one device, so it must come first and the service must follow on
    // the same socket.
    request(sock, "host:transport:" + serial, timeouts_.reply, true);
    request(sock, service, timeouts_.reply, true);
    return Stream(std::move(sock), end);
}

std::string HostClient::run_service(const std::string& serial, const std::string& service, size_t max_bytes,
                                    Millis deadline) {
    Stream stream = open_service(serial, service, deadline);
    std::string out;
    stream.read_to_end(out, max_bytes);
    return out;
}

// Rounds down to whole units and throws at zero, so a receive is never given an empty or negative
// timeout.
Millis HostClient::Stream::remaining() const {
    auto left = std::chrono::duration_cast<Millis>(deadline_ - Clock::now());
    if (left.count() <= 0) throw AdbTimeout("device output not finished in time");
    return left;
}

// A receive may bring fewer bytes than asked, hence the loop. An end of stream before n bytes
// counts as the device going away.
void HostClient::Stream::read_exact(char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        std::string err;
        long r = sock_.recv_some(buf + got, n - got, remaining(), &err);
        if (r < 0) throw_io("reading device output", err, false);
        if (r == 0)
            throw AdbError("device output ended after " + std::to_string(got) + " of " + std::to_string(n) + " bytes",
                           true);
        got += static_cast<size_t>(r);
    }
}

// Appends to out, and max_total covers what it already held. With a cap of 100 and 100 bytes read,
// one more byte is asked for: end of stream returns normally, a 101st byte throws.
void HostClient::Stream::read_to_end(std::string& out, size_t max_total) {
    constexpr size_t kChunk = 256 * 1024;
    for (;;) {
        size_t old = out.size();
        // One byte beyond the cap is enough to know the output is too long.
        size_t room = std::min(kChunk, max_total + 1 - std::min(max_total + 1, old));
        // Reached only when out was over the cap on entry, as growth past it throws at the bottom
        // of the loop.
        if (room == 0) throw AdbError("device output exceeds " + std::to_string(max_total) + " bytes");
        out.resize(old + room);
        std::string err;
        long r = sock_.recv_some(out.data() + old, room, remaining(), &err);
        if (r < 0) {
            out.resize(old);
            throw_io("reading device output", err, false);
        }
        out.resize(old + static_cast<size_t>(r));
        if (r == 0) return;
        if (out.size() > max_total) throw AdbError("device output exceeds " + std::to_string(max_total) + " bytes");
    }
}

}  // namespace talmyr::adb
