/*
 * Runs the map search as a state machine that advances one ring per call. process() either opens a
 * cycle through begin_cycle(), which puts the camera over the castle and measures the screen, or
 * resumes at ring_; sweep_ring() then walks that ring and sets both the next ring and the next due
 * time. At each stop of a ring the same screenshot serves the World Map check, the distance
 * reading and the target scan. Failures are mostly handled by moving next_search_time forward, so
 * ring_ and next_search_time together hold the state between calls.
 */
#include "managers/map_search_manager.h"

#include <algorithm>
#include <cctype>
#include <opencv2/imgproc.hpp>

#include "core/text.h"
#include <sstream>
#include <utility>
#include <vector>

#include "controller/bot.h"
#include "core/py_format.h"
#include "core/utf8.h"
#include "managers/map_search_steps.h"
#include "template_names.h"

namespace talmyr {

namespace {

constexpr const char* kWorldMapButton = tpl::world_map_to_city_view_btn;
constexpr const char* kCityViewButton = tpl::city_view_to_world_map_btn;
constexpr const char* kRelocate = tpl::castle_relocate;

constexpr double kMapThreshold = 0.7;
// Lower than the map threshold because a figure match is only a candidate: confirm_level() must
// still accept its level before anything is tapped.
constexpr double kFigureThreshold = 0.55;
constexpr double kBookmarkThreshold = 0.6;
constexpr double kRetryAfterFailedOrigin = 10.0;
// Sweeps of one ring again after it lost the World Map, before it is given up.
constexpr int kMaxRingRetries = 3;
constexpr double kRetryAfterMissingScreen = 2.0;
constexpr double kPauseBetweenCycles = 120.0;
constexpr double kDefaultSettle = 3.0;

// How far above and beside the relocate button the game shows the distance.
constexpr double kRelocateMatchFloor = 0.55;

// Tesseract settings in the order they are tried on each prepared image. The first three limit the
// characters to digits, a dot, unit letters and a few others, for a single line, a block and
// sparse text; the last two repeat line and block without that limit.
const char* const kDistanceConfigs[] = {
    "--psm 7 -c tessedit_char_whitelist=0123456789.kmKMkinrDoQsS|! ",
    "--psm 6 -c tessedit_char_whitelist=0123456789.kmKMkinrDoQsS|! ",
    "--psm 11 -c tessedit_char_whitelist=0123456789.kmKMkinrDoQsS|! ",
    "--psm 7",
    "--psm 6",
};

std::string pct(double confidence) { return py::fixed(confidence * 100.0, 1); }
std::string km(double value) { return py::fixed(value, 1); }
std::string point_text(cv::Point p) { return py::point(p.x, p.y); }

// Drops the fraction, so a screen share such as 1920 * 0.98 = 1881.6 becomes pixel 1881.
int trunc_int(double v) { return static_cast<int>(py::truncate(v)); }

std::string lower_trimmed(const std::string& text) { return std::string(trim(lower_ascii(text))); }

std::vector<std::string> split_blanks(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string token; in >> token;) out.push_back(token);
    return out;
}

// The rows [y0, y1) and columns [x0, x1) of `screen`, cut to it; empty when
// nothing is left.
cv::Mat crop(const cv::Mat& screen, int y0, int y1, int x0, int x1) {
    // Intersecting with the screen's own rectangle lets callers pass bounds that reach past an
    // edge: columns -20 to 50 become 0 to 50.
    cv::Rect box = cv::Rect(x0, y0, x1 - x0, y1 - y0) & cv::Rect(0, 0, screen.cols, screen.rows);
    if (box.width <= 0 || box.height <= 0) return cv::Mat();
    // The result is a view into the pixels of `screen`, not a copy, so writing to it would change
    // the screenshot too.
    return screen(box);
}

}  // namespace

MapSearchManager::MapSearchManager(TalmyrBot& owner) : bot(owner) {}

bool MapSearchManager::enabled() const { return bot.enable_map_search; }

// Uses the same two conditions that process() checks again at its start, so a caller may also call
// process() without asking here first.
bool MapSearchManager::is_ready() const { return bot.enable_map_search && bot.clock->now() >= next_search_time; }

// --- small counted looks ---

cv::Mat MapSearchManager::capture() {
    // Screenshots the search takes itself go through here so that the cost count stays right;
    // those taken inside poll_until are counted by the callback in ensure_world_map().
    ++costs.screenshots;
    return bot.get_screenshot();
}

std::optional<cv::Point> MapSearchManager::look_for(const cv::Mat& screen, const std::string& name, double threshold) {
    // Counts a search only when there is an image and the template is loaded, as otherwise there
    // is nothing to compare.
    if (!screen.empty() && bot.templates().contains(name)) ++costs.template_matches;
    return bot.find_loaded(screen, name, threshold);
}

bool MapSearchManager::world_map_shown(const cv::Mat& screen) {
    return look_for(screen, kWorldMapButton, kMapThreshold).has_value();
}

std::string MapSearchManager::read(const cv::Mat& image, const std::string& config) {
    ++costs.ocr_calls;
    return bot.read_text(image, config);
}

// The wait runs from the moment of this call, not from the previous due time, so time spent
// sweeping is not taken off the pause.
void MapSearchManager::postpone(double seconds) { next_search_time = bot.clock->now() + seconds; }

// --- the cycle ---

void MapSearchManager::process() {
    if (!bot.enable_map_search) return;
    if (bot.clock->now() < next_search_time) return;
    bot.map_search_intermission_logged = false;
    if (!bot.running) return;
    // A ring number of 0 means that no cycle is under way. Any other value was left by an earlier
    // sweep_ring(), and the screen size and ring count from that cycle's start are still in use.
    if (ring_ == 0) {
        if (!begin_cycle()) return;
    } else {
        bot.log("[Map Search] Resuming the search cycle at Ring " + std::to_string(ring_) + " of " +
                std::to_string(rings_) + "...");
    }
    sweep_ring();
}

bool MapSearchManager::begin_cycle() {
    // Checked before any screenshot or tap, so a search without targets costs nothing but this
    // look every 120 seconds.
    if (enabled_targets(bot.map_search_targets).empty()) {
        bot.log(
            "[Map Search] No map search target is enabled. Nothing to search for; looking again in 120 "
            "seconds.");
        postpone(kPauseBetweenCycles);
        return false;
    }
    bot.log("[Map Search] Starting double-ring search cycle (Clockwise Phase 1 & Phase 2)...");
    bot.log("[Map Search] Verifying Map View...");
    cv::Mat screen = capture();
    // Being on the World Map says nothing about where the camera is, so it has to be re-centered.
    // From elsewhere the way leads through City View, and entering the map from there is taken as
    // the origin itself.
    if (world_map_shown(screen)) {
        bot.log("[Map Search] Map View is CONFIRMED. Ready to start.");
        if (!re_center_at_keep()) {
            bot.log("[Map Search] Failed to re-center at castle. Postponing...");
            postpone(kRetryAfterFailedOrigin);
            return false;
        }
    } else {
        bot.log(
            "[Map Search] Currently not in World Map (likely in City View). Transitioning from City directly "
            "resets camera to castle origin (0 km).");
        bot.back_to_city();
        bot.bot_sleep(0.3);
        if (!ensure_world_map()) {
            bot.log("[Map Search] Could not transition from City to World Map View. Postponing...");
            postpone(kRetryAfterFailedOrigin);
            return false;
        }
        bot.log("[Map Search] Origin (0 km) established successfully via clean transition from City to World Map.");
    }
    // The steps above changed the screen, so the geometry comes from a new capture. Without one
    // the cycle does not start: ring_ stays 0 and the next due call does the origin step again.
    screen = capture();
    if (screen.empty()) {
        postpone(kRetryAfterMissingScreen);
        return false;
    }
    // Measured once per cycle and handed to each ring, whose swipes are computed from these
    // values.
    h_ = screen.rows;
    w_ = screen.cols;
    mid_x_ = w_ / 2;
    mid_y_ = h_ / 2;
    // A setting of 0 or less still gives one ring, so a started cycle has at least Ring 1 to
    // sweep.
    rings_ = std::max(1, bot.map_search_swipes);
    bot.log("[Map Search] Starting multi-ring search cycle. Maximum rings/swipes configured: " +
            std::to_string(rings_));
    ring_ = 1;
    return true;
}

void MapSearchManager::sweep_ring() {
    // A copy, because ring_ is changed below while the messages and comparisons still need the
    // ring just swept.
    const int r = ring_;
    if (!bot.running) return;
    const std::string of = std::to_string(rings_);
    bot.log("[Map Search] --- Starting Ring " + std::to_string(r) + " of " + of + " ---");
    if (r > 1) {
        bot.log("[Map Search] Re-centering back to castle before Ring " + std::to_string(r) + "...");
        // Ring 1 skips this since begin_cycle() has just set the origin. The result is not used:
        // the ring's own first look decides whether the World Map is there, and ends in MapLost if
        // not.
        re_center_at_keep();
    }
    bot.log("[Map Search] Phase " + std::to_string(r) + ": Performing " + std::to_string(r) +
            " UP swipe(s) then clockwise motion:");
    switch (_perform_clockwise_ring(r, h_, w_, mid_x_, mid_y_)) {
        case RingEnd::Stopped:
            // Leaves ring_ and the due time as they are, so a later call starts this same ring
            // over.
            return;
        case RingEnd::MapLost:
            // Counts losses in a row of one ring; a loss in another ring starts again at 1. With
            // kMaxRingRetries at 3, losses 1 to 3 postpone the ring by 10 seconds each and the 4th
            // gives it up.
            lost_ring_losses_ = lost_ring_ == r ? lost_ring_losses_ + 1 : 1;
            lost_ring_ = r;
            if (lost_ring_losses_ > kMaxRingRetries) {
                // A ring that always loses the map would hold the search there for ever.
                bot.log("[Map Search] World Map lost during Ring " + std::to_string(r) + " " +
                        std::to_string(lost_ring_losses_) + " times. Giving that ring up" +
                        (r < rings_ ? " and going on with Ring " + std::to_string(r + 1) + "." : " for this cycle."));
                break;
            }
            bot.log("[Map Search] World Map lost during Ring " + std::to_string(r) + ". Postponing...");
            // A later call sweeps this ring again from the keep; the first
            // ring needs the whole origin step again.
            if (r == 1) ring_ = 0;
            postpone(kRetryAfterFailedOrigin);
            return;
        case RingEnd::Done:
            break;
    }
    // Has to be read before the counters are cleared on the next line, which happens for a
    // finished ring as well as for one given up, so that the next ring starts with a full set of
    // retries.
    const bool given_up = lost_ring_losses_ > kMaxRingRetries;
    lost_ring_ = lost_ring_losses_ = 0;
    if (r < rings_) {
        // Due again at once: the main loop's own checks come first.
        ring_ = r + 1;
        next_search_time = bot.clock->now();
        if (!given_up)
            bot.log("[Map Search] Ring " + std::to_string(r) + " of " + of + " done. Ring " + std::to_string(r + 1) +
                    " follows after the other checks.");
        return;
    }
    // Reached after the last ring, whether it was finished or given up. With ring_ at 0 the next
    // due call begins a whole new cycle, 120 seconds after the camera has been brought back.
    ring_ = 0;
    bot.log("[Map Search] Clockwise multi-ring sweep complete. Re-centering back to castle...");
    re_center_at_keep();
    postpone(kPauseBetweenCycles);
}

// --- the origin ---

bool MapSearchManager::ensure_world_map() {
    if (!bot.running) return false;
    cv::Mat screen = capture();
    if (screen.empty()) return false;
    if (world_map_shown(screen)) return true;
    // First attempt: use the City View button if it is already visible. If the map does not appear
    // during the poll, the code falls through to the recovery below, which goes back to the city
    // and tries the button once more.
    if (auto button = look_for(screen, kCityViewButton, kMapThreshold)) {
        bot.log("[Map Search] In City View. Clicking 'city_view_to_world_map_btn' to transfer to World Map...");
        bot.tap(button->x, button->y, 2.0);
        auto seen = bot.poll_until(
            [&](const cv::Mat& s) {
                // poll_until hands in its own screenshots, which bypass capture(), so they are
                // added to the cost count here.
                ++costs.screenshots;
                return world_map_shown(s);
            },
            15, 0.3);
        if (seen) {
            bot.log("[Map Search] Successfully transitioned to World Map View.");
            return true;
        }
        // A stop during the poll must not lead into the recovery, which would go on tapping.
        if (seen.stopped) return false;
    }
    if (!bot.running) return false;
    bot.log("[Map Search] Not in World Map. Recovering context...");
    bot.back_to_city();
    screen = capture();
    // Without this button there is no way onto the map from here, so the caller gets false and
    // decides whether to postpone.
    auto button = look_for(screen, kCityViewButton, kMapThreshold);
    if (!button) return false;
    // Entering from City View shows the map; the main checks confirm it later.
    bot.tap(button->x, button->y, 2.5);
    return true;
}

bool MapSearchManager::re_center_at_keep() {
    bot.log("[Map Search] Re-centering map view over Keeper castle to establish exact origin (0 km)...");
    cv::Mat screen = capture();
    // find_loaded_match is called directly, not through look_for(), because the confidence is
    // needed for the log; the match is therefore counted by hand.
    if (!screen.empty() && bot.templates().contains(kRelocate)) ++costs.template_matches;
    if (auto relocate = bot.find_loaded_match(screen, kRelocate, kMapThreshold)) {
        bot.log("[Map Search] Found 'Castle_Relocate' button (conf: " + pct(relocate->confidence) +
                "%). Clicking it to center directly...");
        bot.tap(relocate->point->x, relocate->point->y, 2.0);
        bot.bot_sleep(1.0);
        cv::Mat after = capture();
        if (after.empty()) return true;
        // The button's disappearance is the sign that the tap worked. If it is still visible, the
        // slower way through City View below is taken.
        if (!look_for(after, kRelocate, kMapThreshold)) {
            bot.log("[Map Search] 'Castle_Relocate' is no longer visible. Direct re-center successful.");
            return true;
        }
    }
    if (!bot.back_to_city()) return false;
    bot.bot_sleep(0.3);
    if (!ensure_world_map()) return false;
    bot.bot_sleep(0.3);
    return true;
}

// --- the ring ---

MapSearchManager::RingEnd MapSearchManager::_perform_clockwise_ring(int radius, int h, int w, int mid_x, int mid_y) {
    const std::string tag = "[Map Search] [Radius " + std::to_string(radius) + "] ";
    bot.log("[Map Search] Starting clockwise ring scan for Radius " + std::to_string(radius) + "...");
    if (!bot.running) return RingEnd::Stopped;
    // Every swipe and every scan follows a look that showed the World Map.
    cv::Mat view = capture();
    // `view` and `on_map` belong together: whenever a new screenshot is stored in `view`, `on_map`
    // is worked out from it. The lambda below shares both by reference, so the loop sees what a
    // scan changed.
    bool on_map = world_map_shown(view);
    auto scan_here = [&]() {
        if (!bot.running) return false;
        bot.log(tag + "Scanning current position...");
        // A tap on a target changes the screen: look again before going on.
        if (_scan_and_bookmark(view)) on_map = world_map_shown(view = capture());
        return true;
    };
    bool walking = false;
    for (const CameraMove& move : ring_moves(radius)) {
        // The outward moves only bring the camera to the ring's start. The first walk move marks
        // their end, and the start position is scanned here before the camera leaves it.
        if (!move.outward && !walking) {
            walking = true;
            if (!scan_here()) return RingEnd::Stopped;
        }
        if (!bot.running) return RingEnd::Stopped;
        // Catches a map already gone at the first look, or gone after a tap made by the last scan,
        // before a swipe lands on some other screen.
        if (!on_map) return RingEnd::MapLost;
        if (move.outward)
            bot.log(tag + "Initializing start position: Moving UP (step " + std::to_string(move.step) + "/" +
                    std::to_string(move.of) + ")...");
        else
            bot.log(tag + "Moving " + move.direction + " (step " + std::to_string(move.step) + "/" +
                    std::to_string(move.of) + ")...");
        _move_camera(move.direction, h, w, mid_x, mid_y);
        // The move includes a settle wait during which the bot may be stopped, so this is checked
        // before another screenshot is spent.
        if (!bot.running) return RingEnd::Stopped;
        ++costs.stops;
        on_map = world_map_shown(view = capture());
        if (!on_map) return RingEnd::MapLost;
        // The distance is only logged; neither the path nor the scan depends on it. It is read
        // after outward moves too, though those stops are not scanned.
        if (auto distance = parse_keep_distance_from_screen(view))
            bot.log("📌 [Map Search] Distance: " + km(*distance) + " km");
        if (!move.outward && !scan_here()) return RingEnd::Stopped;
    }
    // A ring of radius 0 has no moves: one scan where the camera is.
    if (!walking) {
        if (!on_map) return RingEnd::MapLost;
        if (!scan_here()) return RingEnd::Stopped;
    }
    // A map lost after the last scan is the next ring's to notice.
    return RingEnd::Done;
}

void MapSearchManager::_move_camera(const std::string& direction, int h, int w, int mid_x, int mid_y) {
    if (!bot.running) return;
    // A direction for which camera_swipe() gives nothing causes no swipe, but the settle wait
    // below still takes place.
    if (auto swipe = camera_swipe(direction, w, h, mid_x, mid_y))
        bot.swipe(swipe->x1, swipe->y1, swipe->x2, swipe->y2, swipe->duration);
    bot.bot_sleep(bot.map_search_settle_delay);
}

// --- the keep distance ---

std::optional<double> MapSearchManager::parse_keep_distance_from_screen(const cv::Mat& given) {
    // Passing the caller's screenshot saves a capture and makes the reading belong to the same
    // stop as the other checks.
    cv::Mat screen = given.empty() ? capture() : given;
    if (screen.empty()) return std::nullopt;
    try {
        const int h = screen.rows, w = screen.cols;
        // Regions are tried in the order they are added, the likeliest first, and the first
        // plausible value ends the search. At worst 3 regions, 4 image variants and 5 settings
        // make 60 OCR calls, plus one for the full screen.
        std::vector<std::pair<std::string, cv::Mat>> crops;
        if (const cv::Mat* relocate = bot.templates().find(kRelocate)) {
            ++costs.template_matches;
            cv::Mat scores;
            // Matched directly here because the crop needs the top left corner of the button,
            // which minMaxLoc gives, and because a lower score is enough for reading than for
            // tapping.
            cv::matchTemplate(screen, *relocate, scores, cv::TM_CCOEFF_NORMED);
            double best = 0;
            cv::Point at;
            cv::minMaxLoc(scores, nullptr, &best, nullptr, &at);
            if (best >= kRelocateMatchFloor) {
                // Takes a strip from 120 px above the button's top edge to 10 px below it, 60 px
                // wider on either side. A button 180 px wide at (300, 900) on a 1080 px wide
                // screen gives rows 780 to 910 and columns 240 to 540.
                int top = std::max(0, at.y - 120), bottom = at.y + 10;
                int left = std::max(0, at.x - 60), right = std::min(w, at.x + relocate->cols + 60);
                if (bottom - top > 5 && right - left > 5)
                    crops.emplace_back("relocate_above", crop(screen, top, bottom, left, right));
            }
        }
        // Fixed shares of the screen, used whether or not the button was found. At 1080 x 1920
        // this one covers rows 1536 to 1881 and columns 0 to 432.
        crops.emplace_back("bottom_left_hud",
                           crop(screen, trunc_int(h * 0.8), trunc_int(h * 0.98), 0, trunc_int(w * 0.4)));
        crops.emplace_back("bottom_center_hud", crop(screen, trunc_int(h * 0.74), trunc_int(h * 0.95),
                                                     trunc_int(w * 0.22), trunc_int(w * 0.78)));
        for (const auto& [region, image] : crops) {
            if (image.empty()) continue;
            cv::Mat grey;
            if (image.channels() == 3)
                cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
            else
                grey = image;
            // The untouched grey image comes first. The variants join the list only after all of
            // them have been computed, so an OpenCV error in any step leaves just the grey image
            // and the reading still goes on.
            std::vector<std::pair<std::string, cv::Mat>> variants = {{"original_gray", grey}};
            try {
                cv::Mat t170, t140, enlarged, t_enlarged;
                cv::threshold(grey, t170, 170, 255, cv::THRESH_BINARY);
                cv::threshold(grey, t140, 140, 255, cv::THRESH_BINARY);
                cv::resize(grey, enlarged, cv::Size(), 2.5, 2.5, cv::INTER_CUBIC);
                cv::threshold(enlarged, t_enlarged, 150, 255, cv::THRESH_BINARY);
                variants.emplace_back("thresh_170", t170);
                variants.emplace_back("thresh_140", t140);
                variants.emplace_back("thresh_enlarged_2.5x", t_enlarged);
            } catch (const cv::Exception& e) {
                bot.log("[OCR] Error preparing binary variants for region '" + region +
                        "': " + printable_text(e.what()));
            }
            for (const auto& [variant, prepared] : variants) {
                for (const char* config : kDistanceConfigs) {
                    std::string text = read(prepared, config);
                    if (text.empty()) continue;
                    std::string cleaned = clean_distance_text(text);
                    // Single words are tried before the whole cleaned text, so the looser search
                    // below runs only when no word is a distance by itself.
                    for (const std::string& token : split_blanks(cleaned)) {
                        if (auto value = parse_distance_token(token)) {
                            bot.log("🎯 [OCR SUCCESS] Parsed keep distance: " + km(*value) + " km (via region '" +
                                    region + "', variant '" + variant + "', config '" + config + "', raw token: '" +
                                    printable_text(token, 40) + "')");
                            return value;
                        }
                    }
                    if (auto value = first_distance_in_text(cleaned, false)) {
                        bot.log("🎯 [OCR SUCCESS] Parsed keep distance (regex fallback on region '" + region +
                                "'): " + km(*value) + " km");
                        return value;
                    }
                }
            }
        }
        // Last resort, when no region gave a value: sparse-text OCR over the whole screen. Line
        // breaks become blanks so that the text is searched as one line.
        std::string text = read(screen, "--psm 11");
        if (text.empty()) return std::nullopt;
        std::replace(text.begin(), text.end(), '\n', ' ');
        if (auto value = first_distance_in_text(text, true)) {
            bot.log("🎯 [OCR fallback] Found keep distance from full screen: " + km(*value) + " km");
            return value;
        }
        return std::nullopt;
    } catch (const BotStoppedException&) {
        // Handlers are tried in order, so this one must stay ahead of the std::exception one; a
        // stop then reaches the caller and is not logged as a reading error.
        throw;
    } catch (const std::exception& e) {
        bot.log("[OCR] Error reading distance: " + printable_text(e.what()));
        return std::nullopt;
    }
}

// --- the targets ---

bool MapSearchManager::_scan_and_bookmark(const cv::Mat& given) {
    if (!bot.running) return false;
    cv::Mat screen = given.empty() ? capture() : given;
    if (screen.empty()) return false;
    const int h = screen.rows, w = screen.cols;

    std::optional<cv::Point> target_loc;
    std::string matched_template_name;
    // The order of the targets is their priority. The first candidate whose level is confirmed
    // wins, even if a later one would match with higher confidence.
    for (const MapTarget& target : enabled_targets(bot.map_search_targets)) {
        if (!bot.running) return false;
        for (const std::string& name : candidate_templates(target, bot.templates().names())) {
            ++costs.template_matches;
            auto match = bot.find_loaded_match(screen, name, kFigureThreshold);
            if (!match) continue;
            const cv::Point at = *match->point;
            bot.log("[Map Search] OpenCV found candidate figure '" + name + "' (conf: " + pct(match->confidence) +
                    "%) at " + point_text(at) + ".");
            // The level label under the figure.
            int y1 = std::min(h - 5, at.y), y2 = std::min(h, at.y + 130);
            // The label area is 110 px to either side of the match point and up to 130 px below
            // it, cut at the screen's edges.
            int x1 = std::max(0, at.x - 110), x2 = std::min(w, at.x + 110);
            std::optional<std::string> label;
            // A strip of 10 px or less is not read. On a 1920 px high screen a match at y = 1912
            // leaves 8 rows, so `label` stays unset and confirm_level() must decide from the
            // template name and confidence.
            if (y2 - y1 > 10 && x2 - x1 > 10) {
                label = lower_trimmed(read(screen(cv::Rect(x1, y1, x2 - x1, y2 - y1)), "--psm 11"));
                bot.log("[Map Search OCR] Matching target level '" + target.level + "' on cropped label: '" +
                        printable_text(*label, 80) + "'");
            }
            switch (confirm_level(target, name, label, match->confidence)) {
                case LevelRule::None:
                    // This continues the loop over the templates, not the switch: a figure of
                    // unconfirmed level is passed over and the next template is tried.
                    continue;
                case LevelRule::Label:
                    bot.log("✅ Level CONFIRMED by OCR: detected '" + target.level + "' on screen label.");
                    break;
                case LevelRule::TemplateName:
                    bot.log("✅ Level CONFIRMED by template filename specification: '" + name + "'");
                    break;
                case LevelRule::BossTemplate:
                    bot.log("✅ Boss Level CONFIRMED via specific boss template pattern: " + name);
                    break;
                case LevelRule::CerberusConfidence:
                    bot.log("✅ Cerberus match CONFIRMED with high confidence (" + pct(match->confidence) + "%)");
                    break;
                case LevelRule::HighConfidence:
                    bot.log("✅ Matching with high template match confidence (" + pct(match->confidence) +
                            "%) as fallback.");
                    break;
            }
            target_loc = at;
            matched_template_name = name;
            break;
        }
        // The break above leaves only the template loop; this one ends the target loop as well.
        if (target_loc) break;
    }
    if (!target_loc) return false;
    if (!bot.running) return false;

    bot.log("[Map Search] Clicking detected target monster '" + matched_template_name + "' at " +
            point_text(*target_loc) + "...");
    bot.tap(target_loc->x, target_loc->y, 2.0);
    bot.bot_sleep(1.5);
    if (!bot.running) return false;
    // The tap changed the screen, so the bookmark button is looked for on a new capture, and the
    // confirm button again on another one after the next tap.
    if (auto bookmark = look_for(capture(), tpl::book_mark, kBookmarkThreshold)) {
        bot.log("[Map Search] Found bookmark button. Clicking...");
        bot.tap(bookmark->x, bookmark->y, 1.5);
        bot.bot_sleep(1.0);
        if (!bot.running) return false;
        if (auto confirm = look_for(capture(), tpl::confirm_book_mark, kBookmarkThreshold)) {
            bot.log("[Map Search] Found Confirm Bookmark button. Confirming...");
            bot.tap(confirm->x, confirm->y, 1.5);
            bot.bot_sleep(1.5);
            bot.log("🎉 SUCCESS: Target bookmark created successfully!");
            bot.bot_sleep(uniform_real(bot.rng, 2.5, 4.0));
            return true;
        }
    }
    if (!bot.running) return false;
    bot.log("[Map Search] Clearing overlay menus/focus context...");
    // Reached when either bookmark button was not found. A tap at the middle of the width and a
    // tenth of the height, (540, 192) at 1080 x 1920, is meant to close what the first tap opened.
    bot.tap(trunc_int(w / 2.0), trunc_int(h * 0.1), 1.0);
    bot.bot_sleep(1.0);
    // True means that a target was tapped, not that a bookmark was made. The ring relies on this
    // to take a new look before it swipes again.
    return true;
}

}  // namespace talmyr
