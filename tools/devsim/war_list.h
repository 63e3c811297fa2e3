// The live rally list of the Alliance War tab: rallies that appear on a
// schedule, drawn the way the game draws a rally row (header strip, monster
// portrait, card text, progress-bar timer, join button, the red mark of a
// late rally), with timers that count down, scrolled by swipes and joined
// through their join buttons. A rally leaves the list when its march was sent
// or its timer ran out.
//
// The rows are the content of the screen's scrolling list (ScrollList): the
// list's region, offset and swipes are the screen's; this model gives the
// content. Time comes in as milliseconds since the scenario was loaded, and
// every change worth recording comes out as an event ("appear 3", "join 3",
// "march 3", "leave 3 joined", "view 0 3:510 4:910"), which the emulator
// records as a command of the service "war".
#pragma once

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "scenario.h"

namespace devsim {

struct WarRally {
    int id = 0;
    std::string portrait;            // template name of the monster portrait; empty: none drawn
    cv::Mat portrait_image;          // BGR or BGRA
    std::vector<std::string> lines;  // card text, top down (title with level or grade word, power)
    int timer_s = 0;                 // progress-bar timer when the rally appears
    bool late = false;               // red mark under the join button
    bool header = true;              // the rally header strip at the top of the card
    int appears_ms = 0;              // since the scenario was loaded
    nlohmann::json expect = nlohmann::json::object();  // settings name -> expectation; kept for reports
};

// Something that happened to the list, at `t_ms` on the scenario's clock:
// the scheduled moment for appearances and launches, else the input's time.
struct WarEvent {
    double t_ms = 0;
    std::string text;
    bool operator==(const WarEvent&) const = default;
};

// Where one listed rally's join button is on the screen (reference pixels).
struct WarRow {
    int id = 0;
    int join_left = 0;
    int join_top = 0;
    bool operator==(const WarRow&) const = default;
};

// Row geometry, in reference pixels. The card of a row reaches from
// `join_top - 320` to 20 px below the join button; rows `row_height` apart.
struct WarLayout {
    Region region;  // where the list shows: the region of its screen's list
    int row_height = 400;
    int first_join = 330;  // content y of the first row's join button top
    int join_left = 540;
    int bottom_pad = 40;  // content below the last row
};

class WarList {
public:
    std::string screen;        // the screen the list is drawn on
    std::string join_to;       // the screen a join tap leads to
    std::string march_screen;  // the screen with the march button
    Region march_region;       // the march button there
    int leave_after_march_ms = 0;
    WarLayout layout;
    cv::Mat join_image, header_image;  // BGR or BGRA
    std::vector<WarRally> rallies;     // in order of appearance

    // Brings the list to time `t_ms`: rallies due appear at the bottom,
    // joined ones leave `leave_after_march_ms` after their march, and a rally
    // whose timer ran out leaves as launched. Events are appended in order.
    void advance(double t_ms, std::vector<WarEvent>* events);

    // Height of the rows' content, for the screen list's scrolling.
    int content_height() const;

    // Listed rallies' join buttons that show inside the region, top down,
    // with the list `offset` content pixels down.
    std::vector<WarRow> visible_rows(int offset) const;

    // The rows as the screen list's elements, in content coordinates.
    std::vector<Element> elements(double t_ms) const;

    // A tap at a reference point of `on_screen`. A tap on a listed rally's
    // join button selects that rally and gives the way to `join_to`; a tap on
    // the march button while a rally is selected sends its march (the
    // screen's own rules then move on). Events are appended.
    std::optional<Transition> tap(const std::string& on_screen, double x, double y, int offset, double t_ms,
                                  std::vector<WarEvent>* events);

    // Called when a screenshot shows the list at `t_ms`: the "view" event
    // (offset and visible rows) when it differs from the last one reported.
    void viewed(int offset, double t_ms, std::vector<WarEvent>* events);

    // What the rows' picture depends on: changes when a timer ticks or a row
    // comes or goes.
    std::string picture_key(double t_ms) const;

    // Seconds left on a listed rally's timer at `t_ms`; nothing otherwise.
    std::optional<int> timer_left(int id, double t_ms) const;
    // "pending", "listed", "joined" or "launched"; "" for an unknown id.
    std::string state(int id) const;
    std::optional<int> selected() const { return selected_; }

private:
    enum class State { Pending, Listed, Joined, Launched };
    struct Live {
        State state = State::Pending;
        double march_ms = -1;
    };
    std::map<int, Live> live_;
    std::vector<int> listed_;  // ids of listed rallies, top down
    std::optional<int> selected_;
    std::string last_view_;

    const WarRally* find(int id) const;
};

// Reads a "war_list" object of a scenario. Templates are looked up by name
// through `load_template` (false: unknown name, with its own message);
// screens through `find_screen` (null: no such screen). The list's screen
// must have a scrolling list, whose region the rows fill. Checks ids
// (positive, unique) and timers (HH:MM:SS or MM:SS).
bool parse_war_list(const nlohmann::json& j, const std::function<bool(const std::string&, cv::Mat*)>& load_template,
                    const std::function<const Screen*(const std::string&)>& find_screen, WarList* out,
                    std::string* error);

// "HH:MM:SS" of a number of seconds (hours not capped at 24).
std::string format_timer(int seconds);

// Seconds of "HH:MM:SS" or "MM:SS"; nothing for any other text.
std::optional<int> parse_timer(const std::string& text);

}  // namespace devsim
