/*
 * Runs devsim as a separate process and lets a test drive it over a TCP connection, one line of
 * text for each command and one for each answer. start() listens on a free port, launches the
 * program with that port, and waits for it to connect back and announce its own port. If the
 * options carry a clock, a second connection is served by a thread that answers devsim's questions
 * about the time. The remaining calls send their line under mutex_, mostly through control(), and
 * need a successful start() before them. Bytes received beyond an answer wait in pending_ for the
 * next read.
 */
#include "support/remote_emulator.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <charconv>
#include <cstdio>
#include <chrono>

namespace talmyr::testing {
namespace {

constexpr Millis kAnswerTime{60000};          // a command that lasts (a restart) answers after it
constexpr size_t kMaxAnswer = 128u << 20;     // a capture as hex is the longest answer
const std::string kBanner = "devsim listening on 127.0.0.1:";

std::string on_off(bool on) { return on ? "on" : "off"; }

// Two digits make one byte: "4f4b" gives "OK". An odd last digit is dropped, and a pair that does
// not start with a hex digit becomes a zero byte without an error.
std::string from_hex(const std::string& hex) {
    std::string out(hex.size() / 2, '\0');
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned v = 0;
        std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, v, 16);
        out[i] = static_cast<char>(v);
    }
    return out;
}

// One line from `socket`, `pending` holding what came after it.
bool read_line(TcpSocket& socket, std::string& pending, std::string* line, std::string* error) {
    // One deadline covers the whole line, so an answer that trickles in does not extend the wait
    // with each piece.
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
    size_t nl;
    char buf[65536];
    while ((nl = pending.find('\n')) == std::string::npos) {
        const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
        // Checked only while no line end has arrived, so a complete line already in `pending` is
        // returned whatever its length.
        if (left.count() <= 0 || pending.size() > kMaxAnswer) {
            *error = "no answer line from devsim";
            return false;
        }
        const long n = socket.recv_some(buf, sizeof buf, left, error);
        if (n <= 0) {
            // Zero means the other side closed the connection, which leaves no error text, so one
            // is supplied here. For a negative result the text from recv_some stands.
            if (n == 0) *error = "devsim hung up";
            return false;
        }
        pending.append(buf, static_cast<size_t>(n));
    }
    *line = pending.substr(0, nl);
    // Removes the line with its newline and keeps the rest, which belongs to the next answer.
    pending.erase(0, nl + 1);
    return true;
}

}  // namespace

RemoteEmulator::RemoteEmulator(devsim::EmulatorOptions opts) : opts_(std::move(opts)) {}

RemoteEmulator::~RemoteEmulator() {
    // Has to come first: losing this connection is what makes devsim end, which in turn ends
    // serve_clock. Joining the thread before that would block. The process then gets five seconds
    // to finish by itself before it is stopped.
    socket_.close();
    // devsim hangs up its clock connection as it ends.
    if (clock_thread_.joinable()) clock_thread_.join();
    if (process_ && process_->watched() && !process_->wait_for_exit(std::chrono::seconds(5))) process_->stop();
}

bool RemoteEmulator::start(std::string* error) {
    std::string err;
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // With a process already launched, a further call only tells it to start again and keeps both
    // connections.
    if (process_) {
        std::lock_guard lock(mutex_);
        if (!socket_.send_all("start\n", kAnswerTime, &err)) return fail(err);
        std::string line;
        if (!read_line(socket_, pending_, &line, &err)) return fail(err);
        return line.rfind("control: done:", 0) == 0 || fail(line);
    }
    // These options have no command-line argument below, so a changed value is refused instead of
    // being silently ignored.
    const devsim::EmulatorOptions defaults;
    if (opts_.shell_crlf != defaults.shell_crlf ||
        opts_.screencap_header_words != defaults.screencap_header_words ||
        opts_.game_package != defaults.game_package || opts_.launcher_package != defaults.launcher_package)
        return fail("these emulator options need the emulator in the test's process");
    // Must be listening before devsim is launched, because devsim connects to it. Port 0 lets the
    // system pick a free one, which is passed on as --controller.
    TcpListener listener = TcpListener::listen_on(0, &err, 1);
    if (!listener.valid()) return fail("cannot listen for devsim: " + err);
    std::vector<std::string> argv = {std::string(TALMYR_BINARY_DIR) + "/tools/devsim/devsim",
                                     "--port",
                                     std::to_string(opts_.port),
                                     "--size",
                                     std::to_string(opts_.width) + "x" + std::to_string(opts_.height),
                                     "--model",
                                     opts_.model,
                                     "--controller",
                                     std::to_string(listener.port())};
    if (!opts_.game_running) argv.push_back("--stopped");
    if (!opts_.game_installed) argv.push_back("--no-game");
    if (opts_.clock) argv.push_back("--controller-clock");
    process_ = BackgroundProcess::start(argv, {}, &err);
    if (!process_) return fail(err);
    // Its connections come in this order: commands, then the clock.
    auto accepted = listener.accept_for(Millis(20000), &err);
    if (!accepted) return fail("devsim did not call back: " + err);
    socket_ = std::move(*accepted);
    if (opts_.clock) {
        auto clock = listener.accept_for(Millis(20000), &err);
        if (!clock) return fail("devsim did not ask for the clock: " + err);
        clock_socket_ = std::move(*clock);
        // Runs before the banner is read, so devsim gets answers about the time while start() is
        // still waiting for it.
        clock_thread_ = std::thread([this] { serve_clock(); });
    }
    std::string line;
    if (!read_line(socket_, pending_, &line, &err)) return fail(err);
    if (line.rfind(kBanner, 0) != 0) return fail("devsim said: " + line.substr(0, 200));
    const std::string port = line.substr(kBanner.size());
    // The port is taken from the banner, not from the options. It has to fill the rest of the
    // line: "5555" is accepted, "5555x" is not.
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), port_);
    if (ec != std::errc() || p != port.data() + port.size()) return fail("devsim said: " + line.substr(0, 200));
    return true;
}

void RemoteEmulator::serve_clock() {
    std::string pending, err;
    char buf[4096];
    for (;;) {
        // The day-long limit amounts to waiting until devsim hangs up, which ends the thread. More
        // than 4096 bytes without a line end also end it.
        const long n = clock_socket_.recv_some(buf, sizeof buf, Millis(24LL * 3600 * 1000), &err);
        if (n <= 0 || pending.size() > sizeof buf) return;
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            // An unknown request is answered with -1 instead of silence, so the other side is not
            // left waiting. The 17 digits below carry a double over without loss.
            const double v = line == "now" ? opts_.clock->now() : line == "mono" ? opts_.clock->monotonic() : -1;
            char text[64];
            std::snprintf(text, sizeof text, "%.17g\n", v);
            if (!clock_socket_.send_all(text, kAnswerTime, &err)) return;
        }
    }
}

// Returns what follows "control: value: ", so "control: value: 1" gives "1", and an empty string
// for a plain "done" or a failure. Failures are recorded in the running test without ending it, so
// callers must cope with the empty string. The lock spans sending and reading, which keeps answers
// paired with their commands when several threads call. `line` must not contain a newline, as that
// would make it two commands.
std::string RemoteEmulator::control(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::string err, answer;
    if (!socket_.valid()) {
        ADD_FAILURE() << "devsim is not running: " << line;
        return {};
    }
    if (!socket_.send_all(line + "\n", kAnswerTime, &err) || !read_line(socket_, pending_, &answer, &err)) {
        ADD_FAILURE() << "devsim control \"" << line << "\": " << err;
        return {};
    }
    const std::string value = "control: value: ";
    if (answer.rfind(value, 0) == 0) return answer.substr(value.size());
    if (answer.rfind("control: done:", 0) != 0) ADD_FAILURE() << "devsim control \"" << line << "\": " << answer;
    return {};
}

nlohmann::json RemoteEmulator::state() {
    // Parsing without exceptions turns an empty or broken answer into a non-object. Returning {}
    // for it lets the accessors below fall back to their defaults, since value() throws on
    // anything but an object.
    nlohmann::json j = nlohmann::json::parse(control("state"), nullptr, false);
    return j.is_object() ? j : nlohmann::json::object();
}

void RemoteEmulator::stop() { control("stop"); }

namespace {

// Strings that start with wine's drive Z: become the Linux paths they name.
template <typename Json>
void to_host_paths(Json& j) {
    if (j.is_string()) {
        const std::string text = j.template get<std::string>();
        if (text.rfind("Z:/", 0) == 0 || text.rfind("Z:\\", 0) == 0) {
            // Drops only the "Z:", so "Z:\work\a.png" becomes "/work/a.png".
            std::string path = text.substr(2);
            for (char& c : path)
                if (c == '\\') c = '/';
            j = path;
        }
    } else if (j.is_structured()) {
        // Iterating over an object visits its values, so keys are left as they are.
        for (auto& item : j) to_host_paths(item);
    }
}

}  // namespace

bool RemoteEmulator::load_scenario(const nlohmann::json& j, std::string* error, const std::string& base_dir) {
    nlohmann::json copy = j;
    to_host_paths(copy);
    return load_scenario_line(copy.dump(), error, base_dir);
}

bool RemoteEmulator::load_scenario(const nlohmann::ordered_json& j, std::string* error, const std::string& base_dir) {
    // Kept as ordered_json so that the keys are sent in the caller's order; plain json would sort
    // them.
    nlohmann::ordered_json copy = j;
    to_host_paths(copy);
    return load_scenario_line(copy.dump(), error, base_dir);
}

// Expects JSON from dump() without indentation, which is a single line because newlines inside
// strings are escaped. Errors go to the caller rather than into the test result, so a test can
// check that a scenario is rejected.
bool RemoteEmulator::load_scenario_line(const std::string& json, std::string* error, const std::string& base_dir) {
    if (!base_dir.empty()) {
        if (error) *error = "a base folder needs the emulator in the test's process";
        return false;
    }
    std::lock_guard lock(mutex_);
    std::string err, answer;
    if (!socket_.send_all("scenario " + json + "\n", kAnswerTime, &err) ||
        !read_line(socket_, pending_, &answer, &err)) {
        if (error) *error = err;
        return false;
    }
    if (answer.rfind("control: done:", 0) == 0) return true;
    if (error) *error = answer;
    return false;
}

void RemoteEmulator::go_to_screen(const std::string& name) { control("screen " + name); }
void RemoteEmulator::set_var(const std::string& name, const std::string& value) {
    // An empty value sends the name alone, without a trailing space.
    control("var " + name + (value.empty() ? "" : " " + value));
}
std::map<std::string, std::string> RemoteEmulator::vars() {
    std::map<std::string, std::string> out;
    nlohmann::json j = nlohmann::json::parse(control("vars"), nullptr, false);
    if (j.is_object())
        for (auto& [k, v] : j.items())
            if (v.is_string()) out[k] = v.get<std::string>();
    return out;
}
// A variable that is not set and one that is empty both give "".
std::string RemoteEmulator::var(const std::string& name) {
    auto all = vars();
    auto it = all.find(name);
    return it == all.end() ? std::string() : it->second;
}
bool RemoteEmulator::wait_for_command(const std::string& substring, std::chrono::milliseconds timeout) {
    // The wait happens inside devsim while control() holds the lock, so other commands queue up
    // behind it. A timeout above kAnswerTime would make the read give up first and record a
    // failure.
    return control("wait-command " + std::to_string(timeout.count()) + " " + substring) == "1";
}
void RemoteEmulator::set_broken_screencap(bool broken) { control("broken-screencap " + on_off(broken)); }
cv::Point RemoteEmulator::camera() {
    nlohmann::json c = state().value("camera", nlohmann::json::array());
    // Anything but a pair of numbers gives (0, 0), which a caller cannot tell from a camera at the
    // origin.
    return c.is_array() && c.size() == 2 && c[0].is_number() && c[1].is_number()
               ? cv::Point(c[0].get<int>(), c[1].get<int>())
               : cv::Point();
}
void RemoteEmulator::set_camera(cv::Point top_left) {
    control("camera " + std::to_string(top_left.x) + " " + std::to_string(top_left.y));
}

cv::Mat RemoteEmulator::render_current() {
    // The PNG travels as hex because its raw bytes may include a newline, which would end the
    // answer early.
    const std::string png = from_hex(control("render"));
    return cv::imdecode(std::vector<uchar>(png.begin(), png.end()), cv::IMREAD_COLOR);
}

std::string RemoteEmulator::current_screen() { return state().value("screen", ""); }

std::vector<devsim::RecordedCommand> RemoteEmulator::commands() {
    std::vector<devsim::RecordedCommand> out;
    nlohmann::json j = nlohmann::json::parse(control("commands"), nullptr, false);
    if (!j.is_array()) return out;
    for (const auto& c : j)
        if (c.is_array() && c.size() == 3 && c[0].is_number() && c[1].is_string() && c[2].is_string())
            out.push_back({c[0].get<double>(), c[1].get<std::string>(), c[2].get<std::string>()});
    return out;
}

void RemoteEmulator::clear_commands() { control("clear-commands"); }
void RemoteEmulator::set_foreground(const std::string& package) { control("foreground " + package); }
std::string RemoteEmulator::foreground() { return state().value("foreground", ""); }
void RemoteEmulator::set_game_running(bool running) { control("game " + on_off(running)); }
bool RemoteEmulator::game_running() { return state().value("game_running", false); }
void RemoteEmulator::set_focus_unknown(bool unknown) { control("focus-unknown " + on_off(unknown)); }
// -1 means the state could not be read, unlike 0 for no connections.
int RemoteEmulator::connection_count() { return state().value("connections", -1); }
bool RemoteEmulator::wait_for_connection(std::chrono::milliseconds timeout) {
    return control("wait-connection " + std::to_string(timeout.count())) == "1";
}
bool RemoteEmulator::wait_for_dropped(std::chrono::milliseconds timeout) {
    return control("wait-dropped " + std::to_string(timeout.count())) == "1";
}
void RemoteEmulator::drop_connections() { control("drop-now"); }
void RemoteEmulator::set_refuse_connections(bool refuse) { control("refuse " + on_off(refuse)); }
void RemoteEmulator::stall_service(const std::string& prefix, int ms) {
    control("stall " + prefix + " " + std::to_string(ms));
}
void RemoteEmulator::drop_during_next(const std::string& prefix) { control("drop " + prefix); }
void RemoteEmulator::fail_next(const std::string& prefix, int count) {
    control("fail " + prefix + " " + std::to_string(count));
}
// Sent as a JSON string so that line breaks in the text are escaped and the command stays on one
// line.
void RemoteEmulator::set_failed_output(const std::string& text) { control("fail-output " + nlohmann::json(text).dump()); }
void RemoteEmulator::set_silent_connections(bool silent) { control("silent " + on_off(silent)); }
void RemoteEmulator::set_unauthorized(bool unauthorized) { control("unauthorized " + on_off(unauthorized)); }

}  // namespace talmyr::testing
