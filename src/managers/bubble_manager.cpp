/*
 * Runs the truce shield schedule of one bot and carries out its steps on the game's screen. A pass
 * through process() hands the clock, the mode and the stored times to plan_bubble_step, then
 * either stores a later time or enters always_step or weekend_step. Those two read the running
 * timer, use a truce item, or do both, and each of these flows first navigates to the Truce page.
 * The outcome comes back through next_bubble_renewal, which decides when the next pass has work;
 * reading_pending and last_bubble_check carry over what that time alone cannot tell.
 */
#include "managers/bubble_manager.h"

#include "controller/bot.h"
#include "core/random.h"
#include "core/text.h"
#include "core/utf8.h"
#include "managers/bubble_schedule.h"
#include "template_names.h"

namespace talmyr {

namespace {

// A band of `screen` from fractions of its height and width, cut to whole
// pixels and to the screen.
cv::Mat band(const cv::Mat& screen, int row_from, int row_to, int col_from, int col_to) {
    // Each end is clamped from its own start upward, so a range can be empty but not reversed,
    // which OpenCV would reject. With 200 rows, a request for 140 to 240 gives 140 to 200. The
    // result is a view that shares its pixels with `screen`.
    row_from = std::clamp(row_from, 0, screen.rows);
    row_to = std::clamp(row_to, row_from, screen.rows);
    col_from = std::clamp(col_from, 0, screen.cols);
    col_to = std::clamp(col_to, col_from, screen.cols);
    return screen(cv::Range(row_from, row_to), cv::Range(col_from, col_to));
}

// OCR text shown in a log line: long enough for any timer, never the whole
// page when the OCR reads a wall of noise.
constexpr size_t kLoggedTextBytes = 300;

// The longest whole-character prefix of `s` of at most `limit` bytes.
std::string cut_text(const std::string& s, size_t limit) {
    // `end` moves on only once a whole character fits. With a limit of 300, a three-byte character
    // starting at byte 299 would end at 302, so the cut falls at 299.
    size_t end = 0;
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        next_utf8(s, i, &cp);
        if (i > limit) break;
        end = i;
    }
    return s.substr(0, end);
}

}  // namespace

BubbleManager::BubbleManager(TalmyrBot& owner) : bot(owner) {}

bool BubbleManager::enabled() const { return bot.bubble_mode != "None"; }

// A stored time of 0 counts as due at once. In weekend mode that also holds before the window
// opens; process() then stores the window's start, and this turns false until that moment.
bool BubbleManager::is_ready() const {
    return bot.bubble_mode != "None" && bot.clock->now() >= next_bubble_renewal.load();
}

void BubbleManager::set_next_renewal_time(std::optional<double> custom_seconds) {
    // With a lead of 2 hours, a reading of 10 hours gives a renewal 8 hours from now, while a
    // reading of 1 hour gives now itself.
    const double now = bot.clock->now();
    next_bubble_renewal = custom_seconds ? renewal_after_reading(now, *custom_seconds, bot.bubble_lead_hours)
                                         : renewal_after_truce(now, "3-day", bot.bubble_lead_hours);
}

void BubbleManager::process() {
    if (bot.bubble_mode == "None") return;
    const double t = bot.clock->now();
    BubbleScheduleInputs in;
    in.mode = bot.bubble_mode;
    in.now = t;
    in.next_renewal = next_bubble_renewal;
    in.last_check = last_bubble_check;
    in.reading_pending = reading_pending;
    // The draw of 1.5 to 2.5 hours puts the opening between 21:30 and 22:30 on Thursday, Pacific
    // time. As it is repeated on each pass, a pass at a stored start of 21:30 may draw a later
    // opening and wait again.
    if (bot.bubble_mode == "KE+SvS")
        in.buffer_seconds = static_cast<int>(uniform_int(bot.rng, kWeekendBufferMinSeconds, kWeekendBufferMaxSeconds));
    const BubblePlan plan = plan_bubble_step(in);
    switch (plan.step) {
        case BubbleStep::idle:
            return;
        case BubbleStep::await_window:
        case BubbleStep::spaced:
            // Not due before then: the rally manager does not wait on it.
            if (next_bubble_renewal != plan.next_renewal) next_bubble_renewal = plan.next_renewal;
            return;
        case BubbleStep::first_reading:
        case BubbleStep::renew:
            always_step(t, plan.step == BubbleStep::first_reading);
            return;
        case BubbleStep::weekend_check:
            weekend_step(t, plan.duration);
            return;
    }
}

void BubbleManager::always_step(double t, bool first_reading) {
    if (first_reading) {
        // Set before the attempt because a failure of both the reading and the item stores a
        // nonzero renewal time, which on its own would send the retry to `renew` and skip the
        // reading. It is cleared once either of them succeeds.
        reading_pending = true;
        bot.log("First run of Always Bubble mode. Attempting to sync existing timer...");
        if (sync_bubble_timer_flow()) {
            reading_pending = false;
            if (!bot.enable_rallies) bot.back_to_city();
            return;
        }
        bot.log("Sync failed or no active 3-day bubble found. Initiating fresh shield...");
    } else {
        bot.log("Bubble renewal time reached. Renewing early for safety...");
    }
    if (!apply_bubble_flow("3-day")) {
        // Out of items or off the page: try again after a pause, not on
        // every pass, so that the rallies go on meanwhile.
        next_bubble_renewal = t + kBubbleCheckSpacingSeconds;
        return;
    }
    reading_pending = false;
    // apply_bubble_flow has already stored a renewal time; this sets it again from the present
    // moment. With a lead of 2 hours the log then shows about "2d 22:00", counted from the start
    // of the step.
    set_next_renewal_time();
    bot.log("Bubble renewed. Next renewal in: " + renewal_text(next_bubble_renewal - t));
    if (!bot.enable_rallies) bot.back_to_city();
}

void BubbleManager::weekend_step(double t, const std::string& duration) {
    bot.log("Weekend Period active. Checking bubble status...");
    // Stamped before the reading, so the spacing runs from the start of the check whatever its
    // outcome.
    last_bubble_check = t;
    if (sync_bubble_timer_flow()) {
        // The successful reading has just moved next_bubble_renewal. With a lead of 2 hours, 5
        // hours left puts it 3 hours ahead and the step ends here; 1 hour left puts it at the
        // moment of reading, which has passed by now, so an item is used.
        if (bot.clock->now() < next_bubble_renewal) {
            bot.back_to_city();
            return;
        }
        bot.log("Bubble expiring soon. Applying " + duration + " safety shield...");
    } else {
        bot.log("NO PROTECTION found during weekend! Applying emergency " + duration + " shield...");
    }
    // Replaces the time apply_bubble_flow stored on success, counting from the start of the step
    // instead. After a failure the pause matches last_bubble_check, which is also `t`, so the
    // retry is not held back much longer by the spacing rule.
    next_bubble_renewal = apply_bubble_flow(duration) ? renewal_after_truce(t, duration, bot.bubble_lead_hours)
                                                      : t + kBubbleCheckSpacingSeconds;
}

// --- Truce page ---

bool BubbleManager::is_on_truce_page(const cv::Mat& screen) {
    cv::Mat image = screen.empty() ? bot.get_screenshot() : screen;
    return bot.find_loaded(image, tpl::truce_3day_row, 0.6).has_value();
}

// Tries the cheapest way first: the page already open, then the shortcut, then the keep. Except
// where the page itself is recognised, true means that the truce category was tapped.
bool BubbleManager::navigate_to_truce_page() {
    if (is_on_truce_page()) {
        bot.log("Already on Truce page. Skipping navigation.");
        return true;
    }
    if (!bot.back_to_city()) {
        bot.log("Failed to return to City View.");
        return false;
    }
    bot.log("Attempting quick shortcut to buffs...");
    if (bot.wait_for_and_click(tpl::quick_buff_btn, 0.7, 3.0, 2.0)) {
        // Once the shortcut has been tapped, its result is final for this call: a missing category
        // goes back to the city and does not fall through to the keep.
        if (find_and_click_truce_category()) return true;
        bot.log("Failed to find Truce Agreement category via shortcut.");
        bot.back_to_city();
        return false;
    }
    bot.log("Quick shortcut not found. Searching for Keep...");
    HeartOrKeep keep = bot.find_keep_by_swiping(12, true);
    if (!keep.point) {
        bot.log("Failed to find the Keep building.");
        return false;
    }
    bot.tap(keep.point->x, keep.point->y, 1.5);
    // The second template is looked for only when the wait for the first one fails.
    if (!bot.wait_for_and_click(tpl::keep_menu_truce, 0.5, 5.0, 2.0) &&
        !bot.click_if_found(tpl::buff_category_truce, 0.8, 2.0)) {
        bot.log("Truce/Buff icon not found in Keep menu.");
        return false;
    }
    bot.human_sleep(1.0);
    // The keep's menu can lead straight to the Truce list, where there is no category left to tap,
    // so the page is checked before the category search.
    if (is_on_truce_page()) {
        bot.log("Arrived directly at Truce list from Keep menu.");
        return true;
    }
    bot.log("Keep menu accessed. Finding Truce category...");
    return find_and_click_truce_category();
}

bool BubbleManager::find_and_click_truce_category() {
    const std::string category = tpl::buff_category_truce;
    bot.wait_for_network();
    if (bot.wait_for_and_click(category, 0.8, 4.0, 1.5)) return true;
    // A popup can cover the list, so the search is repeated only if one was closed; otherwise
    // scrolling is the next thing to try.
    if (bot.check_and_close_popups()) {
        bot.human_sleep(1.0);
        if (bot.wait_for_and_click(category, 0.8, 3.0, 1.5)) return true;
    }
    bot.log("Truce category not found. Scrolling down...");
    cv::Mat screen = bot.get_screenshot();
    if (screen.empty()) return false;
    const int w = screen.cols, h = screen.rows;
    // Positions come from the captured size, so the drag suits either orientation. At 720 x 1280
    // it runs from y 896 up to y 384 at x 360, which brings lower entries into view.
    bot.swipe(w / 2, static_cast<int>(0.7 * h), w / 2, static_cast<int>(0.3 * h), 0.8);
    bot.human_sleep(1.2);
    if (bot.wait_for_and_click(category, 0.8, 5.0, 1.5)) return true;
    if (bot.check_and_close_popups()) {
        bot.human_sleep(1.0);
        return bot.wait_for_and_click(category, 0.8, 4.0, 1.0);
    }
    return false;
}

// --- shield timer ---

bool BubbleManager::sync_bubble_timer_flow() {
    if (!navigate_to_truce_page()) return false;
    bot.log("Checking for active Truce timer at the top of the screen...");
    cv::Mat screen = bot.get_screenshot();
    if (screen.empty()) return false;
    const int h = screen.rows, w = screen.cols;
    // Only the top band is read, so durations printed in the item rows further down are not taken
    // for the running timer. At 720 x 1280 it covers rows 64 to 256 and columns 72 to 648.
    const std::string text = bot.read_text(
        band(screen, static_cast<int>(0.05 * h), static_cast<int>(0.2 * h), static_cast<int>(0.1 * w),
             static_cast<int>(0.9 * w)));
    bot.log("OCR extracted text from top region: '" + cut_text(text, kLoggedTextBytes) + "'");
    const std::optional<ShieldTimer> timer = parse_shield_timer(text);
    if (!timer) {
        bot.log("No valid timer found at the top. Assuming no bubble is active.");
        return false;
    }
    // A zero total would make the renewal due immediately, so it is reported as a failed reading.
    // The failure returns leave next_bubble_renewal as it was.
    if (timer->total() == 0) {
        bot.log("Parsed time is 0. Sync failed.");
        return false;
    }
    bot.log("Parsed timer successfully: " + timer->shown());
    // A timer of "2d 13:45" totals 222300 seconds; with a lead of 2 hours the renewal falls 215100
    // seconds from now.
    set_next_renewal_time(static_cast<double>(timer->total()));
    return true;
}

// --- truce item ---

bool BubbleManager::apply_bubble_flow(const std::string& duration) {
    if (!navigate_to_truce_page()) return false;
    cv::Mat screen = bot.get_screenshot();
    if (screen.empty()) return false;
    const int h = screen.rows, w = screen.cols;

    std::optional<int> row_y;
    if (duration == "3-day") {
        if (auto row = bot.find_loaded(screen, tpl::truce_3day_row, 0.7)) {
            row_y = row->y;
            bot.log("3-Day anchor identified at Y=" + std::to_string(*row_y));
        } else {
            bot.log("WARNING: 'truce_3day_row' template not found.");
        }
    } else {
        bot.log("Searching for " + duration + " bubble using OCR...");
        // Windows 100 pixels high advance by 50, so a text line cut by one window's edge can lie
        // whole in the next. At a height of 1280 they start at 256 and end with the one at 1006.
        for (int start = static_cast<int>(0.2 * h); start < static_cast<int>(0.8 * h); start += 50) {
            const std::string text =
                lower_ascii(bot.read_text(band(screen, start, start + 100, 0, static_cast<int>(0.6 * w))));
            // Only "1-day" can match here; another duration leaves `row_y` empty and ends in the
            // failure branch below. Lower-casing lets "24 Hours" match as well.
            if (duration == "1-day" &&
                (text.find("24 hour") != std::string::npos || text.find("1 day") != std::string::npos)) {
                row_y = start + 50;
                bot.log("1-Day bubble identified via OCR at Y=" + std::to_string(*row_y));
                break;
            }
        }
    }

    std::optional<cv::Point> tap;
    if (row_y) {
        // The button search is held to the right half of the screen within 90 pixels of the row,
        // so that a neighbouring item's button is less likely to be tapped.
        const int y_min = std::max(0, *row_y - 90), y_max = std::min(h, *row_y + 90);
        const int x_min = static_cast<int>(0.5 * w);
        const cv::Mat row_region = band(screen, y_min, y_max, x_min, w);
        // Order is preference: the first template found wins, even if a later one would match too.
        for (const char* candidate : {tpl::truce_use_btn, tpl::truce_3day_2500, tpl::truce_1day_1000}) {
            if (auto p = bot.find_loaded(row_region, candidate, 0.6)) {
                // Matches are relative to the cropped region, so its origin is added back. On a
                // 720-wide screen with the row at 600, a hit at (100, 80) becomes a tap at (460,
                // 590).
                tap = cv::Point(x_min + p->x, y_min + p->y);
                break;
            }
        }
    }
    if (!tap) {
        bot.log("Failed to find " + duration + " Truce application button.");
        bot.back_to_city();
        return false;
    }
    bot.log("Button found in row. Clicking...");
    bot.tap(tap->x, tap->y, 1.5);

    bot.log("Handling confirmation dialogues...");
    // Up to three dialogues are confirmed in a row. The loop ends at the first look without a
    // button, so an item that asks for no confirmation passes straight through.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!bot.running) break;
        if (!bot.click_if_found(tpl::truce_confirm_btn, 0.8, 2.0)) break;
        bot.log("Clicked confirmation button: truce_confirm_btn");
    }
    bot.log(duration + " Bubble application command sent.");
    bot.stats.bubbles += 1;
    // Reached once the item's button has been tapped, whether or not a dialogue appeared. True
    // therefore means that the taps were sent; the new timer is not read back here.
    next_bubble_renewal = renewal_after_truce(bot.clock->now(), duration, bot.bubble_lead_hours);
    return true;
}

// --- event detection ---

bool BubbleManager::navigate_to_event_center() {
    if (!bot.back_to_city()) return false;
    return bot.wait_for_and_click(tpl::event_center_btn, 0.8, 5.0);
}

bool BubbleManager::detect_active_event(const std::string& event_type) {
    struct Event {
        const char* type;
        const char* icon;
        const char* banner;
        const char* by_icon;
        const char* no_icon;
        const char* by_banner;
    };
    static const Event kEvents[] = {
        {"SvS", tpl::svs_side_icon, tpl::svs_event_banner, "SVS detected via side icon.",
         "SVS side icon not found. Verifying in Event Center...", "SVS detected in Event Center."},
        {"KE", tpl::ke_monarch_icon, tpl::ke_event_banner, "KE (Monarch Competition) detected.",
         "KE icon not found. Verifying in Event Center...", "KE detected in Event Center."},
    };
    cv::Mat screen = bot.get_screenshot();
    if (screen.empty()) return false;
    const Event* event = nullptr;
    // The comparison is exact and case-sensitive. An unknown type leaves `event` null and returns
    // false before any navigation.
    for (const Event& e : kEvents)
        if (event_type == e.type) event = &e;
    if (!event) return false;
    // The side icon is tried first because it needs no navigation; a hit leaves the game on its
    // current page.
    if (bot.find_loaded(screen, event->icon, 0.7)) {
        bot.log(event->by_icon);
        return true;
    }
    bot.log(event->no_icon);
    if (!navigate_to_event_center()) return false;
    screen = bot.get_screenshot();
    const bool seen = bot.find_loaded(screen, event->banner, 0.7).has_value();
    if (seen) bot.log(event->by_banner);
    // The banner result is already held in `seen`, so the game can return to the city whether or
    // not the event was found.
    bot.back_to_city();
    return seen;
}

}  // namespace talmyr
