// Screen vision of one bot: the template store, template matching, the
// colour tests and OCR.
//
// One Vision belongs to one bot and is used by one thread at a time; two
// Visions share the process-wide OCR engine path, the decoded templates of
// one folder and the scoring pool.
#pragma once

#include "core/random.h"
#include "core/text.h"
#include "vision/ocr_engine.h"
#include "vision/ocr_provision.h"
#include "vision/template_matcher.h"
#include "vision/template_store.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talmyr {

class TesseractSession;


// Result of find_template: the tap point (absent when nothing acceptable was
// found) and the best score on the screen (0.0 when the template is missing
// or larger than the screen).
struct MatchResult {
    std::optional<cv::Point> point;
    double confidence = 0.0;
};

// One element of find_all_templates: tap point, corner of the matched box, score.
struct TemplateMatch {
    int tap_x = 0;
    int tap_y = 0;
    int left = 0;
    int top = 0;
    double confidence = 0.0;
};

// One template of a batch and the score it must reach.
struct TemplateQuery {
    std::string name;
    double threshold = 0.8;
};

// A template file the load could not use, and why in plain words ("it is
// empty (0 bytes)", "it cannot be read as a PNG picture (...)", ...). A
// flat one is in the store but is named here too: its match says nothing.
struct UnusableTemplate {
    std::string file;    // the file's name
    std::string folder;  // the folder it lies in
    std::string reason;
};

// A folder path in the log's lines on templates is cut after this many
// characters.
inline constexpr size_t kShownFolderChars = 400;

// The folders a Vision starts from. from_process() reads them from the running
// program; tests build their own.
struct VisionEnvironment {
    std::optional<std::filesystem::path> launch_folder;  // folder of argv[0], absolute
    std::filesystem::path working_folder;                // current folder, absolute
    std::filesystem::path component_folder;              // folder of the executable
    std::filesystem::path bot_dir;                       // program folder (OCR engine, installer)
    std::optional<OcrLookupPaths> ocr_paths;             // default: from_environment(bot_dir)
    std::optional<uint64_t> seed;                        // tap-point random engine; default: random
    std::optional<ProvisionSettings> provision_settings; // default: default_provision_settings()
    std::optional<ProvisionHooks> provision_hooks;       // default: platform_provision_hooks()

    static VisionEnvironment from_process();
};

class Vision {
public:
    // Resolves the templates folder, loads the store, fixes bot_dir and looks
    // for the OCR engine. Never fails; at worst the store is empty.
    explicit Vision(const std::string& templates_dir = "templates", LogCallback log_callback = nullptr,
                    VisionEnvironment environment = VisionEnvironment::from_process());
    ~Vision();
    Vision(const Vision&) = delete;
    Vision& operator=(const Vision&) = delete;

    LogCallback log_callback;
    std::string templates_dir;  // the resolved folder
    // Every folder the resolution looked in, absolute, in the order it looked.
    std::vector<std::string> templates_dirs_searched;
    TemplateStore templates;
    // The template files of the load that cannot be used, in the order met.
    std::vector<UnusableTemplate> unusable_templates;
    std::string bot_dir;
    // Scores templates for both matching operations; its `engine` selects
    // OpenCV's own matchTemplate (the reference) or the FFT matcher.
    TemplateMatcher matcher;
    // Reads borrow an engine from the process's pool (TesseractPool); off
    // (the benchmark's earlier design), every Vision keeps an engine of its
    // own. Process-wide.
    static inline bool share_ocr_engines = true;

    // Loads templates_dir's tree into the store, then fills in missing monster
    // templates from the portrait set. Adds, never clears. The images are
    // decoded once per process for a folder and shared read-only by every
    // Vision of that folder while its PNG files stay as they were. The
    // extension ".png" is matched in any case. Each file that cannot be used
    // goes to unusable_templates and, with a log callback, is named in the
    // log with its reason, followed by one line with the number of usable
    // templates loaded and the number of files that could not be used: a
    // flat template stays in the store but counts among the second, so the
    // two add up to the template files met.
    void load_templates();

    // Whether the load met a file for `name`: it is in the store, or its
    // file could not be used.
    bool has_template_file(const std::string& name) const;
    // Why the store has no image for `name`, in plain words naming the file
    // and the folder: "there is no file <name>.png in <folder>" (a landscape
    // monster portrait: "... in <folder> or in <portrait folder>"), or "its
    // file <file> in <folder> cannot be used: <reason>".
    std::string why_not_loaded(const std::string& name) const;

    // Best match of `template_name` on `screen_image` (8-bit BGR). A score equal
    // to `threshold` is accepted. "_selected" templates must also be closer in
    // colour to the screen than their plain counterpart. Throws on an empty
    // screen or a channel mismatch once the template is known.
    MatchResult find_template(const cv::Mat& screen_image, const std::string& template_name,
                              double threshold = 0.8);

    // Every distinct copy at or above `threshold`, in raster order of the box
    // corners; a candidate whose corner lies within the template's width and
    // height of a kept one is dropped.
    std::vector<TemplateMatch> find_all_templates(const cv::Mat& screen_image, const std::string& template_name,
                                                  double threshold = 0.8);

    // Batches: find_template for each query, or find_all_templates for each
    // name, with the score maps of the whole batch made side by side first
    // (see concurrent_scoring). Then each is decided in the order given, with
    // the log lines, colour checks and tap points of one call after another,
    // so a seeded run taps the same points either way. With `until_found`
    // the results end at the first query found: the later ones are neither
    // checked nor given a tap point, as if they had not been asked.
    std::vector<MatchResult> find_templates(const cv::Mat& screen_image, const std::vector<TemplateQuery>& queries,
                                            bool until_found = false);
    std::vector<std::vector<TemplateMatch>> find_all_templates_batch(const cv::Mat& screen_image,
                                                               const std::vector<std::string>& names,
                                                               double threshold = 0.8);

    // Batches score their templates on the process's scoring pool, shared by
    // every bot; off, one after another on the calling thread.
    bool concurrent_scoring = true;

    // More than 15 % of the region is game-button gold. An empty region is false.
    bool is_golden_button(const cv::Mat& image) const;

    // OCR text of a BGR or grey image with Tesseract command-line style options
    // ("--psm N", "-c name=value"); trimmed. Empty when nothing was read, no
    // engine exists, or anything failed.
    std::string read_text(const cv::Mat& image, const std::string& config = "--psm 11");

    // Centre (input pixels) of the first recognised word that matches one of
    // `keywords` with confidence >= threshold_conf, or nothing.
    std::optional<cv::Point> find_text_on_screen(const cv::Mat& screen_image, const std::vector<std::string>& keywords,
                                                  int threshold_conf = 40);

    // Frees the matcher's cached screens and this Vision's own OCR engine
    // if it has one; both are made again when next needed (the bot has
    // stopped).
    void release_memory();

    // Re-seeds the tap-point random engine.
    void seed_random(uint64_t seed);

    // True while this Vision's engine set-up run works.
    bool tess_downloading() const { return provision_ && provision_->busy(); }

    // The engine set-up run (normally started by the constructor on its own
    // thread when no engine is found). Returns at once when a run is busy.
    void auto_download_tesseract();

    // Waits until the set-up run started by the constructor has ended (the
    // destructor never does: it abandons the run).
    void wait_for_provisioning();

private:
    void log(const std::string& line) const;
    cv::Point tap_point(int left, int top, int w, int h);
    bool color_check_accepts(const cv::Mat& screen_image, const std::string& template_name, const cv::Mat& templ,
                             cv::Point corner, double max_val);
    // The engine check shared by both OCR operations: true when an engine path
    // is known (looked up now if needed).
    bool engine_available();
    // `read` run on an engine for this Vision's language data: one borrowed
    // from the process's pool for the read (share_ocr_engines), else this
    // Vision's own, started on first use. Throws when no engine can start.
    std::string ocr_read(const std::function<std::string(TesseractSession&)>& read);

    OcrLookupPaths ocr_paths_;
    ProvisionSettings provision_settings_;
    ProvisionHooks provision_hooks_;
    RandomEngine rng_;
    std::unique_ptr<TesseractSession> ocr_;
    std::shared_ptr<ProvisioningRun> provision_;
};

}  // namespace talmyr
