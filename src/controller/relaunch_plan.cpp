#include "controller/relaunch_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace talmyr {

RelaunchPlan plan_relaunch(int failed_in_a_row) {
    if (failed_in_a_row <= 0) return {0.0, 3, "no relaunch has failed since City View was last seen"};
    // 60 s doubled per failure after the first; past 2^5 the cap holds, so
    // the shift never overflows.
    const int doublings = failed_in_a_row - 1;
    const double pause = doublings >= 5 ? kLongestRelaunchPause
                                        : std::min(kLongestRelaunchPause, kFirstRelaunchPause * (1 << doublings));
    if (pause >= kLongestRelaunchPause) return {kLongestRelaunchPause, 0, "the longest pause, 25 minutes"};
    return {pause, 0, "the pause doubles from a minute with each relaunch that failed"};
}

std::string wait_length_text(double seconds) {
    const int64_t whole = seconds > 0 ? static_cast<int64_t>(std::ceil(std::min(seconds, 1e9) - 1e-9)) : 0;
    const int64_t minutes = whole / 60, rest = whole % 60;
    if (minutes == 0) return std::to_string(rest) + " s";
    std::string text = std::to_string(minutes) + " min";
    if (rest > 0) {
        // Appended piece by piece: GCC 12 warns falsely of overlap for " " + to_string(...).
        text += ' ';
        text += std::to_string(rest);
        text += " s";
    }
    return text;
}

}  // namespace talmyr
