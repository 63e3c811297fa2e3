// Many accounts on one PC: N simulated emulators behind one adb server and N
// bots in this one process, each on its own thread as the window runs them,
// on the demo's main-job session (scripts/demo-data/war.json, with its advert,
// network loss and game crash) and the demo's settings. For each N one table
// row: per bot the CPU seconds per pass, the pass latency, the rally join
// latency, resident memory, threads, missed check intervals, and where a
// bot's time goes; then every row against N = 1, measured in the same run.
// The emulators are devsim programs of their own, as real emulators are
// processes of their own: their rendered screens and buffers are not counted
// as the bots' memory (their resident size is printed apart).
//
//   multi_account_bench [SECONDS_PER_N [N...]]     (default 70 s; N = 1 2 4 8 16)
//
// A pass is one round of the main loop, from the end of one planned sleep
// ("Camping Alliance War... Sleeping precisely for S seconds") to the next
// such line; its latency is that time. A pass misses its check interval when
// the bot's own work in it (latency minus the prescribed waits inside it)
// takes longer than the rally check interval, so the next check comes late
// for a reason other than the game's waits.
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "controller/bot.h"
#include "core/clock.h"
#include "core/malloc_arenas.h"
#include "core/work_meter.h"
#include "support/adb_fixture.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "war_report.h"

using namespace talmyr;
using nlohmann::json;
using namespace talmyr::bench;

namespace {

constexpr double kMB = 1024.0 * 1024.0;

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Resident set of a process in MB, from /proc/PID/statm.
double resident_mb(const std::string& pid = "self") {
    std::ifstream in("/proc/" + pid + "/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / kMB;
}

// What malloc has handed out and not had back, all arenas together, in MB.
// (Its count of freed bytes is no measure of memory: it includes pages
// already returned to the system.)
double heap_in_use_mb() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd) / kMB;
}

int thread_count() {
    int n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

struct Line {
    double time = 0;
    double slept = 0;  // the bot's waits so far when the line came
    std::string text;
};

// One devsim program with its command log, connected to the adb server.
struct EmulatorProcess {
    std::unique_ptr<talmyr::testing::ChildProcess> process;
    std::string serial;
    std::filesystem::path log;
};

std::optional<EmulatorProcess> start_emulator(const talmyr::testing::AdbServer& server,
                                              const std::filesystem::path& dir, int index, std::string* error) {
    EmulatorProcess e;
    const std::string name = "devsim." + std::to_string(index);
    e.log = dir / (name + ".log");
    talmyr::testing::ChildOptions options;
    options.stdout_file = (dir / (name + ".out")).string();
    options.stderr_file = (dir / (name + ".err")).string();
    e.process = std::make_unique<talmyr::testing::ChildProcess>(
        std::vector<std::string>{std::string(TALMYR_BINARY_DIR) + "/tools/devsim/devsim", "--port", "0", "--scenario",
                                 std::string(TALMYR_SOURCE_DIR) + "/scripts/demo-data/war.json", "--templates",
                                 std::string(TALMYR_BINARY_DIR) + "/templates/portrait", "--log", e.log.string()},
        options);
    const std::string banner = "devsim listening on 127.0.0.1:";
    auto listening = [&] {
        const std::string out = talmyr::testing::read_file(options.stdout_file);
        const size_t at = out.find(banner);
        const size_t end = at == std::string::npos ? at : out.find('\n', at);
        if (end == std::string::npos) return false;
        e.serial = "127.0.0.1:" + out.substr(at + banner.size(), end - at - banner.size());
        return true;
    };
    if (!talmyr::testing::wait_until(listening, std::chrono::seconds(20))) {
        *error = "devsim did not start: " + talmyr::testing::read_file(options.stderr_file).substr(0, 500);
        return std::nullopt;
    }
    if (!server.connect(e.serial, error) || !server.wait_for_state(e.serial, "device", std::chrono::seconds(20))) {
        *error = "adb connect " + e.serial + ": " + *error;
        return std::nullopt;
    }
    return e;
}

// The emulator's command log as lines, once it has ended.
std::vector<std::string> log_lines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct BotRun {
    EmulatorProcess emu;
    std::shared_ptr<MeteredClock> clock;
    std::shared_ptr<TalmyrBot> bot;
    std::mutex mu;
    std::vector<Line> lines;
    double cpu = 0;
    double matcher_mb = 0;  // what the bot's matcher cache held at the end
    WorkTotals work;
    std::thread worker;
};

const std::string kSleepLine = "Camping Alliance War... Sleeping precisely for ";
const std::string kCheckLine = "Checking for rallies...";
const std::string kRowLine = "[Step 3/4] Locating and identifying";
const std::string kDecisionLine = "[Step 5] Decision for monster at Y=";

double median(std::vector<double> v) { return warreport::median(std::move(v)); }
double worst(const std::vector<double>& v) { return warreport::worst(v); }

struct Row {
    int n = 0;
    int passes = 0;
    double cpu_per_pass = 0, pass_median = 0, pass_worst = 0, join_median = 0, join_worst = 0;
    int checks = 0, joins = 0, joins_expected = 0, missed = 0;
    double work_median = 0, work_worst = 0, row_median = 0, row_worst = 0;
    double mb_per_bot = 0, matcher_mb = 0, process_cpu_share = 0, emulator_mb = 0;
    double heap_per_bot = 0;  // in use at the resident peak, less before the bots
    int threads = 0;
    // Seconds per pass: screenshots, matching, OCR, prescribed waits inside the pass.
    double shot = 0, match = 0, ocr = 0, waits = 0;
};

}  // namespace

int main(int argc, char** argv) {
    share_malloc_arenas();  // as the window does, before any thread
    const double seconds = argc > 1 ? std::max(20.0, std::atof(argv[1])) : 70.0;
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(std::clamp(std::atoi(argv[i]), 1, 64));
    if (counts.empty()) counts = {1, 2, 4, 8, 16};
    std::string error;
    auto server = talmyr::testing::AdbServer::start(&error);
    if (!server) {
        std::fprintf(stderr, "adb server: %s\n", error.c_str());
        return 1;
    }
    json scenario = read_json(std::string(TALMYR_SOURCE_DIR) + "/scripts/demo-data/war.json");
    scenario["templates_dir"] = std::string(TALMYR_BINARY_DIR) + "/templates/portrait";
    json settings_json = read_json(std::string(TALMYR_SOURCE_DIR) + "/scripts/demo-data/demo.json");
    const int interval = settings_json.value("rally_check_interval", 5);
    const auto rallies = warreport::rallies_of(scenario, "demo", &error);
    int expected_joins = 0;
    for (const auto& r : rallies)
        if (r.expect == "join" && r.appears_ms < seconds * 1000 - 15000) ++expected_joins;

    std::printf("%u cores; %.0f s per N on war.json with its faults, demo.json settings (check interval %d s)\n",
                std::thread::hardware_concurrency(), seconds, interval);
    std::fflush(stdout);
    std::vector<Row> rows;
    for (int n : counts) {
        Row row;
        row.n = n;
        talmyr::testing::TempDir dir("multi_account_bench");
        std::vector<std::unique_ptr<BotRun>> runs;
        for (int i = 0; i < n; ++i) {
            auto r = std::make_unique<BotRun>();
            auto emu = start_emulator(*server, dir.path(), i, &error);
            if (!emu) {
                std::fprintf(stderr, "emulator %d: %s\n", i, error.c_str());
                return 1;
            }
            r->emu = std::move(*emu);
            runs.push_back(std::move(r));
        }
        // What earlier rounds freed goes back to the system first, so that
        // this round's bots are measured against what is really in use.
        malloc_trim(0);
        const double rss0 = resident_mb();
        const int threads0 = thread_count();
        for (int i = 0; i < n; ++i) {
            BotRun& r = *runs[static_cast<size_t>(i)];
            json s = settings_json;
            s["adb_serial"] = r.emu.serial;
            BotSettings settings = bot_settings_from_json(nlohmann::ordered_json::parse(s.dump()));
            r.clock = std::make_shared<MeteredClock>();
            settings.log_callback = [&r](const std::string& line) {
                std::lock_guard lock(r.mu);
                r.lines.push_back({epoch_now(), r.clock->slept(), line});
            };
            BotServices services;
            services.templates_root = std::string(TALMYR_BINARY_DIR) + "/templates";
            services.seed = static_cast<uint64_t>(i + 1);
            services.clock = r.clock;
            r.bot = std::make_shared<TalmyrBot>(std::move(settings), std::move(services));
        }
        const double cpu0 = process_cpu_seconds();
        const double started = epoch_now();
        for (auto& rp : runs) {
            BotRun* r = rp.get();
            r->worker = std::thread([r] {
                r->bot->start();
                r->cpu = bot_cpu_seconds();
                r->work = thread_work_totals();
                r->matcher_mb = static_cast<double>(r->bot->vision.matcher.cached_bytes()) / kMB;
            });
        }
        double rss_peak = rss0;
        const double heap0 = heap_in_use_mb();
        double heap_at_peak = heap0;
        int threads_peak = threads0;
        double emulators_peak = 0;
        while (epoch_now() - started < seconds) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (const double rss = resident_mb(); rss > rss_peak) {
                rss_peak = rss;
                heap_at_peak = heap_in_use_mb();
            }
            threads_peak = std::max(threads_peak, thread_count());
            double emulators = 0;
            for (auto& r : runs) emulators += resident_mb(std::to_string(r->emu.process->pid()));
            emulators_peak = std::max(emulators_peak, emulators);
        }
        for (auto& r : runs) r->bot->request_stop();
        for (auto& r : runs) r->worker.join();
        for (auto& r : runs) {
            server->disconnect(r->emu.serial);
            r->emu.process->signal(SIGTERM);
            if (!r->emu.process->wait_for_exit(std::chrono::seconds(10))) std::fprintf(stderr, "devsim did not end\n");
        }
        row.emulator_mb = emulators_peak / n;
        const double wall = epoch_now() - started;
        row.process_cpu_share = (process_cpu_seconds() - cpu0) / wall;

        std::vector<double> pass_lat, pass_work, row_lat, join_lat;
        double cpu = 0, shot = 0, match = 0, ocr = 0, waits = 0;
        if (const char* dump = std::getenv("MULTI_BENCH_LOG")) {
            std::ofstream out(std::string(dump) + "." + std::to_string(n));
            for (const Line& l : runs.front()->lines) out << std::fixed << l.time << '\t' << l.slept << '\t' << l.text << '\n';
        }
        for (auto& r : runs) {
            std::vector<warreport::Stamped> stamped;
            const Line* check = nullptr;  // the rally check under way
            const Line* wake = nullptr;   // the last planned sleep
            const Line* row_start = nullptr;
            double planned = 0, planned_total = 0, slept_end = 0;
            int passes = 0;
            for (const Line& l : r->lines) {
                stamped.push_back({l.time, l.text});
                slept_end = l.slept;
                if (l.text == kCheckLine) {
                    ++row.checks;
                    if (wake) {
                        // From the end of the planned sleep to this check, less the waits inside.
                        const double late = (l.time - wake->time - planned) - (l.slept - wake->slept - planned);
                        if (late > interval) ++row.missed;
                    }
                    check = &l;
                    wake = nullptr;
                } else if (l.text.rfind(kSleepLine, 0) == 0) {
                    planned = std::atof(l.text.c_str() + kSleepLine.size());
                    planned_total += planned;
                    if (check) {
                        pass_lat.push_back(l.time - check->time);
                        pass_work.push_back((l.time - check->time) - (l.slept - check->slept));
                        ++passes;
                    }
                    check = nullptr;
                    wake = &l;
                    row_start = nullptr;
                } else if (l.text.rfind(kRowLine, 0) == 0) {
                    row_start = &l;
                } else if (l.text.rfind(kDecisionLine, 0) == 0) {
                    if (row_start && row_start->slept == l.slept) row_lat.push_back(l.time - row_start->time);
                    row_start = &l;
                }
            }
            waits += std::max(0.0, slept_end - planned_total);
            row.passes += passes;
            cpu += r->cpu;
            row.matcher_mb += r->matcher_mb / n;
            shot += r->work.seconds[static_cast<int>(Work::Screenshot)];
            match += r->work.seconds[static_cast<int>(Work::Match)];
            ocr += r->work.seconds[static_cast<int>(Work::Ocr)];
            const auto war = warreport::war_events(log_lines(r->emu.log));
            auto lat = warreport::latencies(warreport::outcomes(rallies, war, stamped));
            row.joins += static_cast<int>(lat.to_join_tap.size());
            join_lat.insert(join_lat.end(), lat.to_join_tap.begin(), lat.to_join_tap.end());
        }
        row.joins_expected = expected_joins * n;
        const double passes = std::max(1, row.checks);
        row.cpu_per_pass = cpu / passes;
        row.pass_median = median(pass_lat);
        row.pass_worst = worst(pass_lat);
        row.work_median = median(pass_work);
        row.work_worst = worst(pass_work);
        row.row_median = median(row_lat);
        row.row_worst = worst(row_lat);
        row.join_median = median(join_lat);
        row.join_worst = worst(join_lat);
        row.mb_per_bot = (rss_peak - rss0) / n;
        row.heap_per_bot = (heap_at_peak - heap0) / n;
        row.threads = threads_peak;
        row.shot = shot / passes;
        row.match = match / passes;
        row.ocr = ocr / passes;
        row.waits = waits / passes;
        rows.push_back(row);
        std::printf("N=%d done: %d checks, %d joins of %d, %.0f%% of a core for the whole process, %.0f MB peak "
                    "resident (%.0f before the bots), matcher cache %.0f MB per bot; of the growth %.0f MB per bot "
                    "in use at the peak (the rest freed memory that malloc kept); each emulator process %.0f MB\n",
                    n, row.checks, row.joins, row.joins_expected, 100 * row.process_cpu_share, rss_peak, rss0,
                    row.matcher_mb, row.heap_per_bot, row.emulator_mb);
        std::fflush(stdout);

        for (auto& r : runs) r->bot.reset();
    }

    std::printf("\nPer bot; a pass is one rally check (seconds unless named). pass: from the check to its planned "
                "sleep; work: that less the prescribed waits; row: judging one list row (no wait inside); join: a "
                "rally appearing to its join tap; missed: checks later than the interval after the planned sleep, "
                "waits not counted; shot/match/ocr/waits: seconds per pass spent in each.\n");
    std::printf("%3s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %9s %6s %7s %6s | %6s %6s %6s %6s\n", "N", "checks",
                "passes", "cpu/ps", "pass", "pass^", "work", "work^", "row", "row^", "join", "joins", "MB/bot",
                "threads", "missed", "shot", "match", "ocr", "waits");
    for (const Row& r : rows)
        std::printf("%3d %6d %6d %6.2f %6.1f %6.1f %6.2f %6.2f %6.3f %6.3f %6.1f %4d/%-4d %6.1f %7d %6d | %6.2f %6.2f "
                    "%6.2f %6.2f\n",
                    r.n, r.checks, r.passes, r.cpu_per_pass, r.pass_median, r.pass_worst, r.work_median, r.work_worst,
                    r.row_median, r.row_worst, r.join_median, r.joins, r.joins_expected, r.mb_per_bot, r.threads,
                    r.missed, r.shot, r.match, r.ocr, r.waits);
    std::printf("(^ = worst; join worst per N: ");
    for (const Row& r : rows) std::printf("%d:%.1f ", r.n, r.join_worst);
    std::printf("s)\n");
    const Row& base = rows.front();
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("\nAgainst N=%d, the same run (1.00 = as fast per bot as alone):\n", base.n);
    std::printf("%3s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s\n", "N", "cpu/ps", "pass", "pass^", "work", "work^", "row",
                "row^", "join", "join^", "MB/bot");
    for (const Row& r : rows)
        std::printf("%3d %6.2f %6.2f %6.2f %6.2f %6.2f %6.2f %6.2f %6.2f %6.2f %6.2f\n", r.n,
                    ratio(r.cpu_per_pass, base.cpu_per_pass), ratio(r.pass_median, base.pass_median),
                    ratio(r.pass_worst, base.pass_worst), ratio(r.work_median, base.work_median),
                    ratio(r.work_worst, base.work_worst), ratio(r.row_median, base.row_median),
                    ratio(r.row_worst, base.row_worst), ratio(r.join_median, base.join_median),
                    ratio(r.join_worst, base.join_worst), ratio(r.mb_per_bot, base.mb_per_bot));
    return 0;
}
