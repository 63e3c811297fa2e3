// When the champion is visited next, and where a centring swipe drags the
// view: pure functions of a visit's outcome and a target's place. The
// champion manager does the visiting.
#pragma once

#include <opencv2/core.hpp>

namespace talmyr {

// A visit is followed by the next one this many seconds later (drawn).
constexpr int kChampionSpacingMinSeconds = 60;
constexpr int kChampionSpacingMaxSeconds = 90;
// Visits whose navigation failed, in a row, double the spacing each up to
// this many times (16 x), and end the chore for the day at kMaxFailedNavigations.
constexpr int kChampionBackoffDoublings = 4;
constexpr int kMaxFailedNavigations = 5;
// Visits that reached the champion screen but did nothing there (no empower
// tap, no greet, no new limit), in a row: at this many the screen is taken as
// unusable for the day. A visit that greets or empowers is progress, even
// while the limit messages stay unseen.
constexpr int kMaxVisitsWithoutNewLimit = 12;

// What the manager keeps between visits for the back-off.
struct ChampionVisitRecord {
    int failed_navigations = 0;        // in a row
    int visits_without_new_limit = 0;  // idle visits in a row, among visits that navigated
};

struct ChampionVisitOutcome {
    bool navigated = false;  // the champion screen was reached
    bool new_limit = false;  // an empower or greet limit was confirmed in it
    bool day_done = false;   // both limits are now confirmed
    bool acted = false;      // an empower tap or a greet was counted in it
};

struct ChampionNextVisit {
    ChampionVisitRecord record;
    double delay = 0;       // seconds to the next visit
    bool give_up = false;   // done for the day without both limits
};

// The next visit after one with `outcome`; `spacing` is the drawn 60..90 s.
ChampionNextVisit plan_next_champion_visit(const ChampionVisitRecord& before, const ChampionVisitOutcome& outcome,
                                           int spacing);

// A target on a w x h screen is near the edge outside the central half of
// either axis (strictly: x = w / 4 is not near).
bool near_screen_edge(cv::Point target, int w, int h);

// The centring swipe for a target: from the centre to the target's mirror
// point through it, held inside 10 % .. 90 % of each axis.
struct CentringSwipe {
    cv::Point start, end;
};
CentringSwipe centring_swipe(cv::Point target, int w, int h);

}  // namespace talmyr
