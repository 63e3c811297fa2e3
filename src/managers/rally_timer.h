// The rally progress-bar timer as the OCR reads it: "H:MM:SS", "MM:SS",
// "M:SS", with the usual misreadings of the colon.
#pragma once

#include <optional>
#include <string_view>

namespace talmyr {

struct RallyTimer {
    long long hours = 0;
    long long minutes = 0;
    long long seconds = 0;
    bool operator==(const RallyTimer&) const = default;
};

// Parses a string looking for timer patterns like H:MM:SS or MM:SS or M:SS.
// Returns (hours, minutes, seconds) if found, else nothing.
// ";", "..", "." and "," count as colons; every other character that is not an
// ASCII digit or colon is dropped first. Three colon-separated runs give
// (h, m, s), two give (0, m, s); a bare run of three or more digits is read as
// minutes and seconds (1234 -> 12:34) when its minutes are not 0. A digit run
// too long for the integer type makes its step count as not found.
std::optional<RallyTimer> parse_timer_string(std::string_view text);

}  // namespace talmyr
