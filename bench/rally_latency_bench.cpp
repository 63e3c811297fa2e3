// Latency of the main job on the simulated emulator: from the moment a new
// joinable rally appears on the Alliance War list to the tap on its join
// button and to the march tap, with the bot's rally check interval at its
// lowest (1 s); the CPU time the bot spends per rally it handles; and how the
// run's time divides into the bot's own prescribed waits (every sleep it
// makes: after taps, poll intervals, the check interval), its own work (CPU)
// and the rest (waiting on the device). Two paths in one run: the reference
// (OpenCV's matchTemplate, nothing shared: every question asked of a
// screenshot worked out afresh, template lists scored one after another),
// then the program's own (the FFT matcher, answers shared per screenshot,
// template lists scored side by side on the shared pool). The bot's CPU
// includes what the pool's threads spent for it.
//
//   rally_latency_bench [RALLIES [SPACING_SECONDS [LOG_FILE]]]   (default 20 rallies, 20 s apart)
//
// LOG_FILE receives the bot's lines and the emulator's war list events (of
// the last path).
//
// The screens are the demo's (scripts/demo-data/war.json) without its faults;
// the rallies are ones the demo's settings join, appearing one by one on a
// list that holds two rallies the bot skips, so every check judges rows.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "bench_support.h"
#include "controller/bot.h"
#include "devsim.h"
#include "support/adb_fixture.h"
#include "war_report.h"

using namespace talmyr;
using nlohmann::json;
using namespace talmyr::bench;

namespace {

// The demo's screens with `count` joinable rallies from 12 s on, `spacing_s`
// apart, behind a switched-off and a ghost rally that stay listed.
json bench_scenario(int count, double spacing_s) {
    json sc = read_json(std::string(TALMYR_SOURCE_DIR) + "/scripts/demo-data/war.json");
    sc.erase("overlays");
    sc["templates_dir"] = std::string(TALMYR_BINARY_DIR) + "/templates/portrait";
    const std::vector<std::pair<std::string, std::vector<std::string>>> kinds = {
        {"monster_golem", {"Golem Lv.2", "Rallying 22.3M"}},
        {"monster_witch", {"Witch Lv.1", "Rallying 13.0M"}},
        {"monster_cerberus", {"Junior Cerberus", "Rallying 68.2M"}},
        {"monster_hydra", {"Hydra Lv.5", "Rallying 678.8M"}},
        {"monster_sphinx", {"Sphinx Lv.2", "Rallying 22.3M"}},
    };
    json rallies = json::array();
    rallies.push_back({{"id", 1}, {"portrait", "monster_ymir"}, {"lines", {"Ymir Lv.3"}}, {"timer", "00:40:00"},
                       {"expect", {{"demo", "skip monster"}}}});
    rallies.push_back({{"id", 2}, {"portrait", "monster_boss_3"}, {"lines", {"Boss 3"}}, {"timer", "00:50:00"},
                       {"expect", {{"demo", "skip ghost"}}}});
    for (int i = 0; i < count; ++i) {
        const auto& [portrait, lines] = kinds[static_cast<size_t>(i) % kinds.size()];
        rallies.push_back({{"id", 3 + i},
                           {"at_ms", static_cast<int>(12000 + i * spacing_s * 1000)},
                           {"portrait", portrait},
                           {"lines", lines},
                           {"timer", "00:04:30"},
                           {"expect", {{"demo", "join"}}}});
    }
    sc["war_list"]["rallies"] = rallies;
    return sc;
}

struct PathResult {
    std::string name;
    size_t joined = 0;
    int count = 0;
    double join_median = 0, join_worst = 0, march_median = 0, march_worst = 0;
    double cpu = 0, wall = 0, slept = 0;
    // Appearance to join tap, mean over the rallies joined, and how it
    // divides: the bot's own waits, its work (CPU), the rest (the device,
    // the machine's scheduling).
    double to_join_mean = 0, to_join_waits = 0, to_join_work = 0;
    size_t handled = 0;
    int decisions = 0;
};

// One run of the scenario with a new emulator and bot; nullopt on a set-up error.
std::optional<PathResult> run_path(talmyr::testing::AdbServer& server, MatchEngine engine, bool share, const char* name, int count,
                                   double spacing, const std::string& log_file) {
    std::string error;
    devsim::Emulator emu;
    json scenario = bench_scenario(count, spacing);
    if (!emu.load_scenario(scenario, &error) || !emu.start(&error) || !server.connect(emu.serial(), &error) ||
        !server.wait_for_state(emu.serial(), "device", std::chrono::seconds(15))) {
        std::fprintf(stderr, "emulator: %s\n", error.c_str());
        return std::nullopt;
    }

    json settings_json = read_json(std::string(TALMYR_SOURCE_DIR) + "/scripts/demo-data/demo.json");
    settings_json["adb_serial"] = emu.serial();
    settings_json["rally_check_interval"] = 1;  // the lowest the settings take
    BotSettings settings = bot_settings_from_json(nlohmann::ordered_json::parse(settings_json.dump()));
    std::mutex log_mu;
    std::vector<warreport::Stamped> log;
    settings.log_callback = [&](const std::string& line) {
        std::lock_guard lock(log_mu);
        log.push_back({epoch_now(), line});
    };
    auto clock = std::make_shared<MeteredClock>(true);
    BotServices services;
    services.templates_root = std::string(TALMYR_BINARY_DIR) + "/templates";
    services.seed = 1;
    services.clock = clock;
    auto bot = std::make_shared<TalmyrBot>(std::move(settings), std::move(services));
    bot->vision.matcher.engine = engine;
    bot->set_screen_sharing(share);

    const double started = epoch_now();
    std::atomic<double> bot_cpu{0};
    std::atomic<bool> ended{false};
    std::thread worker([&] {
        bot->start();
        bot_cpu = bot_cpu_seconds();
        ended = true;
    });
    const double last_appears = 12 + (count - 1) * spacing;
    const double deadline = epoch_now() + last_appears + 90;
    std::printf("[%s] %d joinable rallies, one every %.0f s from 12 s on; bot interval 1 s. Running up to %.0f s...\n",
                name, count, spacing, deadline - epoch_now());
    std::fflush(stdout);
    auto rallies = warreport::rallies_of(scenario, "demo", &error);
    std::vector<warreport::RallyOutcome> outcomes;
    while (epoch_now() < deadline && !ended) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::vector<warreport::Stamped> war;
        for (const auto& c : emu.commands())
            if (c.service == "war") war.push_back({c.time, c.command});
        std::lock_guard lock(log_mu);
        outcomes = warreport::outcomes(rallies, war, log);
        int marched = 0;
        for (const auto& o : outcomes) marched += o.march_at ? 1 : 0;
        if (marched >= count) break;
    }
    bot->request_stop();
    worker.join();
    if (!log_file.empty()) {
        std::ofstream out(log_file);
        std::vector<warreport::Stamped> all = log;
        for (const auto& c : emu.commands()) all.push_back({c.time, c.service + " " + c.command});
        std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
        for (const auto& l : all) out << std::fixed << l.time << '\t' << l.text << '\n';
    }

    auto l = warreport::latencies(outcomes);
    PathResult r;
    r.name = name;
    r.count = count;
    int skipped = 0;
    for (const auto& o : outcomes) {
        skipped += o.handled == "skipped" ? 1 : 0;
        r.decisions += static_cast<int>(o.decisions.size());
    }
    r.joined = l.to_march.size();
    r.join_median = warreport::median(l.to_join_tap);
    r.join_worst = warreport::worst(l.to_join_tap);
    r.march_median = warreport::median(l.to_march);
    r.march_worst = warreport::worst(l.to_march);
    r.cpu = bot_cpu.load();
    r.wall = epoch_now() - started;
    r.slept = clock->slept();
    r.handled = r.joined + static_cast<size_t>(skipped);
    int divided = 0;
    for (const auto& o : outcomes) {
        if (!o.appeared_at || !o.join_tap_at) continue;
        const auto from = clock->at(*o.appeared_at), to = clock->at(*o.join_tap_at);
        r.to_join_mean += *o.join_tap_at - *o.appeared_at;
        r.to_join_waits += to.slept - from.slept;
        r.to_join_work += to.cpu - from.cpu;
        ++divided;
    }
    if (divided > 0) {
        r.to_join_mean /= divided;
        r.to_join_waits /= divided;
        r.to_join_work /= divided;
    }
    std::printf("[%s] joined %zu of %d: join tap median %.2f s, worst %.2f s; march tap median %.2f s, worst %.2f s\n",
                name, r.joined, count, r.join_median, r.join_worst, r.march_median, r.march_worst);
    std::printf("[%s] %.0f s of running: %.0f s in the bot's own waits, %.1f s of bot CPU (%.3f s per rally handled, "
                "%zu handled, %d row decisions), %.0f s on the device and the rest\n",
                name, r.wall, r.slept, r.cpu, r.handled ? r.cpu / static_cast<double>(r.handled) : 0.0, r.handled,
                r.decisions, std::max(0.0, r.wall - r.slept - r.cpu));
    std::fflush(stdout);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(20, std::atoi(argv[1])) : 20;
    const double spacing = argc > 2 ? std::max(4.0, std::atof(argv[2])) : 20.0;
    const std::string log_file = argc > 3 ? argv[3] : "";
    std::string error;
    auto server = talmyr::testing::AdbServer::start(&error);
    if (!server) {
        std::fprintf(stderr, "adb server: %s\n", error.c_str());
        return 1;
    }
    auto reference = run_path(*server, MatchEngine::reference, false, "reference", count, spacing, "");
    auto fft = run_path(*server, MatchEngine::fft, true, "new", count, spacing, log_file);
    if (!reference || !fft) return 1;
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("\n| figure | reference | new | reference / new |\n| --- | --- | --- | --- |\n");
    std::printf("| appear -> join tap, median | %.2f s | %.2f s | %.2f |\n", reference->join_median, fft->join_median,
                ratio(reference->join_median, fft->join_median));
    std::printf("| appear -> join tap, worst | %.2f s | %.2f s | %.2f |\n", reference->join_worst, fft->join_worst,
                ratio(reference->join_worst, fft->join_worst));
    std::printf("| appear -> march tap, median | %.2f s | %.2f s | %.2f |\n", reference->march_median,
                fft->march_median, ratio(reference->march_median, fft->march_median));
    std::printf("| appear -> march tap, worst | %.2f s | %.2f s | %.2f |\n", reference->march_worst, fft->march_worst,
                ratio(reference->march_worst, fft->march_worst));
    auto per = [](const PathResult& r, double v) { return r.handled ? v / static_cast<double>(r.handled) : 0.0; };
    std::printf("| bot CPU per rally handled (the program's own work) | %.3f s | %.3f s | %.2f |\n",
                per(*reference, reference->cpu), per(*fft, fft->cpu),
                ratio(per(*reference, reference->cpu), per(*fft, fft->cpu)));
    std::printf("| appear -> join tap, mean | %.2f s | %.2f s | %.2f |\n", reference->to_join_mean, fft->to_join_mean,
                ratio(reference->to_join_mean, fft->to_join_mean));
    std::printf("| of it, the bot's own waits | %.2f s | %.2f s | %.2f |\n", reference->to_join_waits,
                fft->to_join_waits, ratio(reference->to_join_waits, fft->to_join_waits));
    std::printf("| of it, the bot's own work (CPU) | %.2f s | %.2f s | %.2f |\n", reference->to_join_work,
                fft->to_join_work, ratio(reference->to_join_work, fft->to_join_work));
    const double ref_rest = reference->to_join_mean - reference->to_join_waits - reference->to_join_work;
    const double new_rest = fft->to_join_mean - fft->to_join_waits - fft->to_join_work;
    std::printf("| of it, the rest (device, scheduling) | %.2f s | %.2f s | %.2f |\n", ref_rest, new_rest,
                ratio(ref_rest, new_rest));
    std::printf("| bot's own waits per rally handled | %.2f s | %.2f s | %.2f |\n", per(*reference, reference->slept),
                per(*fft, fft->slept), ratio(per(*reference, reference->slept), per(*fft, fft->slept)));
    return reference->joined >= 20 && fft->joined >= 20 ? 0 : 1;
}
