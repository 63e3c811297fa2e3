// The Crazy Eggs task of one bot: four eggs on one event page, each smashed
// when its cooldown has run out. Each egg keeps its own due time; the timer
// under a greyed egg is read by OCR; only the golden egg (egg 4) spends a
// hammer; the day ends when the hammers run out or every egg is finished.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "managers/chore.h"
#include "managers/egg_rules.h"
#include "vision/vision.h"

namespace talmyr {

class TalmyrBot;

class EggManager : public Chore {
public:
    // Stores the bot; every egg is due at the time of construction. Reads
    // none of the bot's settings.
    explicit EggManager(TalmyrBot& bot);

    // The four eggs, in the order they are worked.
    static const std::vector<std::string>& egg_names() { return talmyr::egg_names(); }

    TalmyrBot& bot;
    std::map<std::string, int> egg_cds;            // egg -> cooldown after a smash, seconds
    std::map<std::string, double> egg_next_check;  // egg -> epoch seconds
    std::map<std::string, bool> egg_finished;
    bool eggs_done_for_day = false;
    bool golden_hammer_used = false;
    std::map<std::string, int> egg_fallback_cds;   // egg -> cooldown when no timer or smash worked
    // Navigations in a row that could not reach the event page.
    int navigation_failures = 0;

    // Seconds shown by one OCR text of an egg timer, or nothing.
    static std::optional<int64_t> parse_timer_string(std::string_view text) { return parse_egg_timer(text); }
    // Reads the timer in a crop of the page under a greyed egg: the crop and
    // six thresholded versions, each with three page segmentation modes,
    // until one text gives more than 0 and at most `max_seconds` seconds.
    // Logs the reading that won; nothing for an empty crop.
    std::optional<int64_t> parse_timer_from_image(const cv::Mat& crop_img, int64_t max_seconds = kMaxEggTimerSeconds);
    // --- the chore (chore.h) ---
    const char* chore_name() const override { return "eggs"; }
    // Switched on and not done for today.
    bool enabled() const override;
    // The earliest due time in egg_next_check of an egg not finished for
    // today (an egg without an egg_finished entry counts as unfinished);
    // nothing when every egg is finished.
    std::optional<double> next_due() const override;
    // A new game day began at `next_game_reset`: every egg unfinished and due from then.
    void reset_daily(double next_game_reset) override;
    // Enabled, not done today, and an unfinished egg has reached its due
    // time. No side effects.
    bool is_ready() const override;
    // Runs a pass over the event page when an unfinished egg is due.
    void process() override;
    // Every unfinished egg due at 0.
    void make_due_now() override;
    // Goes back to City View, then to the Crazy Eggs page: each look takes the
    // one step that leads closer (the list item, the Activities tab, the Event
    // Center, a popup, the back button). True on arrival; false after 90 s or
    // on a stop.
    bool navigate_to_crazy_eggs();
    // Looks up to `max_attempts` times, 0.5 s apart, for the egg reward banner
    // (its header templates, else reward words by OCR) and taps above it to
    // dismiss it; true once tapped.
    bool dismiss_egg_reward(int max_attempts = 5);
    // The egg's part of a screenshot of that size (height, width).
    static EggBox get_egg_roi(const std::string& egg_name, cv::Size screen_size) {
        return egg_region(egg_name, screen_size.height, screen_size.width);
    }
    // One visit to the event page: reads the timers under the greyed eggs,
    // smashes the due ones, marks an egg the page no longer shows finished,
    // ends the day (every egg due at the next reset) once all are finished,
    // and goes back to City View. A page it cannot reach puts the eggs off.
    void handle_crazy_eggs();

private:
    // How one smash attempt ended for the pass.
    enum class AttemptEnd { Done, OutOfHammers, DialogueStuck };
    // How one try on an egg ended.
    enum class TryEnd { Failed, Smashed, Rested, OutOfHammers, DialogueStuck };

    AttemptEnd _smash_egg(const std::string& egg, cv::Point loc, double confidence);
    TryEnd _smash_try(const std::string& egg, cv::Point loc);
    // The egg's match on `screen` inside its region, the point in screen coordinates.
    std::optional<MatchResult> _find_egg(const cv::Mat& screen, const std::string& egg, double threshold);
    // Where the hammer dialogue's confirm button is, when the dialogue shows.
    std::optional<cv::Point> _hammer_dialogue(const cv::Mat& screen);
    // After the cancel: makes sure the hammer dialogue is gone, pressing
    // Back while it still shows (a failed capture is looked at again, never
    // answered with Back); false when it stays open or nothing can be seen.
    bool _hammer_dialogue_gone();
    // Whether the post-tap screen shows the message: its template when the
    // store holds it, else the OCR phrases.
    bool _message_shown(const cv::Mat& screen, const std::string& name, const std::vector<std::string>& phrases,
                        const char* ocr_line = nullptr);
    // A button's template at 0.7 when the store holds it, else the first of the words found by OCR.
    std::optional<cv::Point> _button(const cv::Mat& screen, const std::string& name,
                                     const std::vector<std::string>& words);
    // The OCR text of the whole screen, lower-cased, holds one of the phrases.
    bool _ocr_holds(const cv::Mat& screen, const std::vector<std::string>& phrases);
    void _set_due(const std::string& egg, EggOutcome outcome, int64_t seconds = 0);
    // Taps the safe zone at height `safe_y` and dismisses follow-up rewards, twice at most.
    void _clear_animations(int safe_y);
    void _navigation_failed();
    double _now() const;
    // Not finished for today (no egg_finished entry counts as unfinished).
    bool _unfinished(const std::string& egg) const;
};

}  // namespace talmyr
