// devsim: runs one simulated device until SIGINT or SIGTERM.
//   devsim --port N [--size WxH] [--scenario FILE [--templates DIR]] [--log FILE] [--model NAME] [--stopped] [--no-game]
//          [--control FIFO] [--controller PORT [--controller-clock]]
#include "devsim.h"

#include "core/socket.h"

#include <opencv2/imgcodecs.hpp>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: devsim --port N [--size WxH] [--scenario FILE [--templates DIR]] [--log FILE] [--model NAME] "
                 "[--stopped] [--no-game] [--control FIFO] [--controller PORT [--controller-clock]]\n");
    return 2;
}

bool parse_int(const std::string& s, int* out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
    return ec == std::errc() && p == s.data() + s.size();
}

bool parse_size(const std::string& s, int* w, int* h) {
    size_t x = s.find('x');
    return x != std::string::npos && parse_int(s.substr(0, x), w) && parse_int(s.substr(x + 1), h) && *w >= 16 &&
           *h >= 16 && *w <= 8192 && *h <= 8192;
}

// The scenario file, with its templates folder replaced by `templates` when
// given (the demo's scenario lives in the sources, its templates in the build).
bool load_scenario(devsim::Emulator& emu, const std::string& path, const std::string& templates, std::string* error) {
    if (templates.empty()) return emu.load_scenario_file(path, error);
    std::ifstream in(path, std::ios::binary);
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (!in || j.is_discarded() || !j.is_object()) {
        *error = "cannot read the scenario " + path;
        return false;
    }
    j["templates_dir"] = std::filesystem::absolute(templates).string();
    return emu.load_scenario(j, error, std::filesystem::absolute(path).parent_path().string());
}

std::string to_hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// The device's state for a controller, as one line of JSON.
std::string state_json(const devsim::Emulator& emu) {
    const cv::Point camera = emu.camera();
    nlohmann::json j = {{"port", emu.port()},
                        {"foreground", emu.foreground()},
                        {"game_running", emu.game_running()},
                        {"powered_off", emu.powered_off()},
                        {"connections", emu.connection_count()},
                        {"screen", emu.current_screen()},
                        {"camera", {camera.x, camera.y}}};
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string commands_json(const devsim::Emulator& emu) {
    nlohmann::json j = nlohmann::json::array();
    for (const auto& c : emu.commands()) j.push_back({c.time, c.service, c.command});
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The commands that read or set one thing of the device (README.md); the
// answer, or nullopt for a line that is none of them.
std::optional<std::string> run_device_command(devsim::Emulator& emu, const std::string& verb, const std::string& rest) {
    const std::string done = "control: done: " + verb;
    const bool on = rest == "on", off = rest == "off";
    size_t last = rest.rfind(' ');
    int n = 0;
    if (verb == "state" && rest.empty()) return "control: value: " + state_json(emu);
    if (verb == "commands" && rest.empty()) return "control: value: " + commands_json(emu);
    if (verb == "clear-commands" && rest.empty()) {
        emu.clear_commands();
        return done;
    }
    if (verb == "render" && rest.empty()) {
        std::vector<uchar> png;
        cv::imencode(".png", emu.render_current(), png, {cv::IMWRITE_PNG_COMPRESSION, 1});
        return "control: value: " + to_hex(std::string(png.begin(), png.end()));
    }
    if (verb == "drop-now" && rest.empty()) {
        emu.drop_connections();
        return done;
    }
    if ((verb == "refuse" || verb == "silent" || verb == "unauthorized" || verb == "focus-unknown" || verb == "game") &&
        (on || off)) {
        if (verb == "refuse") emu.set_refuse_connections(on);
        if (verb == "silent") emu.set_silent_connections(on);
        if (verb == "unauthorized") emu.set_unauthorized(on);
        if (verb == "focus-unknown") emu.set_focus_unknown(on);
        if (verb == "game") emu.set_game_running(on);
        return done;
    }
    if (verb == "foreground" && !rest.empty() && rest.find(' ') == std::string::npos) {
        emu.set_foreground(rest);
        return done;
    }
    if (verb == "fail" && last != std::string::npos && parse_int(rest.substr(last + 1), &n) && n >= 1 && n <= 1000) {
        emu.fail_next(rest.substr(0, last), n);
        return done;
    }
    if (verb == "fail-output") {
        // One JSON string, so the text can hold line breaks.
        nlohmann::json text = nlohmann::json::parse(rest, nullptr, false);
        if (!text.is_string()) return std::nullopt;
        emu.set_failed_output(text.get<std::string>());
        return done;
    }
    if (verb == "stop" && rest.empty()) {
        emu.stop();
        return done;
    }
    if (verb == "scenario" && !rest.empty()) {
        nlohmann::json j = nlohmann::json::parse(rest, nullptr, false);
        std::string error = "not a JSON object";
        if (j.is_object() && emu.load_scenario(j, &error)) return done;
        return "control: scenario failed: " + error.substr(0, 500);
    }
    if (verb == "screen" && !rest.empty()) {
        emu.go_to_screen(rest);
        return done;
    }
    if (verb == "var" && !rest.empty()) {
        const size_t sp = rest.find(' ');
        emu.set_var(rest.substr(0, sp), sp == std::string::npos ? std::string() : rest.substr(sp + 1));
        return done;
    }
    if (verb == "vars" && rest.empty())
        return "control: value: " + nlohmann::json(emu.vars()).dump(-1, ' ', false,
                                                                     nlohmann::json::error_handler_t::replace);
    if (verb == "wait-command" && rest.find(' ') != std::string::npos) {
        const size_t sp = rest.find(' ');
        if (parse_int(rest.substr(0, sp), &n) && n >= 0 && n <= 600000)
            return std::string("control: value: ") +
                   (emu.wait_for_command(rest.substr(sp + 1), std::chrono::milliseconds(n)) ? "1" : "0");
    }
    if ((verb == "wait-connection" || verb == "wait-dropped") && parse_int(rest, &n) && n >= 0 && n <= 600000) {
        const std::chrono::milliseconds limit(n);
        const bool met = verb == "wait-connection" ? emu.wait_for_connection(limit) : emu.wait_for_dropped(limit);
        return std::string("control: value: ") + (met ? "1" : "0");
    }
    if (verb == "broken-screencap" && (on || off)) {
        emu.set_broken_screencap(on);
        return done;
    }
    int y = 0;
    if (verb == "camera" && rest.find(' ') != std::string::npos &&
        parse_int(rest.substr(0, rest.find(' ')), &n) && parse_int(rest.substr(rest.find(' ') + 1), &y)) {
        emu.set_camera({n, y});
        return done;
    }
    if (verb == "start" && rest.empty()) {
        std::string error;
        if (!emu.start(&error)) return "control: start failed: " + error.substr(0, 200);
        return done;
    }
    return std::nullopt;
}

// One command of the control channel (format in README.md); the answer
// line.
std::string run_control(devsim::Emulator& emu, const std::string& line) {
    size_t sp = line.find(' ');
    std::string verb = line.substr(0, sp);
    std::string rest = sp == std::string::npos ? std::string() : line.substr(sp + 1);
    if (auto answer = run_device_command(emu, verb, rest)) return *answer;
    size_t last = rest.rfind(' ');
    int ms = 0;
    if (verb == "stall" && last != std::string::npos && parse_int(rest.substr(last + 1), &ms) && ms >= 0) {
        emu.stall_service(rest.substr(0, last), ms);
    } else if (verb == "drop" && !rest.empty()) {
        emu.drop_during_next(rest);
    } else if ((verb == "garbage" || verb == "bad-screencap") && parse_int(rest, &ms) && ms >= 0 && ms <= 600000) {
        // For ms milliseconds, then as before (this channel waits meanwhile).
        auto set = [&](bool on) { verb == "garbage" ? emu.set_garbage(on) : emu.set_broken_screencap(on); };
        set(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        set(false);
    } else if (verb == "restart" && parse_int(rest, &ms) && ms >= 0 && ms <= 600000) {
        // As an emulator killed and started again: every connection goes,
        // the port is closed for a while, the game is not running after it.
        emu.stop();
        emu.set_game_running(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        std::string error;
        if (!emu.start(&error)) return "control: restart failed: " + error;
    } else {
        return "control: not understood: " + line.substr(0, 200);
    }
    return "control: done: " + line.substr(0, 200);
}

#ifndef _WIN32
// Reads commands, one a line, from a named pipe until the process ends. The
// pipe is opened for writing too, so it never reads end-of-file between writers.
void serve_control(devsim::Emulator& emu, const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) {
        std::fprintf(stderr, "devsim: cannot open the control pipe %s\n", path.c_str());
        return;
    }
    std::string pending;
    char buf[512];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        if (pending.size() > 64 * 1024) pending.clear();  // no line is that long
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (line.empty()) continue;
            std::printf("%s\n", run_control(emu, line).c_str());
            std::fflush(stdout);
        }
    }
    ::close(fd);
}
#endif

// The controller's connection: devsim connects to 127.0.0.1:PORT, says where
// it listens in the line it would print, then carries out the commands that
// come, one a line, answering each with one line. Nothing but the
// controller reads these answers, so they may be long (a capture is one
// line). False when the controller cannot be reached.
constexpr size_t kMaxControllerLine = 4u << 20;  // a scenario is the longest command

talmyr::TcpSocket connect_controller(int port, std::string* error) {
    return talmyr::TcpSocket::connect_to("127.0.0.1", port, talmyr::Millis(10000), error);
}

// The controller's clock, read over a connection of its own on every call
// (as a test's fake clock, whose waits move the device's time too).
class ControllerClock final : public talmyr::Clock {
public:
    explicit ControllerClock(talmyr::TcpSocket socket) : socket_(std::move(socket)) {}
    double now() override { return ask("now"); }
    double monotonic() override { return ask("mono"); }
    void sleep(double seconds) override {
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }

private:
    // The controller's answer, or the last one when it cannot be read (the
    // controller is going away; devsim ends with it).
    double ask(const char* what) {
        std::lock_guard lock(mutex_);
        std::string error;
        const talmyr::Millis io(10000);
        if (!socket_.valid() || !socket_.send_all(std::string(what) + "\n", io, &error)) return last_[*what == 'n'];
        std::string line;
        char c = 0;
        while (line.size() < 64 && socket_.recv_exact(&c, 1, io, &error) && c != '\n') line.push_back(c);
        char* end = nullptr;
        const double v = std::strtod(line.c_str(), &end);
        if (c != '\n' || end == line.c_str()) {
            socket_.close();
            return last_[*what == 'n'];
        }
        return last_[*what == 'n'] = v;
    }

    std::mutex mutex_;
    talmyr::TcpSocket socket_;
    double last_[2] = {0, 0};  // monotonic, now
};

// Serves the controller until it closes its end.
void serve_controller(devsim::Emulator& emu, talmyr::TcpSocket& socket) {
    const talmyr::Millis io(60000);
    std::string pending, error;
    char buf[65536];
    for (;;) {
        const long n = socket.recv_some(buf, sizeof buf, talmyr::Millis(24 * 3600 * 1000), &error);
        if (n <= 0) return;
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            if (!socket.send_all(run_control(emu, line) + "\n", io, &error)) return;
        }
        if (pending.size() > kMaxControllerLine) {
            socket.send_all("control: line too long\n", io, &error);
            return;
        }
    }
}

#ifdef _WIN32
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
#endif

// Ends the process as SIGTERM does: main's wait below returns.
void end_process() {
#ifdef _WIN32
    g_stop = 1;
#else
    ::kill(::getpid(), SIGTERM);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    devsim::EmulatorOptions opts;
    std::string scenario, templates, log_path, control;
    int controller_port = 0;
    bool controller_clock = false;
    bool have_port = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--port" && value(&v) && parse_int(v, &opts.port) && opts.port >= 0 && opts.port < 65536) {
            have_port = true;
        } else if (a == "--size" && value(&v) && parse_size(v, &opts.width, &opts.height)) {
        } else if (a == "--scenario" && value(&scenario)) {
        } else if (a == "--templates" && value(&templates)) {
        } else if (a == "--log" && value(&log_path)) {
        } else if (a == "--model" && value(&opts.model)) {
        } else if (a == "--control" && value(&control)) {
        } else if (a == "--controller" && value(&v) && parse_int(v, &controller_port) && controller_port > 0 &&
                   controller_port < 65536) {
        } else if (a == "--controller-clock") {
            controller_clock = true;
        } else if (a == "--stopped") {
            opts.game_running = false;
        } else if (a == "--no-game") {
            opts.game_installed = false;
        } else {
            return usage();
        }
    }
    if (!have_port || (controller_clock && !controller_port)) return usage();
    // The controller's connections come first, in this order (commands, then
    // the clock), so the controller tells them apart by order alone.
    std::string error;
    talmyr::TcpSocket controller;
    if (controller_port) {
        controller = connect_controller(controller_port, &error);
        if (controller.valid() && controller_clock) {
            talmyr::TcpSocket clock = connect_controller(controller_port, &error);
            if (clock.valid()) opts.clock = std::make_shared<ControllerClock>(std::move(clock));
            else controller.close();
        }
        if (!controller.valid()) {
            std::fprintf(stderr, "devsim: cannot reach the controller on port %d: %s\n", controller_port,
                         error.c_str());
            return 1;
        }
    }

#ifndef _WIN32
    // Signals are taken by sigwait below, not by whichever thread they hit.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
#endif

    devsim::Emulator emu(opts);
    if (!templates.empty() && scenario.empty()) return usage();
    if (!scenario.empty() && !load_scenario(emu, scenario, templates, &error)) {
        std::fprintf(stderr, "devsim: %s\n", error.c_str());
        return 1;
    }
    std::ofstream log;
    std::mutex log_mu;
    if (!log_path.empty()) {
        log.open(log_path, std::ios::out | std::ios::trunc);
        if (!log) {
            std::fprintf(stderr, "devsim: cannot write %s\n", log_path.c_str());
            return 1;
        }
        emu.set_command_listener([&](const devsim::RecordedCommand& c) {
            char t[32];
            std::snprintf(t, sizeof t, "%.3f", c.time);
            std::lock_guard lock(log_mu);
            log << t << ' ' << c.service << ' ' << c.command << '\n';
            log.flush();
        });
    }
    if (!emu.start(&error)) {
        std::fprintf(stderr, "devsim: %s\n", error.c_str());
        return 1;
    }
    const std::string banner = "devsim listening on 127.0.0.1:" + std::to_string(emu.port()) + "\n";
    std::fputs(banner.c_str(), stdout);
    std::fflush(stdout);
    if (controller_port) {
        // The controller's program owns this one: it ends when the
        // controller hangs up (also when the controller's process died).
        talmyr::TcpSocket socket = std::move(controller);
        if (!socket.send_all(banner, talmyr::Millis(10000), &error)) {
            std::fprintf(stderr, "devsim: cannot reach the controller on port %d: %s\n", controller_port,
                         error.c_str());
            return 1;
        }
        std::thread([&emu, socket = std::move(socket)]() mutable {
            serve_controller(emu, socket);
            end_process();
        }).detach();
    }
#ifndef _WIN32
    // Left to the end of the process: it blocks in read().
    if (!control.empty()) std::thread([&emu, control] { serve_control(emu, control); }).detach();
#endif

#ifndef _WIN32
    int sig = 0;
    sigwait(&set, &sig);
#else
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(200));
#endif
    emu.set_command_listener(nullptr);
    emu.stop();
    std::lock_guard lock(log_mu);
    if (log.is_open()) log.close();
    return 0;
}
