/*
 * Decides one rally row by running five stages in a fixed order, where a stage either ends the run
 * with a verdict (true skips, false joins) or returns nothing and hands over to the next. The
 * header test works out the row geometry and the monster rectangle, identification turns that
 * rectangle into a monster id, the level filter needs this id and the card text, and the last two
 * stages look around the join button. Results travel between stages in member fields, so the order
 * cannot change freely. A repeated OCR of the same region, image variant and configuration is
 * answered from memory.
 */
#include "managers/rally_filter.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <tuple>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/py_format.h"
#include "core/utf8.h"
#include "managers/rally_regions.h"
#include "managers/rally_timer.h"
#include "vision/image_limits.h"
#include "template_names.h"

namespace talmyr {

namespace {

// Page mode 6 takes the strip as one uniform block of text; the whitelist asks the engine for
// digits, colon, semicolon, dot and space, which keeps letters out of what parse_timer_string has
// to handle.
const char* const kTimerOcrConfig = "--psm 6 -c tessedit_char_whitelist=0123456789:;.. ";

// Turns a 0..1 score into a percentage with one decimal and no sign, so 0.873 gives "87.3"; the
// callers append the "%".
std::string percent(double confidence) { return py::fixed(confidence * 100, 1); }

// Zero-pads each part to two digits: 0 hours, 4 minutes, 7 seconds become "00:04:07".
std::string timer_text(const RallyTimer& t) {
    return fmt::format("{:02d}:{:02d}:{:02d}", t.hours, t.minutes, t.seconds);
}

std::string bounds_text(const RegionBounds& b) {
    return fmt::format("Y={}:{}, X={}:{}", b.y0, b.y1, b.x0, b.x1);
}

// One rally row's decision: the stages run in order on these values, each
// leaving what the next one needs.
class RowDecision {
public:
    // The context and the screen are kept by reference and must outlive the object; of the match
    // only the left and top are copied.
    RowDecision(const RallyFilterContext& ctx, const cv::Mat& screen, const TemplateMatch& loc)
        : ctx_(ctx), vision_(ctx.vision), screen_(screen), exact_x_(loc.left), exact_y_(loc.top) {}

    // The test is whether a verdict exists, not whether it is true: a stage that returns false
    // also ends the run, with a join. The ghost timer check returns a plain bool because nothing
    // follows it.
    bool run() {
        if (auto verdict = header_test()) return *verdict;
        if (auto verdict = identify_monster()) return *verdict;
        if (auto verdict = level_filter()) return *verdict;
        if (auto verdict = late_join_check()) return *verdict;
        return ghost_timer_check();
    }

private:
    // Calling an empty std::function throws, so a context without a log callback must be caught
    // here.
    void log(const std::string& line) const {
        if (ctx_.log) ctx_.log(line);
    }

    // The returned callback holds `this`, so it may be used only while this row is being decided.
    LogCallback logger() const {
        return [this](const std::string& line) { log(line); };
    }

    // The result is a view into the screen's pixels, not a copy, and OpenCV throws when the
    // rectangle reaches outside the image. An empty rectangle gives an empty Mat, which the
    // readers below treat as nothing to read.
    cv::Mat region(const cv::Rect& r) const { return r.empty() ? cv::Mat() : screen_(r); }

    // OCR of `image`, the `variant` of screen region `where`. A read this row
    // already made is answered from memory; an empty image reads nothing.
    std::string read(const cv::Rect& where, const std::string& variant, const cv::Mat& image,
                     const std::string& config) {
        // The variant belongs in the key because the ghost timer strip is read several times with
        // the same rectangle and configuration, once per preprocessed image; without it the second
        // image would get the first one's text.
        auto key = std::make_tuple(where.x, where.y, where.width, where.height, variant, config);
        for (const auto& [k, text] : reads_)
            if (k == key) return text;
        std::string text;
        // An empty image leaves the text empty and is not counted as an engine run in the
        // statistics.
        if (!image.empty()) {
            const auto t0 = std::chrono::steady_clock::now();
            text = vision_.read_text(image, config);
            if (ctx_.stats) {
                ++ctx_.stats->ocr_calls;
                ctx_.stats->ocr_ms +=
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            }
        }
        // Empty answers are remembered too, so a region that gave no text is not sent to the
        // engine again.
        reads_.emplace_back(key, text);
        return text;
    }
    std::string read_screen(const cv::Rect& r, const std::string& config) { return read(r, "", region(r), config); }

    // Debug images are for a developer watching the folder; they never
    // change a decision.
    void write_debug(const std::string& name, const cv::Mat& image) const {
        if (image.empty()) return;
        try {
            // The error_code overload reports a missing folder without throwing; the catch below
            // covers failures while encoding or writing.
            std::error_code ec;
            if (!std::filesystem::is_directory(ctx_.debug_folder, ec)) return;
            write_image_file(ctx_.debug_folder / utf8_to_path(name), image);
        } catch (...) {
        }
    }

    double match_confidence(const cv::Mat& image, const std::string& name, double threshold,
                            std::optional<cv::Point>* point = nullptr) {
        // An empty region scores 0.0 like a template larger than the image;
        // a template that is not loaded still gets the vision's own note.
        if (image.empty() && vision_.templates.contains(name)) return 0.0;
        MatchResult r = vision_.find_template(image, name, threshold);
        if (point) *point = r.point;
        return r.confidence;
    }

    // ---- Row geometry and the cut-off header ----
    std::optional<bool> header_test() {
        // Without the join button's template its size is unknown and the row cannot be measured,
        // so the run ends here with a join.
        const cv::Mat* templ = vision_.templates.find(tpl::join_btn);
        if (!templ) return false;
        btn_h_ = templ->rows;
        btn_w_ = templ->cols;
        // The tops of all join buttons on the screen let row_top place this row's upper edge
        // relative to its neighbours.
        std::vector<int> tops;
        for (const auto& other : ctx_.join_buttons) tops.push_back(other.top);
        upper_y_ = row_top(tops, exact_y_);
        portrait_ = ctx_.settings.orientation == "portrait";
        monster_rect_ = monster_region(portrait_, screen_.size(), exact_y_, upper_y_);
        monster_roi_ = region(monster_rect_);

        const double h_conf = match_confidence(monster_roi_, tpl::rally_header, 0.4);
        // The verdict rests on the confidence alone: 0.44 skips the row, 0.45 goes on. An empty
        // monster region scores 0.0 when the header template is loaded, so it is skipped here as
        // well.
        if (h_conf < 0.45) {
            log("Decision for Rally at Y=" + std::to_string(exact_y_) +
                ": SKIP (Rally header is partially cut off, conf: " + py::fixed(h_conf, 2) + ")");
            return true;
        }
        return std::nullopt;
    }

    // ---- Monster identity and its switch ----
    std::optional<bool> identify_monster() {
        std::optional<std::string> best_match_monster;
        std::optional<cv::Point> best_match_loc;
        // Every portrait scored side by side, then taken in the store's order.
        std::vector<TemplateQuery> portraits;
        // The query threshold of 0.1 is far below the 0.6 demanded later, because this search is
        // for ranking the portraits and not for accepting one.
        for (const auto& name : vision_.templates.names_with_prefix("monster_")) portraits.push_back({name, 0.1});
        // An empty region scores 0.0 for every portrait.
        const std::vector<MatchResult> scored =
            monster_roi_.empty() ? std::vector<MatchResult>() : vision_.find_templates(monster_roi_, portraits);
        for (size_t i = 0; i < scored.size(); ++i) {
            // The comparison is strict and starts from 0.0: on a tie the earlier name wins, and if
            // no score rises above zero there is no candidate.
            if (scored[i].confidence > best_match_conf_) {
                best_match_conf_ = scored[i].confidence;
                best_match_monster = portraits[i].name;
                best_match_loc = scored[i].point;
            }
        }
        if (best_match_monster)
            log("🖼️ Template Match: Best template candidate is '" + *best_match_monster + "' with confidence " +
                percent(best_match_conf_) + "%.");
        else
            log("🖼️ Template Match: No candidate monster portrait template found.");

        // A best score of 0.58 is still logged as the candidate but does not name the monster; the
        // card text has to do that.
        if (best_match_monster && best_match_conf_ >= 0.6) {
            // The place is kept even if the template name maps to no monster id, so the power area
            // can still be located from the portrait after OCR has supplied the id.
            matched_loc_in_roi_ = best_match_loc;
            matching_monster_ = monster_from_template(*best_match_monster, ctx_.settings.monster_filters);
            if (matching_monster_) log("🎯 Matched Template to Monster category: '" + *matching_monster_ + "'");
        }

        // Needed on both paths: the fallback below reads this rectangle, and so does the level
        // filter when the portrait alone named the monster.
        ocr_rect_ = ocr_monster_region(portrait_, screen_.size(), monster_rect_);

        if (!matching_monster_) {
            log("🖼️ Template matching was weak/failed. Running fallback OCR to identify monster...");
            const std::string sparse = lower_ascii(read_screen(ocr_rect_, "--psm 11"));
            const std::string block = lower_ascii(read_screen(ocr_rect_, "--psm 6"));
            // The line break keeps a name from being found across the seam, half in one reading
            // and half in the other.
            const std::string roi_text_temp = sparse + "\n" + block;
            matching_monster_ = monster_from_ocr_text(roi_text_temp);
            if (matching_monster_) {
                // A fixed score for a monster named by text; from here on it only appears in the
                // log line of a disabled monster.
                best_match_conf_ = 0.99;
                std::string shown = roi_text_temp;
                // The loop ends because the replacement contains no line break, so each round
                // removes one.
                for (size_t pos; (pos = shown.find('\n')) != std::string::npos;) shown.replace(pos, 1, " | ");
                log("[OCR Fallback] Detected " + display_name(*matching_monster_) + " rally via text: '" + shown +
                    "' (confidence 99%)");
                // Keeps both readings for the level filter, which then needs no card OCR of its
                // own; the block reading goes first, in the same order as there.
                tab_text_read_ = combine_card_lines(block, sparse);
            }
        }

        // An unknown monster is no reason to skip: the level filter lets it through and the two
        // timer checks still decide.
        if (!matching_monster_) return std::nullopt;
        const std::string name = display_name(*matching_monster_);
        // An id that is no key of the filters counts as enabled, so a monster the settings do not
        // know is not skipped at this point.
        if (!monster_filter_value(ctx_.settings.monster_filters, *matching_monster_, true)) {
            log("Decision for Rally: SKIP [Detected: " + name + " (Conf: " + percent(best_match_conf_) +
                "%), which is currently disabled in your boss/monster filters.]");
            return true;
        }
        log("Detected Monster: '" + name + "' is enabled in filters. Checking level filters...");
        return std::nullopt;
    }

    // ---- Level filter ----
    std::optional<bool> level_filter() {
        if (!matching_monster_) {
            log("Matching Monster: None (General target, checking time safety limits directly)");
            return std::nullopt;
        }
        const std::string& monster = *matching_monster_;
        const auto& events = ctx_.event_monsters;
        // Levels matter only for a monster that is both in the event list and has level settings;
        // the others go straight to the timer checks.
        if (std::find(events.begin(), events.end(), monster) == events.end() || !has_level_settings(monster))
            return std::nullopt;
        const std::optional<int> max_lvl = max_level(monster);
        if (!max_lvl) return std::nullopt;

        std::map<int, bool> skip_settings;
        std::vector<int> active_skips;
        // Collects the switch of levels 1 to max_lvl; a level without a map, or a map without this
        // monster, means no skip. With max_lvl 5 and switches on for 1 and 2, active_skips is [1,
        // 2] and levels 3 to 5 are stored as false.
        for (int n = 1; n <= *max_lvl; ++n) {
            const FlagMap* skip_dict = ctx_.settings.skip_map_for_level(n);
            const bool is_skip = skip_dict && monster_filter_value(*skip_dict, monster, false);
            skip_settings[n] = is_skip;
            if (is_skip) active_skips.push_back(n);
        }
        const std::string name = display_name(monster);
        // With no level switched off, the level cannot change the verdict, so the OCR below is
        // spared.
        if (active_skips.empty()) {
            log("✅ No level-specific skips selected for " + name + ". Proceeding...");
            return std::nullopt;
        }
        log("📋 Configurations for " + name + ": Skips Enabled on Levels " + py::int_list(active_skips));

        // Already filled when the OCR fallback named the monster; otherwise the card is read now.
        if (tab_text_read_.empty()) {
            log("🔮 Level skipping is active. Running card OCR to determine level...");
            const std::string roi_text_6_init = read_screen(ocr_rect_, "--psm 6");
            const std::string roi_text_11_init = read_screen(ocr_rect_, "--psm 11");
            tab_text_read_ = combine_card_lines(roi_text_6_init, roi_text_11_init);
        }
        log("--- [Rally row scan at Y=" + std::to_string(exact_y_) + "] ---");
        log("OCR Full Card Text: '" + tab_text_read_ + "'");

        std::string digits;
        // Four sources are tried in turn and the first answer stands: written level, grade word,
        // power on the card, power area. The first three work on text already in hand; the last
        // needs a region of its own to be read, so it comes at the end.
        std::optional<int> detected_lvl = level_from_text(tab_text_read_, *max_lvl, &digits);
        if (detected_lvl)
            log("🔍 Direct card text matched monster level: Level " + std::to_string(*detected_lvl) + " (found '" +
                digits + "')");
        if (!detected_lvl) {
            detected_lvl = level_from_title(monster, tab_text_read_);
            if (detected_lvl) log("🔍 Keyword title matched monster level: Level " + std::to_string(*detected_lvl));
        }
        if (!detected_lvl) detected_lvl = level_from_card_power(tab_text_read_, monster, logger());
        if (!detected_lvl) detected_lvl = level_from_power_area(monster);

        if (!detected_lvl) {
            log("⚠️ Level skipping active, but could not determine monster level of " + monster +
                ". Defaulting to JOIN/KEEP to avoid missed rallies.");
            return std::nullopt;
        }
        const std::string level = std::to_string(*detected_lvl);
        log("📊 Overall Level Determined: Level " + level);
        // A level that is not in the map, for instance one above max_lvl from a source not given
        // that limit, finds no entry and is kept.
        auto it = skip_settings.find(*detected_lvl);
        if (it != skip_settings.end() && it->second) {
            log("🚫 Decision for Level Check: SKIP [Level " + level + " is selected for skipping in your settings.]");
            return true;
        }
        log("✅ Decision for Level Check: KEEP/JOIN [Level " + level + " is NOT selected for skipping.]");
        return std::nullopt;
    }

    // The portrait's match position is relative to the monster region, so the region's top is
    // added to get a screen row: 400 plus 35 gives 435. Without a portrait match the row stays
    // empty and power_region chooses its general area.
    std::optional<int> level_from_power_area(const std::string& monster) {
        std::optional<int> portrait_row;
        if (matched_loc_in_roi_) portrait_row = monster_rect_.y + matched_loc_in_roi_->y;
        const RegionBounds bounds = power_region(portrait_, screen_.size(), upper_y_, exact_y_, portrait_row);
        if (portrait_row)
            log("📷 Isolating targeted power ROI relative to portrait: " + bounds_text(bounds));
        else
            log("📷 Target power ROI fell back to general area (excluding left player-power): " + bounds_text(bounds));
        // Clamping comes before the region is cut, since a rectangle past the screen edge would
        // throw; the log line above shows the bounds before clamping.
        const cv::Rect power_rect = bounds.clamped(screen_.size());
        write_debug("power_roi_debug.png", region(power_rect));
        const std::string ocr_6 = read_screen(power_rect, "--psm 6");
        const std::string ocr_11 = read_screen(power_rect, "--psm 11");
        return level_from_power_area_text(ocr_6, ocr_11, monster, logger());
    }

    // ---- Late join and ghost timer ----
    std::optional<bool> late_join_check() {
        // No band for this button position means this check has nothing to say, and the ghost
        // timer decides.
        const auto band = late_join_region(screen_.size(), exact_x_, exact_y_, btn_w_, btn_h_);
        if (!band) return std::nullopt;
        log("DEBUG: Capturing timer ROI at " + std::to_string(exact_x_) + ", " + std::to_string(exact_y_) + "...");
        const cv::Mat button_roi = region(*band);
        write_debug("timer_roi.png", button_roi);
        const int red_pixels = count_red_pixels(button_roi);
        // Up to 15 red pixels are tolerated as stray colour; the sixteenth makes the row a late
        // join.
        if (red_pixels > 15) {
            log("Decision for Rally: SKIP [Detected late rally red timer highlight / late join state (Red Pixels: " +
                std::to_string(red_pixels) + ").]");
            return true;
        }
        return std::nullopt;
    }

    // Two failures are kept apart: no region at all joins without a log line, while an empty or
    // unreadable one joins with the line about the unparsed timer.
    bool ghost_timer_check() {
        const auto ghost = ghost_timer_region(screen_.size(), exact_x_, exact_y_, btn_h_);
        if (!ghost) return false;
        std::vector<std::pair<std::string, cv::Mat>> preprocessed_options;
        // The colour conversion throws on an empty image; skipping it leaves the list of variants
        // empty and the loop below does nothing.
        if (!ghost->empty()) {
            cv::Mat gray;
            cv::cvtColor(region(*ghost), gray, cv::COLOR_BGR2GRAY);
            preprocessed_options = timer_variants(gray);
        }
        std::optional<RallyTimer> parsed_timer;
        std::string used_method;
        log("Checking progress bar timer via OCR...");
        // The variants are tried in the order timer_variants gives them, and the first text that
        // parses ends the search, so later variants cost no OCR.
        for (const auto& [method_name, img] : preprocessed_options) {
            if (method_name == "Otsu Binarization") write_debug("ghost_timer_debug.png", img);
            if (method_name == "Threshold 130") write_debug("ghost_timer_debug_130.png", img);
            const std::string text = read(*ghost, method_name, img, kTimerOcrConfig);
            if (text.empty()) continue;
            if (auto parsed = parse_timer_string(text)) {
                parsed_timer = parsed;
                used_method = method_name;
                break;
            }
        }
        if (!parsed_timer) {
            log("Decision for Rally: JOIN [Could not parse progress bar timer cleanly. Defaulting to JOIN.]");
            return false;
        }
        const std::string shown = timer_text(*parsed_timer);
        log("Parsed Rally Timer: " + shown + " (via " + used_method + ")");
        // Seconds play no part: 00:05:59 still joins and 00:06:00 is skipped. The hours need their
        // own test, because 01:02:00 has only 2 in its minutes.
        if (parsed_timer->hours > 0 || parsed_timer->minutes > 5) {
            log("Decision for Rally: SKIP [Ghost rally detected: timer is " + shown + " (exceeds 5 minutes limit).]");
            return true;
        }
        log("Decision for Rally: JOIN [Timer is valid: " + shown + ". Joining!]");
        return false;
    }

    const RallyFilterContext& ctx_;
    Vision& vision_;
    const cv::Mat& screen_;
    const int exact_x_, exact_y_;

    // The geometry below is set by header_test before any other stage reads it.
    int btn_h_ = 0, btn_w_ = 0;
    int upper_y_ = 0;
    bool portrait_ = true;
    cv::Rect monster_rect_;
    cv::Mat monster_roi_;
    cv::Rect ocr_rect_;

    std::optional<std::string> matching_monster_;
    double best_match_conf_ = 0.0;
    // Relative to monster_roi_, not to the screen.
    std::optional<cv::Point> matched_loc_in_roi_;
    // Empty means that no card text has been read yet or that the reading gave none.
    std::string tab_text_read_;

    using ReadKey = std::tuple<int, int, int, int, std::string, std::string>;
    // Belongs to one row on one screenshot, so a remembered text cannot outlive the pixels it came
    // from. The list stays short enough for a plain search.
    std::vector<std::pair<ReadKey, std::string>> reads_;
};

}  // namespace

// A fresh object per call keeps geometry, identity and remembered texts from leaking into the next
// row.
bool should_skip_rally(const RallyFilterContext& context, const cv::Mat& screen, const TemplateMatch& loc_tuple) {
    return RowDecision(context, screen, loc_tuple).run();
}

}  // namespace talmyr
