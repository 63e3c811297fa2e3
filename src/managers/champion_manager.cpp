/*
 * Runs one champion visit from gate to next due time. process() tests the switch, the day flag and
 * the due time, handle_champion() navigates, empowers and greets, and plan_next_champion_visit()
 * turns what changed into the next delay or a decision to give up. The two phases report mainly
 * through the public counters and finished flags, so process() compares those before and after;
 * visit_navigated_ adds whether the screen was reached. A finished flag stays set until
 * reset_daily(), so a limit confirmed in one visit is not tried again in the next.
 */
#include "managers/champion_manager.h"

#include "controller/bot.h"
#include "core/py_format.h"
#include "core/random.h"
#include "template_names.h"

namespace talmyr {

namespace {

const char* const kGreet = tpl::champion_greet_btn;
const char* const kLevelUp = tpl::champion_level_up_confirm_btn;

}  // namespace

ChampionManager::ChampionManager(TalmyrBot& owner) : bot(owner) {}

void ChampionManager::reset_daily(double next_game_reset) {
    champion_done_for_day = false;
    champion_greets_done = 0;
    champion_greets_finished = false;
    champion_empowers_done = 0;
    champion_empowers_finished = false;
    champion_next_check = next_game_reset;
    // The failure streaks must go with the day. Otherwise four failed navigations yesterday and
    // one today would make five, and the new day would be given up after its first visit.
    visit_record = {};
}

bool ChampionManager::enabled() const { return bot.enable_champion && !champion_done_for_day; }

bool ChampionManager::is_ready() const {
    return bot.enable_champion && !champion_done_for_day && bot.clock->now() > champion_next_check;
}

void ChampionManager::process() {
    if (!bot.enable_champion || champion_done_for_day) return;
    if (!(bot.clock->now() > champion_next_check)) return;
    bot.log("Checking Champion interactions...");
    // The counters and flags run over the whole day, so only the difference from these copies
    // tells what this one visit did.
    const bool empowers_before = champion_empowers_finished, greets_before = champion_greets_finished;
    const int empowered_before = champion_empowers_done, greeted_before = champion_greets_done;
    visit_navigated_ = false;
    // An exception from in here skips the planning below: champion_next_check and visit_record
    // stay as they were, so the chore is still due, while taps already counted stay counted.
    handle_champion();
    ChampionVisitOutcome outcome;
    outcome.navigated = visit_navigated_;
    // Only a flag that turned true during this visit counts. An empower limit confirmed an hour
    // ago is true both before and after, and so is no progress now.
    outcome.new_limit = (champion_empowers_finished && !empowers_before) || (champion_greets_finished && !greets_before);
    outcome.day_done = champion_done_for_day;
    outcome.acted = champion_empowers_done != empowered_before || champion_greets_done != greeted_before;
    const int spacing = static_cast<int>(uniform_int(bot.rng, kChampionSpacingMinSeconds, kChampionSpacingMaxSeconds));
    const ChampionNextVisit next = plan_next_champion_visit(visit_record, outcome, spacing);
    visit_record = next.record;
    // The clock is read again after the visit, so the delay runs from its end. A visit that spent
    // a minute waiting for a page does not eat up its own spacing.
    champion_next_check = bot.clock->now() + next.delay;
    if (next.give_up) {
        // Rallies are not held back all day by a screen or a message that
        // cannot be found.
        bot.log("⚠️ Champion visits keep failing. Skipping Champion until the next reset.");
        champion_done_for_day = true;
    }
}

// --- navigation ---

void ChampionManager::centre_view_on(cv::Point target, int w, int h) {
    bot.log("Target is near screen edge. Centering view using neutral swipe...");
    const CentringSwipe s = centring_swipe(target, w, h);
    bot.swipe(s.start.x, s.start.y, s.end.x, s.end.y, 0.8);
    bot.human_sleep(1.5);
}

void ChampionManager::camera_reset() {
    cv::Mat screen = bot.get_screenshot();
    // Without a screenshot there is no size to find the centre from, so the drag is skipped, but
    // the pause still happens.
    if (!screen.empty()) {
        const int cx = screen.cols / 2, cy = screen.rows / 2;
        const int rx = static_cast<int>(uniform_int(bot.rng, -150, 150));
        const int ry = static_cast<int>(uniform_int(bot.rng, -150, 150));
        bot.swipe(cx, cy, cx + rx, cy + ry);
    }
    bot.human_sleep(1.0);
}

// Each attempt finds a heart or keep, moves it away from the screen edge and clicks it; success
// means the greet button was seen, which serves as the landmark of the champion screen. An empty
// screenshot ends the whole search with false, without using the attempts that remain.
bool ChampionManager::navigate_to_champion() {
    bot.log("Navigating to Champion screen...");
    bot.back_to_city();
    // Set once the heart has been clicked in vain, and kept for the remaining attempts, so that
    // they go through the keep instead of waiting another 60 seconds on the same shortcut.
    bool ignore_heart = false;
    for (int attempt = 0; attempt < 4; ++attempt) {
        bot.log("Locating Keep/Heart (Attempt " + std::to_string(attempt + 1) + "/4, ignore_heart=" +
                py::bool_text(ignore_heart) + ")...");
        // Both breaks in the loop leave this count below 3, so a count of exactly 3 afterwards
        // means that the last thing done was a swipe. The search that follows in that case is
        // final: its point is clicked even if it is still near an edge.
        int centered_count = 0;
        HeartOrKeep found;
        while (centered_count < 3) {
            found = bot.find_keep_by_swiping(12, ignore_heart);
            if (!found.point) {
                bot.log("Failed to find the Keep building or Heart shortcut.");
                break;
            }
            cv::Mat screen = bot.get_screenshot();
            if (screen.empty()) return false;
            if (!near_screen_edge(*found.point, screen.cols, screen.rows)) break;
            centre_view_on(*found.point, screen.cols, screen.rows);
            ++centered_count;
        }
        // The last swipe moved the view: the point found before it is stale.
        if (centered_count == 3) {
            found = bot.find_keep_by_swiping(12, ignore_heart);
            if (!found.point) bot.log("Failed to find the Keep building or Heart shortcut.");
        }
        if (!found.point) {
            bot.log("No Keep target located. Performing minor camera reset...");
            camera_reset();
            continue;
        }
        const cv::Point at = *found.point;
        const std::string shown = py::point(at.x, at.y);
        bot.log("Clicking " + found.kind + " at " + shown + "...");
        if (found.kind == "heart") {
            bot.log("Clicking 'heart' shortcut and waiting up to 60 seconds for Champion page to load...");
            if (bot.click_and_verify(at, kGreet, {}, 0.6, 60.0)) {
                bot.log("Successfully entered Champion screen via heart shortcut!");
                return true;
            }
            bot.log("⚠️ Clicked 'heart' shortcut but Champion screen didn't open after 60s. Reverting to click "
                    "Castle...");
            ignore_heart = true;
            continue;
        }
        bot.log("Clicking Keep at " + shown + "...");
        // The keep route has two steps: the first click must bring up the menu's champion icon,
        // the second clicks that icon and must bring up the greet button.
        if (bot.click_and_verify(at, tpl::keep_menu_champion, {}, 0.6, 25.0)) {
            bot.log("Keep menu appeared! Looking for 'keep_menu_champion' icon in Keep menu...");
            if (bot.click_and_verify(std::string(tpl::keep_menu_champion), kGreet, tpl::keep_menu_champion, 0.45,
                                     25.0)) {
                bot.log("Successfully opened Champion screen via Keep menu!");
                return true;
            }
        }
        bot.log("Keep menu/navigation failed or Champion icon was not found.");
        // Reached only when the keep route failed, since the heart branch leaves through its own
        // return or continue.
        bot.tap(30, 200, 0.5);
        camera_reset();
    }
    return false;
}

// --- the visit ---

void ChampionManager::handle_champion() {
    if (champion_done_for_day) return;
    if (!navigate_to_champion()) return;
    visit_navigated_ = true;
    bot.log("Interacting with Champion...");
    // visit_navigated_ is already true here, so a failed capture is booked as an idle visit and
    // not as a failed navigation.
    if (bot.get_screenshot().empty()) return;
    if (!champion_empowers_finished) empower_phase();
    if (!champion_greets_finished && !greet_phase()) return;
    if (champion_greets_finished && champion_empowers_finished) {
        bot.log("All Champion daily interactions finished! Sleeping until next reset.");
        champion_done_for_day = true;
    }
    bot.log("Returning from Champion screen...");
    bot.back_to_city();
    bot.human_sleep(1);
}

void ChampionManager::empower_phase() {
    // Two separate bounds end this loop. Dismissing a popup goes round again without using up an
    // empower attempt, so it needs a limit of its own.
    int session_attempts = 0;
    int level_ups = 0;
    while (session_attempts < kEmpowersPerVisit && bot.running) {
        bot.wait_for_network();
        cv::Mat screen = bot.get_screenshot();
        if (screen.empty()) break;
        // The greet button tells whether the champion screen is in front. When it is missing,
        // either a level-up popup covers it and can be dismissed, or the screen is lost and
        // tapping on would hit something else.
        if (!bot.find_loaded(screen, kGreet, 0.45)) {
            if (level_ups < kMaxLevelUpDismissals && bot.click_if_found(kLevelUp, 0.7, 1.0, screen)) {
                ++level_ups;
                bot.log("Champion Level Up detected and dismissed.");
                bot.human_sleep(1.0);
                continue;
            }
            if (level_ups >= kMaxLevelUpDismissals) {
                // A popup that keeps coming back would hold the visit forever.
                bot.log("Champion Level Up dismissed " + std::to_string(level_ups) +
                        " times in this visit. Aborting Empower loop.");
            } else {
                bot.log("Lost context: Champion screen no longer visible. Aborting Empower loop.");
            }
            break;
        }
        const int cx = screen.cols / 2, cy = screen.rows / 2;
        bot.tap(cx, cy, 1.2);
        // Counted before the result is looked at, so the tap that brings up the limit message is
        // in both totals too.
        ++session_attempts;
        ++champion_empowers_done;
        cv::Mat after = bot.get_screenshot();
        if (!after.empty()) {
            // The first tap only opened this dialog, so the centre is tapped again once it is
            // confirmed. That second tap is not counted: the pass still stands for one attempt.
            if (bot.find_loaded(after, tpl::empower_checkbox, 0.8)) {
                bot.log("Confirmation dialog detected. Checking 'Don't show again'...");
                bot.click_if_found(tpl::empower_checkbox, 0.8);
                bot.human_sleep(0.5);
                bot.click_if_found(tpl::empower_confirm_btn, 0.8);
                bot.human_sleep(1.0);
                bot.tap(cx, cy, 1.0);
            }
            if (bot.find_loaded(after, tpl::empower_limit_reached, 0.6)) {
                bot.log("Champion Empower limit reached for today! (Confirmed via message)");
                champion_empowers_finished = true;
                break;
            }
            // A popup closed here does not draw on kMaxLevelUpDismissals, which bounds only those
            // found covering the screen at the start of a pass.
            if (bot.click_if_found(kLevelUp, 0.7, 1.0, after)) {
                bot.log("Champion Level Up detected after empower. Dismissed.");
                bot.human_sleep(1.0);
            }
        }
        // The 16 in this text and in the one below is written out, so it has to be changed
        // together with kEmpowersPerVisit.
        bot.log("Champion Empowered (Attempt " + std::to_string(session_attempts) + "/16 in this visit)");
        bot.human_sleep(0.4);
    }
    // The finished flag stays false here, so the next visit starts a fresh 16: two such visits
    // leave champion_empowers_done at 32.
    if (session_attempts >= kEmpowersPerVisit && !champion_empowers_finished) {
        bot.log("Reached visit limit (16) for this session, but 'Limit Reached' message not seen. Will check again "
                "later.");
    }
}

// Makes at most one greet per visit. A missing button or screenshot still returns true with the
// finished flag unset, so the visit closes normally and a later one tries again.
bool ChampionManager::greet_phase() {
    cv::Mat screen = bot.get_screenshot();
    if (screen.empty()) return true;
    auto greet = bot.find_loaded(screen, kGreet, 0.45);
    if (!greet) {
        bot.log("Greet button not found. It might be on cooldown.");
        return true;
    }
    bot.log("Greeting Champion (GREET #" + std::to_string(champion_greets_done + 1) + ")...");
    bot.tap(greet->x, greet->y, 2.0);
    cv::Mat after = bot.get_screenshot();
    if (after.empty()) return true;
    // A tap answered by the limit message is not added to champion_greets_done, and there is no
    // animation to tap away.
    if (bot.find_loaded(after, tpl::greet_limit_reached, 0.6)) {
        bot.log("Champion Greet limit reached for today! (Confirmed via popup)");
        champion_greets_finished = true;
        return true;
    }
    // Counted before the animation, so a stop during the taps below does not lose the greeting.
    ++champion_greets_done;
    bot.log("Champion Greeted (" + std::to_string(champion_greets_done) + ") - Waiting for next check.");
    bot.log("Dismissing greeting animation/dialogue (5 taps)...");
    const int cx = screen.cols / 2, cy = screen.rows / 2;
    for (int i = 0; i < 5; ++i) {
        if (!bot.running) return false;
        const int dx = static_cast<int>(uniform_int(bot.rng, -50, 50));
        const int dy = static_cast<int>(uniform_int(bot.rng, -50, 50));
        bot.tap(cx + dx, cy + dy, 2.0);
    }
    if (bot.click_if_found(kLevelUp, 0.7)) {
        bot.log("Champion Level Up detected after greet animation. Dismissed.");
        bot.human_sleep(1.0);
    }
    return true;
}

}  // namespace talmyr
