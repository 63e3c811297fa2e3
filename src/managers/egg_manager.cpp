/*
 * Visits the Crazy Eggs page whenever an unfinished egg is due and smashes what can be smashed. A
 * pass navigates to the page, reads the timers of greyed eggs, then taps the due ones one by one
 * and stores when to look at them again. The maps egg_next_check and egg_finished, keyed like
 * egg_cds, carry the result from one pass to the next, while golden_hammer_used and
 * eggs_done_for_day hold until reset_daily. The timer scan has to come before the smashing,
 * because it decides which eggs are left alone. Template matching is tried first in most looks at
 * the screen, with OCR behind it.
 */
#include "managers/egg_manager.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "controller/bot.h"
#include "core/py_format.h"
#include "core/text.h"
#include "core/utf8.h"
#include "template_names.h"

namespace talmyr {
namespace {

constexpr const char* kHeader = tpl::crazy_eggs_header;
// Key code 4 is Android's Back key.
constexpr const char* kBackKey = "input keyevent 4";
// Back presses tried on a hammer dialogue that its cancel button left open.
constexpr int kDialogueBackPresses = 2;
// Captures tried for one look at the screen after the hammer dialogue.
constexpr int kDialogueLooks = 3;
// OCR text shown in a log line is cut to this many bytes (whole characters).
constexpr size_t kLoggedTextBytes = 60;

cv::Rect rect_of(const EggBox& b) { return cv::Rect(b.xmin, b.ymin, b.width(), b.height()); }

// OCR output for a log line: one line of at most kLoggedTextBytes, never
// cut inside a character; control characters become blanks and bytes that
// are not UTF-8 question marks.
std::string loggable(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const size_t start = i;
        char32_t cp = 0;
        const bool valid = next_utf8(text, i, &cp);
        // The length is tested before the character is appended: a three-byte character starting
        // at byte 58 ends at 61, so the text stops at 58 bytes instead of being split at 60.
        if (i > kLoggedTextBytes) break;
        if (!valid) {
            out += '?';
        } else if (cp < 0x20 || cp == 0x7f) {
            out += ' ';
        } else {
            out.append(text, start, i - start);
        }
    }
    return out;
}

// Whole minutes, cut and not rounded: 119 seconds give "1".
std::string minutes_of(int seconds) { return std::to_string(seconds / 60); }

}  // namespace

// The keys put into egg_cds here are the list of eggs the other methods walk through. With a delay
// of 0 all eggs are due at once, so the first is_ready() after a start is true if eggs are
// enabled.
EggManager::EggManager(TalmyrBot& owner) : bot(owner) {
    constexpr double init_delay = 0.0;
    const double now = bot.clock->now();
    for (const auto& egg : talmyr::egg_names()) {
        egg_cds[egg] = kEggCooldownSeconds;
        egg_next_check[egg] = now + init_delay;
        egg_finished[egg] = false;
        egg_fallback_cds[egg] = egg_fallback_seconds(egg);
    }
}

// Due times are kept on this clock, next to next_game_reset. The navigation deadline uses
// monotonic() instead, which a change of the system time does not move.
double EggManager::_now() const { return bot.clock->now(); }

// Reads the timer by brute force: up to seven renderings of the crop, each with three OCR layouts,
// so at worst 21 reads. The first reading that is accepted wins, and nullopt means that none was.
std::optional<int64_t> EggManager::parse_timer_from_image(const cv::Mat& crop_img, int64_t max_seconds) {
    if (crop_img.empty()) return std::nullopt;
    // The raw crop is image 0 of the log line. If no group fails, 1 and 2 are the Otsu pair, 3 and
    // 4 the adaptive pair, 5 and 6 the fixed pair; a failed group moves the later numbers down.
    std::vector<cv::Mat> images{crop_img};
    cv::Mat gray;
    try {
        // Otsu and adaptive thresholding take single-channel input only, so colour has to go
        // first. A crop that cannot be converted gives up the whole reading, the raw image
        // included.
        if (crop_img.channels() >= 3) {
            cv::cvtColor(crop_img, gray, cv::COLOR_BGR2GRAY);
        } else {
            gray = crop_img.clone();
        }
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
    // Each group on its own: a failed one leaves out its images, the next still runs.
    auto add_pair = [&](auto&& make) {
        try {
            cv::Mat image = make();
            images.push_back(image);
            cv::Mat inverted;
            // Both polarities are kept, since light digits on a dark ground come out dark on light
            // in one of the two.
            cv::bitwise_not(image, inverted);
            images.push_back(inverted);
        } catch (const cv::Exception&) {
        }
    };
    add_pair([&] {
        cv::Mat t;
        // With THRESH_OTSU the 0 is ignored and the limit is computed from the crop's own
        // histogram.
        cv::threshold(gray, t, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        return t;
    });
    add_pair([&] {
        cv::Mat t;
        // The limit is set per pixel from its 11 by 11 neighbourhood, less 2, which copes with a
        // background of uneven brightness.
        cv::adaptiveThreshold(gray, t, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY, 11, 2);
        return t;
    });
    add_pair([&] {
        cv::Mat t;
        cv::threshold(gray, t, 127, 255, cv::THRESH_BINARY);
        return t;
    });

    for (size_t idx = 0; idx < images.size(); ++idx) {
        // Tesseract layouts: 7 takes the image as one line of text, 6 as one block, 11 as
        // scattered text.
        for (const char* psm : {"--psm 7", "--psm 6", "--psm 11"}) {
            const std::string text = bot.read_text(images[idx], psm);
            if (text.empty()) continue;
            const auto parsed = parse_timer_string(text);
            // A refused reading only moves on to the next layout or image. The dereference in the
            // log line below relies on an empty result being refused here.
            if (!timer_reading_accepted(parsed, max_seconds)) continue;
            bot.log("Successfully read timer '" + loggable(text) + "' using preprocessed image #" +
                    std::to_string(idx) + " and OCR config '" + psm + "' -> " + std::to_string(*parsed) +
                    " seconds.");
            return parsed;
        }
    }
    return std::nullopt;
}

// Rebuilds both maps from the keys of egg_cds, so the three stay in step. The golden hammer counts
// as unused again, and the passed time becomes the due time of all eggs.
void EggManager::reset_daily(double next_game_reset) {
    eggs_done_for_day = false;
    golden_hammer_used = false;
    navigation_failures = 0;
    egg_next_check.clear();
    egg_finished.clear();
    for (const auto& [egg, cd] : egg_cds) {
        egg_next_check[egg] = next_game_reset;
        egg_finished[egg] = false;
    }
}

bool EggManager::enabled() const { return bot.enable_eggs && !eggs_done_for_day; }

// Finished eggs are left out, so the answer is nullopt once all are finished.
std::optional<double> EggManager::next_due() const {
    std::optional<double> earliest;
    for (const auto& [egg, due] : egg_next_check) {
        if (_unfinished(egg) && (!earliest || due < *earliest)) earliest = due;
    }
    return earliest;
}

// Zero lies before any current time. Finished eggs keep their due time and stay out of the day.
void EggManager::make_due_now() {
    for (auto& [egg, due] : egg_next_check) {
        if (_unfinished(egg)) due = 0;
    }
}

// An egg without an entry counts as unfinished. The lookup uses find because operator[] would
// insert an entry and cannot be called in a const method.
bool EggManager::_unfinished(const std::string& egg) const {
    auto finished = egg_finished.find(egg);
    return finished == egg_finished.end() || !finished->second;
}

// An egg due exactly now is ready. The at() calls need an entry for each key of egg_cds, which the
// constructor and reset_daily provide.
bool EggManager::is_ready() const {
    if (!bot.enable_eggs || eggs_done_for_day) return false;
    const double now = _now();
    for (const auto& [egg, cd] : egg_cds) {
        if (!egg_finished.at(egg) && now >= egg_next_check.at(egg)) return true;
    }
    return false;
}

void EggManager::process() {
    if (!is_ready()) return;
    bot.log("One or more eggs might be ready. Checking Crazy Eggs...");
    handle_crazy_eggs();
}

// ---------------------------------------------------------------- navigation

bool EggManager::navigate_to_crazy_eggs() {
    // Works as a state machine: each round takes a new screenshot, does the first step that fits
    // it and starts over, so a tap without effect costs one round and not the whole trip. The
    // steps run from the goal backwards: the page itself, its list item, the Activities tab, the
    // Event Center, then closing or backing out of whatever is in the way.
    bot.back_to_city();
    bot.log("Navigating to Crazy Eggs page (State-Based)...");
    // The header or any one egg proves the arrival, so a header that fails to match does not hold
    // up the pass.
    std::vector<std::string> arrived{kHeader};
    for (const auto& [egg, cd] : egg_cds) arrived.push_back(egg);
    const TemplateNames tab_selected{tpl::activity_verification, tpl::activities_tab_selected,
                                     tpl::activity_tab_selected};
    const TemplateNames tab_variants{tpl::activities_tab, tpl::activity_tab, tpl::activity_tab_2};

    // The deadline is tested between rounds only, so a round that began just before it still runs
    // to its end.
    const double deadline = bot.clock->monotonic() + 90.0;
    while (bot.clock->monotonic() < deadline && bot.running) {
        bot.wait_for_network();
        cv::Mat screen = bot.get_screenshot();
        if (screen.empty()) {
            bot.human_sleep(1.0);
            continue;
        }
        // Looser than the 0.7 that handle_crazy_eggs asks of the same header before it taps an
        // egg.
        if (bot.find_loaded(screen, kHeader, 0.6)) {
            bot.log("Successfully arrived at Crazy Eggs page.");
            return true;
        }
        for (const auto& [egg, cd] : egg_cds) {
            if (bot.find_loaded(screen, egg, 0.6)) {
                bot.log("Found an egg! Successfully arrived at Crazy Eggs page.");
                return true;
            }
        }
        if (bot.click_and_verify(tpl::crazy_eggs_list_item, arrived, tpl::crazy_eggs_list_item, 0.6)) {
            bot.log("Clicked list item, entering page...");
            bot.human_sleep(1.5);
            return true;
        }

        // Is the Activities tab the active one?
        bool active = false;
        const auto& store = bot.templates();
        if (store.contains(tpl::activity_verification)) {
            // find_template reports a confidence for a miss too, which the log line needs.
            MatchResult m = bot.find_template(screen, tpl::activity_verification, 0.58);
            active = m.point.has_value();
            bot.log(active ? "✅ Activities Tab is verified active via 'activity_verification' (conf: " +
                                 py::fixed(m.confidence, 2) + ")"
                           : "Activities Tab verification 'activity_verification' not matched (max conf: " +
                                 py::fixed(m.confidence, 2) + ", verification threshold: 0.58)");
        }
        // These two are a fallback: once the tab is known to be active, the remaining names are
        // passed over.
        for (const char* selected : {tpl::activities_tab_selected, tpl::activity_tab_selected}) {
            if (active) continue;
            auto m = bot.find_loaded_match(screen, selected, 0.55);
            if (!m) continue;
            active = true;
            bot.log(std::string("✅ Activities Tab is verified active via '") + selected +
                    "' (conf: " + py::fixed(m->confidence, 2) + ")");
        }
        // On the right tab the item can only be outside the visible part of the list. The swipe
        // moves the list by 30 % of the screen height, and the next round looks again.
        if (active) {
            bot.log("Activities Tab is active (verified), but list item not found. Scrolling down...");
            const int x = screen.cols / 2;
            bot.swipe(x, static_cast<int>(0.7 * screen.rows), x, static_cast<int>(0.4 * screen.rows), 0.8);
            bot.human_sleep(1.2);
            continue;
        }

        // The Activities tab button, scored loosely over its loaded variants.
        std::vector<std::string> names;
        // The three vectors run in parallel. Variants that are not loaded are missing from all of
        // them, so the index in tab.best fits names and matches but not tab_variants.
        std::vector<MatchResult> matches;
        std::vector<TabScore> scores;
        for (const std::string& variant : tab_variants.names) {
            if (!store.contains(variant)) continue;
            // The threshold of 0.1 lets even weak variants supply a score. Whether the best one is
            // good enough is left to choose_activities_tab.
            MatchResult m = bot.find_template(screen, variant, 0.1);
            names.push_back(variant);
            matches.push_back(m);
            scores.push_back({m.point.has_value(), m.confidence});
        }
        const TabChoice tab = choose_activities_tab(scores);
        const std::string best_name = tab.best ? names[*tab.best] : "None";
        if (tab.accepted) {
            // Relies on a tab being accepted only if its score was marked as matched, since
            // otherwise there is no point to read.
            const cv::Point at = *matches[*tab.best].point;
            bot.log("🎯 Activities Tab '" + best_name + "' matched with highest confidence " +
                    py::fixed(tab.confidence, 2) + " at " + py::point(at.x, at.y) + ". Clicking to select...");
            // The result is not used: the next round's screenshot shows whether the tab became
            // active.
            bot.click_and_verify(at, tab_selected);
            continue;
        }
        bot.log("❌ No Activities Tab template matched above 0.45 (best was '" + best_name + "' at " +
                py::fixed(tab.confidence, 2) + ")");

        if (bot.click_and_verify(tpl::event_center_btn, tab_variants, tpl::event_center_btn, 0.6)) {
            bot.log("Clicked Event Center, waiting for tabs to load...");
            bot.human_sleep(1.0);
            continue;
        }
        if (bot.check_and_close_popups()) {
            bot.human_sleep(1.0);
            continue;
        }
        bot.log("Not seeing expected progression elements, attempting to back out...");
        if (bot.click_if_found(tpl::back_btn, 0.7, 1.5, screen)) continue;
        // The second of waiting is split in two so that a stop is noticed halfway through.
        for (int half = 0; half < 2; ++half) {
            bot.check_running();
            bot.clock->sleep(0.5);
        }
    }
    bot.log("Navigation to Crazy Eggs failed due to timeout.");
    return false;
}

void EggManager::_navigation_failed() {
    // Without this the eggs stay due and every pass of the main loop would
    // spend its 90 s (and a recovery) on the page again, all day.
    ++navigation_failures;
    // The count is of failures in a row: an arrival or a new game day sets it back to 0.
    const double wait = navigation_backoff_seconds(navigation_failures);
    const double until = _now() + wait;
    for (auto& [egg, due] : egg_next_check) {
        // Due times only move later here. With the time at 1000 and a wait of 600, an egg due at
        // 900 moves to 1600, while one due at 5000 keeps its time.
        if (!egg_finished[egg] && due < until) due = until;
    }
    bot.log("⚠️ Crazy Eggs page not reached. Trying again in " + std::to_string(static_cast<int>(wait / 60)) +
            " minutes.");
}

// ---------------------------------------------------------------- rewards

bool EggManager::dismiss_egg_reward(int max_attempts) {
    // The recogniser below only notes where to tap, how much to scatter the tap and what to log.
    // The tap itself comes after the poll, so a banner is tapped once however many captures it
    // took to find it.
    struct Dismissal {
        cv::Point at;
        int randomize = 5;
        std::string line;
    };
    std::optional<Dismissal> found;
    auto recognised = [&](const cv::Mat& screen) {
        // All loaded templates whose name starts with the prefix are tried, so several pictures of
        // the header can serve side by side.
        std::vector<std::string> headers = bot.templates().names_with_prefix(tpl::egg_reward_header);
        if (headers.empty()) headers = {tpl::egg_reward_header};
        for (const std::string& name : headers) {
            auto point = bot.find_loaded(screen, name, 0.7);
            if (!point) continue;
            // Above the banner's header; the jitter stays on the screen.
            constexpr int kJitter = 10;
            const int offset = static_cast<int>(uniform_int(bot.rng, 80, 110));
            // A header at y 90 with an offset of 100 would give -10; it is raised to 10, so a
            // scatter of 10 reaches 0 at the lowest.
            found = Dismissal{{point->x, std::max(point->y - offset, kJitter)}, kJitter,
                              "Egg reward detected (" + name + "). Dismissing..."};
            return true;
        }
        // Reached only when no header matched on this capture. One of the words is enough, and the
        // tap then goes to a fixed point near the top, as OCR gives no position here.
        if (_ocr_holds(screen, {"congratulation", "reward", "share", "received", "smash"})) {
            found = Dismissal{{screen.cols / 2, static_cast<int>(screen.rows * 0.15)}, 5,
                              "[Egg Dismiss] Reward banner/popup matched via OCR. Dismissing..."};
            return true;
        }
        return false;
    };
    TalmyrBot::PollResult poll = bot.poll_until(recognised, max_attempts, 0.5);
    if (!poll) {
        // A poll ended by a stop must leave through check_running; a plain false would read as "no
        // reward" and let the caller carry on.
        if (poll.stopped) bot.check_running();
        return false;
    }
    // The recogniser fills found in the same call that returns true, so it is set whenever the
    // poll succeeded.
    bot.log(found->line);
    bot.tap(found->at.x, found->at.y, 1.0, found->randomize);
    return true;
}

// ---------------------------------------------------------------- looks

bool EggManager::_ocr_holds(const cv::Mat& screen, const std::vector<std::string>& phrases) {
    // The text is lowered but the phrases are not, so they must be passed in lower case. They
    // match anywhere, inside longer words too.
    const std::string text = lower_ascii(bot.read_text(screen));
    return std::any_of(phrases.begin(), phrases.end(),
                       [&](const std::string& p) { return text.find(p) != std::string::npos; });
}

bool EggManager::_message_shown(const cv::Mat& screen, const std::string& name,
                                const std::vector<std::string>& phrases, const char* ocr_line) {
    // A loaded template has the last word: if it does not match, OCR is not asked. The phrases
    // count only when the template is not loaded.
    if (bot.templates().contains(name)) return bot.find_loaded(screen, name, 0.7).has_value();
    if (!_ocr_holds(screen, phrases)) return false;
    if (ocr_line) bot.log(ocr_line);
    return true;
}

std::optional<cv::Point> EggManager::_button(const cv::Mat& screen, const std::string& name,
                                             const std::vector<std::string>& words) {
    // Unlike _message_shown, a template that misses is followed by the text search, because a
    // button has to be found somewhere to be tapped.
    if (auto point = bot.find_loaded(screen, name, 0.7)) return point;
    return bot.find_text_on_screen(screen, words);
}

std::optional<cv::Point> EggManager::_hammer_dialogue(const cv::Mat& screen) {
    // The confirm button stands for the whole dialogue: its point says both that the dialogue is
    // open and where to confirm.
    if (auto point = bot.find_loaded(screen, tpl::egg_hammer_confirm_btn, 0.7)) return point;
    // Without the template two things must hold: a word of the dialogue and a button text with a
    // position. With the first alone the dialogue counts as absent.
    if (!_ocr_holds(screen, {"hammer", "smash", "use"})) return std::nullopt;
    return bot.find_text_on_screen(screen, {"confirm", "ok", "use"});
}

std::optional<MatchResult> EggManager::_find_egg(const cv::Mat& screen, const std::string& egg, double threshold) {
    const EggBox region = get_egg_roi(egg, screen.size());
    if (region.empty()) return std::nullopt;
    auto match = bot.find_loaded_match(screen(rect_of(region)), egg, threshold);
    // The match was made inside the cut-out region and is moved back to screen coordinates: (40,
    // 50) in a region starting at (300, 200) becomes (340, 250).
    if (match) *match->point += cv::Point(region.xmin, region.ymin);
    return match;
}

bool EggManager::_hammer_dialogue_gone() {
    for (int press = 0;; ++press) {
        // A capture that failed shows nothing, least of all an open dialogue:
        // look again, and press Back only on a dialogue that was seen.
        TalmyrBot::PollResult look = bot.poll_until([](const cv::Mat&) { return true; }, kDialogueLooks, 0.5);
        if (look.stopped) bot.check_running();
        if (!look) {
            bot.log("⚠️ No screenshot after the hammer dialogue. Leaving the eggs for this visit.");
            return false;
        }
        if (!_hammer_dialogue(look.screen)) return true;
        // Tested after the look, so the effect of the last Back press is still checked: three
        // looks with two presses between them.
        if (press == kDialogueBackPresses) break;
        bot.log("Hammer dialogue is still open. Pressing Back to close it...");
        bot.run_cmd(kBackKey);
        bot.human_sleep(1.0);
    }
    bot.log("⚠️ Hammer dialogue could not be closed. Leaving the eggs for this visit.");
    return false;
}

// ---------------------------------------------------------------- smashing

void EggManager::_set_due(const std::string& egg, EggOutcome outcome, int64_t seconds) {
    // Due times after a look at an egg or a tap on it are set here. The egg's present due time is
    // passed along, so an outcome can build on it, and seconds carries a value only for TimerRead.
    const JitterRange range = due_jitter(outcome);
    const int jitter = static_cast<int>(uniform_int(bot.rng, range.lo, range.hi));
    egg_next_check[egg] = egg_due_time(outcome, _now(), egg_next_check[egg], seconds, egg_cds.at(egg),
                                       egg_fallback_cds.at(egg), jitter);
}

void EggManager::_clear_animations(int safe_y) {
    // A smash can bring a second reward. Each round taps the middle of the screen at safe_y and
    // looks once for another banner; without one, or without a screenshot, the clearing ends.
    for (int n = 1; n <= 2; ++n) {
        bot.log("Clearing animations in safe zone (Attempt " + std::to_string(n) + ")...");
        cv::Mat screen = bot.get_screenshot();
        if (screen.empty()) return;
        bot.tap(screen.cols / 2, safe_y, 1.0);
        if (bot.get_screenshot().empty() || !dismiss_egg_reward(1)) return;
        bot.log("Follow-up Reward (attempt " + std::to_string(n) + ") detected and dismissed.");
        bot.human_sleep(0.5);
    }
}

EggManager::TryEnd EggManager::_smash_try(const std::string& egg, cv::Point loc) {
    // One tap, then its answer is sought in a fixed order: hammer dialogue, out of hammers,
    // reward, cooldown notice. The dialogues come first because they cover the page and need an
    // answer before anything else can be tapped.
    bot.tap(loc.x, loc.y, 1.5);
    cv::Mat screen = bot.get_screenshot();

    // Without a capture the dialogues are skipped, but the reward is still sought, since that poll
    // takes its own screenshots.
    if (!screen.empty()) {
        if (auto confirm = _hammer_dialogue(screen)) {
            if (hammer_answer(egg) == HammerAnswer::Confirm) {
                bot.log("Hammer dialogue for Egg 4! Clicking CONFIRM.");
                bot.tap(confirm->x, confirm->y, 1.0);
                // Set as soon as the confirm is tapped, so _smash_egg sees the hammer as spent
                // when it asks about a double smash.
                golden_hammer_used = true;
                // The checks below still look at the screen from before the confirm.
            } else {
                bot.log("Hammer dialogue for " + egg + ". Clicking CANCEL to save Hammer.");
                // If no cancel button is found nothing is tapped, and the Back presses of
                // _hammer_dialogue_gone have to close the dialogue.
                if (auto cancel = _button(screen, tpl::egg_hammer_cancel_btn, {"cancel", "no", "close"}))
                    bot.tap(cancel->x, cancel->y, 1.0);
                bot.human_sleep(1.5);
                // The time is set before the dialogue is checked, so the egg rests even if the
                // dialogue stays open. A cancelled egg is then reported as Smashed, which keeps
                // _smash_egg from trying it again.
                _set_due(egg, EggOutcome::HammerCancelled);
                // A dialogue left open would take the next egg's tap.
                return _hammer_dialogue_gone() ? TryEnd::Smashed : TryEnd::DialogueStuck;
            }
        }

        if (_message_shown(screen, tpl::out_of_hammers_msg,
                           {"out of hammer", "insufficient hammer", "not enough hammer"},
                           "[OCR] Out of Hammers detected on screen via text!")) {
            bot.log("Handling out of hammers dialog...");
            auto cancel = _button(screen, tpl::out_of_hammers_msg_cancel_btn, {"cancel", "no", "ok", "close"});
            cv::Point at = cancel ? *cancel : cv::Point(screen.cols / 2, static_cast<int>(screen.rows * 0.65));
            bot.tap(at.x, at.y, 1.0);
            // Ends the day for all eggs, not just this one. Their due times stay as they are,
            // because this flag alone makes is_ready() false until reset_daily.
            eggs_done_for_day = true;
            for (auto& [name, finished] : egg_finished) finished = true;
            // The caller returns at once on OutOfHammers, so the way back to the city has to be
            // taken here.
            bot.back_to_city();
            return TryEnd::OutOfHammers;
        }
    }

    if (dismiss_egg_reward()) {
        bot.log("Reward 1 dismissed. Egg " + egg + " successfully smashed!");
        _set_due(egg, EggOutcome::Smashed);
        bot.human_sleep(1.0);
        // Without a screenshot of its own the try takes the landscape height.
        const int height = screen.empty() ? 720 : screen.rows;
        _clear_animations(static_cast<int>(height * 0.15));
        return TryEnd::Smashed;
    }

    // This looks at the capture from right after the tap, which still holds a notice that went
    // away during the reward poll.
    if (!screen.empty() &&
        _message_shown(screen, tpl::egg_on_cooldown_msg, {"cooldown", "cool down", "yet to refresh"})) {
        bot.log("Egg " + egg + " is currently on cooldown in-game. Setting manual fallback cooldown of " +
                minutes_of(egg_fallback_cds.at(egg)) + " minutes...");
        // Rested, unlike Failed, causes no second tap: the game has already said that the egg is
        // not available.
        _set_due(egg, EggOutcome::CooldownNotice);
        return TryEnd::Rested;
    }
    return TryEnd::Failed;
}

// The inner loop gives an egg two tries; the outer one repeats that only for a double smash. The
// confidence goes into the log and decides nothing here.
EggManager::AttemptEnd EggManager::_smash_egg(const std::string& egg, cv::Point loc, double confidence) {
    bot.log("Egg " + egg + " found! (Confidence: " + py::fixed(confidence * 100, 1) + "%) Starting precision smash...");
    const std::string fallback_minutes = minutes_of(egg_fallback_cds.at(egg));
    // A lambda, since the due time changes between its uses: the minutes are worked out when the
    // line is logged, after _set_due.
    auto minutes_left = [&] { return std::to_string(py::truncate((egg_next_check[egg] - _now()) / 60)); };

    while (bot.running) {
        bot.check_running();
        TryEnd end = TryEnd::Failed;
        for (int attempt = 0; attempt < 2 && end == TryEnd::Failed; ++attempt) {
            end = _smash_try(egg, loc);
            if (end != TryEnd::Failed) break;
            bot.log("Smash attempt " + std::to_string(attempt + 1) + " for " + egg + " failed.");
            if (attempt == 0) {
                // Stored before the 25 second wait, so a stop during the wait leaves the egg
                // resting instead of due.
                _set_due(egg, EggOutcome::FirstTryFailed);
                bot.log("First smash attempt failed. Setting manual fallback cooldown of " + fallback_minutes +
                        " minutes for " + egg + ".");
                bot.log("Waiting 25 seconds before retrying...");
                bot.human_sleep(25.0);
            } else {
                // Called on top of the first failure's due time, which _set_due hands on as the
                // present one.
                _set_due(egg, EggOutcome::SecondTryFailed);
                bot.log("Second smash attempt failed. Adding manual fallback cooldown of " + fallback_minutes +
                        " minutes for " + egg + " (Total next check: " + minutes_left() + " minutes).");
            }
        }
        // Three endings leave the method. Smashed and Rested go on to the question of a double
        // smash, which is told which of the two it was.
        switch (end) {
            case TryEnd::OutOfHammers:
                return AttemptEnd::OutOfHammers;
            case TryEnd::DialogueStuck:
                return AttemptEnd::DialogueStuck;
            case TryEnd::Failed:
                bot.log("Smash attempts for " + egg + " failed after 2 attempts. Keeping manual fallback cooldown (Next check in " +
                        minutes_left() + " minutes).");
                return AttemptEnd::Done;
            case TryEnd::Smashed:
            case TryEnd::Rested:
                break;
        }
        if (!double_smash_follows(egg, golden_hammer_used, end == TryEnd::Rested, bot.running)) break;

        bot.log("Golden Hammer still available. Smashing again immediately for Double Smash on Egg 4...");
        // Set before the egg is looked for: the chance is used up even if the egg is not found,
        // and the next turn of the loop asks with the hammer already spent.
        golden_hammer_used = true;
        cv::Mat screen = bot.get_screenshot();
        auto again = screen.empty() ? std::nullopt : _find_egg(screen, egg, 0.8);
        if (!again) {
            bot.log("Could not find Egg 4 again for Double Smash. Aborting double smash.");
            break;
        }
        // The new tries tap where the egg is now, not where it was before the first smash.
        loc = *again->point;
    }
    return AttemptEnd::Done;
}

// ---------------------------------------------------------------- the pass

void EggManager::handle_crazy_eggs() {
    // Only a failed navigation pushes the due times back. Later exits leave eggs that were not
    // reached with the times they had, so they are tried again on a coming pass.
    if (!navigate_to_crazy_eggs()) {
        if (bot.running) _navigation_failed();  // a stop is no failure of the page
        return;
    }
    navigation_failures = 0;
    cv::Mat screen = bot.get_screenshot();
    if (screen.empty()) return;

    // Step 1: greyed eggs are on the game's cooldown; their timers say for how long.
    std::map<std::string, bool> cooldown_detected_for_egg;
    bot.log("🥚 Step 1: Scanning all active eggs for cooldown timers...");
    for (const auto& [egg, cd] : egg_cds) {
        // Eggs that are not yet due are scanned too, so a timer read from the screen replaces an
        // earlier estimate.
        if (egg_finished[egg]) continue;
        const EggBox region = get_egg_roi(egg, screen.size());
        // One look answers both thresholds: found at 0.65 but not at 0.85 is greyed.
        auto seen = region.empty() ? std::nullopt : bot.find_loaded_box(screen(rect_of(region)), egg, 0.65);
        // A confidence of 0.72 means greyed, while 0.85 and above means active. An egg not seen at
        // all is not greyed either; the second loop deals with it.
        const bool greyed = seen && seen->match.confidence < 0.85;
        cooldown_detected_for_egg[egg] = greyed;
        if (!greyed) continue;
        bot.log("Egg " + egg + " is visible but on cooldown (greyed out). Reading timer under egg...");
        const cv::Rect& box = seen->box;
        // The box is relative to the region: with the region at (300, 200), a box at (20, 30) of
        // 80 by 90 becomes (320, 230) to (400, 320) on the screen, where the timer crop is worked
        // out.
        const EggBox on_screen{region.xmin + box.x, region.ymin + box.y, region.xmin + box.x + box.width,
                               region.ymin + box.y + box.height};
        const EggBox crop = timer_crop_box(on_screen, screen.rows, screen.cols);
        // Any positive reading counts: a greyed egg may rest for hours.
        auto seconds = crop.empty() ? std::nullopt : parse_timer_from_image(screen(rect_of(crop)));
        if (seconds) {
            bot.log("Successfully read timer under " + egg + ": " + std::to_string(*seconds) +
                    " seconds remaining. Updating check time.");
            _set_due(egg, EggOutcome::TimerRead, *seconds);
        } else {
            bot.log("Unable to read timer under greyed out " + egg + ". Setting custom fallback cooldown of " +
                    minutes_of(egg_fallback_cds.at(egg)) + " minutes.");
            _set_due(egg, EggOutcome::TimerUnreadable);
        }
    }
    bot.log("🥚 Cooldown scan complete. Proceeding to smash active eggs...");

    for (const auto& [egg, cd] : egg_cds) {
        if (!bot.running) break;
        if (egg_finished[egg]) continue;
        // The flag is needed beside the time: a short timer may run out during this pass, yet the
        // egg was grey when scanned and is left for the next visit.
        if (_now() < egg_next_check[egg] || cooldown_detected_for_egg[egg]) {
            bot.log("Skipping " + egg + " because it is currently on cooldown.");
            continue;
        }
        // A new capture for each egg, because smashing the one before changed the screen.
        cv::Mat shot = bot.get_screenshot();
        if (shot.empty()) break;
        // Must come before the search for the egg. On another screen the eggs would not be found
        // either, and they would be marked as finished for the whole day.
        if (!bot.find_loaded(shot, kHeader, 0.7)) {
            bot.log("Lost context: Crazy Eggs page no longer visible. Aborting loop.");
            break;
        }
        if (auto match = _find_egg(shot, egg, 0.85)) {
            AttemptEnd end = _smash_egg(egg, *match->point, match->confidence);
            if (end == AttemptEnd::OutOfHammers) return;
            // Leaves the loop but not the method: the remaining eggs keep their due times, and the
            // closing steps below still return to the city.
            if (end == AttemptEnd::DialogueStuck) break;
        } else {
            bot.log("Egg " + egg + " not found. Marking as finished for today.");
            // Not found on a page that is known to be open, so the egg is taken as gone until the
            // next reset.
            egg_finished[egg] = true;
            egg_next_check[egg] = bot.next_game_reset;
        }
    }

    // Eggs finished on earlier passes count as well, so the day can close on a visit that found
    // only the last one missing.
    if (std::all_of(egg_finished.begin(), egg_finished.end(), [](const auto& e) { return e.second; })) {
        bot.log("All 4 eggs are finished for the day! Sleeping until next reset.");
        eggs_done_for_day = true;
        for (auto& [egg, due] : egg_next_check) due = bot.next_game_reset;
    }
    bot.back_to_city();
    bot.log("Egg check complete.");
    if (!bot.enable_rallies) bot.back_to_city();
}

}  // namespace talmyr
