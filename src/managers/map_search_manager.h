// The world-map search task of one bot: it puts the camera over the keep,
// walks square rings of growing radius around it clockwise and, at every
// camera stop, taps and bookmarks the first enabled target whose level it
// confirms there.
//
// A cycle is swept one ring per process() call: between two rings the main
// loop has its pass (game alive, network, daily reset, auto-off, popups, the
// truce bubble) before the next ring starts from the keep again. A ring that
// finds the World Map gone stops swiping and the cycle is postponed; a ring
// that keeps losing it is given up after a few retries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "managers/chore.h"

namespace talmyr {

class TalmyrBot;

// What the search has cost the device and the vision so far, for the
// benchmark and for tests that watch the cost of a cycle.
struct MapSearchCosts {
    int64_t stops = 0;             // camera moves made
    int64_t screenshots = 0;       // captures taken by the search itself
    int64_t template_matches = 0;  // template searches over a screenshot
    int64_t ocr_calls = 0;
};

class MapSearchManager : public Chore {
public:
    // Stores the bot; reads none of its settings.
    explicit MapSearchManager(TalmyrBot& bot);

    TalmyrBot& bot;
    double next_search_time = 0.0;  // epoch seconds; 0 = due at once
    MapSearchCosts costs;

    // --- the chore (chore.h) ---
    const char* chore_name() const override { return "map_search"; }
    // Map search is switched on.
    bool enabled() const override;
    // next_search_time.
    std::optional<double> next_due() const override { return next_search_time; }
    // Map search is on and due. No side effects.
    bool is_ready() const override;
    // When on and due: starts a cycle at the keep or goes on with the ring
    // the last call left for later, and sweeps that one ring. Catches nothing.
    void process() override;
    // next_search_time = 0.
    void make_due_now() override { next_search_time = 0; }

    // The ring the cycle goes on with at the next due call; 0 when no cycle
    // is under way.
    int pending_ring() const { return ring_; }

    // --- the origin ---
    // True when the World Map is on screen (seen, or entered from City View).
    bool ensure_world_map();
    // True when the camera counts as over the keep again: by the relocate
    // button, or through City View and back onto the World Map.
    bool re_center_at_keep();

    // --- the ring ---
    enum class RingEnd { Done, Stopped, MapLost };
    // One ring round the camera's position, scanning after every walk move.
    // MapLost as soon as a look shows no World Map: no further swipe.
    RingEnd _perform_clockwise_ring(int radius, int h, int w, int mid_x, int mid_y);
    // One swipe of the view and the settle wait; nothing once stopped.
    void _move_camera(const std::string& direction, int h, int w, int mid_x, int mid_y);

    // --- what a stop shows ---
    // The keep distance in km the game shows, by OCR (on `screen`, else a new
    // capture); nothing when nothing plausible was read.
    std::optional<double> parse_keep_distance_from_screen(const cv::Mat& screen = cv::Mat());
    // Looks for the enabled targets (on `screen`, else a new capture), taps
    // the first confirmed one and bookmarks it; true when a target was tapped.
    bool _scan_and_bookmark(const cv::Mat& screen = cv::Mat());

private:
    // Establishes the origin and the screen's geometry for a new cycle;
    // false when the cycle could not start (postponed or stopped).
    bool begin_cycle();
    // Sweeps ring_ and decides what comes next.
    void sweep_ring();
    void postpone(double seconds);

    cv::Mat capture();
    std::optional<cv::Point> look_for(const cv::Mat& screen, const std::string& name, double threshold);
    bool world_map_shown(const cv::Mat& screen);
    std::string read(const cv::Mat& image, const std::string& config);

    int ring_ = 0;   // the ring to sweep next; 0: none under way
    int rings_ = 0;  // rings of the cycle under way
    int lost_ring_ = 0;         // the ring that lost the World Map last
    int lost_ring_losses_ = 0;  // how many times in a row it did
    int h_ = 0, w_ = 0, mid_x_ = 0, mid_y_ = 0;
};

}  // namespace talmyr
