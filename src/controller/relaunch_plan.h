// How the next relaunch of the game goes after relaunches that did not reach
// City View: a game that never loads is started a few times an hour, not
// hundreds. Pure: the bot counts the failures and does the waiting.
#pragma once

#include <string>

namespace talmyr {

struct RelaunchPlan {
    // Seconds after the last failed relaunch before the game is closed and
    // started again.
    double pause = 0;
    // How often the City View wait starts a game again that closed while it
    // loaded, before the relaunch counts as failed.
    int restarts = 0;
    std::string reason;
};

// The first pause after a failure, and the longest: the City View wait's own
// budget.
inline constexpr double kFirstRelaunchPause = 60.0;
inline constexpr double kLongestRelaunchPause = 1500.0;

// `failed_in_a_row`: relaunches since City View was last seen that ended
// without it. None: at once, with three starts again for a game that
// closed while loading. After that the pause doubles from a minute up to
// 25 minutes, and each try is one start: the pause does the waiting.
RelaunchPlan plan_relaunch(int failed_in_a_row);

// A length of time for a log line: "45 s", "2 min", "1 min 10 s" (whole
// seconds, rounded up, so a wait is never told shorter than it is).
std::string wait_length_text(double seconds);

}  // namespace talmyr
