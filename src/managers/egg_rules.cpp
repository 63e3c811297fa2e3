#include "managers/egg_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "template_names.h"

namespace talmyr {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Stands in for the digits of an over-long run: neither digit, space nor
// separator, so no pattern reaches across it.
constexpr char kMaskedDigit = '#';
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// The separators of the h:m:s and m:s patterns.
bool is_separator(char c) { return c == ':' || c == ';' || c == '.' || c == '-'; }
// Kept in the cleaned text besides digits and white space; only the four
// above separate the parts of a pattern, the others merely split groups.
bool is_kept_punctuation(char c) {
    static constexpr std::string_view kKept = ":;.-|/\\()[]{}";
    return kKept.find(c) != std::string_view::npos;
}

// Callers pass at most kMaxTimerGroupDigits digits, so this never overflows.
int64_t number(std::string_view digits) {
    int64_t v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    return v;
}

int64_t hms(int64_t h, int64_t m, int64_t s) { return h * 3600 + m * 60 + s; }

// One or two digits at `at` (greedy); their length, 0 when no digit is there.
size_t digits_at(std::string_view s, size_t at) {
    size_t n = 0;
    while (n < 2 && at + n < s.size() && is_digit(s[at + n])) ++n;
    return n;
}

// The first match of `parts` groups of one or two digits joined by a
// separator with optional white space around it, searching from the left
// as a regular expression would. A group of two digits followed by a digit
// can never continue (a digit is neither space nor separator), so the
// greedy choice is the only one to try and the search stays linear.
std::optional<std::vector<int64_t>> first_pattern(std::string_view s, size_t parts) {
    for (size_t start = 0; start < s.size(); ++start) {
        std::vector<int64_t> values;
        size_t at = start;
        for (size_t part = 0; part < parts; ++part) {
            if (part > 0) {
                while (at < s.size() && is_space(s[at])) ++at;
                if (at >= s.size() || !is_separator(s[at])) break;
                ++at;
                while (at < s.size() && is_space(s[at])) ++at;
            }
            size_t n = digits_at(s, at);
            if (n == 0) break;
            values.push_back(number(s.substr(at, n)));
            at += n;
        }
        if (values.size() == parts) return values;
    }
    return std::nullopt;
}

}  // namespace

const std::vector<std::string>& egg_names() {
    static const std::vector<std::string> names = {tpl::egg_gen_1, tpl::egg_gen_2, tpl::egg_gen_3, tpl::egg_gen_4};
    return names;
}

int egg_fallback_seconds(const std::string& egg) {
    if (egg == tpl::egg_gen_1) return 2100;
    if (egg == tpl::egg_gen_2) return 3900;
    if (egg == tpl::egg_gen_3) return 7800;
    if (egg == tpl::egg_gen_4) return 15000;
    return 0;
}

EggBox egg_region(const std::string& egg, int height, int width) {
    const int h = std::max(height, 0), w = std::max(width, 0);
    EggBox box{0, 0, w, h};
    const bool portrait = w < h;
    // Column and row fractions; the rows differ by orientation.
    struct Row {
        const char* name;
        double x0, x1, y0_portrait, y1_portrait, y0_landscape, y1_landscape;
    };
    static constexpr Row kTable[] = {
        {tpl::egg_gen_1, 0.0, 0.55, 0.15, 0.55, 0.10, 0.60},
        {tpl::egg_gen_2, 0.0, 0.55, 0.50, 0.90, 0.45, 0.95},
        {tpl::egg_gen_3, 0.45, 1.0, 0.50, 0.90, 0.45, 0.95},
        {tpl::egg_gen_4, 0.45, 1.0, 0.15, 0.55, 0.10, 0.60},
    };
    for (const Row& r : kTable) {
        if (egg != r.name) continue;
        auto cut = [](double fraction, int size) { return static_cast<int>(std::floor(fraction * size)); };
        box.xmin = cut(r.x0, w);
        box.xmax = cut(r.x1, w);
        box.ymin = cut(portrait ? r.y0_portrait : r.y0_landscape, h);
        box.ymax = cut(portrait ? r.y1_portrait : r.y1_landscape, h);
    }
    box.xmin = std::max(box.xmin, 0);
    box.ymin = std::max(box.ymin, 0);
    box.xmax = std::min(box.xmax, w);
    box.ymax = std::min(box.ymax, h);
    return box;
}

EggBox timer_crop_box(const EggBox& egg, int screen_height, int screen_width) {
    EggBox crop;
    crop.ymin = std::max(0, egg.ymax - 25);
    crop.ymax = std::min(screen_height, egg.ymax + 100);
    crop.xmin = std::max(0, egg.xmin - 50);
    crop.xmax = std::min(screen_width, egg.xmax + 50);
    if (crop.empty()) crop = EggBox{};
    return crop;
}

std::optional<int64_t> parse_egg_timer(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string cleaned;
    cleaned.reserve(text.size());
    for (char c : text) {
        if (c == 'o' || c == 'O') {
            cleaned.push_back('0');
        } else if (is_digit(c) || is_space(c) || is_kept_punctuation(c)) {
            cleaned.push_back(c);
        } else {
            cleaned.push_back(' ');
        }
    }

    // A run longer than any timer shows is noise beside the timer: it still
    // counts as a group (so the group rules fail on it), but no pattern may
    // take digits from it, so it is masked for the pattern search.
    struct Group {
        size_t length;
        int64_t value;  // kTooLong for a run longer than kMaxTimerGroupDigits
    };
    constexpr int64_t kTooLong = std::numeric_limits<int64_t>::max();
    std::vector<Group> groups;
    for (size_t i = 0; i < cleaned.size();) {
        if (!is_digit(cleaned[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < cleaned.size() && is_digit(cleaned[j])) ++j;
        if (j - i > kMaxTimerGroupDigits) {
            groups.push_back({j - i, kTooLong});
            std::fill(cleaned.begin() + static_cast<std::ptrdiff_t>(i), cleaned.begin() + static_cast<std::ptrdiff_t>(j),
                      kMaskedDigit);
        } else {
            groups.push_back({j - i, number(std::string_view(cleaned).substr(i, j - i))});
        }
        i = j;
    }
    if (groups.empty()) return std::nullopt;
    const std::string_view s = cleaned;

    if (groups.size() == 3) {
        int64_t h = groups[0].value, m = groups[1].value, sec = groups[2].value;
        if (h < 24 && m < 60 && sec < 60) return hms(h, m, sec);
    } else if (groups.size() == 2) {
        int64_t m = groups[0].value, sec = groups[1].value;
        if (m < 120 && sec < 60) return hms(0, m, sec);
    } else if (groups.size() == 1 && groups[0].length <= kMaxTimerGroupDigits) {
        const int64_t v = groups[0].value;
        if (groups[0].length >= 5) {
            int64_t h = v / 10000, m = v / 100 % 100, sec = v % 100;
            if (h < 24 && m < 60 && sec < 60) return hms(h, m, sec);
        } else if (groups[0].length >= 3) {
            int64_t m = v / 100, sec = v % 100;
            if (m < 120 && sec < 60) return hms(0, m, sec);
        }
    }

    if (auto p = first_pattern(s, 3)) {
        int64_t h = (*p)[0], m = (*p)[1], sec = (*p)[2];
        if (h < 24 && m < 60 && sec < 60) return hms(h, m, sec);
    }
    if (auto p = first_pattern(s, 2)) {
        int64_t m = (*p)[0], sec = (*p)[1];
        if (m < 60 && sec < 60) return hms(0, m, sec);
    }
    return std::nullopt;
}

bool timer_reading_accepted(std::optional<int64_t> seconds, int64_t max_seconds) {
    return seconds && *seconds > 0 && *seconds <= max_seconds;
}

HammerAnswer hammer_answer(const std::string& egg) {
    return egg == kGoldenEgg ? HammerAnswer::Confirm : HammerAnswer::Cancel;
}

bool double_smash_follows(const std::string& egg, bool golden_hammer_used, bool ended_on_cooldown_notice,
                          bool running) {
    return egg == kGoldenEgg && !golden_hammer_used && !ended_on_cooldown_notice && running;
}

JitterRange due_jitter(EggOutcome outcome) {
    switch (outcome) {
        case EggOutcome::TimerRead:
        case EggOutcome::TimerUnreadable:
            return {10, 45};
        case EggOutcome::FirstTryFailed:
            return {5, 30};
        case EggOutcome::SecondTryFailed:
            return {0, 0};
        case EggOutcome::Smashed:
        case EggOutcome::HammerCancelled:
        case EggOutcome::CooldownNotice:
            break;
    }
    return {0, 30};
}

double egg_due_time(EggOutcome outcome, double now, double due, int64_t seconds, int cooldown_seconds,
                    int fallback_seconds, int jitter) {
    switch (outcome) {
        case EggOutcome::TimerRead:
            return now + static_cast<double>(seconds) + jitter;
        case EggOutcome::Smashed:
        case EggOutcome::HammerCancelled:
            return now + cooldown_seconds + jitter;
        case EggOutcome::TimerUnreadable:
        case EggOutcome::CooldownNotice:
        case EggOutcome::FirstTryFailed:
            return now + fallback_seconds + jitter;
        case EggOutcome::SecondTryFailed:
            return std::max(due, now) + fallback_seconds;
    }
    return now;
}

TabChoice choose_activities_tab(const std::vector<TabScore>& scores) {
    TabChoice choice;
    for (size_t i = 0; i < scores.size(); ++i) {
        if (scores[i].found && scores[i].confidence > choice.confidence) {
            choice.best = i;
            choice.confidence = scores[i].confidence;
        }
    }
    choice.accepted = choice.best && choice.confidence >= kActivitiesTabAccept;
    return choice;
}

double navigation_backoff_seconds(int failures) {
    if (failures <= 0) return 0.0;
    constexpr double kFirst = 300.0, kLongest = 3600.0;
    double wait = kFirst;
    for (int i = 1; i < failures && wait < kLongest; ++i) wait *= 2;
    return std::min(wait, kLongest);
}

}  // namespace talmyr
