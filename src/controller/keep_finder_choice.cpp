/*
 * Turns two template matches into one point to tap, and a step count into a list of camera drags.
 * Both functions work only on their arguments, without screen or device, so the finder does the
 * capturing, logging and swiping. When neither match has a point, the choice comes back empty.
 */
#include "controller/keep_finder.h"

#include "core/py_format.h"

namespace talmyr {

namespace {
std::string percent(double confidence) { return py::fixed(confidence * 100, 1); }
}  // namespace

HeartKeepChoice choose_heart_or_keep(const SeenMatch& heart, const SeenMatch& keep, const std::string& keep_style) {
    HeartKeepChoice c;
    if (heart.point && keep.point) {
        // Both comparisons are strict: a heart at 0.50 loses to a keep at 0.65 but wins against
        // one at exactly 0.60.
        if (heart.confidence < 0.54 && keep.confidence > 0.6) {
            c.line = "Low confidence Champion Heart (Conf: " + percent(heart.confidence) +
                     "%) with highly confident Keep (Conf: " + percent(keep.confidence) +
                     "%). Treating Heart as false positive and prioritizing Keep!";
            c.result = {keep.point, "keep"};
        } else {
            c.line = "Both Champion Heart (Conf: " + percent(heart.confidence) + "%) and Keep (Conf: " +
                     percent(keep.confidence) + "%) visible. Prioritizing Heart first!";
            c.result = {heart.point, "heart"};
        }
    } else if (heart.point) {
        c.line = "Champion Heart found (Conf: " + percent(heart.confidence) + "%)!";
        c.result = {heart.point, "heart"};
    } else if (keep.point) {
        c.line = "Keep found! Style: " + keep_style + " (Conf: " + percent(keep.confidence) + "%)";
        c.result = {keep.point, "keep"};
    }
    return c;
}

std::vector<cv::Point> spiral_directions(int max_steps) {
    static const cv::Point kDirections[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    std::vector<cv::Point> out;
    int run = 1;
    int dir = 0;
    while (static_cast<int>(out.size()) < max_steps) {
        // Each run length serves two directions before it grows. Five steps give left, up, right,
        // right, down: the size tests cut the second run of two short. Zero or negative steps give
        // an empty list.
        for (int twice = 0; twice < 2 && static_cast<int>(out.size()) < max_steps; ++twice) {
            for (int i = 0; i < run && static_cast<int>(out.size()) < max_steps; ++i) out.push_back(kDirections[dir]);
            dir = (dir + 1) % 4;
        }
        ++run;
    }
    return out;
}

}  // namespace talmyr
