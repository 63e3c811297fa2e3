#include "vision/vision.h"

#include "core/py_format.h"
#include "core/work_meter.h"
#include "core/text.h"
#include "core/utf8.h"
#include "vision/ocr_config.h"
#include "vision/image_limits.h"
#include "vision/ocr_words.h"
#include "vision/template_paths.h"
#include "vision/tesseract_pool.h"
#include "vision/tesseract_session.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace fs = std::filesystem;

namespace talmyr {

namespace {

// Loading and matching report some lines on standard output, not through
// the bot's log; one write per line keeps lines of several bots whole.
void print_line(const std::string& line) {
    std::string out = line + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
    return s;
}

// Template files end in ".png" in any case: Windows tools often write ".PNG".
bool is_png_name(const std::string& file) { return lower_ascii(file).ends_with(".png"); }

fs::path executable_path() {
#ifdef _WIN32
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    buf.resize(n);
    return fs::path(buf);
#else
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
#endif
}

std::optional<std::string> argument_zero() {
#ifdef _WIN32
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return std::nullopt;
    std::optional<std::string> out;
    if (argc > 0) out = wide_to_utf8(argv[0]);
    LocalFree(argv);
    return out;
#else
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string first;
    if (!in || !std::getline(in, first, '\0')) return std::nullopt;
    return first;
#endif
}

// An error's message as one line (OpenCV ends its messages with a line break).
std::string error_text(const std::exception& e) {
    std::string text = e.what();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// Mean absolute difference over every pixel and channel.
double mean_abs_error(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat fa, fb, diff;
    a.convertTo(fa, CV_32F);
    b.convertTo(fb, CV_32F);
    cv::absdiff(fa, fb, diff);
    cv::Scalar per_channel = cv::mean(diff);
    double sum = 0;
    for (int c = 0; c < diff.channels(); ++c) sum += per_channel[c];
    return sum / diff.channels();
}

// The OCR image: twice the size (bicubic), then grey when it has colour.
cv::Mat ocr_image(const cv::Mat& image) {
    cv::Mat big;
    cv::resize(image, big, cv::Size(), 2.0, 2.0, cv::INTER_CUBIC);
    if (big.channels() == 1) return big;
    cv::Mat grey;
    cv::cvtColor(big, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

}  // namespace

VisionEnvironment VisionEnvironment::from_process() {
    VisionEnvironment env;
    std::error_code ec;
    env.working_folder = fs::current_path(ec);
    if (auto arg0 = argument_zero(); arg0 && !arg0->empty())
        env.launch_folder = absolute_normal(utf8_to_path(*arg0).parent_path(), env.working_folder);
    fs::path exe = executable_path();
    env.component_folder = exe.empty() ? env.working_folder : exe.parent_path();
    env.bot_dir = env.component_folder;
    return env;
}

Vision::Vision(const std::string& templates_dir_arg, LogCallback callback, VisionEnvironment env)
    : log_callback(std::move(callback)) {
    // Paths travel as UTF-8 text; they become paths through the wide form, so
    // a folder outside the ANSI code page still works on Windows.
    const fs::path t = utf8_to_path(templates_dir_arg);
    templates_dir = resolve_templates_dir(t, env.launch_folder, env.working_folder, env.component_folder);
    for (const fs::path& folder : templates_dir_search_order(t, env.launch_folder, env.working_folder, env.component_folder))
        templates_dirs_searched.push_back(path_to_utf8(folder));
    if (log_callback) log_callback("Resolved templates path to: '" + templates_dir + "'");
    load_templates();
    bot_dir = path_to_utf8(absolute_normal(env.bot_dir, env.working_folder));
    ocr_paths_ = env.ocr_paths ? *env.ocr_paths : OcrLookupPaths::from_environment(utf8_to_path(bot_dir));
    provision_settings_ = env.provision_settings ? *env.provision_settings : default_provision_settings();
    provision_hooks_ = env.provision_hooks ? *env.provision_hooks : platform_provision_hooks();
    rng_ = env.seed ? RandomEngine(*env.seed) : random_engine_from_entropy();

    if (auto hit = locate_tesseract(ocr_paths_)) {
        set_tesseract_cmd(hit->engine_path);
        switch (hit->source) {
            case OcrEngineSource::bundled: log("Using Bundled Tesseract Engine."); break;
            case OcrEngineSource::install_place:
                // The folder a setup installed into: Program Files' Tesseract-OCR as a rule.
                log("Using System Tesseract Engine from " +
                    path_to_utf8(utf8_to_path(hit->engine_path).parent_path()) + ".");
                break;
            case OcrEngineSource::search_path: log("Using System Tesseract Engine found in PATH: " + hit->engine_path); break;
            case OcrEngineSource::data_folder:
                log("Using System Tesseract Engine with language data from: " + hit->engine_path);
                break;
        }
    } else {
        log("⚠️ WARNING: Tesseract OCR engine was not found. Initiating automatic setup in background...");
        auto_download_tesseract();
    }
}

Vision::~Vision() {
    // The run may be stuck in a download or an installer: leave it behind.
    if (provision_) provision_->abandon();
}

void Vision::wait_for_provisioning() {
    if (provision_) provision_->wait();
}

void Vision::log(const std::string& line) const {
    if (log_callback)
        log_callback(line);
    else
        print_line(line);
}

void Vision::seed_random(uint64_t seed) {
    rng_.seed(seed);
}

// ---------------------------------------------------------------- template store

namespace {

// The folder a landscape set's missing monster portraits are taken from.
std::string portrait_folder_of(const std::string& templates_dir) {
    return replace_all(templates_dir, "landscape", "portrait");
}

// What a template folder held when it was loaded: every PNG below it (and
// below the portrait fallback folder) with its size and modification time.
std::string folder_stamp(const std::string& templates_dir) {
    std::string stamp;
    auto add = [&](const fs::path& root) {
        for (const WalkedFolder& folder : walk_tree(root)) {
            for (const std::string& file : folder.files) {
                if (!is_png_name(file)) continue;
                const fs::path path = folder.folder / utf8_to_path(file);
                std::error_code ec;
                const auto size = fs::file_size(path, ec);
                const auto time = fs::last_write_time(path, ec);
                stamp += path_to_utf8(path) + '\t' + std::to_string(ec ? 0 : size) + '\t' +
                         std::to_string(time.time_since_epoch().count()) + '\n';
            }
        }
        stamp += '\n';
    };
    add(utf8_to_path(templates_dir));
    const std::string portrait = portrait_folder_of(templates_dir);
    if (portrait != templates_dir) add(utf8_to_path(portrait));
    return stamp;
}

// Loaded stores by resolved folder. Only bots of one folder wait for each
// other (on the entry's lock, while it loads); the map's lock is held for
// the look-up alone.
struct SharedStore {
    std::mutex loading;
    std::string stamp;
    std::shared_ptr<const TemplateStore> store;
    std::string fallback;  // the portrait folder the monster fallback came from, or ""
    std::vector<UnusableTemplate> unusable;
};

constexpr size_t kMaxSharedFolders = 16;

std::shared_ptr<SharedStore> shared_store_entry(const std::string& templates_dir) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<SharedStore>> stores;
    std::lock_guard lock(mutex);
    auto& entry = stores[templates_dir];
    if (!entry) {
        // Past the bound, folders not loading right now are forgotten (their
        // Visions keep their images; a later Vision loads them anew).
        for (auto it = stores.begin(); stores.size() > kMaxSharedFolders && it != stores.end();)
            it = it->first != templates_dir && it->second.use_count() == 1 ? stores.erase(it) : std::next(it);
        entry = std::make_shared<SharedStore>();
    }
    return entry;
}

// A template whose three channel variances add up to less than this (in
// squared 8-bit levels: its pixels differ by about a level at most) is taken
// as flat.
constexpr double kFlatTemplateVariance = 1.0;
// The decoded pixels one template folder may hold: far above a real set
// (a few megabytes), room for dozens of full-screen images.
constexpr uint64_t kMaxTemplateFolderBytes = 128ull << 20;

bool is_flat_template(const cv::Mat& image) {
    cv::Scalar mean, sdv;
    cv::meanStdDev(image, mean, sdv);
    return sdv[0] * sdv[0] + sdv[1] * sdv[1] + sdv[2] * sdv[2] < kFlatTemplateVariance;
}

// What one store's load may take: templates up to the reference screen of
// the folder's orientation (a larger one can never match) and up to
// kMaxTemplateFolderBytes in all.
struct TemplateBudget {
    cv::Size screen;
    uint64_t bytes = 0;
    bool full = false;

    explicit TemplateBudget(const std::string& templates_dir) {
        fs::path folder = utf8_to_path(templates_dir).lexically_normal();
        if (folder.filename().empty()) folder = folder.parent_path();
        // The bot's folder names: 1280 x 720 for "landscape", 720 x 1280 otherwise.
        screen = folder.filename() == "landscape" ? cv::Size(1280, 720) : cv::Size(720, 1280);
    }

    // Why an image is not kept: the line that tells it (empty: told
    // already) and the reason for the log.
    struct Refusal {
        std::string line;
        std::string reason;
    };

    // Nothing when `image` (from `file` in `folder`) is kept, and then it is
    // counted; else why not.
    std::optional<Refusal> refusal(const cv::Mat& image, const std::string& file, const fs::path& folder) {
        const std::string screen_size = std::to_string(screen.width) + "x" + std::to_string(screen.height);
        if (image.cols > screen.width || image.rows > screen.height) {
            const std::string size = std::to_string(image.cols) + "x" + std::to_string(image.rows);
            return Refusal{"Warning: Template '" + file + "' in " + path_to_utf8(folder) + " is " + size +
                               ", larger than the " + screen_size + " screen. Skipping.",
                           "it is " + size + ", larger than the " + screen_size + " screen"};
        }
        const uint64_t size = image.total() * image.elemSize();
        if (full || bytes + size > kMaxTemplateFolderBytes) {
            const std::string mb = std::to_string(kMaxTemplateFolderBytes >> 20);
            Refusal r{std::string(), "the templates before it already take " + mb + " MB of pixels"};
            if (!full)
                r.line = "Warning: The templates reached " + mb + " MB of pixels at '" + file + "' in " +
                         path_to_utf8(folder) + "; it and the rest are skipped.";
            full = true;
            return r;
        }
        bytes += size;
        return std::nullopt;
    }
};

// What one load met that cannot be used, each file once (the portrait set
// may be walked twice: as the main set and for the monster fill-in).
struct UnusableList {
    std::vector<UnusableTemplate> files;
    std::set<std::pair<std::string, std::string>> named;  // folder, file

    void add(const std::string& file, const fs::path& folder, std::string reason) {
        std::string where = path_to_utf8(folder);
        if (!named.emplace(where, file).second) return;
        files.push_back({file, std::move(where), std::move(reason)});
    }
};

// Stores a decoded template unless the budget refuses it; a flat one is
// kept, with a warning and its mark. A file that did not decode is named
// with `problem`.
void keep_template(const std::string& name, const std::string& file, const fs::path& folder, cv::Mat image,
                   const std::string& problem, TemplateStore& templates, TemplateBudget& budget, UnusableList& unusable) {
    if (image.empty()) {
        unusable.add(file, folder, problem.empty() ? "it cannot be read as a PNG picture" : problem);
        return;
    }
    if (auto why = budget.refusal(image, file, folder)) {
        if (!why->line.empty()) print_line(why->line);
        unusable.add(file, folder, why->reason);
        return;
    }
    const bool flat = is_flat_template(image);
    if (flat) {
        print_line("Warning: Template '" + file + "' in " + path_to_utf8(folder) +
                   " is flat (almost no variance): it matches anywhere, and popups are never closed by it.");
        unusable.add(file, folder, "it is one flat colour, so it matches anywhere (popups are never closed by it)");
    }
    templates.insert_or_replace(name, std::move(image));
    templates.set_flat(name, flat);
}

// The reason for a file whose reading threw: the one read_image_file gave,
// else the error's text.
std::string thrown_reason(const std::string& problem, const std::exception& e) {
    return problem.empty() ? "it cannot be read (" + error_text(e) + ")" : problem;
}

void load_from_dir(const fs::path& directory, TemplateStore& templates, TemplateBudget& budget, UnusableList& unusable) {
    for (const WalkedFolder& folder : walk_tree(directory)) {
        for (const std::string& file : folder.files) {
            if (!is_png_name(file)) continue;
            std::string name = file.substr(0, file.size() - 4);
            fs::path path = folder.folder / utf8_to_path(file);
            std::string problem;
            try {
                std::error_code ec;
                if (fs::exists(path, ec) && fs::file_size(path) == 0) {
                    print_line("Warning: Template '" + file + "' in " + path_to_utf8(folder.folder) +
                               " is empty (0 bytes). Skipping.");
                    unusable.add(file, folder.folder, "it is empty (0 bytes)");
                    continue;
                }
                cv::Mat image = read_image_file(path, cv::IMREAD_COLOR, &problem);
                keep_template(name, file, folder.folder, std::move(image), problem, templates, budget, unusable);
            } catch (const std::exception& e) {
                print_line("Error loading template '" + file + "': " + error_text(e));
                unusable.add(file, folder.folder, thrown_reason(problem, e));
            }
        }
    }
}

void load_monster_fallback(const fs::path& directory, TemplateStore& templates, TemplateBudget& budget,
                           UnusableList& unusable) {
    for (const WalkedFolder& folder : walk_tree(directory)) {
        for (const std::string& file : folder.files) {
            if (!is_png_name(file) || !file.starts_with("monster_")) continue;
            std::string name = file.substr(0, file.size() - 4);
            if (templates.contains(name)) continue;
            fs::path path = folder.folder / utf8_to_path(file);
            std::string problem;
            try {
                std::error_code ec;
                if (fs::exists(path, ec) && fs::file_size(path) == 0) {
                    unusable.add(file, folder.folder, "it is empty (0 bytes)");
                    continue;
                }
                cv::Mat image = read_image_file(path, cv::IMREAD_COLOR, &problem);
                keep_template(name, file, folder.folder, std::move(image), problem, templates, budget, unusable);
            } catch (const std::exception& e) {
                print_line("Error loading fallback template '" + file + "': " + error_text(e));
                unusable.add(file, folder.folder, thrown_reason(problem, e));
            }
        }
    }
}

// templates_dir's tree, then the missing monster templates from the portrait set.
TemplateStore load_store(const std::string& templates_dir, std::string* fallback, UnusableList& unusable) {
    TemplateStore store;
    TemplateBudget budget(templates_dir);
    std::error_code ec;
    if (fs::exists(utf8_to_path(templates_dir), ec))
        load_from_dir(utf8_to_path(templates_dir), store, budget, unusable);

    bool has_monsters = false;
    for (const auto& name : store.names())
        if (name.starts_with("monster_")) has_monsters = true;
    if (lower_ascii(templates_dir).find("landscape") == std::string::npos && has_monsters) return store;
    std::string portrait = portrait_folder_of(templates_dir);
    if (!fs::is_directory(utf8_to_path(portrait), ec)) return store;
    print_line("Loading monster fallback templates from " + portrait + "...");
    load_monster_fallback(utf8_to_path(portrait), store, budget, unusable);
    *fallback = portrait;
    return store;
}

// The load's lines in a bot's log: each file that cannot be used, up to a
// bound, then how many usable templates were loaded and which files not.
// `loaded` leaves the flat templates out, as they are among `unusable`: each
// file is counted once.
constexpr size_t kMaxNamedUnusable = 30;

std::vector<std::string> load_report(const std::string& templates_dir, size_t loaded,
                                     const std::vector<UnusableTemplate>& unusable) {
    std::vector<std::string> lines;
    std::string names;
    for (size_t i = 0; i < unusable.size() && i < kMaxNamedUnusable; ++i) {
        const UnusableTemplate& u = unusable[i];
        const std::string file = printable_text(u.file);
        lines.push_back("⚠️ Template '" + file + "' in " + printable_text(u.folder, kShownFolderChars) +
                        " cannot be used: " + u.reason + ".");
        names += (i ? ", " : "") + file;
    }
    if (unusable.size() > kMaxNamedUnusable) {
        const std::string more = std::to_string(unusable.size() - kMaxNamedUnusable) + " more";
        lines.push_back("⚠️ ... and " + more + " template files that cannot be used.");
        names += ", and " + more;
    }
    std::string summary = std::to_string(loaded) + (loaded == 1 ? " template" : " templates") + " loaded from " +
                          printable_text(templates_dir, kShownFolderChars);
    if (unusable.empty())
        summary += ".";
    else
        summary = "⚠️ " + summary + "; " + std::to_string(unusable.size()) + " could not be used: " + names + ".";
    lines.push_back(summary);
    return lines;
}

}  // namespace

void Vision::load_templates() {
    std::error_code ec;
    if (fs::exists(utf8_to_path(templates_dir), ec))
        print_line("Loading templates strictly from " + templates_dir + "...");
    auto entry = shared_store_entry(templates_dir);
    std::string stamp = folder_stamp(templates_dir);
    std::shared_ptr<const TemplateStore> shared;
    std::string fallback;  // set when the shared store was there already
    {
        std::lock_guard lock(entry->loading);
        if (!entry->store || entry->stamp != stamp) {
            std::string from;
            UnusableList unusable;
            entry->store = std::make_shared<const TemplateStore>(load_store(templates_dir, &from, unusable));
            entry->stamp = std::move(stamp);
            entry->fallback = std::move(from);
            entry->unusable = std::move(unusable.files);
        } else {
            fallback = entry->fallback;
        }
        shared = entry->store;
        unusable_templates.insert(unusable_templates.end(), entry->unusable.begin(), entry->unusable.end());
    }
    if (!fallback.empty()) print_line("Loading monster fallback templates from " + fallback + "...");
    // cv::Mat copies share their pixels: one decoded image per template.
    for (const std::string& name : shared->names()) {
        templates.insert_or_replace(name, *shared->find(name));
        templates.set_flat(name, shared->is_flat(name));
    }
    // Told in the bot's log, where the player reads, by every bot that loads
    // the folder: the lines above go to standard output only.
    if (log_callback)
        for (const std::string& line :
             load_report(templates_dir, templates.size() - templates.flat_count(), unusable_templates))
            log_callback(line);
}

namespace {

// The unusable file that stands for template `name`, or nullptr.
const UnusableTemplate* unusable_file_of(const std::vector<UnusableTemplate>& unusable, const std::string& name) {
    for (const UnusableTemplate& u : unusable)
        if (u.file.size() == name.size() + 4 && u.file.compare(0, name.size(), name) == 0 && is_png_name(u.file))
            return &u;
    return nullptr;
}

}  // namespace

bool Vision::has_template_file(const std::string& name) const {
    return templates.contains(name) || unusable_file_of(unusable_templates, name) != nullptr;
}

std::string Vision::why_not_loaded(const std::string& name) const {
    if (const UnusableTemplate* u = unusable_file_of(unusable_templates, name))
        return "its file " + printable_text(u->file) + " in " + printable_text(u->folder, kShownFolderChars) +
               " cannot be used: " + u->reason;
    std::string where = printable_text(templates_dir, kShownFolderChars);
    // The landscape set may leave the monster portraits to the portrait set.
    const std::string portrait = portrait_folder_of(templates_dir);
    if (name.starts_with("monster_") && portrait != templates_dir)
        where += " or in " + printable_text(portrait, kShownFolderChars);
    return "there is no file " + printable_text(name) + ".png in " + where;
}

// ---------------------------------------------------------------- matching

cv::Point Vision::tap_point(int left, int top, int w, int h) {
    int min_x = left + static_cast<int>(w * 0.25), max_x = left + static_cast<int>(w * 0.75);
    int min_y = top + static_cast<int>(h * 0.25), max_y = top + static_cast<int>(h * 0.75);
    int x = static_cast<int>(uniform_int(rng_, min_x, max_x));
    int y = static_cast<int>(uniform_int(rng_, min_y, max_y));
    return {x, y};
}

MatchResult Vision::find_template(const cv::Mat& screen_image, const std::string& template_name, double threshold) {
    return find_templates(screen_image, {{template_name, threshold}}).front();
}

namespace {

// The loaded templates of a batch that fit on the screen, with where each
// stands in the batch.
struct BatchTemplates {
    std::vector<const cv::Mat*> templs;
    std::vector<size_t> slot;  // per query: its index in templs, or npos
};

template <class Names>
BatchTemplates batch_templates(const TemplateStore& store, const cv::Mat& screen, size_t count, Names name_of) {
    BatchTemplates b;
    b.slot.assign(count, std::string::npos);
    if (screen.empty()) return b;
    for (size_t i = 0; i < count; ++i) {
        const cv::Mat* templ = store.find(name_of(i));
        if (!templ || screen.rows < templ->rows || screen.cols < templ->cols) continue;
        b.slot[i] = b.templs.size();
        b.templs.push_back(templ);
    }
    return b;
}

}  // namespace

std::vector<MatchResult> Vision::find_templates(const cv::Mat& screen_image, const std::vector<TemplateQuery>& queries,
                                                bool until_found) {
    WorkTimer timer(Work::Match);
    const BatchTemplates batch =
        batch_templates(templates, screen_image, queries.size(), [&](size_t i) -> const std::string& { return queries[i].name; });
    struct Best {
        double score = 0;
        cv::Point corner;
    };
    std::vector<Best> best(batch.templs.size());
    if (!batch.templs.empty())
        matcher.score_each(
            screen_image, batch.templs,
            [&](size_t k, const cv::Mat& scores) { cv::minMaxLoc(scores, nullptr, &best[k].score, nullptr, &best[k].corner); },
            concurrent_scoring);

    // Decided in the order asked, as one call after another would.
    std::vector<MatchResult> results;
    for (size_t i = 0; i < queries.size(); ++i) {
        const std::string& name = queries[i].name;
        const cv::Mat* templ = templates.find(name);
        if (!templ) {
            print_line("Debug: Template '" + name + "' not loaded in current orientation.");
            results.push_back({});
            continue;
        }
        if (screen_image.empty()) throw std::invalid_argument("find_template: no screen image");
        if (batch.slot[i] == std::string::npos) {
            results.push_back({});
            continue;
        }
        const auto [max_val, max_loc] = best[batch.slot[i]];
        MatchResult r{std::nullopt, max_val};
        if (max_val >= queries[i].threshold &&
            (!name.ends_with("_selected") || color_check_accepts(screen_image, name, *templ, max_loc, max_val)))
            r.point = tap_point(max_loc.x, max_loc.y, templ->cols, templ->rows);
        results.push_back(r);
        if (until_found && r.point) break;
    }
    return results;
}

bool Vision::color_check_accepts(const cv::Mat& screen_image, const std::string& template_name, const cv::Mat& templ,
                                 cv::Point corner, double max_val) {
    std::string unselected_name = replace_all(template_name, "_selected", "");
    const cv::Mat* plain = templates.find(unselected_name);
    if (!plain) return true;
    int h = templ.rows, w = templ.cols;
    cv::Rect box = cv::Rect(corner.x, corner.y, w, h) & cv::Rect(0, 0, screen_image.cols, screen_image.rows);
    if (box.width != w || box.height != h) return true;
    cv::Mat roi = screen_image(box);
    cv::Mat plain_sized = *plain;
    if (plain->rows != h || plain->cols != w) cv::resize(*plain, plain_sized, cv::Size(w, h));
    double mae_sel = mean_abs_error(roi, templ);
    double mae_unsel = mean_abs_error(roi, plain_sized);
    if (log_callback)
        log_callback("🎨 [Color Check] '" + template_name + "' vs '" + unselected_name + "'. Match Conf: " +
                     py::fixed(max_val, 2) + ", Selected MAE: " + py::fixed(mae_sel, 2) +
                     ", Unselected MAE: " + py::fixed(mae_unsel, 2));
    if (mae_sel > mae_unsel) {
        if (log_callback)
            log_callback("⚠️ [Color Check Rejected] '" + template_name +
                         "' matched structurally but color is closer to unselected '" + unselected_name +
                         "' (Selected MAE: " + py::fixed(mae_sel, 2) + " > Unselected MAE: " + py::fixed(mae_unsel, 2) +
                         "). Match rejected.");
        return false;
    }
    return true;
}

std::vector<TemplateMatch> Vision::find_all_templates(const cv::Mat& screen_image, const std::string& template_name,
                                                      double threshold) {
    return find_all_templates_batch(screen_image, {template_name}, threshold).front();
}

std::vector<std::vector<TemplateMatch>> Vision::find_all_templates_batch(const cv::Mat& screen_image,
                                                                   const std::vector<std::string>& names,
                                                                   double threshold) {
    WorkTimer timer(Work::Match);
    const BatchTemplates batch =
        batch_templates(templates, screen_image, names.size(), [&](size_t i) -> const std::string& { return names[i]; });
    // Per template the boxes kept, tap points still to draw.
    std::vector<std::vector<TemplateMatch>> boxes(batch.templs.size());
    if (!batch.templs.empty())
        matcher.score_each(
            screen_image, batch.templs,
            [&](size_t k, const cv::Mat& scores) {
                const int w = batch.templs[k]->cols, h = batch.templs[k]->rows;
                std::vector<TemplateMatch>& kept = boxes[k];
                for (int top = 0; top < scores.rows; ++top) {
                    const float* row = scores.ptr<float>(top);
                    for (int left = 0; left < scores.cols; ++left) {
                        double score = row[left];
                        if (!(score >= threshold)) continue;
                        // Neighbouring positions of one copy are dropped by
                        // their corners, so the same screen always gives the
                        // same list of boxes.
                        bool duplicate = std::any_of(kept.begin(), kept.end(), [&](const TemplateMatch& m) {
                            return std::abs(left - m.left) < w && std::abs(top - m.top) < h;
                        });
                        if (!duplicate) kept.push_back({0, 0, left, top, score});
                    }
                }
            },
            concurrent_scoring);

    // Tap points in the order asked, box by box, as one call after another
    // would draw them.
    std::vector<std::vector<TemplateMatch>> results(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const cv::Mat* templ = templates.find(names[i]);
        if (!templ) {
            print_line("Debug: Template '" + names[i] + "' not loaded in current orientation.");
            continue;
        }
        if (screen_image.empty()) throw std::invalid_argument("find_all_templates: no screen image");
        if (batch.slot[i] == std::string::npos) continue;
        results[i] = std::move(boxes[batch.slot[i]]);
        for (TemplateMatch& m : results[i]) {
            const cv::Point tap = tap_point(m.left, m.top, templ->cols, templ->rows);
            m.tap_x = tap.x;
            m.tap_y = tap.y;
        }
    }
    return results;
}

bool Vision::is_golden_button(const cv::Mat& image) const {
    if (image.empty()) return false;
    cv::Mat hsv, mask;
    cv::cvtColor(image, hsv, cv::COLOR_BGR2HSV);
    cv::inRange(hsv, cv::Scalar(10, 100, 100), cv::Scalar(30, 255, 255), mask);
    double ratio = static_cast<double>(cv::countNonZero(mask)) / static_cast<double>(mask.total());
    return ratio > 0.15;
}

// ---------------------------------------------------------------- OCR

bool Vision::engine_available() {
    if (!tesseract_cmd().empty()) return true;
    if (auto hit = locate_tesseract(ocr_paths_)) {
        set_tesseract_cmd(hit->engine_path);
        return true;
    }
    return false;
}

void Vision::release_memory() {
    matcher.release_memory();
    ocr_.reset();
}

std::string Vision::ocr_read(const std::function<std::string(TesseractSession&)>& read) {
    if (!share_ocr_engines) {
        if (!ocr_) ocr_ = std::make_unique<TesseractSession>(tessdata_for_engine_path(tesseract_cmd()));
        return read(*ocr_);
    }
    TesseractPool::Lease engine = TesseractPool::shared().borrow(tessdata_for_engine_path(tesseract_cmd()));
    return read(*engine);
}

std::string Vision::read_text(const cv::Mat& image, const std::string& config) {
    WorkTimer timer(Work::Ocr);
    try {
        if (!engine_available()) {
            if (tess_downloading() && log_callback)
                log_callback("⏳ OCR is waiting for Tesseract automatic setup to complete...");
            return {};
        }
        // Refused before it is doubled in size for reading.
        if (std::string problem = ocr_size_problem(uint64_t(image.cols) * 2, uint64_t(image.rows) * 2); !problem.empty())
            throw std::runtime_error(problem);
        cv::Mat grey = ocr_image(image);
        OcrOptions options = parse_ocr_config(config);
        return strip_white_space(
            ocr_read([&](TesseractSession& engine) { return engine.text(grey, options, kCommandLineDefaultPsm); }));
    } catch (const std::exception& e) {
        print_line("OCR Error: " + error_text(e));
        return {};
    }
}

std::optional<cv::Point> Vision::find_text_on_screen(const cv::Mat& screen_image, const std::vector<std::string>& keywords,
                                                     int threshold_conf) {
    WorkTimer timer(Work::Ocr);
    try {
        if (!engine_available()) {
            if (log_callback)
                log_callback(tess_downloading()
                                 ? "⏳ OCR search is waiting for Tesseract automatic setup to complete..."
                                 : "⚠️ ERROR: Cannot run OCR search because Tesseract executable is not configured or found.");
            return std::nullopt;
        }
        cv::Mat grey = ocr_image(screen_image);
        std::string tsv =
            ocr_read([&](TesseractSession& engine) { return engine.tsv(grey, OcrOptions{}, kCommandLineDefaultPsm); });
        auto hit = find_keyword(parse_tesseract_tsv(tsv), keywords, threshold_conf);
        if (!hit) return std::nullopt;
        if (log_callback)
            log_callback("🔍 [OCR] Found keyword '" + hit->keyword + "' (match: '" + hit->word + "') at (" +
                         std::to_string(hit->x) + ", " + std::to_string(hit->y) + ") (conf: " +
                         std::to_string(hit->confidence) + ")");
        return cv::Point(hit->x, hit->y);
    } catch (const std::exception& e) {
        if (log_callback) log_callback("⚠️ OCR text detection failed or Tesseract is not installed: " + error_text(e));
        return std::nullopt;
    }
}

// ---------------------------------------------------------------- engine set-up

void Vision::auto_download_tesseract() {
    if (tess_downloading()) return;
    provision_ = ProvisioningRun::start(utf8_to_path(bot_dir), provision_settings_, provision_hooks_,
                                        [callback = log_callback](const std::string& line) {
                                            if (callback)
                                                callback(line);
                                            else
                                                print_line(line);
                                        });
}

}  // namespace talmyr
