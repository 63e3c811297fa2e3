// Cost of one map-search cycle on the simulated emulator (two rings, 27 camera
// stops, real template matching and real Tesseract; the settle waits run on
// a fake clock and cost nothing): screenshots, template matches and OCR calls
// per stop, and the real time per stop. Then one stop as this program makes
// it (one capture serves the World Map check, the distance and the scan)
// against the stop as first described (the distance reading and the scan each
// take their own capture, no map check), with the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "controller/bot.h"
#include "support/adb_fixture.h"
#include "support/bot_harness.h"
#include "support/map_world.h"

using namespace talmyr;
using namespace talmyr::testing;
using namespace talmyr::testing_map;

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

size_t screencaps(const devsim::Emulator& emu) {
    size_t n = 0;
    for (const auto& c : emu.commands()) n += c.command.rfind("screencap", 0) == 0 ? 1 : 0;
    return n;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

// map_search_bench [runs of the stop comparison]
int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 9;
    std::string error;
    auto server = AdbServer::start(&error);
    if (!server) {
        std::fprintf(stderr, "adb server: %s\n", error.c_str());
        return 1;
    }
    auto clock = std::make_shared<FakeClock>(1.8e9);
    devsim::EmulatorOptions options;
    options.width = 720;
    options.height = 1280;
    options.clock = clock;
    devsim::Emulator emu(options);
    MapWorldOptions world;
    world.start = "world";
    world.figures = {{"ymir3", "map_ymir", "Lv.3", {1, -1}},
                     {"ymir5", "map_ymir", "Lv.5", {1, 1}},
                     {"b7", "map_b7", "BOSS", {2, 0}},
                     {"golem", "map_golem", "Lv.2", {-1, 0}}};
    if (!emu.load_scenario(build_map_world(world, generated_templates()), &error) || !emu.start(&error) ||
        !server->connect(emu.serial(), &error) ||
        !server->wait_for_state(emu.serial(), "device", std::chrono::seconds(15))) {
        std::fprintf(stderr, "emulator: %s\n", error.c_str());
        return 1;
    }

    TempDir root("talmyr_map_bench");
    std::vector<std::string> names = map_world_templates();
    for (const char* figure : {"map_ymir", "map_golem", "map_b1", "map_b7", "map_b12"}) names.push_back(figure);
    copy_generated_templates(names, root.path() / "portrait");
    BotSettings settings;
    settings.adb_serial = emu.serial();
    settings.enable_map_search = true;
    settings.map_search_swipes = 2;
    settings.map_search_targets["ymir_lvl3"] = true;
    settings.map_search_targets["boss_1"] = true;
    settings.map_search_targets["boss_7"] = true;
    settings.log_callback = [](const std::string&) {};
    BotServices services = test_services(clock, std::make_shared<RecordingHostControl>(), root.path());
    services.adb_server_port = server->port();
    TalmyrBot bot(std::move(settings), std::move(services));
    if (!bot.adb.connect()) {
        std::fprintf(stderr, "the bot did not connect\n");
        return 1;
    }
    bot.running = true;
    MapSearchManager& search = bot.map_search;

    // One whole cycle, ring by ring as the main loop calls it.
    emu.clear_commands();
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = thread_cpu_ms();
    for (int call = 0; call < 4; ++call) {
        search.process();
        if (search.pending_ring() == 0) break;
    }
    const double wall = ms_since(t0), cpu = thread_cpu_ms() - cpu0;
    const MapSearchCosts c = search.costs;
    if (c.stops != 27 || search.pending_ring() != 0) {
        std::fprintf(stderr, "the cycle did not complete: %lld stops\n", static_cast<long long>(c.stops));
        return 1;
    }
    const double stops = static_cast<double>(c.stops);
    int bookmarked = 0;
    for (const auto& [name, value] : emu.vars()) bookmarked += name.rfind("bookmarked_", 0) == 0 ? 1 : 0;
    std::printf(
        "one cycle of 2 rings on the simulator: %lld camera stops, %d of the 2 confirmable figures bookmarked\n",
        static_cast<long long>(c.stops), bookmarked);
    std::printf("  per stop: %.2f screenshots (device saw %.2f), %.2f template matches, %.2f OCR calls\n",
                c.screenshots / stops, screencaps(emu) / stops, c.template_matches / stops, c.ocr_calls / stops);
    std::printf("  per stop: %.0f ms real time, %.0f ms bot CPU (settle waits on the fake clock)\n", wall / stops,
                cpu / stops);
    std::printf("  whole cycle: %.1f s real; %.0f s of game time\n", wall / 1000.0, clock->monotonic());

    // One stop without a target in view, both ways.
    emu.set_camera(keep_view(2) + cv::Point(0, -kMoveY));
    std::vector<double> shared_ms, separate_ms;
    for (int i = 0; i < runs; ++i) {
        auto t = std::chrono::steady_clock::now();
        cv::Mat view = bot.adb.get_screenshot();
        bool on_map = bot.find_loaded(view, "world_map_to_city_view_btn", 0.7).has_value();
        search.parse_keep_distance_from_screen(view);
        search._scan_and_bookmark(view);
        shared_ms.push_back(ms_since(t));
        if (!on_map) std::fprintf(stderr, "warning: the stop shows no World Map\n");

        t = std::chrono::steady_clock::now();
        search.parse_keep_distance_from_screen();
        search._scan_and_bookmark();
        separate_ms.push_back(ms_since(t));
    }
    const double shared = median(shared_ms), separate = median(separate_ms);
    std::printf(
        "one stop, median of %d: one capture for all (with the map check) %.0f ms; "
        "own captures for distance and scan (no map check) %.0f ms; ratio %.2f\n",
        runs, shared, separate, shared / separate);
    return 0;
}
