// The pure rules of the Crazy Eggs task: the egg table, the page geometry,
// timer texts, the hammer policy and the due times that each outcome leaves.
// Inputs in, answers out; the egg manager does the looking and tapping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "template_names.h"

namespace talmyr {

// The four eggs in the order they are worked: top left, bottom left, bottom
// right, top right (the egg of the golden hammer). Each name is also the
// egg's template.
const std::vector<std::string>& egg_names();
inline constexpr const char* kGoldenEgg = tpl::egg_gen_4;

// Cooldown that follows a smash, the same for every egg.
inline constexpr int kEggCooldownSeconds = 4500;
// Cooldown taken when a greyed egg's timer cannot be read or a smash fails;
// 0 for a name outside the table.
int egg_fallback_seconds(const std::string& egg);

// A box of an image, right and bottom edges exclusive.
struct EggBox {
    int xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    int width() const { return xmax - xmin; }
    int height() const { return ymax - ymin; }
    bool empty() const { return xmax <= xmin || ymax <= ymin; }
    bool operator==(const EggBox&) const = default;
};

// The part of a `height` x `width` screenshot in which `egg` lies, so that
// its template cannot match a neighbour. Portrait when narrower than tall,
// else landscape (a square included); any other name: the whole image.
EggBox egg_region(const std::string& egg, int height, int width);

// Where the timer under a greyed egg is read: from 25 px above to 100 px
// below the egg's bottom edge, the egg's width plus 50 px either side, cut at
// the screen's edges. `egg_box` is the matched template's box on the screen
// (not the tap point, which is random inside the box).
EggBox timer_crop_box(const EggBox& egg_box, int screen_height, int screen_width);

// The longest digit group a timer shows (hhmmss). A longer run of digits is
// noise: it counts as a digit group that no rule accepts, and no pattern
// takes digits from it, but a timer beside it is still read.
inline constexpr size_t kMaxTimerGroupDigits = 6;

// Seconds shown by one OCR text of an egg timer: hh:mm:ss, mm:ss (up to 119
// minutes), bare runs of 3 to 6 digits, the letter O read as zero, unit
// letters and stray punctuation ignored, then the first h:m:s or m:s found
// anywhere. Nothing when no rule gives a value within its bounds.
std::optional<int64_t> parse_egg_timer(std::string_view text);

// The longest wait a timer reading may give: the game's egg timers run for
// hours, and nothing under an egg lasts beyond a game day.
inline constexpr int64_t kMaxEggTimerSeconds = 24 * 3600;

// Whether a timer reading counts: more than 0 seconds and at most
// `max_seconds`.
bool timer_reading_accepted(std::optional<int64_t> seconds, int64_t max_seconds = kMaxEggTimerSeconds);

// What the game's hammer dialogue gets: only the golden egg spends a hammer.
enum class HammerAnswer { Confirm, Cancel };
HammerAnswer hammer_answer(const std::string& egg);

// Whether a successful smash of `egg` is followed at once by a second one:
// the golden egg, once a game day, not after the game's cooldown notice, and
// only while the bot runs.
bool double_smash_follows(const std::string& egg, bool golden_hammer_used, bool ended_on_cooldown_notice,
                          bool running);

// How one try or one scan ended for an egg, as far as its due time goes.
enum class EggOutcome {
    TimerRead,        // greyed, timer read: `seconds` left
    TimerUnreadable,  // greyed, no reading: the fallback
    Smashed,          // reward dismissed
    HammerCancelled,  // hammer dialogue cancelled
    CooldownNotice,   // the game said the egg rests
    FirstTryFailed,
    SecondTryFailed,
};

// The whole-second range of the random part that an outcome adds.
struct JitterRange {
    int lo = 0, hi = 0;
};
JitterRange due_jitter(EggOutcome outcome);

// The egg's new due time (epoch seconds). `seconds` is the timer reading
// (TimerRead only), `jitter` the random part drawn from due_jitter, and
// `due` the egg's due time so far (SecondTryFailed adds a fallback to it,
// counted from now when it already passed).
double egg_due_time(EggOutcome outcome, double now, double due, int64_t seconds, int cooldown_seconds,
                    int fallback_seconds, int jitter);

// The Activities tab button to tap among the variants scored on one screen
// (in their order; `found` when the loose match gave a point): the highest
// confidence, the earlier one on a tie, and tapped only from 0.45 up.
struct TabScore {
    bool found = false;
    double confidence = 0.0;
};
struct TabChoice {
    std::optional<size_t> best;  // index into the scores; nothing when none was found
    double confidence = 0.0;
    bool accepted = false;
};
inline constexpr double kActivitiesTabAccept = 0.45;
TabChoice choose_activities_tab(const std::vector<TabScore>& scores);

// How long the manager leaves the event page alone after `failures`
// navigations in a row could not reach it: 5 minutes, doubling, at most an
// hour.
double navigation_backoff_seconds(int failures);

}  // namespace talmyr
