// The tap with proof: tap, watch for the next screen, one more tap while the
// old screen stays, and the City-view recovery behind it.
#include <algorithm>
#include <optional>

#include "controller/bot.h"
#include "core/py_format.h"

namespace talmyr {

bool TalmyrBot::click_and_verify(const ClickTarget& click_target, const TemplateNames& next_targets,
                                 const TemplateNames& old_target, double threshold, double max_wait,
                                 const TemplateNames& also_on_old_screen) {
    check_running();
    const std::vector<std::string>& next = next_targets.names;
    const std::vector<std::string>& old = old_target.names;
    const std::string* target_name = std::get_if<std::string>(&click_target);

    // Any of `names` at the old-screen threshold, tried in order.
    auto shows_any = [this](const cv::Mat& screen, const std::vector<std::string>& names) {
        for (const std::string& name : names)
            if (find_loaded(screen, name, 0.5)) return true;
        return false;
    };

    cv::Point point;
    if (target_name) {
        cv::Mat screen = adb.get_screenshot();
        MatchResult m;
        if (!screen.empty() && !tell_if_missing(*target_name))
            m = vision.find_template(screen, *target_name, threshold);
        if (!m.point) {
            log("[Click-Verify] Could not find click target template '" + *target_name + "' to click.");
            return false;
        }
        point = *m.point;
        log("[Click-Verify] Found '" + *target_name + "' (Conf: " + py::fixed(m.confidence * 100, 1) +
            "%), clicking at " + py::point(point.x, point.y) + "...");
    } else {
        point = std::get<cv::Point>(click_target);
        log("[Click-Verify] Clicking coordinates " + py::point(point.x, point.y) + "...");
    }
    adb.tap(point.x, point.y, 1.0);

    // Polls for a next target until `limit` seconds have passed: true on a
    // hit, false when a poll begins with running false, nothing on time-out.
    auto watch = [&](double limit, bool announce) -> std::optional<bool> {
        const double start = clock->monotonic();
        while (clock->monotonic() - start < limit) {
            if (!running) return false;
            wait_for_network();
            cv::Mat screen = adb.get_screenshot();
            if (!screen.empty()) {
                // Worked out once per screenshot, and only when needed.
                std::optional<bool> old_shown;
                auto counts = [&](const std::string& name) {
                    const auto& shared = also_on_old_screen.names;
                    if (std::find(shared.begin(), shared.end(), name) == shared.end()) return true;
                    if (!old_shown) old_shown = shows_any(screen, old);
                    return !*old_shown;
                };
                for (const std::string& name : next) {
                    if (!counts(name)) continue;
                    if (name == "city_view") {
                        if (is_in_city(screen)) {
                            if (announce) log("✅ Transition Verified: Arrived in City View!");
                            return true;
                        }
                    } else if (find_loaded(screen, name, 0.5)) {
                        if (announce) log("✅ Transition Verified: Found next element '" + name + "'!");
                        return true;
                    }
                }
            }
            human_sleep(1.0);
        }
        return std::nullopt;
    };

    log("[Click-Verify] Waiting up to " + py::float_repr(max_wait) + "s for transition to: " + py::str_list(next));
    // A marker without a file makes the wait a long one for nothing: said here.
    for (const std::string& name : next)
        if (name != "city_view") tell_if_missing(name);
    if (auto seen = watch(max_wait, true)) return *seen;
    log("[Click-Verify] Transition did not happen within " + py::float_repr(max_wait) + " seconds.");

    cv::Mat screen = adb.get_screenshot();
    bool still_on_old_page = false;
    if (!screen.empty()) {
        if (!old.empty()) {
            still_on_old_page = shows_any(screen, old);
        } else if (target_name) {
            still_on_old_page = find_loaded(screen, *target_name, 0.5).has_value();
        }
    }
    if (still_on_old_page) {
        log("⚠️ Detected we are STILL on the old page. Re-attempting click on the button...");
        adb.tap(point.x, point.y, 1.0);
        log("[Click-Verify] Waiting up to 10s on second attempt...");
        if (auto seen = watch(10.0, false)) return *seen;
        log("[Click-Verify] Still failed to transition on retry. Proceeding to recovery...");
    }
    recover_to_city_view();
    return false;
}

}  // namespace talmyr
