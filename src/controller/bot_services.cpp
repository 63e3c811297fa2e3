// The look-and-wait services the managers share.
#include "controller/bot.h"

namespace talmyr {

std::optional<cv::Point> TalmyrBot::find_loaded(const cv::Mat& screen, const std::string& name, double threshold) {
    if (auto match = find_loaded_match(screen, name, threshold)) return match->point;
    return std::nullopt;
}

std::optional<MatchResult> TalmyrBot::find_loaded_match(const cv::Mat& screen, const std::string& name,
                                                        double threshold) {
    // The vision throws on an empty screen; a failed capture is simply "not seen".
    if (screen.empty() || !vision.templates.contains(name)) return std::nullopt;
    MatchResult match = vision.find_template(screen, name, threshold);
    if (!match.point) return std::nullopt;
    return match;
}

std::optional<TalmyrBot::FallingMatch> TalmyrBot::find_falling(const cv::Mat& screen, const std::string& name,
                                                               const std::vector<double>& thresholds) {
    for (double threshold : thresholds) {
        if (auto match = find_loaded_match(screen, name, threshold)) return FallingMatch{*match, threshold};
    }
    return std::nullopt;
}

TalmyrBot::PollResult TalmyrBot::poll_until(const std::function<bool(const cv::Mat&)>& seen, int polls, double step) {
    PollResult result;
    for (int poll = 0; poll < polls; ++poll) {
        if (!running) {
            result.stopped = true;
            return result;
        }
        result.screen = adb.get_screenshot();
        if (!result.screen.empty() && seen(result.screen)) {
            result.seen = true;
            return result;
        }
        if (!running) {
            result.stopped = true;
            return result;
        }
        bot_sleep(step);
    }
    return result;
}

std::optional<cv::Point> TalmyrBot::wait_until(const std::string& name, double threshold, int polls, double step) {
    std::optional<cv::Point> point;
    poll_until([&](const cv::Mat& screen) { return (point = find_loaded(screen, name, threshold)).has_value(); },
               polls, step);
    return point;
}

bool TalmyrBot::timed_chore_ready() const {
    return bubbles.is_ready() || champion.is_ready() || eggs.is_ready();
}

bool TalmyrBot::enabled_chore_ready() const {
    return (enable_eggs && eggs.is_ready()) || (enable_champion && champion.is_ready()) ||
           (enable_daily_activity && daily_activity.is_ready()) || bubbles.is_ready();
}

}  // namespace talmyr
