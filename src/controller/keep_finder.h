// The choice between the champion heart and the keep on one city-map view,
// and the spiral of camera drags that looks for them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace talmyr {

// What the finder offers to tap: the point and "heart" or "keep"; no point
// and an empty kind when neither was seen.
struct HeartOrKeep {
    std::optional<cv::Point> point;
    std::string kind;
};

// One template's best match on a view: found when it reached its threshold.
struct SeenMatch {
    std::optional<cv::Point> point;
    double confidence = 0.0;
};

struct HeartKeepChoice {
    HeartOrKeep result;
    std::optional<std::string> line;  // the log line; none when nothing was seen
};

// The heart goes first unless it is weak (below 0.54) while the keep is
// strong (above 0.6). `keep_style` is the best keep template's name.
HeartKeepChoice choose_heart_or_keep(const SeenMatch& heart, const SeenMatch& keep, const std::string& keep_style);

// The finger direction of each drag of a spiral of `max_steps` drags: runs of
// 1, 1, 2, 2, 3, 3, ... drags to the left, up, right and down in turn, as
// unit vectors (dx, dy) whose drag ends at centre - (dx * step_x, dy * step_y).
std::vector<cv::Point> spiral_directions(int max_steps);

}  // namespace talmyr
