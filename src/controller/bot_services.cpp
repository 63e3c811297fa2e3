// The look-and-wait services the managers share.
#include "controller/bot.h"
#include "controller/template_needs.h"
#include "core/utf8.h"
#include "template_names.h"

namespace talmyr {

// Whether a chore is enabled is asked during the call, so the line reflects the settings of that
// moment. An empty line is not logged.
void TalmyrBot::tell_missing_templates() {
    const std::vector<std::string> looked_for(tpl::all.begin(), tpl::all.end());
    const MissingTemplates missing = missing_templates(
        looked_for, [this](const std::string& name) { return vision.has_template_file(name); },
        [this](ChoreId id) { return chore(id).enabled(); });
    if (std::string line = missing_templates_line(missing, printable_text(vision.templates_dir, kShownFolderChars)); !line.empty())
        log(line);
}

bool TalmyrBot::tell_if_missing(const std::string& name) {
    if (vision.templates.contains(name)) return false;
    // insert() reports whether the name is new, so repeated waits for one template log a single
    // line while the return value stays true each time.
    if (missing_told_.insert(name).second)
        log("⚠️ Template '" + printable_text(name) + "' is looked for but cannot be found: " + vision.why_not_loaded(name) +
            ".");
    return true;
}

std::optional<cv::Point> TalmyrBot::find_loaded(const cv::Mat& screen, const std::string& name, double threshold) {
    if (auto match = find_loaded_match(screen, name, threshold)) return match->point;
    return std::nullopt;
}

std::optional<MatchResult> TalmyrBot::find_loaded_match(const cv::Mat& screen, const std::string& name,
                                                        double threshold) {
    // The vision throws on an empty screen; a failed capture is simply "not seen".
    if (screen.empty() || !vision.templates.contains(name)) return std::nullopt;
    MatchResult match = vision.find_template(screen, name, threshold);
    // Callers such as find_loaded_box dereference match->point unchecked, so a result without a
    // point must not get out.
    if (!match.point) return std::nullopt;
    return match;
}

void TalmyrBot::set_screen_sharing(bool on) {
    in_city_.enabled = on;
    rallies.remember_join_buttons(on);
    vision.concurrent_scoring = on;
}

std::optional<TalmyrBot::FirstMatch> TalmyrBot::find_first_loaded(const cv::Mat& screen,
                                                                  const std::vector<TemplateQuery>& queries) {
    if (screen.empty()) return std::nullopt;
    std::vector<TemplateQuery> loaded;
    // Maps the filtered list back to the caller's: with three queries and the second not loaded it
    // holds 0 and 2, so a hit in the second result is reported as query 2.
    std::vector<size_t> index;
    for (size_t i = 0; i < queries.size(); ++i)
        if (vision.templates.contains(queries[i].name)) {
            loaded.push_back(queries[i]);
            index.push_back(i);
        }
    const std::vector<MatchResult> results = vision.find_templates(screen, loaded, true);
    // Relies on the list ending at the first hit, so the last result alone is tested. The check
    // for an empty list has to come before back().
    if (results.empty() || !results.back().point) return std::nullopt;
    return FirstMatch{index[results.size() - 1], results.back()};
}

std::optional<TalmyrBot::FallingMatch> TalmyrBot::find_falling(const cv::Mat& screen, const std::string& name,
                                                               const std::vector<double>& thresholds) {
    // The first threshold that matches wins, in the caller's order: with 0.9, 0.8, 0.7 and a score
    // of 0.84 the second search succeeds and 0.8 is returned.
    for (double threshold : thresholds) {
        if (auto match = find_loaded_match(screen, name, threshold)) return FallingMatch{*match, threshold};
    }
    return std::nullopt;
}

std::optional<TalmyrBot::BoxMatch> TalmyrBot::find_loaded_box(const cv::Mat& screen, const std::string& name,
                                                             double threshold) {
    auto match = find_loaded_match(screen, name, threshold);
    if (!match) return std::nullopt;
    const cv::Mat& templ = *vision.templates.find(name);
    // The positions scoring (within a faster matcher's rounding) as well as
    // the best one: the best box itself, or one a pixel beside it.
    constexpr double kSlack = 1e-3;
    // The floor never drops below the caller's threshold: a best score of 0.95 against 0.8
    // searches from 0.949, but 0.8005 searches from 0.8.
    const auto copies = vision.find_all_templates(screen, name, std::max(threshold, match->confidence - kSlack));
    auto best = std::max_element(copies.begin(), copies.end(),
                                 [](const TemplateMatch& a, const TemplateMatch& b) { return a.confidence < b.confidence; });
    // Without a copy the corner comes from the match point, taken as the template's centre: (100,
    // 50) with a 40 by 20 template gives (80, 40).
    cv::Point corner = best != copies.end() ? cv::Point(best->left, best->top)
                                            : cv::Point(match->point->x - templ.cols / 2, match->point->y - templ.rows / 2);
    return BoxMatch{*match, cv::Rect(corner, templ.size())};
}

// Gives up after `polls` captures with both flags false. A stop request is looked for before each
// capture and before each sleep; an empty capture uses up a poll without calling seen.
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
    tell_if_missing(name);
    std::optional<cv::Point> point;
    // Each look overwrites point, so a timeout returns the empty result of the last look.
    poll_until([&](const cv::Mat& screen) { return (point = find_loaded(screen, name, threshold)).has_value(); },
               polls, step);
    return point;
}

// Ignores the enable switches, unlike enabled_chore_ready.
bool TalmyrBot::timed_chore_ready() const {
    return bubbles.is_ready() || champion.is_ready() || eggs.is_ready();
}

bool TalmyrBot::enabled_chore_ready() const {
    return (enable_eggs && eggs.is_ready()) || (enable_champion && champion.is_ready()) ||
           (enable_daily_activity && daily_activity.is_ready()) || bubbles.is_ready();
}

void TalmyrBot::priority_rally_check() {
    // Cleared before process() so that an earlier planned time does not hold this check back.
    rallies.next_check = 0;
    rallies.process();
}

}  // namespace talmyr
