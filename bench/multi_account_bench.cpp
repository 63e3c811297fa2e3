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
//   multi_account_bench --compare SECONDS_PER_N [N...]   (default N = 1 16)
//
// The plain run measures the bots on the allocator the window and botrun
// ship with: where the build has their jemalloc, the benchmark starts itself
// again with it preloaded and the programs' settings (as --compare's "now"
// runs), unless it was started with an allocator in LD_PRELOAD; its first
// line names the allocator.
//
// --compare runs every N once per design, each in a fresh process of its
// own as a user's window is (the runs of one N side by side when together
// they have at most 16 bots, else one after another), and prints them
// against the first, today's design (see Design), of the same N: resident
// and in-use memory per bot, the resident size after the bots stopped, CPU
// per pass, pass latency and the process's page faults per pass.
// MULTI_BENCH_RUNS=0,1,... picks runs by their number in that list. Another
// allocator runs every design when the benchmark itself is started with it
// preloaded (LD_PRELOAD).
// In-use memory is malloc's own count: glibc's mallinfo2, jemalloc's
// stats.allocated, and for mimalloc, which keeps no such count in its
// release build, the memory it has committed (an upper bound). These
// figures are Linux ones (/proc, glibc): on Windows the heap is the C
// runtime's, and the benchmark is not built there.
//
// A pass is one round of the main loop, from the end of one planned sleep
// ("Camping Alliance War... Sleeping precisely for S seconds") to the next
// such line; its latency is that time. A pass misses its check interval when
// the bot's own work in it (latency minus the prescribed waits inside it)
// takes longer than the rally check interval, so the next check comes late
// for a reason other than the game's waits.
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "controller/bot.h"
#include "core/clock.h"
#include "core/malloc_arenas.h"
#include "core/work_meter.h"
#include "vision/template_matcher.h"
#include "support/adb_fixture.h"
#include "support/process_memory.h"
#include "support/child_process.h"
#include "support/devsim_process.h"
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

// Page faults of the whole process so far (pages malloc mapped afresh are
// faulted in on first use).
long minor_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

using talmyr::testing::resident_mb;

using Mallctl = int (*)(const char*, void*, size_t*, void*, size_t);
using MiProcessInfo = void (*)(size_t*, size_t*, size_t*, size_t*, size_t*, size_t*, size_t*, size_t*);

// jemalloc's control call where it is the allocator, else null.
Mallctl jemalloc_control() { return reinterpret_cast<Mallctl>(dlsym(RTLD_DEFAULT, "mallctl")); }

// jemalloc's counts are a snapshot it takes when asked: this asks.
void refresh_jemalloc_stats(Mallctl mallctl) {
    uint64_t epoch = 1;
    size_t len = sizeof(epoch);
    mallctl("epoch", &epoch, &len, &epoch, sizeof(epoch));
}

// One of jemalloc's byte counts in MB, as of the last refresh (0 unread).
double jemalloc_stat_mb(Mallctl mallctl, const char* name) {
    size_t v = 0;
    size_t len = sizeof(v);
    return mallctl(name, &v, &len, nullptr, 0) == 0 ? static_cast<double>(v) / kMB : 0.0;
}

const char* allocator_name() {
    if (jemalloc_control()) return "jemalloc";
    if (dlsym(RTLD_DEFAULT, "mi_process_info")) return "mimalloc";
    return "glibc";
}

// What malloc has handed out and not had back, in MB, by the allocator's
// own count: jemalloc's or mimalloc's when one was preloaded, else glibc's
// (all arenas together; its count of freed bytes is no measure of memory: it
// includes pages already returned to the system).
double heap_in_use_mb() {
    if (auto mallctl = jemalloc_control()) {
        refresh_jemalloc_stats(mallctl);
        return jemalloc_stat_mb(mallctl, "stats.allocated");
    }
    if (auto info = reinterpret_cast<MiProcessInfo>(dlsym(RTLD_DEFAULT, "mi_process_info"))) {
        size_t elapsed = 0, user = 0, sys = 0, rss = 0, peak_rss = 0, commit = 0, peak_commit = 0, faults = 0;
        info(&elapsed, &user, &sys, &rss, &peak_rss, &commit, &peak_commit, &faults);
        return static_cast<double>(commit) / kMB;
    }
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd) / kMB;
}

// jemalloc's own counts, in MB, where it is the allocator: pages of live
// allocations' extents (active), pages it has resident (resident, with its
// metadata), all it has mapped.
struct AllocatorPages {
    double active = 0, resident = 0, mapped = 0;
};
AllocatorPages allocator_pages() {
    AllocatorPages p;
    auto mallctl = jemalloc_control();
    if (!mallctl) return p;
    refresh_jemalloc_stats(mallctl);
    p.active = jemalloc_stat_mb(mallctl, "stats.active");
    p.resident = jemalloc_stat_mb(mallctl, "stats.resident");
    p.mapped = jemalloc_stat_mb(mallctl, "stats.mapped");
    return p;
}

// The process's resident pages backed by files (its code and the libraries'),
// in MB, from /proc/self/status.
double resident_file_mb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("RssFile:", 0) == 0) return std::atof(line.c_str() + 8) / 1024.0;
    return 0;
}

double fftw_mb() { return static_cast<double>(TemplateMatcher::fftw_bytes()) / kMB; }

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

using EmulatorProcess = talmyr::testing::DevsimProcess;

std::optional<EmulatorProcess> start_emulator(const talmyr::testing::AdbServer& server,
                                              const std::filesystem::path& dir, int index, std::string* error) {
    return talmyr::testing::start_devsim_process(
        server, dir, "devsim." + std::to_string(index), std::string(TALMYR_SOURCE_DIR) + "/scripts/demo-data/war.json",
        std::string(TALMYR_BINARY_DIR) + "/templates/portrait", error);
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
    double mb_per_bot = 0, process_cpu_share = 0, emulator_mb = 0;
    double heap_per_bot = 0;  // in use at the resident peak, less before the bots
    double most_per_bot = 0;  // the most in use at any look 10 ms apart, less before the bots
    double rss0 = 0, rss_peak = 0, heap_peak = 0, fftw_peak = 0, spectra_peak = 0;
    double rss_after = 0;  // once every bot has stopped
    int threads = 0, threads0 = 0, threads_after = 0;
    double faults_per_pass = 0;  // the process's minor page faults
    // Seconds per pass: screenshots, matching, OCR, prescribed waits inside the pass.
    double shot = 0, match = 0, ocr = 0, waits = 0;
};

// The jemalloc the programs are linked with, where the build found it.
#ifdef TALMYR_JEMALLOC_LIBRARY
constexpr bool kProgramJemalloc = true;
constexpr const char* kJemallocLibrary = TALMYR_JEMALLOC_LIBRARY;
#else
constexpr bool kProgramJemalloc = false;
constexpr const char* kJemallocLibrary = "";
#endif

// How the bots' memory is laid out in a run: "now" (the program's own),
// "today" (the design before this round: glibc's malloc, an OCR engine of
// its own per bot, 32 MB of template spectra), "prior" (today, and no give-back at the planned sleeps,
// every score map of a batch held until the batch is done, a capture buffer
// of its own per bot, tiles of their own for every template size), "earlier"
// (prior, and glibc's rising mmap threshold, the capture buffer freed after
// each capture, 64 MB of template spectra dropped least recently used
// first), "first" (earlier, and a full-size image made of every capture,
// spectra up to 128 MB), or changes to now (design_named).
struct Design {
    bool decode_in_place = true;
    bool keep_capture_buffer = true;
    size_t spectra_bytes = TemplateMatcher::kTemplateSpectraBytes;
    bool favour_spectra = true;  // spectra asked for again dropped last
    size_t screen_cache_bytes = TemplateMatcher::kCacheBytes;  // each bot's matcher
    double trim_interval = TalmyrBot::kTrimInterval;  // freed memory given back at planned sleeps; < 0 never
    bool hold_every_map = false;
    bool share_capture_buffers = true;
    bool share_single_tiles = true;
    bool share_ocr_engines = true;
    size_t work_array_bytes = TemplateMatcher::kWorkArrayBytes;  // work arrays kept between tasks
    // The program's jemalloc (preloaded into the run with its settings), where
    // the build found it; else glibc's malloc with `malloc`.
    bool jemalloc = kProgramJemalloc;
    std::string jemalloc_conf = kJemallocConf;  // its MALLOC_CONF
    MallocPlan malloc;
};

Design design_named(const std::string& name) {
    Design d;
    const std::vector<std::string> chain = {"today", "prior", "earlier", "first"};
    const auto at_least = [&](const char* design) {
        const auto it = std::find(chain.begin(), chain.end(), name);
        return it != chain.end() && it >= std::find(chain.begin(), chain.end(), design);
    };
    if (at_least("today")) {
        d.jemalloc = false;
        d.share_ocr_engines = false;
        d.spectra_bytes = size_t{32} << 20;
    }
    if (at_least("prior")) {
        d.trim_interval = -1;
        d.hold_every_map = true;
        d.share_capture_buffers = false;
        d.share_single_tiles = false;
    }
    if (at_least("earlier")) {
        d.malloc.mmap_threshold = 0;
        d.spectra_bytes = size_t{64} << 20;
        d.favour_spectra = false;
        d.keep_capture_buffer = false;
    }
    if (at_least("first")) {
        d.decode_in_place = false;
        d.spectra_bytes = size_t{128} << 20;
    }
    // Else dot-separated changes to now: mmapK (the mmap threshold in KB),
    // trimK (the trim threshold), aN (arenas), released (the capture buffer
    // freed after each capture), lru64 (64 MB of spectra, the least recently
    // used dropped first), cacheM (each bot's screen cache in MB), quietS
    // (freed memory given back at most every S seconds), noquiet (never),
    // hold (every map of a batch held), own (a capture buffer per bot),
    // sizetiles (tiles of their own for every template size), spectraM (the
    // template spectra's budget in MB), ownocr (an OCR engine per bot), glibc
    // (glibc's malloc instead of jemalloc), shelfM (M MB of work arrays kept
    // between tasks), jarenasN (jemalloc with N arenas), oversizeK
    // (jemalloc's requests from K KB up in an arena of their own whose freed
    // pages go back at once).
    std::istringstream parts(name);
    for (std::string part; std::getline(parts, part, '.');) {
        if (part.rfind("mmap", 0) == 0) d.malloc.mmap_threshold = size_t(std::atoi(part.c_str() + 4)) << 10;
        if (part.rfind("trim", 0) == 0) d.malloc.trim_threshold = size_t(std::atoi(part.c_str() + 4)) << 10;
        if (part == "released") {
            d.keep_capture_buffer = false;
            d.share_capture_buffers = false;
        }
        if (part.rfind("cache", 0) == 0) d.screen_cache_bytes = size_t(std::atoi(part.c_str() + 5)) << 20;
        if (part.rfind("quiet", 0) == 0) d.trim_interval = std::atof(part.c_str() + 5);
        if (part == "noquiet") d.trim_interval = -1;
        if (part == "hold") d.hold_every_map = true;
        if (part == "own") d.share_capture_buffers = false;
        if (part == "sizetiles") d.share_single_tiles = false;
        if (part == "ownocr") d.share_ocr_engines = false;
        if (part == "glibc") d.jemalloc = false;
        if (part.rfind("jarenas", 0) == 0)
            d.jemalloc_conf = "narenas:" + std::to_string(std::atoi(part.c_str() + 7));
        if (part.rfind("oversize", 0) == 0)
            d.jemalloc_conf += ",oversize_threshold:" + std::to_string(size_t(std::atoi(part.c_str() + 8)) << 10);
        if (part.rfind("shelf", 0) == 0) d.work_array_bytes = size_t(std::atoi(part.c_str() + 5)) << 20;
        if (part.rfind("spectra", 0) == 0) d.spectra_bytes = size_t(std::atoi(part.c_str() + 7)) << 20;
        if (part.size() > 1 && part[0] == 'a' && std::isdigit(static_cast<unsigned char>(part[1])))
            d.malloc.arenas = std::atoi(part.c_str() + 1);
        if (part == "lru64") {
            d.spectra_bytes = size_t{64} << 20;
            d.favour_spectra = false;
        }
    }
    return d;
}

// The rows of one N after another in this process.
std::optional<std::vector<Row>> run_rounds(double seconds, const std::vector<int>& counts, const Design& design) {
    TemplateMatcher::set_template_spectra_budget(design.spectra_bytes, design.favour_spectra);
    TemplateMatcher::share_single_tiles = design.share_single_tiles;
    TemplateMatcher::set_work_array_budget(design.work_array_bytes);
    Vision::share_ocr_engines = design.share_ocr_engines;
    std::string error;
    auto server = talmyr::testing::AdbServer::start(&error);
    if (!server) {
        std::fprintf(stderr, "adb server: %s\n", error.c_str());
        return std::nullopt;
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
                return std::nullopt;
            }
            r->emu = std::move(*emu);
            runs.push_back(std::move(r));
        }
        // What earlier rounds freed goes back to the system first, so that
        // this round's bots are measured against what is really in use.
        give_back_freed_memory();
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
            r.bot->adb.decode_in_place = design.decode_in_place;
            r.bot->adb.keep_capture_buffer = design.keep_capture_buffer;
            r.bot->adb.share_capture_buffers = design.share_capture_buffers;
            r.bot->vision.matcher.cache_bytes = design.screen_cache_bytes;
            r.bot->trim_interval = design.trim_interval;
            r.bot->vision.matcher.hold_every_map = design.hold_every_map;
        }
        const double cpu0 = process_cpu_seconds();
        const long faults0 = minor_faults();
        const double started = epoch_now();
        for (auto& rp : runs) {
            BotRun* r = rp.get();
            r->worker = std::thread([r] {
                r->bot->start();
                r->cpu = bot_cpu_seconds();
                r->work = thread_work_totals();
            });
        }
        double rss_peak = rss0;
        const double heap0 = heap_in_use_mb();
        // The monitor below looks every 500 ms, which misses most of a
        // batch's short-lived arrays: the most ever in use is looked for
        // every 10 ms apart.
        std::atomic<bool> sampling{true};
        double most_in_use = heap0, rss_fine_peak = rss0;
        std::thread sampler([&] {
            while (sampling.load()) {
                most_in_use = std::max(most_in_use, heap_in_use_mb());
                rss_fine_peak = std::max(rss_fine_peak, resident_mb());
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        double heap_at_peak = heap0;
        int threads_peak = threads0;
        double emulators_peak = 0;
        AllocatorPages pages_at_peak;
        double file_at_peak = 0;
        const double file0 = resident_file_mb();
        while (epoch_now() - started < seconds) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (const double rss = resident_mb(); rss > rss_peak) {
                rss_peak = rss;
                heap_at_peak = heap_in_use_mb();
                pages_at_peak = allocator_pages();
                file_at_peak = resident_file_mb();
                row.fftw_peak = fftw_mb();
                row.spectra_peak = static_cast<double>(TemplateMatcher::template_spectra_stats().bytes) / kMB;
            }
            threads_peak = std::max(threads_peak, thread_count());
            double emulators = 0;
            for (auto& r : runs) emulators += resident_mb(std::to_string(r->emu.process->pid()));
            emulators_peak = std::max(emulators_peak, emulators);
        }
        {
            const auto spectra = TemplateMatcher::template_spectra_stats();
            std::printf("N=%d template spectra: %zu kept (%.1f MB), %zu made, %zu dropped for room\n", n,
                        spectra.entries, static_cast<double>(spectra.bytes) / kMB, spectra.made, spectra.dropped);
        }
        sampling = false;
        sampler.join();
        rss_peak = std::max(rss_peak, rss_fine_peak);
        row.most_per_bot = (most_in_use - heap0) / n;
        std::printf("N=%d at the peak: %.0f MB resident, %.0f of files (%.0f before the bots), in use %.0f; "
                    "allocator active %.0f, resident %.0f, mapped %.0f; the most in use %.0f\n",
                    n, rss_peak, file_at_peak, file0, heap_at_peak, pages_at_peak.active, pages_at_peak.resident,
                    pages_at_peak.mapped, most_in_use);
        for (auto& r : runs) r->bot->request_stop();
        for (auto& r : runs) r->worker.join();
        // The last bot to stop has let go of what the bots shared.
        row.rss_after = resident_mb();
        row.threads_after = thread_count();
        for (auto& r : runs) {
            server->disconnect(r->emu.serial);
            r->emu.process->signal(SIGTERM);
            if (!r->emu.process->wait_for_exit(std::chrono::seconds(10))) std::fprintf(stderr, "devsim did not end\n");
        }
        row.emulator_mb = emulators_peak / n;
        const double wall = epoch_now() - started;
        row.process_cpu_share = (process_cpu_seconds() - cpu0) / wall;
        const long faults = minor_faults() - faults0;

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
        row.faults_per_pass = static_cast<double>(faults) / passes;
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
        row.rss0 = rss0;
        row.rss_peak = rss_peak;
        row.heap_peak = heap_at_peak;
        row.threads = threads_peak;
        row.threads0 = threads0;
        row.shot = shot / passes;
        row.match = match / passes;
        row.ocr = ocr / passes;
        row.waits = waits / passes;
        rows.push_back(row);
        std::printf("N=%d done: %d checks, %d joins of %d, %.0f%% of a core for the whole process, %.0f MB peak "
                    "resident (%.0f before the bots); of the growth %.0f MB per bot "
                    "in use at the peak (the rest freed memory that malloc kept); each emulator process %.0f MB\n",
                    n, row.checks, row.joins, row.joins_expected, 100 * row.process_cpu_share, rss_peak, rss0,
                    row.heap_per_bot, row.emulator_mb);
        std::fflush(stdout);

        for (auto& r : runs) r->bot.reset();
    }
    return rows;
}

void print_rows(const std::vector<Row>& rows) {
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
}

// One run of --compare: a design on an allocator.
struct Variant {
    std::string name;
    std::string design;  // see design_named
};

const char* const kRowTag = "COMPARE-ROW";

// The child's one line for the parent.
void print_compare_row(const Row& r) {
    std::printf("%s %d %.4f %.3f %.3f %.3f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %d %d %d %d %d %.0f %.4f %.2f\n", kRowTag, r.n,
                r.cpu_per_pass, r.pass_median, r.pass_worst, r.work_median, r.rss0, r.rss_peak, r.rss_after,
                r.heap_peak, r.heap_per_bot, r.fftw_peak, r.spectra_peak, r.threads0, r.threads, r.threads_after,
                r.checks, r.joins, r.faults_per_pass, r.match, r.most_per_bot);
}

std::optional<Row> parse_compare_row(const std::string& out) {
    const size_t at = out.find(kRowTag);
    if (at == std::string::npos) return std::nullopt;
    Row r;
    const int got = std::sscanf(out.c_str() + at + std::strlen(kRowTag),
                                "%d %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %d %d %d %d %d %lf %lf %lf", &r.n,
                                &r.cpu_per_pass, &r.pass_median, &r.pass_worst, &r.work_median, &r.rss0, &r.rss_peak,
                                &r.rss_after, &r.heap_peak, &r.heap_per_bot, &r.fftw_peak, &r.spectra_peak,
                                &r.threads0, &r.threads, &r.threads_after, &r.checks, &r.joins,
                                &r.faults_per_pass, &r.match, &r.most_per_bot);
    if (got != 20 || r.n < 1) return std::nullopt;
    r.mb_per_bot = (r.rss_peak - r.rss0) / r.n;
    return r;
}

int compare(double seconds, std::vector<int> counts) {
    if (counts.empty()) counts = {1, 16};
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) return 1;
    std::vector<Variant> variants = {{"today", "today"},
                                     {"now", "now"},
                                     {"prior", "prior"},
                                     {"now, glibc", "glibc"},
                                     {"now, own OCR engine", "ownocr"},
                                     {"now, glibc, own OCR engine", "glibc.ownocr"},
                                     {"now, spectra 32 MB", "spectra32"},
                                     {"now, spectra 8 MB", "spectra8"},
                                     {"now, no work arrays kept", "shelf0"},
                                     {"now, work arrays 8 MB", "shelf8"},
                                     {"now, no trim", "noquiet"},
                                     {"now, maps held", "hold"},
                                     {"now, own capture buffer", "own"},
                                     {"now, tiles per size", "sizetiles"},
                                     {"now, trim 0 s", "quiet0"},
                                     {"now, trim 2 s", "quiet2"},
                                     {"now, trim 30 s", "quiet30"},
                                     {"now, screens 8 MB", "cache8"},
                                     {"now, screens 16 MB", "cache16"},
                                     {"now, mmap 256K", "mmap256"},
                                     {"now, mmap 1M", "mmap1024"},
                                     {"now, mmap 32M", "mmap32768"},
                                     {"now, buffer freed", "released"},
                                     {"now, lru 64", "lru64"},
                                     {"now, 2 arenas", "a2"},
                                     {"now, oversize 1M", "oversize1024"},
                                     {"now, oversize 2M", "oversize2048"},
                                     {"now, oversize 4M", "oversize4096"},
                                     {"now, jemalloc 4 arenas", "jarenas4"},
                                     {"now, jemalloc 2 arenas", "jarenas2"}};
    // mimalloc (Debian's, preloaded) was tried on an earlier design: 1.24 to
    // 1.58 times the CPU per pass (bench/README.md at commit 929044f, Memory).
    // A benchmark started with an allocator in LD_PRELOAD runs every design on it.
    if (const char* only = std::getenv("MULTI_BENCH_RUNS")) {
        // A comma-separated list of run numbers (0 = today's design, the reference), for a shorter comparison.
        std::vector<Variant> chosen;
        for (const char* p = only; *p;) {
            const size_t k = std::strtoul(p, const_cast<char**>(&p), 10);
            if (k < variants.size()) chosen.push_back(variants[k]);
            if (*p) ++p;
        }
        if (!chosen.empty()) variants = chosen;
    }
    std::printf("%u cores; each run a fresh process of %.0f s; malloc: jemalloc (%s) or glibc's with %d arenas, "
                "as the design says%s\n",
                std::thread::hardware_concurrency(), seconds, kJemallocConf, kMallocArenas,
                std::getenv("LD_PRELOAD") ? ", all under LD_PRELOAD" : "");
    std::printf("runs:");
    for (size_t i = 0; i < variants.size(); ++i) std::printf(" %zu %s;", i, variants[i].name.c_str());
    std::printf("\n");
    std::fflush(stdout);
    talmyr::testing::TempDir dir("multi_account_compare");
    struct Result {
        const Variant* variant;
        std::optional<Row> row;
    };
    std::vector<Result> results;
    for (int n : counts) {
        const bool together = n * static_cast<int>(variants.size()) <= 16;
        std::vector<std::pair<const Variant*, std::unique_ptr<talmyr::testing::ChildProcess>>> running;
        auto out_file = [&](const Variant& v) {
            return (dir.path() / ("n" + std::to_string(n) + "." + std::to_string(&v - variants.data()) + ".out"))
                .string();
        };
        auto collect = [&] {
            for (auto& [v, child] : running) {
                child->wait_for_exit(std::chrono::seconds(static_cast<int>(seconds) + 600));
                const std::string out = talmyr::testing::read_file(out_file(*v));
                std::istringstream lines(out);
                for (std::string line; std::getline(lines, line);)
                    if (line.find("template spectra") != std::string::npos ||
                        line.find("at the peak") != std::string::npos)
                        std::printf("  %s: %s\n", v->name.c_str(), line.c_str());
                auto row = parse_compare_row(out);
                if (!row)
                    std::fprintf(stderr, "%s at N=%d gave no row:\n%s\n%s\n", v->name.c_str(), n, out.c_str(),
                                 talmyr::testing::read_file(out_file(*v) + ".err").substr(0, 2000).c_str());
                results.push_back({v, row});
            }
            running.clear();
        };
        for (const Variant& v : variants) {
            talmyr::testing::ChildOptions options;
            if (!std::getenv("LD_PRELOAD")) {
                // The allocator is chosen when the process starts: the design's goes in then.
                if (const Design design = design_named(v.design); design.jemalloc) {
                    options.env["LD_PRELOAD"] = kJemallocLibrary;
                    options.env["MALLOC_CONF"] = design.jemalloc_conf;
                } else {
                    options.env["MALLOC_CONF"] = std::nullopt;
                }
            }
            options.stdout_file = out_file(v);
            options.stderr_file = out_file(v) + ".err";
            running.emplace_back(&v, std::make_unique<talmyr::testing::ChildProcess>(
                                         std::vector<std::string>{self, "--child", v.design,
                                                                  std::to_string(seconds), std::to_string(n)},
                                         options));
            if (!together) collect();
        }
        collect();
        std::printf("N=%d done (%s)\n", n, together ? "side by side" : "one after another");
        std::fflush(stdout);
    }

    std::printf("\nPer bot: resident growth at the peak and malloc's in-use growth then (MB), their quotient, the "
                "most in use at any look 10 ms apart (MB) and the resident growth's quotient by it; the "
                "process's resident size before the bots, at the peak and after they stopped, and its threads then; "
                "FFTW's arrays and the kept template spectra at the peak (MB, whole process); CPU per pass, pass "
                "median and the time per pass in template matching (s), the process's minor page faults per pass "
                "(thousands).\n");
    std::printf("%-16s %3s %7s %7s %6s %6s %6s | %6s %6s %6s %5s %5s %5s | %6s %7s | %6s %6s %6s %6s %6s %7s\n", "run",
                "N", "RSS/bot", "use/bot", "r/use", "most", "r/most", "RSS0", "peak", "after", "thr0", "thr", "after",
                "fftw", "spectra", "cpu/ps", "pass", "match", "checks", "joins", "faults");
    for (const Result& r : results) {
        if (!r.row) continue;
        const Row& w = *r.row;
        std::printf("%-16s %3d %7.1f %7.1f %6.2f %6.1f %6.2f | %6.0f %6.0f %6.0f %5d %5d %5d | %6.1f %7.1f | %6.2f %6.1f %6.2f %6d %6d %7.0f\n",
                    r.variant->name.c_str(), w.n, w.mb_per_bot, w.heap_per_bot,
                    w.heap_per_bot > 0 ? w.mb_per_bot / w.heap_per_bot : 0.0, w.most_per_bot,
                    w.most_per_bot > 0 ? w.mb_per_bot / w.most_per_bot : 0.0, w.rss0, w.rss_peak, w.rss_after,
                    w.threads0, w.threads, w.threads_after, w.fftw_peak, w.spectra_peak, w.cpu_per_pass,
                    w.pass_median, w.match, w.checks, w.joins, w.faults_per_pass / 1000);
    }
    std::printf("\nAgainst the first run of the same N (below 1.00: less):\n");
    std::printf("%-16s %3s %7s %7s %7s %7s %7s %7s %7s\n", "run", "N", "RSS/bot", "use/bot", "peak", "cpu/ps", "pass",
                "match", "faults");
    auto q = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    for (const Result& r : results) {
        if (!r.row) continue;
        const Row* base = nullptr;
        for (const Result& b : results)
            if (b.row && b.variant == &variants.front() && b.row->n == r.row->n) base = &*b.row;
        if (!base) continue;
        std::printf("%-16s %3d %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f\n", r.variant->name.c_str(), r.row->n,
                    q(r.row->mb_per_bot, base->mb_per_bot), q(r.row->heap_per_bot, base->heap_per_bot),
                    q(r.row->rss_peak, base->rss_peak), q(r.row->cpu_per_pass, base->cpu_per_pass),
                    q(r.row->pass_median, base->pass_median), q(r.row->match, base->match),
                    q(r.row->faults_per_pass, base->faults_per_pass));
    }
    return 0;
}

// The plain run on the programs' jemalloc with their settings: this program
// again with it preloaded (the allocator is chosen when a process starts).
// Returns only where that cannot be done; LD_PRELOAD already set (by this
// or by the user, for another allocator) leaves the process as it is.
void run_on_the_programs_allocator(char** argv) {
    if (!kProgramJemalloc || malloc_is_jemalloc() || std::getenv("LD_PRELOAD")) return;
    setenv("LD_PRELOAD", kJemallocLibrary, 1);
    setenv("MALLOC_CONF", kJemallocConf, 1);
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "could not start again on jemalloc: %s\n", std::strerror(errno));
    unsetenv("LD_PRELOAD");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "--compare" && mode != "--child") run_on_the_programs_allocator(argv);
    // As the window does, before any thread (nothing under another allocator).
    share_malloc_arenas(mode == "--child" && argc == 5 ? design_named(argv[2]).malloc : MallocPlan{});
    if (mode == "--compare") {
        const double seconds = argc > 2 ? std::max(20.0, std::atof(argv[2])) : 120.0;
        std::vector<int> counts;
        for (int i = 3; i < argc; ++i) counts.push_back(std::clamp(std::atoi(argv[i]), 1, 64));
        return compare(seconds, counts);
    }
    if (mode == "--child" && argc == 5) {
        auto rows = run_rounds(std::max(20.0, std::atof(argv[3])), {std::clamp(std::atoi(argv[4]), 1, 64)},
                               design_named(argv[2]));
        if (!rows) return 1;
        std::printf("allocator: %s\n", allocator_name());
        print_compare_row(rows->front());
        return 0;
    }
    const double seconds = argc > 1 ? std::max(20.0, std::atof(argv[1])) : 70.0;
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(std::clamp(std::atoi(argv[i]), 1, 64));
    if (counts.empty()) counts = {1, 2, 4, 8, 16};
    std::printf("allocator: %s", allocator_name());
    if (const char* conf = std::getenv("MALLOC_CONF"); conf && malloc_is_jemalloc()) std::printf(" (%s)", conf);
    if (const char* preload = std::getenv("LD_PRELOAD")) std::printf(", preloaded: %s", preload);
    std::printf("\n");
    auto rows = run_rounds(seconds, counts, Design{});
    if (!rows) return 1;
    print_rows(*rows);
    return 0;
}

