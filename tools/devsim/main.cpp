// devsim: runs one simulated device until SIGINT or SIGTERM.
//   devsim --port N [--size WxH] [--scenario FILE [--templates DIR]] [--log FILE] [--model NAME] [--stopped]
//          [--control FIFO]
#include "devsim.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: devsim --port N [--size WxH] [--scenario FILE [--templates DIR]] [--log FILE] [--model NAME] "
                 "[--stopped] [--control FIFO]\n");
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

// One fault command of the control channel (format in README.md); the
// answer line for standard output.
std::string run_control(devsim::Emulator& emu, const std::string& line) {
    size_t sp = line.find(' ');
    std::string verb = line.substr(0, sp);
    std::string rest = sp == std::string::npos ? std::string() : line.substr(sp + 1);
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

#ifdef _WIN32
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
#endif

}  // namespace

int main(int argc, char** argv) {
    devsim::EmulatorOptions opts;
    std::string scenario, templates, log_path, control;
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
        } else if (a == "--stopped") {
            opts.game_running = false;
        } else {
            return usage();
        }
    }
    if (!have_port) return usage();

#ifndef _WIN32
    // Signals are taken by sigwait below, not by whichever thread they hit.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
#endif

    devsim::Emulator emu(opts);
    std::string error;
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
    std::printf("devsim listening on 127.0.0.1:%d\n", emu.port());
    std::fflush(stdout);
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
