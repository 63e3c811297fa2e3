// warreport: what the bot did with each rally of a simulated war list.
//   warreport stamp FILE
//       copies standard input to standard output line by line and appends
//       each line to FILE as "EPOCH<TAB>LINE", stamped when it arrived.
//   warreport report --scenario FILE --settings FILE --devsim-log FILE --bot-log FILE [--check] [--latency]
//       prints, rally by rally, whether the bot saw it, joined or skipped it
//       (with the bot's reason) and whether that is what the scenario expects
//       under that settings file (named by its stem), then what else the
//       session threw at the bot (popups, network waits, a relaunch), as the
//       emulator saw the bot deal with it, against the scenario's
//       "expect_session". Exit status 0 when everything was as
//       expected, 1 when not, 2 on a usage or file error.
//       --check prints nothing; --latency adds the join latency figures.
#include "core/utf8.h"
#include "war_report.h"

#include "../tool_main.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>


namespace {

int usage() {
    std::fputs(
        "usage: warreport stamp FILE\n"
        "       warreport report --scenario FILE --settings FILE --devsim-log FILE --bot-log FILE [--check] "
        "[--latency]\n",
        stderr);
    return 2;
}

// Far more than a run of the demo logs; a larger file is not one of its logs.
constexpr std::uintmax_t kMaxInputBytes = 64u << 20;

// The file's size when it is not beyond kMaxInputBytes; throws otherwise.
void check_size(const std::string& path) {
    std::error_code ec;
    std::uintmax_t bytes = std::filesystem::file_size(talmyr::utf8_to_path(path), ec);
    if (!ec && bytes > kMaxInputBytes)
        throw std::runtime_error(tool_quote(path, 200) + " is larger than " + std::to_string(kMaxInputBytes) + " bytes");
}

bool read_lines(const std::string& path, std::vector<std::string>* out) {
    check_size(path);
    std::ifstream in(talmyr::utf8_to_path(path), std::ios::binary);
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out->push_back(std::move(line));
    }
    return true;
}

int stamp(const std::string& path) {
    // The bot's runner stops cleanly on Ctrl+C and says so; keep reading
    // until it closes the stream, so that no last line is lost.
    std::signal(SIGINT, SIG_IGN);
    std::ofstream out(talmyr::utf8_to_path(path), std::ios::app | std::ios::binary);
    if (!out) {
        std::fprintf(stderr, "warreport: cannot write %s\n", path.c_str());
        return 2;
    }
    for (std::string line; std::getline(std::cin, line);) {
        double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        char t[32];
        std::snprintf(t, sizeof t, "%.3f", now);
        out << t << '\t' << line << '\n';
        out.flush();
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

namespace {

int run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "stamp") return stamp(args[1]);
    if (args.empty() || args[0] != "report") return usage();
    std::string scenario, settings, devsim_log, bot_log;
    bool check = false, latency = false;
    for (size_t i = 1; i < args.size(); ++i) {
        auto value = [&](std::string* v) {
            if (i + 1 >= args.size()) return false;
            *v = args[++i];
            return true;
        };
        if (args[i] == "--scenario" && value(&scenario)) {
        } else if (args[i] == "--settings" && value(&settings)) {
        } else if (args[i] == "--devsim-log" && value(&devsim_log)) {
        } else if (args[i] == "--bot-log" && value(&bot_log)) {
        } else if (args[i] == "--check") {
            check = true;
        } else if (args[i] == "--latency") {
            latency = true;
        } else {
            return usage();
        }
    }
    if (scenario.empty() || settings.empty() || devsim_log.empty() || bot_log.empty()) return usage();

    nlohmann::json sc;
    {
        check_size(scenario);
        std::ifstream in(talmyr::utf8_to_path(scenario), std::ios::binary);
        sc = nlohmann::json::parse(in, nullptr, false);
        if (!in || sc.is_discarded()) {
            std::fprintf(stderr, "warreport: cannot read the scenario %s\n", scenario.c_str());
            return 2;
        }
    }
    std::string error;
    auto rallies = warreport::rallies_of(sc, talmyr::path_to_utf8(talmyr::utf8_to_path(settings).stem()), &error);
    if (rallies.empty()) {
        std::fprintf(stderr, "warreport: %s: %s\n", scenario.c_str(), error.empty() ? "no rallies" : error.c_str());
        return 2;
    }
    std::vector<std::string> devsim_lines, bot_lines;
    if (!read_lines(devsim_log, &devsim_lines) || !read_lines(bot_log, &bot_lines)) {
        std::fprintf(stderr, "warreport: cannot read %s or %s\n", devsim_log.c_str(), bot_log.c_str());
        return 2;
    }
    auto bot = warreport::stamped_lines(bot_lines);
    auto outcomes = warreport::outcomes(rallies, warreport::war_events(devsim_lines), bot);
    bool all_ok = false, session_ok = false;
    std::string text = warreport::format_report(outcomes, &all_ok);
    // The session is judged by what the emulator saw the bot do; its log lines are shown beside.
    const double t0 = warreport::report_start(outcomes);
    std::string session =
        warreport::format_session(warreport::session_checks(warreport::recorded(devsim_lines), t0),
                                  warreport::session_events(bot), t0, warreport::expected_session(sc), &session_ok);
    all_ok = all_ok && session_ok;
    if (!check) {
        std::fputs(text.c_str(), stdout);
        std::fputs(session.c_str(), stdout);
        if (latency) {
            auto l = warreport::latencies(outcomes);
            std::printf("Join latency over %zu rallies: to the join tap median %.2f s, worst %.2f s; to the march median %.2f s, worst %.2f s\n",
                        l.to_march.size(), warreport::median(l.to_join_tap), warreport::worst(l.to_join_tap),
                        warreport::median(l.to_march), warreport::worst(l.to_march));
        }
    }
    return all_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    talmyr::Utf8Arguments args(argc, argv);
    return run_tool("warreport", [&] { return run(args.argc(), args.argv()); });
}
