// The pure decisions of the map search: the camera moves of one ring and
// their swipes, the distance texts the game shows, which targets are searched
// with which templates, and when a found figure's level counts as confirmed.
// Coordinates are reference-screen pixels.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/bot_settings.h"
#include "managers/rally_steps.h"

namespace talmyr {

// --- the ring ---

// One camera move: the way the view moves ("UP", "DOWN", "LEFT", "RIGHT"),
// its place on its leg (1-based) and the leg's length. Outward moves lead
// from the keep to the ring and are not scanned; every walk move is.
struct CameraMove {
    std::string direction;
    int step = 0;
    int of = 0;
    bool outward = false;
    bool operator==(const CameraMove&) const = default;
};

// The moves of the ring of `radius` around the camera's position: `radius`
// times up to the middle of the ring's top side, then clockwise round the
// ring back to that point (right r, down 2r, left 2r, up 2r, right r).
// 9 x radius moves; none for a radius below 1.
std::vector<CameraMove> ring_moves(int radius);

// The swipe that moves the view one step in `direction` on a screen of w x h
// with centre (mid_x, mid_y): the finger drags 0.7 of the screen the other
// way. Nothing for any other direction text (exact case).
std::optional<Swipe> camera_swipe(std::string_view direction, int w, int h, int mid_x, int mid_y);

// --- the distance to the keep ---

// The shortest and longest distance in km the reading believes.
constexpr double kMinKeepDistance = 1.0;
constexpr double kMaxKeepDistance = 2000.0;
// Longest OCR text a reading looks at; the rest is ignored.
constexpr size_t kMaxDistanceText = 400;

// An OCR result made ready for the token parse: line feeds become blanks,
// commas that separate thousands (1,234) go, other commas stay, and the
// ends are trimmed of white space.
std::string clean_distance_text(std::string_view text);

// One blank-separated token of a cleaned text as a distance: a trailing unit
// (km and its usual misreadings) is dropped, punctuation trimmed from the
// ends (a point that leads a digit stays: ".5" is 0.5), and letters that OCR
// confuses with digits are read as those digits, but only in a token that
// holds a real digit; at most one decimal point. Nothing when the token is
// no number or lies outside 1..2000 km.
std::optional<double> parse_distance_token(std::string_view token);

// The first number in a text (digits with thousands groups and a decimal
// part; a run such as 1.2.3 or 12,5 is no number and is passed over), with
// a unit after it when `unit_required`; nothing when there is none, or when
// that first number lies outside 1..2000 km.
std::optional<double> first_distance_in_text(std::string_view text, bool unit_required);

// --- targets ---

// One map-search target key: "ymir_lvl3" searches templates holding "ymir"
// for level "3"; "boss_12" searches "_b12" for level "12".
struct MapTarget {
    std::string key;
    std::string stem;
    std::string level;  // empty when the key names none
    bool boss = false;
    bool operator==(const MapTarget&) const = default;
};
MapTarget map_target(std::string_view key);

// The targets the user switched on, in the setting's order; none when none is.
std::vector<MapTarget> enabled_targets(const FlagMap& targets);

// The loaded names (in store order) that can show the target's figure: they
// hold its stem, where a stem ending in a digit is not followed by another
// digit (_b1 is not in map_b12), and they are no world-map building.
std::vector<std::string> candidate_templates(const MapTarget& target, const std::vector<std::string>& names);

// `number` occurs in `text` with no digit right before or after it.
bool holds_whole_number(std::string_view text, std::string_view number);

// Why a found figure counts as the target, in the order asked.
enum class LevelRule { None, Label, TemplateName, BossTemplate, CerberusConfidence, HighConfidence };

// The first rule that confirms a figure found with `template_name` at
// `confidence`, whose label read `label` (lower case; nothing when it could
// not be read): the label shows the level; the template's name carries it
// (_3_ or ending _3); a boss template carries the boss's number; and, only
// while the label shows no number at all, a Cerberus above 0.7 or any
// figure above 0.85. Numbers count whole: level 1 is not in "lv.12".
LevelRule confirm_level(const MapTarget& target, std::string_view template_name,
                        const std::optional<std::string>& label, double confidence);

}  // namespace talmyr
