/*
 * Reads a rally timer out of noisy OCR text. The text is first reduced to digits and colons, then
 * tried as three runs, as two runs, and last as one run without colons; the first reading that
 * succeeds is returned. Values are not checked against 59, so "99:99" comes back as 99 minutes and
 * 99 seconds.
 */
#include "managers/rally_timer.h"

#include <charconv>
#include <string>
#include <vector>

namespace talmyr {
namespace {

// Scans left to right and does not rescan what it inserted. `from` must not be empty, or the
// position would never advance.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t hit = s.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(s, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    out.append(s, pos, std::string::npos);
    return out;
}

std::optional<long long> to_number(std::string_view digits) {
    long long v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // The whole run must be consumed; a value beyond long long sets ec and gives nothing.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

// `cleaned` holds only digits and colons: it is a sequence of digit runs and
// colon runs. A leftmost match of N runs joined by single colons is the first
// digit run followed by N-1 (single colon, digit run) pairs.
std::optional<std::vector<std::string_view>> leftmost_runs(std::string_view cleaned, size_t n) {
    struct Token { bool digits; std::string_view text; };
    std::vector<Token> tokens;
    for (size_t i = 0; i < cleaned.size();) {
        bool digit = cleaned[i] != ':';
        size_t j = i;
        while (j < cleaned.size() && (cleaned[j] != ':') == digit) ++j;
        tokens.push_back({digit, cleaned.substr(i, j - i)});
        i = j;
    }
    for (size_t t = 0; t < tokens.size(); ++t) {
        if (!tokens[t].digits) continue;
        std::vector<std::string_view> runs{tokens[t].text};
        size_t k = t;
        // Tokens alternate between digits and colons, so k + 2 is again a digit run. A "::" breaks
        // the chain: "5::12:34" has no three joined runs, but for two it yields 12 and 34. The
        // returned views point into `cleaned`, which must outlive them.
        while (runs.size() < n && k + 2 < tokens.size() && tokens[k + 1].text == ":") {
            k += 2;
            runs.push_back(tokens[k].text);
        }
        if (runs.size() == n) return runs;
    }
    return std::nullopt;
}

}  // namespace

std::optional<RallyTimer> parse_timer_string(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string cleaned(text);
    cleaned = replace_all(cleaned, ";", ":");
    // This must come before the single dot: "12..34" becomes "12:34" here, but would become
    // "12::34" the other way round and no longer pair up.
    cleaned = replace_all(cleaned, "..", ":");
    cleaned = replace_all(cleaned, ".", ":");
    cleaned = replace_all(cleaned, ",", ":");
    std::erase_if(cleaned, [](char c) { return !((c >= '0' && c <= '9') || c == ':'); });

    // Three runs are tried before two, else "1:02:03" would be read as 1 minute 2 seconds.
    if (auto runs = leftmost_runs(cleaned, 3)) {
        auto h = to_number((*runs)[0]), m = to_number((*runs)[1]), s = to_number((*runs)[2]);
        if (h && m && s) return RallyTimer{*h, *m, *s};
    }
    if (auto runs = leftmost_runs(cleaned, 2)) {
        auto m = to_number((*runs)[0]), s = to_number((*runs)[1]);
        if (m && s) return RallyTimer{0, *m, *s};
    }
    size_t first = cleaned.find_first_not_of(':');
    if (first == std::string::npos) return std::nullopt;
    size_t last = cleaned.find(':', first);
    std::string_view digits = std::string_view(cleaned).substr(first, last == std::string::npos ? std::string::npos : last - first);
    if (digits.size() < 3) return std::nullopt;
    auto val = to_number(digits);
    if (!val) return std::nullopt;
    // "12345" gives 123 minutes 45 seconds, while "059" gives minute 0 and is refused.
    long long m = *val / 100, s = *val % 100;
    if (m > 0) return RallyTimer{0, m, s};
    return std::nullopt;
}

}  // namespace talmyr
