#include "managers/bubble_schedule.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/pacific_time.h"

namespace talmyr {

double truce_seconds(std::string_view duration) {
    return duration == "3-day" ? kThreeDayTruceSeconds : kOneDayTruceSeconds;
}

WeekendWindow weekend_window(double now, int buffer_seconds) {
    const int64_t day = pacific_day(now);
    // 1970-01-01 was a Thursday: Monday 0 ... Sunday 6.
    const int64_t weekday = ((day % 7) + 7 + 3) % 7;
    const int64_t monday = day - weekday;
    WeekendWindow w;
    w.start = pacific_midnight_epoch(monday + 4) - buffer_seconds;
    w.end = pacific_midnight_epoch(monday + 7);
    w.sunday = weekday == 6;
    return w;
}

BubblePlan plan_bubble_step(const BubbleScheduleInputs& in) {
    BubblePlan plan;
    if (in.mode == "Always") {
        if (in.now < in.next_renewal) return plan;
        plan.step = (in.next_renewal == 0 || in.reading_pending) ? BubbleStep::first_reading : BubbleStep::renew;
        plan.duration = "3-day";
        return plan;
    }
    if (in.mode != "KE+SvS") return plan;
    const WeekendWindow w = weekend_window(in.now, in.buffer_seconds);
    if (in.now < w.start) {
        plan.step = BubbleStep::await_window;
        plan.next_renewal = w.start;
        return plan;
    }
    if (in.next_renewal != 0 && in.now < in.next_renewal) return plan;
    if (in.now - in.last_check <= kBubbleCheckSpacingSeconds) {
        plan.step = BubbleStep::spaced;
        plan.next_renewal = in.last_check + kBubbleCheckSpacingSeconds;
        return plan;
    }
    plan.step = BubbleStep::weekend_check;
    plan.duration = w.sunday ? "1-day" : "3-day";
    return plan;
}

double renewal_after_reading(double now, double remaining_seconds, int lead_hours) {
    return now + std::max(0.0, remaining_seconds - lead_hours * 3600.0);
}

double renewal_after_truce(double since, std::string_view duration, int lead_hours) {
    return renewal_after_reading(since, truce_seconds(duration), lead_hours);
}

namespace {

// "2d 18:00", or "18:00" without days.
std::string day_clock_text(int64_t days, int64_t hours, int64_t minutes) {
    char buf[96];
    if (days > 0) {
        std::snprintf(buf, sizeof buf, "%lldd %02lld:%02lld", static_cast<long long>(days),
                      static_cast<long long>(hours), static_cast<long long>(minutes));
    } else {
        std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(hours),
                      static_cast<long long>(minutes));
    }
    return buf;
}

}  // namespace

std::string renewal_text(double seconds) {
    // Capped far beyond any truce, so the cast stays defined.
    const int64_t s = seconds > 0 ? static_cast<int64_t>(std::floor(std::min(seconds, 1e15))) : 0;
    return day_clock_text(s / 86400, s % 86400 / 3600, s % 3600 / 60);
}

std::string ShieldTimer::shown() const { return day_clock_text(days, hours, minutes); }

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

size_t digits_end(std::string_view s, size_t i) {
    while (i < s.size() && is_digit(s[i])) ++i;
    return i;
}

// The digits s[from, to) as a number; at most kMaxTimerDigits of them, so
// the total of four such numbers stays far inside 64 bits.
std::optional<int64_t> number(std::string_view s, size_t from, size_t to) {
    if (to - from > kMaxTimerDigits) return std::nullopt;
    int64_t v = 0;
    for (size_t i = from; i < to; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

struct Found {
    bool matched = false;  // the pattern matched here
    std::optional<ShieldTimer> timer;  // its numbers, when they all fit
};

// "<hours>:<minutes>[:<seconds>]" at i.
Found hours_minutes_at(std::string_view s, size_t i, std::optional<int64_t> days) {
    Found f;
    if (i >= s.size() || !is_digit(s[i])) return f;
    const size_t h_end = digits_end(s, i);
    if (h_end >= s.size() || s[h_end] != ':' || h_end + 1 >= s.size() || !is_digit(s[h_end + 1])) return f;
    const size_t m_end = digits_end(s, h_end + 1);
    size_t s_begin = 0, s_end = 0;
    if (m_end + 1 < s.size() && s[m_end] == ':' && is_digit(s[m_end + 1])) {
        s_begin = m_end + 1;
        s_end = digits_end(s, s_begin);
    }
    f.matched = true;
    auto h = number(s, i, h_end), m = number(s, h_end + 1, m_end);
    auto sec = s_end > s_begin ? number(s, s_begin, s_end) : std::optional<int64_t>(0);
    if (days && h && m && sec) f.timer = ShieldTimer{*days, *h, *m, *sec};
    return f;
}

}  // namespace

std::optional<ShieldTimer> parse_shield_timer(std::string_view s) {
    // A match starts with a digit. Every start inside one digit run reaches
    // the same run end and so the same continuation: a run whose first digit
    // starts no match starts none, and only first digits need trying. That
    // keeps the search linear in the text.
    for (size_t i = 0; i < s.size();) {
        if (!is_digit(s[i])) {
            ++i;
            continue;
        }
        const size_t run_end = digits_end(s, i);
        if (run_end < s.size() && (s[run_end] == 'd' || s[run_end] == 'D')) {
            size_t k = run_end + 1;
            while (k < s.size() && is_blank(s[k])) ++k;
            Found with_days = hours_minutes_at(s, k, number(s, i, run_end));
            if (with_days.matched) return with_days.timer;
        }
        Found plain = hours_minutes_at(s, i, int64_t{0});
        if (plain.matched) return plain.timer;
        i = run_end;
    }
    return std::nullopt;
}

}  // namespace talmyr
