/*
 * Does the arithmetic behind the champion visits, the back-off plan and two screen-geometry
 * helpers, from the arguments alone and with no state kept between calls.
 */
#include "managers/champion_schedule.h"

#include <algorithm>

namespace talmyr {

ChampionNextVisit plan_next_champion_visit(const ChampionVisitRecord& before, const ChampionVisitOutcome& outcome,
                                           int spacing) {
    ChampionNextVisit next;
    next.record.failed_navigations = outcome.navigated ? 0 : before.failed_navigations + 1;
    // A failed navigation says nothing about the champion screen, so it leaves the idle streak as
    // it was instead of clearing or raising it.
    next.record.visits_without_new_limit =
        !outcome.navigated ? before.visits_without_new_limit
                           : (outcome.new_limit || outcome.acted ? 0 : before.visits_without_new_limit + 1);
    // With a spacing of 70, one failure gives 70 * 2 = 140 s and four give 70 * 16 = 1120 s; a
    // visit that navigated gives 70 again.
    next.delay = double(spacing) * double(1 << std::min(next.record.failed_navigations, kChampionBackoffDoublings));
    next.give_up = !outcome.day_done && (next.record.failed_navigations >= kMaxFailedNavigations ||
                                         next.record.visits_without_new_limit >= kMaxVisitsWithoutNewLimit);
    return next;
}

bool near_screen_edge(cv::Point p, int w, int h) {
    return p.x > 0.75 * w || p.x < 0.25 * w || p.y < 0.25 * h || p.y > 0.75 * h;
}

CentringSwipe centring_swipe(cv::Point p, int w, int h) {
    const int cx = w / 2, cy = h / 2;
    const int dx = p.x - cx, dy = p.y - cy;
    const int x_lo = static_cast<int>(0.1 * w), x_hi = static_cast<int>(0.9 * w);
    const int y_lo = static_cast<int>(0.1 * h), y_hi = static_cast<int>(0.9 * h);
    // On a 1000 x 800 screen a target at (900, 400) has dx = 400, so the drag runs from (500, 400)
    // to (100, 400).
    return {{cx, cy}, {std::clamp(cx - dx, x_lo, x_hi), std::clamp(cy - dy, y_lo, y_hi)}};
}

}  // namespace talmyr
