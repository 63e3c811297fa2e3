/*
 * Runs a private adb server and drives it two ways: through adb command lines in child processes,
 * and by speaking the server's host protocol over a new loopback socket for each request. Starting
 * picks a free port, launches the daemon, notes its pid and polls host:version before the object
 * is handed out. Ending asks the server to quit, waits for its process, and sets the port variable
 * to the saved value. The device fixture builds on this: server first, then emulator, then connect
 * and wait for state "device". Windows builds run under wine, where neither the daemon's pid nor
 * its output is available, so they rely on sockets instead.
 */
#include "support/adb_fixture.h"

#include "core/background_process.h"
#include "core/socket.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace talmyr::testing {
namespace {

using namespace std::chrono_literals;

// Given to each connect, send and receive separately, so a whole request can take longer than
// this.
constexpr Millis kIo{5000};

// Reads the four hex digits that come before a payload: "001f" gives 31. `out` is written only on
// success.
bool read_hex4(TcpSocket& s, size_t* out, std::string* error) {
    char h[5] = {};
    if (!s.recv_exact(h, 4, kIo, error)) return false;
    unsigned v = 0;
    auto [p, ec] = std::from_chars(h, h + 4, v, 16);
    // from_chars stops at the first character that is no hex digit and still reports success, so
    // the end pointer is checked too: "00g1" would otherwise pass as 0.
    if (ec != std::errc() || p != h + 4) {
        if (error) *error = "bad length field";
        return false;
    }
    *out = v;
    return true;
}

// No value removes the variable. On Windows an empty string does that, so both branches agree. The
// change holds for the whole process.
void set_env(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
    _putenv_s(name, value ? value->c_str() : "");
#else
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
#endif
}

// The pid of the adb server daemon listening on `port`, found by its command
// line ("adb -L tcp:PORT fork-server server ..."); 0 when none.
#ifndef _WIN32
// A file under /proc, or "" when it cannot be read: a process that ends
// while it is read makes the read fail with ESRCH, which libstdc++'s file
// buffer throws even with the stream's exceptions off.
std::string read_proc_file(const std::filesystem::path& path) {
    try {
        std::ifstream in(path, std::ios::binary);
        // Reads to the end of the stream because files under /proc report no useful size; the NUL
        // bytes between arguments are kept.
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        // Callers take the empty string as "no such process": no match in find_server_pid, not
        // alive in process_alive.
        return {};
    }
}
#endif

// Scans afresh on each call, so it finds whichever server has the port now. On Windows the answer
// is always 0, which callers take as unknown.
int find_server_pid(int port) {
#ifdef _WIN32
    (void)port;
    return 0;
#else
    std::string want = "tcp:" + std::to_string(port);
    std::error_code ec;
    // With `ec`, a /proc that cannot be opened gives an empty loop, and so 0, not an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::string name = entry.path().filename().string();
        int pid = 0;
        auto [p, e] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // Process folders have all-digit names: "1234" goes on, "self" is skipped.
        if (e != std::errc() || p != name.data() + name.size()) continue;
        const std::string cmd = read_proc_file(entry.path() / "cmdline");
        std::vector<std::string> args;
        size_t start = 0;
        // Arguments are separated by NUL. The loop runs one step past the last byte, so an
        // argument without a closing NUL is stored as well; empty arguments are dropped.
        for (size_t i = 0; i <= cmd.size(); ++i)
            if (i == cmd.size() || cmd[i] == '\0') {
                if (i > start) args.push_back(cmd.substr(start, i - start));
                start = i + 1;
            }
        bool fork_server = false, on_port = false;
        for (const auto& a : args) {
            if (a == "fork-server") fork_server = true;
            if (a == want) on_port = true;
        }
        // An adb client using the same port has no "fork-server" argument, so it is not mistaken
        // for the daemon. Comparing only the file name accepts "/usr/bin/adb" as well as "adb".
        if (fork_server && on_port && !args.empty() && std::filesystem::path(args[0]).filename() == "adb") return pid;
    }
    return 0;
#endif
}

// An unknown pid (0) counts as ended, which makes the waiting loop in kill() finish at once.
bool process_alive(int pid) {
#ifdef _WIN32
    (void)pid;
    return false;
#else
    if (pid <= 0) return false;
    const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return false;
    // The command name stands in parentheses and may itself hold spaces or ")", so the last ")" is
    // the one that ends it. The state letter is two characters on: in "812 (adb) Z 1" the ")" is
    // at 8 and the Z at 10.
    size_t close = stat.rfind(')');
    // A zombie has ended; only its parent's wait is missing.
    return !(close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
#endif
}

}  // namespace

std::string adb_program() {
#ifdef _WIN32
    return "Z:/usr/bin/adb";
#else
    return "adb";
#endif
}

// `error` must not be null. AdbServer::start recognises a failure no other port can cure by the
// prefix "cannot run adb", so keep that text the same in both branches and there.
bool start_adb_daemon(int port, std::string* error) {
#ifdef _WIN32
    // wine starts a Linux program with neither a handle nor its output: the
    // port must be free before, the server is started in the background, and
    // this returns once it listens, as start-server does.
    if (port_accepts(port, Millis(200))) {
        *error = "port " + std::to_string(port) + " is taken";
        return false;
    }
    std::unique_ptr<BackgroundProcess> p =
        BackgroundProcess::start({adb_program(), "-P", std::to_string(port), "start-server"}, {}, error);
    if (!p) {
        *error = "cannot run adb: " + *error;
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!port_accepts(port, Millis(200))) {
        if (std::chrono::steady_clock::now() >= deadline) {
            *error = "no adb server came up on port " + std::to_string(port);
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
#else
    ProcessOptions o;
    o.timeout = 30s;
    // The success line is searched for in the output below, so it must be captured whichever
    // stream adb writes it to.
    o.merge_stderr = true;
    ProcessResult r = run_process({adb_program(), "-P", std::to_string(port), "start-server"}, o);
    if (!r.started) {
        *error = "cannot run adb: " + r.error;
        return false;
    }
    // Without this line another process's server already held the port:
    // it is not ours to use or to kill.
    if (r.output.find("daemon started successfully") == std::string::npos) {
        *error = "port " + std::to_string(port) + " is taken: " + r.output;
        return false;
    }
    return true;
#endif
}

std::unique_ptr<AdbServer> AdbServer::start(std::string* error) {
    std::string last;
    // A free port can be taken by someone else before the server binds it: retry.
    for (int attempt = 0; attempt < 4; ++attempt) {
        int port = pick_free_port();
        if (port <= 0) {
            last = "no free port";
            continue;
        }
        std::unique_ptr<AdbServer> s(new AdbServer());
        s->port_ = port;
        if (!start_adb_daemon(port, &last)) {
            // Without a runnable adb every port would fail alike, so this gives up at once; other
            // failures move on to a new port.
            if (last.rfind("cannot run adb", 0) == 0) {
                if (error) *error = last;
                return nullptr;
            }
            continue;
        }
        // Set only after the launch succeeded. Until then kill() does nothing, so dropping a
        // failed attempt cannot end another process's server on that port.
        s->alive_ = true;
        // May be 0 if the daemon was not found; kill() then looks again.
        s->pid_ = find_server_pid(port);
        std::string verr;
        // The pauses add up to 5 s; the time the requests take comes on top.
        for (int i = 0; i < 100; ++i) {
            if (s->host_request("host:version", &verr)) {
                // The old value is saved before it is overwritten. When two servers live at once,
                // end the newer first, or the variable is left naming the port of one that has
                // ended.
                if (const char* old = std::getenv("ANDROID_ADB_SERVER_PORT")) s->saved_port_env_ = old;
                set_env("ANDROID_ADB_SERVER_PORT", std::to_string(port));
                return s;
            }
            std::this_thread::sleep_for(50ms);
        }
        last = "adb server on port " + std::to_string(port) + " does not answer (" + verr + ")";
        s->kill();
    }
    if (error) *error = last;
    return nullptr;
}

AdbServer::~AdbServer() { kill(); }

// The port is passed explicitly, so this does not depend on the environment variable. A failing
// command is not reported separately: callers check the result's fields.
ProcessResult AdbServer::adb(const std::vector<std::string>& args, std::chrono::milliseconds timeout) const {
    std::vector<std::string> argv = {adb_program(), "-P", std::to_string(port_)};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions o;
    o.timeout = timeout;
    o.merge_stderr = true;
    return run_process(argv, o);
}

bool AdbServer::connect(const std::string& serial, std::string* out) const {
#ifdef _WIN32
    // What `adb connect` asks and prints (the command line's output would not
    // reach this process under wine).
    std::string err;
    std::optional<std::string> reply = host_request("host:connect:" + serial, &err);
    ProcessResult r;
    r.started = true;
    // A refusal's text goes through the same checks below as a success text.
    r.output = reply ? *reply : err;
#else
    ProcessResult r = adb({"connect", serial}, 20s);
#endif
    if (out) *out = r.output;
    // Judged by the text, not the exit code: "already connected to ..." passes, since it contains
    // "connected to".
    return r.started && !r.timed_out && r.output.find("connected to") != std::string::npos &&
           r.output.find("failed") == std::string::npos && r.output.find("cannot") == std::string::npos;
}

bool AdbServer::disconnect(const std::string& serial) const {
#ifdef _WIN32
    return host_request("host:disconnect:" + serial).has_value();
#else
    ProcessResult r = adb({"disconnect", serial}, 20s);
    return r.started && !r.timed_out && r.exit_code == 0;
#endif
}

std::optional<std::string> AdbServer::host_request(const std::string& request, std::string* error) const {
    std::string err;
    TcpSocket s = TcpSocket::connect_to("127.0.0.1", port_, kIo, &err);
    if (!s.valid()) {
        if (error) *error = err;
        return std::nullopt;
    }
    char len[5];
    // The request goes out behind its length in four hex digits: "host:version" has 12 characters
    // and becomes "000chost:version". Four digits limit a request to 65535 bytes.
    std::snprintf(len, sizeof len, "%04zx", request.size());
    if (!s.send_all(std::string(len, 4) + request, kIo, &err)) {
        if (error) *error = err;
        return std::nullopt;
    }
    char status[4];
    if (!s.recv_exact(status, 4, kIo, &err)) {
        if (error) *error = err;
        return std::nullopt;
    }
    bool okay = std::string(status, 4) == "OKAY";
    // Other bytes mean that what listens on the port does not speak this protocol.
    if (!okay && std::string(status, 4) != "FAIL") {
        if (error) *error = "unexpected reply " + std::string(status, 4);
        return std::nullopt;
    }
    size_t n = 0;
    std::string text;
    // An OKAY without a readable length still succeeds, with empty text. After FAIL, the read
    // error stands in for the server's text.
    if (read_hex4(s, &n, &err)) {
        text.resize(n);
        // A payload cut short is dropped whole, never returned in part.
        if (n && !s.recv_exact(text.data(), n, kIo, &err)) text.clear();
    } else if (!okay) {
        text = err;
    }
    if (!okay) {
        if (error) *error = text;
        return std::nullopt;
    }
    return text;
}

std::string AdbServer::state(const std::string& serial) const {
    std::string err;
    auto r = host_request("host-serial:" + serial + ":get-state", &err);
    if (r) return *r;
    // Some servers answer FAIL "device offline" instead of the state.
    if (err.find("offline") != std::string::npos) return "offline";
    return {};
}

bool AdbServer::wait_for_state(const std::string& serial, const std::string& wanted,
                               std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Asked before the deadline is checked, so even a zero timeout gets one try.
        if (state(serial) == wanted) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
}

bool AdbServer::wait_until_gone(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (port_accepts(port_, Millis(200)) || find_server_pid(port_) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

void AdbServer::kill() {
    // Makes a second call harmless, such as the destructor's after an explicit kill().
    if (!alive_) return;
    alive_ = false;
#ifdef _WIN32
    // Asked over its socket, as `adb kill-server` does; gone once the port is closed.
    host_request("host:kill");
    wait_until_gone(5s);
#else
    adb({"kill-server"}, 10s);
#endif
    if (pid_ == 0) pid_ = find_server_pid(port_);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (process_alive(pid_) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
#ifndef _WIN32
    // Last resort after 5 s. The "::" is needed because the member function hides the system call.
    if (process_alive(pid_)) ::kill(pid_, SIGKILL);
#endif
    // A variable that was not set before is removed again.
    set_env("ANDROID_ADB_SERVER_PORT", saved_port_env_);
}

devsim::EmulatorOptions DeviceTest::emulator_options() const {
    devsim::EmulatorOptions o;
    o.width = 1080;
    o.height = 1920;
    return o;
}

void DeviceTest::SetUp() {
    std::string error;
    server = AdbServer::start(&error);
    ASSERT_TRUE(server) << error;
    emu = std::make_unique<SimEmulator>(emulator_options());
    ASSERT_TRUE(emu->start(&error)) << error;
    std::string out;
    ASSERT_TRUE(server->connect(emu->serial(), &out)) << out;
    // A successful connect does not yet mean the device is ready for commands, so its state is
    // awaited.
    ASSERT_TRUE(server->wait_for_state(emu->serial(), "device", 15s)) << "state: " << server->state(emu->serial());
}

void DeviceTest::TearDown() {
    // googletest calls TearDown even when SetUp stopped at a failed assertion, so either pointer
    // may still be null here.
    if (emu) emu->stop();
    server.reset();
    emu.reset();
}

ProcessResult DeviceTest::adb_device(const std::vector<std::string>& args, std::chrono::milliseconds timeout) const {
    // The serial option must come before the command: "adb -P PORT -s SERIAL shell ...".
    std::vector<std::string> a = {"-s", serial()};
    a.insert(a.end(), args.begin(), args.end());
    return server->adb(a, timeout);
}

}  // namespace talmyr::testing
