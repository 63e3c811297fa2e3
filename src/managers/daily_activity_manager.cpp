/*
 * Works through the day's activity list in passes. A pass runs the shrine and donation tasks, each
 * with its own retries, then the sub-tasks that are only announced, and end_of_pass() decides
 * between another look later and closing the day. Both real tasks share execute_task(): city,
 * activity page, activities tab, the task's row, its Go button, then the task's own stage and the
 * way back. A Task record holds what differs between them. donation_tapped_ links the donation
 * stage to the retry loop, so that a donation already tapped is not started over in the same pass.
 */
#include "managers/daily_activity_manager.h"

#include "controller/bot.h"
#include "core/py_format.h"
#include "managers/daily_activity_steps.h"
#include "template_names.h"

namespace talmyr {

namespace {

// A template's confidence on `screen` and whether it reached `threshold`;
// a name the store lacks is no match at 0.0.
MatchResult match_or_none(TalmyrBot& bot, const cv::Mat& screen, const std::string& name, double threshold) {
    if (screen.empty() || !bot.templates().contains(name)) return {};
    return bot.find_template(screen, name, threshold);
}

std::string conf2(double v) { return py::fixed(v, 2); }
std::string at(const cv::Point& p) { return py::point(p.x, p.y); }
std::string at(const TemplateMatch& m) { return py::point(m.tap_x, m.tap_y); }

// Tries of one task within a single pass; the passes of a day are counted apart from them, in
// failed_passes_today.
constexpr int kAttempts = 3;
// The same number in both directions lets the upward sweep undo the downward one, at up to 22
// swipes in total. The log texts spell out the 11, and likewise the 13 of the donation loop, so
// they must be changed along with these constants.
constexpr int kSwipesEachWay = 11;
// Bounds the looks at the donation panel. A look that finds the panel complete uses up a pass
// without a tap, so this is the upper limit of taps and not their number.
constexpr int kDonationPasses = 13;

}  // namespace

// The texts and templates in which the two tasks differ.
struct DailyActivityManager::Task {
    std::string tag;       // "[Donation]" or "[Shrine]"
    std::string row;       // the row label template
    std::string name;      // "Alliance Donation" or "Shrine Tribute"
    std::string back_line;
    std::string go_failure;
    // Chooses between donation_stage() and shrine_stage(), and switches on the check of
    // donation_tapped_ in run_with_retries().
    bool donation;
};

const DailyActivityManager::Task& DailyActivityManager::donation_task() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid. The values are matched to the fields by position: a field added or moved in
    // Task must be added or moved here and in shrine_task() too.
    static const Task task{"[Donation]", tpl::donate_tab, "Alliance Donation",
                           "[Donation] Clicking back button to exit Donation panel...",
                           "❌ Failed to find or click the 'go' button aligned with the donation tab.", true};
    return task;
}

const DailyActivityManager::Task& DailyActivityManager::shrine_task() {
    static const Task task{"[Shrine]", tpl::shrine_tab, "Shrine Tribute",
                           "[Shrine] Clicking 'back_btn' to leave Shrine...",
                           "❌ Failed to find or click the 'go' button aligned with the shrine tab.", false};
    return task;
}

namespace {

// The sub-tasks that are only announced, in their fixed order.
const struct {
    // A pointer to a member, read as bot.*setting, so a new announced sub-task needs only a flag
    // in BotSettings and a line in this table.
    bool BotSettings::*setting;
    const char* name;
} kPlaceholders[] = {
    {&BotSettings::claim_daily_quests, "Auto Claim Daily Quests"},
    {&BotSettings::claim_daily_mail, "Auto Claim Mail Rewards"},
    {&BotSettings::wheel_fortune, "Auto Spin Wheel of Fortune"},
    {&BotSettings::patrol_keep, "Auto Patrol Keep"},
};

}  // namespace

DailyActivityManager::DailyActivityManager(TalmyrBot& bot) : bot(bot) {}

bool DailyActivityManager::enabled() const { return bot.enable_daily_activity && !daily_activity_done_for_day; }

bool DailyActivityManager::is_ready() const {
    return bot.enable_daily_activity && !daily_activity_done_for_day && bot.clock->now() > daily_activity_next_check;
}

void DailyActivityManager::reset_daily(double next_game_reset) {
    daily_activity_done_for_day = false;
    daily_activity_next_check = next_game_reset;
    // Gives the new day its full number of failing passes again; a count left over from the day
    // before would close it early.
    failed_passes_today = 0;
}

void DailyActivityManager::process() {
    if (!is_ready()) return;
    bot.log("Checking Daily Activity task...");
    handle_daily_activity();
}

// Checks only the day flag, not the switch or the due time, which process() has tested before; a
// direct call therefore runs at once. Only the shrine and donation results reach all_done. With
// both switched off it stays true, and the pass counts as a success.
void DailyActivityManager::handle_daily_activity() {
    if (daily_activity_done_for_day) return;
    bot.log("▶️ [Daily Activity] Starting daily active tasks routine...");
    bool all_done = true;
    if (bot.shrine_tribute) {
        bot.log("[Daily Activity] Shrine Tribute is enabled. Starting high-priority automation...");
        // A failed shrine does not stop the pass: the donation still gets its turn, and the
        // failure is only remembered in all_done.
        if (run_shrine_tribute_automation_with_retries()) {
            bot.log("✅ [Daily Activity] Shrine Tribute prioritised task finished successfully.");
        } else {
            all_done = false;
            bot.log("❌ [Daily Activity] Shrine Tribute prioritised task failed all retries. Continuing on to remaining "
                    "tasks...");
        }
    }
    if (bot.alliance_donation) {
        bot.log("[Daily Activity] Alliance Donation is enabled. Starting high-priority automation...");
        if (run_alliance_donation_automation_with_retries()) {
            bot.log("✅ [Daily Activity] Alliance Donation prioritised task finished successfully.");
        } else {
            all_done = false;
            bot.log("❌ [Daily Activity] Alliance Donation prioritised task failed all retries. Continuing on to "
                    "remaining tasks...");
        }
    }

    std::vector<std::string> announced;
    for (const auto& p : kPlaceholders)
        if (bot.*p.setting) announced.push_back(p.name);
    // The panel is opened only if at least one of these sub-tasks is switched on. Failing to open
    // it is not counted as a failure of the pass, because nothing here touches all_done.
    if (!announced.empty()) {
        bot.log("[Daily Activity] Navigating to Daily Activity panel for other tasks...");
        bot.back_to_city();
        bot.human_sleep(1.5);
        cv::Mat screen = bot.get_screenshot();
        if (!screen.empty() && bot.templates().contains(tpl::daily_activity) &&
            bot.click_if_found(tpl::daily_activity, 0.7, 2.0, screen)) {
            bot.log("✅ Entered Daily activity panel for other sub-tasks.");
            bot.human_sleep(2.0);
            std::string names;
            // Joins the names with a comma before each one but the first, giving "A, B" for two
            // entries.
            for (const auto& n : announced) names += (names.empty() ? "" : ", ") + n;
            bot.log("[Daily Activity] Executing remaining automated daily tasks: " + names);
            for (const auto& n : announced) {
                bot.log("[Daily Activity] Running mock automation sequence for: " + n + "...");
                bot.human_sleep(1.0);
            }
            bot.log("[Daily Activity] Other tasks sequence done. Returning to City View...");
            bot.back_to_city();
        }
    }

    // A day whose tasks failed is not reported done: it is looked at again
    // a few times before it is given up until the next reset.
    if (!all_done) ++failed_passes_today;
    // failed_passes_today already includes the pass that just ended, so the first failure is
    // passed as 1. The time is taken now, after the work, and not at the start of the pass.
    PassEnd end = end_of_pass(all_done, failed_passes_today, bot.clock->now(), bot.next_game_reset.load());
    daily_activity_next_check = end.next_check;
    // Only ever set here; reset_daily() is what opens the day again.
    if (end.close_day) daily_activity_done_for_day = true;
    if (all_done) {
        bot.log("✅ [Daily Activity] Daily Activity module successfully processed for today!");
    } else if (end.close_day) {
        bot.log("❌ [Daily Activity] Daily tasks still failed after " + std::to_string(failed_passes_today) +
                " passes today. Trying again after the next daily reset.");
    } else {
        bot.log("⚠️ [Daily Activity] Some daily tasks failed all their attempts. Checking again in " +
                std::to_string(static_cast<int>(kFailedPassRecheckSeconds)) + " seconds (pass " +
                std::to_string(failed_passes_today) + "/" + std::to_string(kMaxFailedPasses) + ").");
    }
}

bool DailyActivityManager::run_shrine_tribute_automation_with_retries() { return run_with_retries(shrine_task()); }

bool DailyActivityManager::run_alliance_donation_automation_with_retries() {
    return run_with_retries(donation_task());
}

// Returns true at the first attempt that succeeds, and false after three failures or as soon as a
// donation was tapped without being shown complete. An ordinary exception counts as a failed
// attempt, so one task's error cannot keep the other from running.
bool DailyActivityManager::run_with_retries(const Task& task) {
    // Cleared once per pass and not per attempt: a tap made in attempt 1 must still be known when
    // that attempt fails. The next pass starts with it cleared and may tap again.
    if (task.donation) donation_tapped_ = false;
    for (int n = 1; n <= kAttempts; ++n) {
        bot.log("🤖 " + task.tag + " Starting " + task.name + " attempt " + std::to_string(n) + "/" +
                std::to_string(kAttempts) + "...");
        // Handlers are tried in order, so the one for a stop has to stand first; behind the
        // broader one a stop could be logged and retried as if it were a failed attempt.
        try {
            if (execute_task(task)) {
                bot.log("✅ " + task.tag + " " + task.name + " attempt " + std::to_string(n) + " succeeded!");
                return true;
            }
        } catch (const BotStoppedException&) {
            // A stop is no failed attempt: nothing to log, nothing to retry.
            throw;
        } catch (const std::exception& e) {
            bot.log("🚨 " + task.tag + " Error during attempt " + std::to_string(n) + ": " + e.what());
        }
        // Reached after an exception as well as after a plain false, so a tap followed by an error
        // ends the donation for this pass too.
        if (task.donation && donation_tapped_) {
            // Another round would donate again or tap for nothing; a later
            // pass taps only if the panel still offers its donate button.
            bot.log("⚠️ [Donation] The donate button was tapped but the game did not show the donation complete. No "
                    "more donation taps in this pass.");
            bot.back_to_city();
            return false;
        }
        bot.log("⚠️ " + task.tag + " Attempt " + std::to_string(n) +
                " failed or got stuck. Forcing return to castle view and retrying...");
        // Also runs after the third attempt, when no retry follows, so that whatever comes next in
        // the pass does not start from a screen left half-way.
        bot.back_to_city();
        bot.human_sleep(2.0);
    }
    return false;
}

bool DailyActivityManager::execute_alliance_donation_logic() { return execute_task(donation_task()); }

bool DailyActivityManager::execute_shrine_tribute_logic() { return execute_task(shrine_task()); }

// Finishes a task whose row already shows the completion mark, without entering the task. It
// returns true so that execute_task() can hand the result straight on as its own success.
bool DailyActivityManager::already_complete(const Task& task) {
    bot.log("✅ " + task.tag + " " + task.name + " is already complete! No action needed.");
    bot.back_to_city();
    bot.human_sleep(1.5);
    bot.priority_rally_check();
    return true;
}

// Makes one attempt from the city view and back. True means either that the row was already marked
// complete, or that the stage reported success and the city was reached again. Most failures
// return at once from whatever screen is showing, leaving it to run_with_retries() to go back to
// the city.
bool DailyActivityManager::execute_task(const Task& task) {
    if (!bot.back_to_city()) {
        bot.log("❌ Failed to verify starting castle view. Aborting attempt.");
        return false;
    }
    bot.human_sleep(1.5);
    cv::Mat screen = bot.get_screenshot();
    if (screen.empty()) {
        bot.log("❌ Failed to obtain initial screenshot.");
        return false;
    }
    if (!bot.templates().contains(tpl::daily_activity)) {
        bot.log("❌ 'daily_activity' template is not loaded.");
        return false;
    }
    bot.log(task.tag + " Clicking 'daily_activity' button candidate in City view...");
    if (!bot.click_if_found(tpl::daily_activity, 0.7, 2.0, screen)) {
        bot.log("❌ Could not find or click 'daily_activity' template.");
        return false;
    }
    bot.human_sleep(2.0);

    // The click changed the screen, so the earlier capture is of no use here. The page is verified
    // before anything on it is clicked.
    screen = bot.get_screenshot();
    if (screen.empty()) return false;
    MatchResult page = match_or_none(bot, screen, tpl::verify_activity_page, 0.7);
    if (!page.point) {
        bot.log("❌ Failed to verify seeing 'verify_activity_page' (max confidence: " + conf2(page.confidence) + ").");
        return false;
    }
    bot.log("✅ Verified: Seeing 'verify_activity_page' template (confidence: " + conf2(page.confidence) + ").");
    bot.human_sleep(1.0);

    // The task rows are looked for only once the right tab is confirmed, since similar labels on
    // another tab could be taken for them.
    if (!_ensure_activity_tab_open()) {
        bot.log("⚠️ Failed to verify activity tab. Going back, checking/joining rallies, and trying again later...");
        bot.back_to_city();
        bot.human_sleep(1.5);
        bot.priority_rally_check();
        bot.human_sleep(1.5);
        return false;
    }
    bot.human_sleep(1.5);

    screen = bot.get_screenshot();
    if (screen.empty()) return false;
    // Takes the height before the width. It is worked out once, and the same swipe then serves the
    // whole search in both directions.
    const ListSwipe swipe = list_swipe(screen.rows, screen.cols);
    // Looks before the first swipe, so a row that is already visible costs no scrolling.
    ActivityRowStatus status = _check_activity_status(screen, task.row);
    if (status.status == "complete") return already_complete(task);

    // Down the list first, then back up.
    for (bool down : {true, false}) {
        // Only "not_found" keeps the search going. A row seen without a button has been located,
        // so it ends the scrolling too and is left to the fallback below. On the second round this
        // test also skips the upward sweep when the downward one was enough.
        if (status.status != "not_found") break;
        bot.log(down ? task.tag + " Scrolling down up to 11 times to locate '" + task.row + "'..."
                     : "⚠️ '" + task.row + "' not found scrolling down. Reversing: Scrolling up to 11 times to search "
                                           "for it...");
        for (int k = 1; k <= kSwipesEachWay; ++k) {
            bot.log(task.tag + (down ? " Swipe up (Scroll down) #" : " Swipe down (Scroll up) #") + std::to_string(k) +
                    "/11...");
            // The finger moves against the list: dragging from low to high brings up later rows,
            // and swapping the two ends goes back.
            if (down)
                bot.swipe(swipe.x, swipe.low, swipe.x, swipe.high, 1.5);
            else
                bot.swipe(swipe.x, swipe.high, swipe.x, swipe.low, 1.5);
            bot.human_sleep(2.0);
            screen = bot.get_screenshot();
            if (screen.empty()) return false;
            status = _check_activity_status(screen, task.row);
            // The row can turn out to be complete only once it scrolls into view, so this is
            // tested after every swipe as well as before the first.
            if (status.status == "complete") return already_complete(task);
            if (status.status != "not_found") break;
        }
    }
    if (status.status == "not_found") {
        bot.log("❌ Failed to locate '" + task.row + "' after scrolling down and up 11 times each.");
        return false;
    }
    bot.human_sleep(1.0);

    bool tapped = false;
    if (status.status == "no_btn_found") {
        bot.log("⚠️ '" + task.row +
                "' was found but button search yielded nothing vertical. Trying a general click_if_found on 'go_btn' "
                "as a final fallback...");
        // Only the Go button of this row: the nearest one below its label
        // within a row's height, never the previous row's above it.
        cv::Mat fresh = bot.get_screenshot();
        // status.row is filled only together with "no_btn_found". Its y comes from the earlier
        // frame while the buttons come from a new one, so the match relies on the list standing
        // still in between.
        if (!fresh.empty() && bot.templates().contains(tpl::go_btn) && status.row) {
            if (auto go = nearest_row_button(bot.find_all_templates(fresh, tpl::go_btn, 0.55), status.row->y)) {
                bot.log("Found 'go_btn', clicking at " + at(*go));
                bot.tap(go->tap_x, go->tap_y, 2.0);
                tapped = true;
            }
        }
    } else if (status.status == "go" && status.go) {
        bot.log(task.tag + " Clicking the aligned 'go_btn' at " + at(*status.go) + "...");
        bot.tap(status.go->tap_x, status.go->tap_y, 2.0);
        tapped = true;
    }
    // Without a tap the task's own screen cannot have opened, so its stage must not run: it would
    // look for its buttons on the activity list.
    if (!tapped) {
        bot.log(task.go_failure);
        return false;
    }
    bot.human_sleep(2.5);

    // Three results are possible. Empty means that the stage broke off, so the attempt ends here
    // without the return path; false means that it ran to its end without proof of completion;
    // true means done.
    std::optional<bool> done = task.donation ? donation_stage() : shrine_stage();
    if (!done) return false;
    // Run for false as well as for true, so an unproven donation still leaves its panel in the
    // normal way. Both parts are needed: a finished stage with a failed return makes the attempt
    // false.
    bool back = return_path(task);
    return back && *done;
}

bool DailyActivityManager::return_path(const Task& task) {
    bot.log(task.back_line);
    // A missing back button is only logged, because back_to_city() below is what decides whether
    // the return succeeded.
    if (!bot.click_if_found(tpl::back_btn, 0.7, 2.0))
        bot.log("⚠️ Couldn't click 'back_btn' template. Invoking standard city view recovery fallback...");
    bot.human_sleep(1.5);
    bot.log(task.tag + " Verifying castle view (City View)...");
    if (!bot.back_to_city()) {
        bot.log("❌ Failed to verify return to castle view.");
        return false;
    }
    bot.log("✅ Verified: Back in Castle View.");
    bot.human_sleep(1.5);
    bot.log(task.tag + " Running scheduled priority check of active rallies...");
    bot.priority_rally_check();
    bot.human_sleep(1.5);
    return true;
}

// --- the Activities tab ---

bool DailyActivityManager::activity_tab_selected(const cv::Mat& screen, bool after_click) {
    // Any one of three templates is enough, tried in turn with the first hit ending the search.
    // after_click changes only the wording of the log, not the test.
    if (auto m = bot.find_loaded_match(screen, tpl::activity_verification, 0.58)) {
        bot.log(after_click ? "✅ 'activity_verification' verified after click (conf: " + conf2(m->confidence) +
                                  "). Ready to scroll."
                            : "✅ 'activity_verification' found (conf: " + conf2(m->confidence) +
                                  "). Already on Activity Tab!");
        return true;
    }
    for (const char* name : {tpl::activities_tab_selected, tpl::activity_tab_selected}) {
        auto m = bot.find_loaded_match(screen, name, 0.55);
        if (!m) continue;
        bot.log((after_click ? "✅ Verified active after click via '" : "✅ Verified on Activity Tab via '") +
                std::string(name) + "' (conf: " + conf2(m->confidence) + ")!");
        return true;
    }
    return false;
}

// Looks first and taps only if the tab is not already selected, then verifies with a new capture.
// Returning true always rests on activity_tab_selected(), never on the tap alone.
bool DailyActivityManager::_ensure_activity_tab_open() {
    cv::Mat screen = bot.get_screenshot();
    if (screen.empty()) {
        bot.log("❌ Failed to get screenshot while ensuring activity tab is open.");
        return false;
    }
    bot.log("[Activity Tab] Verifying active activities tab to avoid false positives...");
    if (activity_tab_selected(screen, false)) return true;

    bot.log("[Activity Tab] Searching for activities tab templates to click...");
    std::vector<TabCandidate> matched;
    for (const char* name : {tpl::activities_tab, tpl::activity_tab, tpl::activity_tab_2}) {
        // The bar of 0.1 is there to collect candidates, not to accept them; the tap needs 0.45. A
        // lone match at 0.30 is therefore named in the log as the best one but not tapped.
        if (auto m = bot.find_loaded_match(screen, name, 0.1)) matched.push_back({name, *m->point, m->confidence});
    }
    auto best = best_tab_candidate(matched);
    bool clicked = false;
    if (best && best->confidence >= 0.45) {
        bot.log("🎯 Activities Tab '" + best->name + "' matched with highest confidence " + conf2(best->confidence) +
                " at " + at(best->point) + ". Clicking...");
        bot.tap(best->point.x, best->point.y, 1.5);
        clicked = true;
    } else {
        bot.log("❌ No Activities Tab template matched above 0.45 threshold (best was '" +
                (best ? best->name : std::string("None")) + "' at " + conf2(best ? best->confidence : 0.0) + ")");
    }
    if (!clicked) bot.log("❌ No activities tab template was matched on screen to click.");

    // Done even when nothing was tapped, which gives a tab that was slow to draw a second chance
    // to be recognised.
    screen = bot.get_screenshot();
    if (screen.empty()) return false;
    bot.log("[Activity Tab] Verifying selected state after click...");
    if (activity_tab_selected(screen, true)) return true;
    bot.log("❌ Still could not verify activities tab selection. Triggering rally check and retry flow.");
    return false;
}

// --- a task's row ---

ActivityRowStatus DailyActivityManager::_check_activity_status(const cv::Mat& screen, const std::string& tab_name,
                                                               double threshold) {
    // The row is located in up to three steps: by its words, by its template at the given
    // threshold, then by the template at 0.5. A tab name other than these two leaves the keywords
    // empty and goes straight to the template.
    std::vector<std::string> keywords;
    if (tab_name == tpl::donate_tab) keywords = {"donate", "donation", "alliance"};
    if (tab_name == tpl::shrine_tab) keywords = {"shrine", "tribute", "offer"};

    std::optional<cv::Point> row;
    if (!keywords.empty()) {
        bot.log("[OCR] Scanning screen for keywords " + py::str_list(keywords) + " to locate '" + tab_name +
                "' row...");
        row = bot.find_text_on_screen(screen, keywords);
        if (row)
            bot.log("✅ [OCR] Successfully located '" + tab_name + "' row using text detection at " + at(*row));
    }
    if (!row) {
        if (!bot.templates().contains(tab_name)) {
            bot.log("⚠️ Template '" + tab_name +
                    "' is not loaded/available in memory, and OCR keywords were not detected.");
            return {"not_found", std::nullopt, std::nullopt};
        }
        MatchResult m = bot.find_template(screen, tab_name, threshold);
        if (m.point) {
            row = m.point;
            bot.log("🎯 Located '" + tab_name + "' template on screen at " + at(*row) +
                    " via template matching (conf: " + conf2(m.confidence) + ").");
        } else {
            // Searches the same frame again with a lower bar. When this fails too, its confidence
            // is the figure that the log gives as the best match.
            MatchResult relaxed = bot.find_template(screen, tab_name, 0.5);
            if (!relaxed.point) {
                bot.log("🔍 '" + tab_name + "' template not found on screen (best match: " +
                        conf2(relaxed.confidence) + ", threshold: 0.50)");
                return {"not_found", std::nullopt, std::nullopt};
            }
            row = relaxed.point;
            bot.log("🎯 Located '" + tab_name + "' template on screen at " + at(*row) +
                    " via relaxed template matching (conf: " + conf2(relaxed.confidence) + ").");
        }
    }
    bot.log("🎯 Checking for status buttons below target coordinates " + at(*row) + "...");

    // Looks for a button by its vertical distance from the row label, within the window's min_dy
    // and max_dy. It reads row, so it may be called only after the row has been found, as it is
    // below. A template that is not loaded counts as no button.
    auto aligned = [&](const std::string& name, const AlignedWindow& w) -> std::optional<TemplateMatch> {
        if (!bot.templates().contains(name)) return std::nullopt;
        return aligned_button(bot.find_all_templates(screen, name, w.threshold), row->y, w.min_dy, w.max_dy);
    };
    // The strict window is tried in full before the relaxed one, and within each the completion
    // marks come before the Go button. A Go button in the strict window therefore wins over a
    // completion mark that only the relaxed one accepts, while in the same window the mark wins.
    for (bool strict : {true, false}) {
        const AlignedWindow& w = strict ? kStrictButtons : kRelaxedButtons;
        for (const char* mark : {tpl::clam_activty_detect, tpl::activity_complete_tick}) {
            if (auto m = aligned(mark, w)) {
                bot.log(std::string(strict ? "✅ Found completion signature '" : "✅ [Relaxed Match] Found completion "
                                                                                 "signature '") +
                        mark + (strict ? "' below and aligned with '" : "' below '") + tab_name + "' at " + at(*m) +
                        ". Activity is complete!");
                return {"complete", std::nullopt, std::nullopt};
            }
        }
        if (auto go = aligned(tpl::go_btn, w)) {
            bot.log(std::string(strict ? "👉 Found 'go_btn' below and aligned with '" : "👉 [Relaxed Match] Found "
                                                                                      "'go_btn' below '") +
                    tab_name + "' at " + at(*go) + ". Ready to click it!");
            // "go" carries the button and no row, "no_btn_found" below the row and no button;
            // callers must look at the status before using either.
            return {"go", go, std::nullopt};
        }
    }
    bot.log("⚠️ Found target '" + tab_name +
            "' but could not find 'go_btn', 'clam_activty_detect', or 'activity_complete_tick' immediately below it.");
    return {"no_btn_found", std::nullopt, row};
}

// --- the task stages ---

std::optional<bool> DailyActivityManager::donation_stage() {
    if (!bot.templates().contains(tpl::complete_donate_tab))
        bot.log("⚠️ WARNING: 'complete_donate_tab' template is not loaded. Clicks sequence may fail.");
    bot.log("[Donation] Commencing click loop (up to 13 times)...");
    bool completed = false;
    // Each pass looks for the sign of completion first and taps only if it is missing. After 12
    // taps pass 13 can still see the sign; after 13 taps the loop is used up, and the check below
    // it has to find it.
    for (int i = 1; i <= kDonationPasses; ++i) {
        cv::Mat screen = bot.get_screenshot();
        if (screen.empty()) {
            bot.log("❌ Failed to capture screen during donation loops.");
            return std::nullopt;
        }
        // Tested before the tap, so a panel that opens already complete is left untouched and
        // donation_tapped_ stays false.
        if (auto gem = bot.find_loaded_match(screen, tpl::donation_with_gem, 0.7)) {
            bot.log("✅ Detected 'donation_with_gem' template on screenshot (conf: " + conf2(gem->confidence) +
                    "). This means donation is complete!");
            completed = true;
            break;
        }
        bot.log("[Donation] Performing click " + std::to_string(i) + "/13 on 'complete_donate_tab'...");
        if (bot.click_if_found(tpl::complete_donate_tab, 0.7, 1.0, screen)) {
            // Recorded at the tap itself, before anything else can fail, because
            // run_with_retries() relies on it to prevent a second round.
            donation_tapped_ = true;
            bot.human_sleep(0.8);
            continue;
        }
        bot.log("⚠️ 'complete_donate_tab' not found on this screen frame. Checking if 'donation_with_gem' became "
                "visible instead...");
        // A new capture, because the button may have gone at the very moment the panel became
        // complete. Either way the loop ends here: without a button there is nothing more to tap.
        cv::Mat check = bot.get_screenshot();
        if (bot.find_loaded(check, tpl::donation_with_gem, 0.7)) {
            bot.log("✅ Indeed detected 'donation_with_gem'! Donation is complete!");
            completed = true;
        } else {
            bot.log("❌ Could not locate 'complete_donate_tab' to continue donating. Stopping sequence.");
        }
        break;
    }
    if (!completed) {
        // Covers both ways out of the loop without proof: 13 taps used up, or no button found. If
        // this capture fails, the result is false and not empty, so the caller still takes the
        // return path.
        cv::Mat screen = bot.get_screenshot();
        if (!screen.empty()) {
            if (bot.find_loaded(screen, tpl::donation_with_gem, 0.7)) {
                bot.log("✅ Final Check: 'donation_with_gem' template detected. Done!");
                completed = true;
            } else {
                // Taps are no proof: only the game's own complete state counts.
                bot.log("⚠️ [Donation] The game does not show the donation complete ('donation_with_gem' not "
                        "seen). This attempt does not count.");
            }
        }
    }
    return completed;
}

std::optional<bool> DailyActivityManager::shrine_stage() {
    // Returns either true or nothing, never false: a step that fails breaks the attempt off, and
    // the next one starts again from the city view.
    cv::Mat screen = bot.get_screenshot();
    if (screen.empty()) return std::nullopt;
    static const char* const kCultures[] = {
        tpl::america_shrine_world_map_img, tpl::arabic_shrine_world_map_img, tpl::china_shrine_world_map_img,
        tpl::europe_shrine_world_map_img,  tpl::japan_shrine_world_map_img,  tpl::korea_shrine_world_map_img,
        tpl::russia_shrine_world_map_img,
    };
    std::vector<TabCandidate> matched;
    // Every culture is tried instead of stopping at the first hit, as more than one picture can
    // pass 0.7 on the same screen; the best of them is then tapped.
    for (const char* name : kCultures) {
        if (auto m = bot.find_loaded_match(screen, name, 0.7)) matched.push_back({name, *m->point, m->confidence});
    }
    auto best = best_tab_candidate(matched);
    if (!best) {
        bot.log("❌ Failed to verify seeing any culture-specific shrine world map template after clicking go_btn.");
        return std::nullopt;
    }
    bot.log("✅ Verified: '" + best->name + "' is visible (confidence: " + conf2(best->confidence) + ").");
    bot.log("[Shrine] Clicking on '" + best->name + "'...");
    bot.tap(best->point.x, best->point.y, 2.0);
    bot.human_sleep(1.5);

    if (!bot.click_if_found(tpl::open_shrine_btn, 0.7, 2.0)) {
        bot.log("❌ Failed to click 'open_shrine_btn' template.");
        return std::nullopt;
    }
    bot.log("✅ Clicked 'open_shrine_btn'. Opened Shrine.");
    bot.human_sleep(2.0);

    // A click on the regular offer is not enough: it counts only once the plus button shows up. If
    // the click or that sign is missing, the gem offer is tried instead.
    bool offer_clicked_successfully = false;
    bot.log("[Shrine] Clicking 'regular_offer_btn'...");
    if (bot.click_if_found(tpl::regular_offer_btn, 0.7, 2.0)) {
        bot.human_sleep(1.5);
        if (bot.find_loaded(bot.get_screenshot(), tpl::plus_btn, 0.7)) {
            bot.log("✅ 'regular_offer_btn' successfully activated plus_btn.");
            offer_clicked_successfully = true;
        } else {
            bot.log("⚠️ 'regular_offer_btn' clicked but 'plus_btn' not found/registered on screen (possibly not "
                    "clickable, locked, or lag). Gracefully resorting to gem_offer_btn...");
        }
    }
    if (!offer_clicked_successfully) {
        bot.log("[Shrine] Gracefully attempting 'gem_offer_btn' as regular offer is unavailable or not responsive...");
        // The plus button is not checked after this click. If the gem offer did not open either,
        // the first round of the loop below fails to find it and ends the stage.
        if (!bot.click_if_found(tpl::gem_offer_btn, 0.7, 2.0)) {
            bot.log("❌ Neither 'regular_offer_btn' nor 'gem_offer_btn' could be successfully registered or "
                    "completed.");
            return std::nullopt;
        }
        bot.log("✅ 'gem_offer_btn' successfully clicked.");
        bot.human_sleep(1.5);
    }

    bot.log("[Shrine] Clicking 'plus_btn' exactly 4 times...");
    // The button is located afresh for each of the four clicks. A miss on any of them, even the
    // fourth, leaves before the offer is completed, so a partly filled offer is not sent.
    for (int n = 1; n <= 4; ++n) {
        if (!bot.click_if_found(tpl::plus_btn, 0.7, 0.8)) {
            bot.log("❌ Failed to locate or click 'plus_btn' on tap #" + std::to_string(n) + ".");
            return std::nullopt;
        }
        bot.log("✅ Clicked plus_btn (" + std::to_string(n) + "/4)...");
        bot.human_sleep(0.5);
    }
    bot.human_sleep(1.0);

    bot.log("[Shrine] Clicking 'complete_offer_btn' to execute Shrine Tribute offer...");
    // The last step of the stage: only a click on this button lets it return true, and the caller
    // then takes the normal way back.
    if (!bot.click_if_found(tpl::complete_offer_btn, 0.7, 2.5)) {
        bot.log("❌ Failed to click 'complete_offer_btn'. Offer might be incomplete.");
        return std::nullopt;
    }
    bot.log("✅ Completed first activity of shrine.");
    bot.human_sleep(2.0);
    return true;
}

}  // namespace talmyr
