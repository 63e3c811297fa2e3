/*
 * Plans a map search with plain functions over numbers and strings: the camera's path round a
 * point, the distance read from OCR text, and the check of a found figure against a target key.
 * Distances are read in two ways: clean_distance_text prepares a text whose tokens
 * parse_distance_token reads leniently, while first_distance_in_text scans a text strictly; both
 * finish with the same range check. A key becomes a MapTarget, whose stem selects the templates
 * and whose level feeds confirm_level. No state is kept between calls.
 */
#include "managers/map_search_steps.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/py_format.h"

namespace talmyr {

namespace {

int trunc_int(double v) { return static_cast<int>(py::truncate(v)); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The cast matters: std::tolower is undefined for negative values, which bytes of UTF-8 text give
// where char is signed.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool in_range(double v) { return v >= kMinKeepDistance && v <= kMaxKeepDistance; }

// Longest token the token parse reads; longer ones are no distance.
constexpr size_t kMaxToken = 40;

// The text must be used up to its last character, so "12x" gives nothing instead of 12. Empty text
// gives nothing as well.
std::optional<double> to_double(const std::string& digits) {
    std::string text = !digits.empty() && digits[0] == '.' ? "0" + digits : digits;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Whether the integer part of a run of digits, commas and points groups its
// thousands properly: 1-3 digits, then groups of exactly 3 after each comma.
bool thousands_grouped(std::string_view run) {
    std::string_view whole = run.substr(0, std::min(run.find('.'), run.size()));
    size_t first = whole.find(',');
    // A run without a comma also answers false, so false alone does not mean a bad number;
    // run_value looks for a comma first.
    if (first == std::string_view::npos || first == 0 || first > 3) return false;
    size_t group = 0;
    for (size_t i = first + 1; i < whole.size(); ++i) {
        if (whole[i] == ',') {
            if (group != 3) return false;
            group = 0;
        } else if (is_digit(whole[i])) {
            ++group;
        } else {
            return false;
        }
    }
    for (size_t i = 0; i < first; ++i)
        if (!is_digit(whole[i])) return false;
    // No comma closes the last group, so its length is tested here: "1,234" ends with 3 digits and
    // passes, "12,5" ends with 1 and fails.
    return group == 3;
}

bool is_number_char(char c) { return is_digit(c) || c == '.' || c == ','; }

// A run of digits, commas and points as a number: digits (thousands grouped
// when commas appear), an optional decimal part; or a leading point and
// digits. Nothing for anything else (1.2.3, 12,5, 1..2).
std::optional<double> run_value(std::string_view run) {
    if (run.empty()) return std::nullopt;
    std::string digits;
    bool grouped = run.find(',') != std::string_view::npos;
    if (grouped && !thousands_grouped(run)) return std::nullopt;
    size_t points = 0;
    for (char c : run) {
        if (c == ',') continue;
        if (c == '.') ++points;
        digits += c;
    }
    // back() has a character to look at: a run of commas alone has already failed the grouping
    // test, and any other run leaves a digit or a point.
    if (points > 1 || digits.back() == '.') return std::nullopt;
    if (digits[0] == '.' && grouped) return std::nullopt;
    return to_double(digits);
}

// The unit that OCR gives for "km" at text[i] (after blanks), as the game
// writes it or as it is commonly misread.
bool unit_at(std::string_view text, size_t i) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    auto starts = [&](std::string_view unit) {
        if (text.size() - i < unit.size()) return false;
        for (size_t k = 0; k < unit.size(); ++k)
            if (lower(text[i + k]) != unit[k]) return false;
        return true;
    };
    if (i >= text.size()) return false;
    // These four match as prefixes, whatever follows them. "krm" counts only at the end of the
    // text or before a non-word character, so "krm)" is a unit and "krmx" is not.
    if (starts("km") || starts("kin") || starts("krn") || starts("kn")) return true;
    return starts("krm") && (i + 3 == text.size() || !is_word(text[i + 3]));
}

std::string_view cut(std::string_view text) { return text.substr(0, std::min(text.size(), kMaxDistanceText)); }

// The digit an OCR letter stands for, or the null character when it stands for none. Callers can
// test the result as a condition, because the digit '0' is itself a non-zero char.
char repaired_digit(char c) {
    switch (c) {
        case 'O': case 'o': case 'D': case 'Q': return '0';
        case 'I': case 'l': case '|': case '!': return '1';
        case 'S': case 's': return '5';
        case 'Z': case 'z': return '2';
        case 'B': return '8';
        case 'g': return '9';
        default: return 0;
    }
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// `part` occurs in `text` with no digit right after it (and, when
// `whole_before`, none right before it either).
bool holds_bounded(std::string_view text, std::string_view part, bool whole_before) {
    // An empty part would be found everywhere, and back() below needs at least one character.
    if (part.empty()) return false;
    // A failed place does not end the search. For "_b1" in "_b12_b1" the hit at 0 is followed by 2
    // and fails, then the hit at 4 ends the text and passes.
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
        bool before_ok = !whole_before || at == 0 || !is_digit(text[at - 1]);
        size_t end = at + part.size();
        // Only a part that ends in a digit can be cut out of a longer number, so "ymir" is still
        // found in "ymir3".
        bool after_ok = !is_digit(part.back()) || end == text.size() || !is_digit(text[end]);
        if (before_ok && after_ok) return true;
    }
    return false;
}

}  // namespace

// --- the ring ---

std::vector<CameraMove> ring_moves(int radius) {
    std::vector<CameraMove> moves;
    if (radius < 1) return moves;
    for (int step = 1; step <= radius; ++step) moves.push_back({"UP", step, radius, true});
    // With the start at (0, 0) and up positive, the outward leg ends at (0, r). The legs then
    // reach (r, r), (r, -r), (-r, -r), (-r, r) and (0, r) again. The two half legs on the top side
    // are what closes the ring.
    const std::pair<const char*, int> legs[] = {
        {"RIGHT", radius}, {"DOWN", 2 * radius}, {"LEFT", 2 * radius}, {"UP", 2 * radius}, {"RIGHT", radius}};
    for (const auto& [direction, count] : legs)
        for (int step = 1; step <= count; ++step) moves.push_back({direction, step, count, false});
    return moves;
}

std::optional<Swipe> camera_swipe(std::string_view direction, int w, int h, int mid_x, int mid_y) {
    // The map follows the finger, so the view moves against the drag. With h = 1000, "UP" drags
    // from y 200 down to y 900.
    const int top = trunc_int(0.2 * h), bottom = trunc_int(0.9 * h);
    const int left = trunc_int(0.15 * w), right = trunc_int(0.85 * w);
    if (direction == "UP") return Swipe{mid_x, top, mid_x, bottom, 0.5};
    if (direction == "DOWN") return Swipe{mid_x, bottom, mid_x, top, 0.5};
    if (direction == "LEFT") return Swipe{left, mid_y, right, mid_y, 0.5};
    if (direction == "RIGHT") return Swipe{right, mid_y, left, mid_y, 0.5};
    return std::nullopt;
}

// --- the distance to the keep ---

std::string clean_distance_text(std::string_view text) {
    text = cut(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (!is_number_char(text[i])) {
            out += (text[i] == '\n' || text[i] == '\r') ? ' ' : text[i];
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && is_number_char(text[end])) ++end;
        std::string_view run = text.substr(i, end - i);
        // Commas leave the whole run or stay in it: "1,234.5" becomes "1234.5", while "12,5" keeps
        // its comma and is later refused by parse_distance_token.
        bool drop_commas = thousands_grouped(run);
        for (char c : run)
            if (!(drop_commas && c == ',')) out += c;
        i = end;
    }
    size_t first = out.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos) return "";
    size_t last = out.find_last_not_of(" \t\n\r\f\v");
    return out.substr(first, last - first + 1);
}

std::optional<double> parse_distance_token(std::string_view token) {
    // The limit also bounds the loop below, which builds a lower-case copy of the tail for each
    // start position.
    if (token.empty() || token.size() > kMaxToken) return std::nullopt;
    // The unit at the end, in any case.
    for (size_t i = 0; i < token.size(); ++i) {
        std::string rest;
        for (char c : token.substr(i)) rest += lower(c);
        if (rest == "km" || rest == "kin" || rest == "krn" || rest == "kn" || rest == "krm" || rest == "krp") {
            // "12Krn" leaves "12"; a token that is only a unit leaves nothing and ends at the
            // empty test below.
            token = token.substr(0, i);
            break;
        }
    }
    static constexpr std::string_view kPunctuation = ".,;:*-_()[]{} ";
    auto punct = [](char c) { return kPunctuation.find(c) != std::string_view::npos; };
    while (!token.empty() && punct(token.back())) token.remove_suffix(1);
    // A point that leads a digit is the number's decimal point.
    while (!token.empty() && punct(token.front()) && !(token.front() == '.' && token.size() > 1 && is_digit(token[1])))
        token.remove_prefix(1);
    if (token.empty()) return std::nullopt;
    // Letters stand for digits only beside real ones: "DOS" is a word.
    if (std::none_of(token.begin(), token.end(), is_digit)) return std::nullopt;
    // Builds the number with the misread letters replaced: "1O.5" becomes "10.5" and "l2" becomes
    // "12".
    std::string repaired;
    int points = 0;
    for (char c : token) {
        if (is_digit(c)) {
            repaired += c;
        } else if (c == '.') {
            repaired += c;
            ++points;
        } else if (char d = repaired_digit(c)) {
            repaired += d;
        } else {
            // One unknown character voids the token. Skipping it would join the digits around it
            // and turn "12a4" into 124.
            return std::nullopt;
        }
    }
    if (points > 1) return std::nullopt;
    auto value = to_double(repaired);
    if (!value || !in_range(*value)) return std::nullopt;
    return value;
}

std::optional<double> first_distance_in_text(std::string_view text, bool unit_required) {
    text = cut(text);
    size_t i = 0;
    while (i < text.size()) {
        if (!is_number_char(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && is_number_char(text[end])) ++end;
        // Remembers the end of the full run, because end moves back below when trailing
        // punctuation is trimmed.
        size_t next = end;
        // Digits glued to a word ("l5", "Lv.3") are part of it, not a number.
        bool starts = (is_digit(text[i]) || (text[i] == '.' && i + 1 < text.size() && is_digit(text[i + 1]))) &&
                      (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])));
        if (!starts) {
            // Jumps over the whole run. Going on by one character would reach the 5 of "v1.5",
            // which follows a point, and read it as a number of its own.
            i = next;
            continue;
        }
        // A sentence's full stop or comma after the number is not part of it.
        while (end > i && !is_digit(text[end - 1])) --end;
        auto value = run_value(text.substr(i, end - i));
        // A number without the required unit is passed over: in "5 12km" the 5 is followed by
        // "12km", so the scan goes on and gives 12.
        if (value && (!unit_required || unit_at(text, end))) {
            if (!in_range(*value)) return std::nullopt;
            return value;
        }
        i = next;
    }
    return std::nullopt;
}

// --- targets ---

MapTarget map_target(std::string_view key) {
    MapTarget t;
    t.key = std::string(key);
    if (key.rfind("boss_", 0) == 0) {
        std::string number;
        // Drops each "boss_" and keeps the rest: "boss_12" leaves "12", which gives the stem
        // "_b12" and the level "12".
        for (size_t i = 0; i < key.size();) {
            if (key.compare(i, 5, "boss_") == 0) {
                i += 5;
            } else {
                number += key[i++];
            }
        }
        t.boss = true;
        t.stem = "_b" + number;
        t.level = number;
        return t;
    }
    size_t mark = key.find("_lvl");
    // Without "_lvl" mark is npos, and substr then takes the whole key as the stem while the level
    // stays empty.
    t.stem = std::string(key.substr(0, mark));
    if (mark != std::string_view::npos) {
        std::string_view rest = key.substr(mark + 4);
        // A second "_lvl" ends the level: "ymir_lvl3_lvl4" gives "3".
        t.level = std::string(rest.substr(0, rest.find("_lvl")));
    }
    return t;
}

std::vector<MapTarget> enabled_targets(const FlagMap& targets) {
    std::vector<MapTarget> out;
    for (const auto& [key, on] : targets)
        if (on) out.push_back(map_target(key));
    return out;
}

std::vector<std::string> candidate_templates(const MapTarget& target, const std::vector<std::string>& names) {
    std::vector<std::string> out;
    // A key that begins with "_lvl" has an empty stem and names no figure to look for.
    if (target.stem.empty()) return out;
    for (const std::string& name : names) {
        if (contains(name, "world_map") || contains(name, "shrine")) continue;
        if (holds_bounded(name, target.stem, false)) out.push_back(name);
    }
    return out;
}

bool holds_whole_number(std::string_view text, std::string_view number) { return holds_bounded(text, number, true); }

// The rules return at the first hit, so their order is part of the result. A template name that
// carries the level confirms it even when the label shows another number, because the label can
// object only further down. A target without a level skips the label, name and boss rules and
// depends on confidence alone.
LevelRule confirm_level(const MapTarget& target, std::string_view template_name,
                        const std::optional<std::string>& label, double confidence) {
    const std::string& level = target.level;
    if (!level.empty() && label && holds_whole_number(*label, level)) return LevelRule::Label;
    if (!level.empty()) {
        std::string tail = "_" + level;
        // The size test comes first because the subtraction in compare would wrap for a name
        // shorter than the tail.
        bool ends = template_name.size() >= tail.size() &&
                    template_name.compare(template_name.size() - tail.size(), tail.size(), tail) == 0;
        if (contains(template_name, tail + "_") || ends) return LevelRule::TemplateName;
    }
    // The rule above misses this form: "map_b12" holds "_b12" but no "_12".
    if (target.boss && !level.empty() && holds_bounded(template_name, "_b" + level, false))
        return LevelRule::BossTemplate;
    // A label that shows another number speaks against the figure; the
    // strength of the match decides only when the label shows none.
    bool label_has_number = label && std::any_of(label->begin(), label->end(), is_digit);
    // For level 3, a label "lv.4" ends here however high the confidence is, unless the template's
    // name has already confirmed the level.
    if (label_has_number) return LevelRule::None;
    if (contains(template_name, "cerberus") && confidence > 0.7) return LevelRule::CerberusConfidence;
    // The bound itself does not count: exactly 0.85 gives None.
    if (confidence > 0.85) return LevelRule::HighConfidence;
    return LevelRule::None;
}

}  // namespace talmyr
