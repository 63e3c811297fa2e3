// devsim: runs one simulated device until SIGINT or SIGTERM.
//   devsim --port N [--size WxH] [--scenario FILE [--templates DIR]] [--log FILE] [--model NAME] [--stopped]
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

#ifndef _WIN32
#include <pthread.h>
#endif

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: devsim --port N [--size WxH] [--scenario FILE [--templates DIR]] [--log FILE] [--model NAME] "
                 "[--stopped]\n");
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

#ifdef _WIN32
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
#endif

}  // namespace

int main(int argc, char** argv) {
    devsim::EmulatorOptions opts;
    std::string scenario, templates, log_path;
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
