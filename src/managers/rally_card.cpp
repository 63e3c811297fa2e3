/*
 * Finds out which monster a rally card shows and at what level, from a template name or from OCR
 * text. The level can come from a written number, from a title word or from a power figure. For
 * the power route, card_power_candidates or power_number_texts picks the numbers out of the text,
 * parse_power_number converts them, and match_power_to_level returns the level whose listed power
 * lies closest. Texts are cut to a byte limit before they meet a regex. The patterns and tables
 * are built on first use and stay unchanged, so references and pointers to them remain valid.
 */
#include "managers/rally_card.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <regex>

#include "core/py_format.h"

namespace talmyr {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The result is a view into the caller's text and is valid only as long as that text is.
std::string_view strip(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Positions and lengths of the card text count characters, not UTF-8 bytes.
size_t char_count(std::string_view s) {
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so only the other bytes count:
        // U+2019 has three bytes and counts once.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string_view first_chars(std::string_view s, size_t n) {
    size_t seen = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // Cuts where the next character starts, so a character of several bytes is never
            // split.
            if (seen == n) return s.substr(0, i);
            ++seen;
        }
    }
    return s;
}

// libstdc++'s regex recurses once per character it matches, so a long run in
// outside text (OCR of a card, some hundred characters) could overflow a
// thread's stack: every text goes to a regex cut to this many bytes, at a
// character's start. About 300 bytes of stack per character: a 1 MiB thread
// takes this with room to spare.
constexpr size_t kMaxRegexTextBytes = 1000;

std::string_view regex_bounded(std::string_view text) {
    if (text.size() <= kMaxRegexTextBytes) return text;
    // Steps back while the cut would fall inside a character: if one fills bytes 999 to 1001, the
    // text ends before byte 999. The byte at cut exists because the text is longer than the limit.
    size_t cut = kMaxRegexTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

// A power number: digits, optionally one separator (. , ' or the right single
// quotation mark U+2019) and digits.
#define TALMYR_POWER_NUMBER "\\d+(?:(?:[.,']|\xE2\x80\x99)\\d+)?"

// The "m" is optional here, unlike in m_power_number. Group 1 holds the bare number: "x 12.5m"
// gives "12.5". The pattern works on bytes, which is why the three-byte quotation mark is an
// alternative of its own and not part of the bracket set.
const std::regex& after_keyword_number() {
    static const std::regex re("(?:x\\s*)?(" TALMYR_POWER_NUMBER ")\\s*m?");
    return re;
}
const std::regex& m_power_number() {
    // The word end after the "m" keeps "12 min" from counting as a power, while "12.5 m" does.
    static const std::regex re("(?:x\\s*)?(" TALMYR_POWER_NUMBER ")\\s*m\\b");
    return re;
}
const std::regex& any_power_number() {
    static const std::regex re(TALMYR_POWER_NUMBER);
    return re;
}

struct NamePatterns {
    const char* id;
    std::vector<std::regex> patterns;
};

// The order of the table matters: monster_from_ocr_text returns the first entry with a hit,
// wherever in the text it lies.
const std::vector<NamePatterns>& ocr_patterns() {
    static const std::vector<NamePatterns> table = [] {
        // The patterns match inside longer words too, which lets them survive OCR noise. "pan" is
        // bound to whole words because such a short piece would also be found in a word like
        // "company".
        const std::vector<std::pair<const char*, std::vector<const char*>>> src = {
            {"ymir", {"ymir", "ynir", "vmir", "ymlr", "tmir", "ymjr", "vnir"}},
            {"sphinx", {"sphinx", "sphlnx", "sphnx", "sphin", "sphlx"}},
            {"golem", {"golem", "golen", "gol[eo]m"}},
            {"witch", {"witch", "witc[hkl]"}},
            {"warlord", {"warlord", "war[\\s_-]*lord", "vvarlord", "walord"}},
            {"hydra", {"hydra", "h[yv]dra"}},
            {"lava_turtle", {"lava", "turt", "turtl", "turt1e"}},
            {"knight_bayard", {"knight", "bayard", "bavard", "knig"}},
            {"cerberus", {"cerberus", "cerb", "ceberus"}},
            {"pan", {"\\bpan\\b"}},
            {"viking", {"viking", "vikin", "vik"}},
            {"garuda", {"garuda", "garud"}},
        };
        std::vector<NamePatterns> out;
        for (const auto& [id, pats] : src) {
            NamePatterns np{id, {}};
            for (const char* p : pats) np.patterns.emplace_back(p);
            out.push_back(std::move(np));
        }
        return out;
    }();
    return table;
}

using PowerTable = std::vector<std::pair<std::string_view, std::vector<std::pair<int, double>>>>;

const PowerTable& power_mappings() {
    static const PowerTable table = [] {
        // The level is the place in the list, counted from 1: in the ymir row 206.4 is level 4. A
        // power inserted in the middle shifts every level after it.
        auto row = [](std::initializer_list<double> powers) {
            std::vector<std::pair<int, double>> r;
            int level = 1;
            for (double p : powers) r.emplace_back(level++, p);
            return r;
        };
        return PowerTable{
            {"lava_turtle", row({12.4, 22.3, 74.5, 147.5, 225.2, 668.1, 1500.0})},
            {"golem", row({12.4, 22.3, 74.5, 147.5, 225.2, 668.1, 1500.0})},
            {"witch", row({13.0, 24.6, 85.6, 154.8, 225.2, 668.1, 1500.0})},
            {"warlord", row({13.0, 24.6, 85.6, 154.8, 225.2, 668.1, 1500.0})},
            {"ymir", row({23.4, 70.8, 120.2, 206.4, 361.3, 722.6, 1800.0})},
            {"sphinx", row({12.4, 22.3, 74.5, 147.5, 225.2, 472.9, 914.4, 2000.0})},
            {"pan", row({22.3, 42.8, 122.9, 206.4, 361.3, 711.7, 1800.0})},
            {"hydra", row({84.9, 120.6, 198.9, 328.4, 678.8, 1500.0})},
            {"knight_bayard", row({65.5, 147.5, 225.2, 668.1, 1500.0})},
            {"cerberus", row({68.2, 153.4, 234.2, 694.9, 1500.0})},
        };
    }();
    return table;
}

}  // namespace

bool monster_filter_value(const MonsterFilters& filters, std::string_view id, bool fallback) {
    auto it = filters.find(std::string(id));
    return it == filters.end() ? fallback : it->second;
}

std::string combine_card_lines(std::string_view first, std::string_view second) {
    // kept and rest are views into this string, so it must stay unchanged until out is built.
    std::string joined = std::string(first) + "\n" + std::string(second);
    std::vector<std::string_view> kept;
    std::string_view rest = joined;
    for (;;) {
        size_t nl = rest.find('\n');
        std::string_view line = strip(rest.substr(0, nl));
        // A line both texts contain is kept once, at its first place: "Ymir\nLv.3" with
        // "Lv.3\n12M" gives "Ymir | Lv.3 | 12M". Lines must be equal after stripping to count as
        // the same.
        if (!line.empty() && std::find(kept.begin(), kept.end(), line) == kept.end()) kept.push_back(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    std::string out;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i) out += " | ";
        out += kept[i];
    }
    return out;
}

// Only the keys of filters are used; whether a monster is switched on plays no part. The keys are
// compared with a lower-case name, so a key with capitals cannot match.
std::optional<std::string> monster_from_template(std::string_view template_name,
                                                 const MonsterFilters& filters) {
    std::string m_name(regex_bounded(template_name));
    for (size_t pos; (pos = m_name.find("monster_")) != std::string::npos;) m_name.erase(pos, 8);
    const std::string lower = lower_ascii(m_name);

    std::vector<const std::string*> sorted_filters;
    for (const auto& kv : filters) sorted_filters.push_back(&kv.first);
    // Longer keys are tried first so that a key is not beaten by its own beginning: with "lava"
    // and "lava_turtle" both present, "lava_turtle_3" gives "lava_turtle". The pointers refer to
    // keys inside filters, which does not change here.
    std::stable_sort(sorted_filters.begin(), sorted_filters.end(),
                     [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
    for (const std::string* key : sorted_filters)
        if (lower.starts_with(*key)) return *key;

    // Reached only when no key begins the name: "map_b12" and "map_b_12" both give "boss_12".
    static const std::regex boss("_b_?(\\d+)");
    std::smatch m;
    if (std::regex_search(lower, m, boss)) return "boss_" + m[1].str();
    return std::nullopt;
}

std::optional<std::string> monster_from_ocr_text(std::string_view lower_text) {
    // The text must already be lower case, since the patterns are and nothing is converted here.
    lower_text = regex_bounded(lower_text);
    for (const auto& monster : ocr_patterns())
        for (const auto& pattern : monster.patterns)
            if (std::regex_search(lower_text.data(), lower_text.data() + lower_text.size(), pattern)) return std::string(monster.id);
    return std::nullopt;
}

// Only the first level mark in the text counts. If its number is outside 1..max_lvl the result is
// empty, even when a valid one follows.
std::optional<int> level_from_text(std::string_view card_text, int max_lvl, std::string* digits) {
    static const std::regex level_re("(?:lv|level|lv\\.)\\s*(\\d+)");
    const std::string lower = lower_ascii(regex_bounded(card_text));
    std::smatch m;
    if (!std::regex_search(lower, m, level_re)) return std::nullopt;
    const std::string first = m[1].str();
    long long val = 0;
    auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), val);
    // A run too long for the integer is far above every level: dropped like one.
    if (ec != std::errc() || val < 1 || val > max_lvl) return std::nullopt;
    // Written only on success, and as read: "lv.03" returns 3 and stores "03".
    if (digits) *digits = first;
    return static_cast<int>(val);
}

std::optional<int> level_from_title(std::string_view monster_id, std::string_view card_text) {
    using Words = std::vector<const char*>;
    const Words* words = nullptr;
    // The place of a word in its list is the level, and the lists differ: "senior" is level 3 for
    // hydra but level 2 for knight_bayard.
    static const Words hydra = {"junior", "medium", "senior", "legendary", "epic", "mythical"};
    static const Words knight = {"junior", "senior", "excellent", "legendary", "epic"};
    static const Words cerberus = {"junior", "medium", "senior", "legendary", "epic"};
    if (monster_id == "hydra") words = &hydra;
    else if (monster_id == "knight_bayard") words = &knight;
    else if (monster_id == "cerberus") words = &cerberus;
    if (!words) return std::nullopt;
    const std::string lower = lower_ascii(card_text);
    // The order of the list decides, not the order in the text: a hydra card with both "epic" and
    // "junior" gives level 1.
    for (size_t i = 0; i < words->size(); ++i)
        if (lower.find((*words)[i]) != std::string::npos) return static_cast<int>(i) + 1;
    return std::nullopt;
}

// Null for a monster without listed powers, such as viking or garuda, which the OCR patterns do
// know. Callers have to test the pointer.
const std::vector<std::pair<int, double>>* power_row(std::string_view monster_id) {
    for (const auto& [id, row] : power_mappings())
        if (id == monster_id) return &row;
    return nullptr;
}

std::optional<int> match_power_to_level(const std::vector<PowerCandidate>& candidates,
                                        std::string_view monster_id,
                                        const std::function<void(const PowerPair&)>& on_accept) {
    const auto* row = power_row(monster_id);
    if (!row) return std::nullopt;
    // Above any difference that can be accepted: the widest tolerance is 12% of 2000, which is
    // 240.
    double best = 9999.0;
    std::optional<int> result;
    for (const auto& candidate : candidates) {
        const double v = candidate.value;
        // OCR may lose or misplace the decimal point, so several scales of the number are tried.
        // For ymir, 2065 / 10 = 206.5 lies 0.1 from level 4, and 2065 / 100 = 20.65 lies 2.75 from
        // level 1. Both are within tolerance, and the smaller difference gives level 4.
        std::vector<double> scales = {v, v / 10.0, v / 100.0, v / 1000.0, v * 10.0, v * 100.0};
        // Covers a power written out in full: 206400000 / 1000000 = 206.4.
        if (v >= 100000) {
            scales.push_back(v / 1000000.0);
            scales.push_back(v / 100000.0);
        }
        for (double s : scales) {
            for (const auto& [level, p] : *row) {
                // The floor of 2.5 matters for small powers: 12% of 12.4 is only about 1.5, while
                // 1500 allows 180.
                const double tolerance = std::max(2.5, p * 0.12);
                const double diff = std::fabs(s - p);
                if (!(diff <= tolerance)) continue;
                // Reports each pair within tolerance, not just the final winner. The pair points
                // at the candidate in the caller's vector, so a callback must not keep it beyond
                // that vector's life.
                if (on_accept) on_accept(PowerPair{s, level, p, tolerance, diff, &candidate});
                // On an equal difference the earlier pair stays, so the order of candidates,
                // scales and levels settles ties.
                if (diff < best) {
                    best = diff;
                    result = level;
                }
            }
        }
    }
    return result;
}

std::optional<double> parse_power_number(std::string_view text) {
    std::string norm(text);
    // Each separator is taken as a decimal point: "74,5" is 74.5. A text with two separators gets
    // two points and fails the end test below.
    for (std::string_view sep : {std::string_view(","), std::string_view("'"), std::string_view("\xE2\x80\x99")})
        for (size_t pos; (pos = norm.find(sep)) != std::string::npos;) norm.replace(pos, sep.size(), ".");
    double v = 0;
    auto [end, ec] = std::from_chars(norm.data(), norm.data() + norm.size(), v, std::chars_format::fixed);
    if (ec != std::errc() || end != norm.data() + norm.size()) return std::nullopt;
    return v;
}

std::vector<std::string> power_number_texts(std::string_view text) {
    text = regex_bounded(text);
    std::vector<std::string> out;
    for (std::cregex_iterator it(text.data(), text.data() + text.size(), any_power_number()), end; it != end; ++it)
        out.push_back(it->str());
    return out;
}

std::vector<PowerCandidate> card_power_candidates(std::string_view card_text, const LogCallback& log) {
    // The full spellings stand before the stems "rally" and "rall" that they contain, because the
    // suffix to be scanned starts where the matched keyword ends.
    static const char* const rally_candidates_words[] = {
        "rallying", "rallving", "rallyir", "rallvin", "rallye", "rallvin", "rallving",
        "rallvin",  "rallvng",  "rallin",  "rallv",   "rally",  "rall"};
    const std::string cleaned_card_text = lower_ascii(regex_bounded(card_text));
    std::vector<PowerCandidate> raw_power_candidates;

    // Strategy 1: the first keyword of the list that occurs at all, wherever it stands.
    for (std::string_view kw : rally_candidates_words) {
        size_t pos = cleaned_card_text.find(kw);
        if (pos == std::string::npos) continue;
        const std::string suffix = cleaned_card_text.substr(pos + kw.size());
        log("   -> Strategy 1: Found keyword '" + std::string(kw) + "' at index " +
            std::to_string(char_count(std::string_view(cleaned_card_text).substr(0, pos))) +
            ". Scanning suffix: '" + std::string(first_chars(suffix, 65)) + "...'");
        std::smatch m;
        // Takes the first number anywhere behind the keyword, whether or not an "m" follows it.
        if (std::regex_search(suffix, m, after_keyword_number())) {
            if (auto value = parse_power_number(m[1].str())) {
                raw_power_candidates.push_back({*value, "Strategy 1 (After Rallying)"});
                log("   -> Strategy 1 succeeded. Found raw candidate power value: " + py::float_repr(*value) + "M");
            }
        }
        // Stops after the first keyword present, even if no number followed it; strategy 2 runs in
        // either case.
        break;
    }

    // Strategy 2: the numbers followed by a word-ending "m".
    std::vector<std::string> power_matches;
    for (std::sregex_iterator it(cleaned_card_text.begin(), cleaned_card_text.end(), m_power_number()), end;
         it != end; ++it)
        power_matches.push_back((*it)[1].str());
    // With two or more powers the second is used and the others are ignored; a single one is used
    // as it is.
    if (power_matches.size() >= 2) {
        if (auto value = parse_power_number(power_matches[1])) {
            raw_power_candidates.push_back({*value, "Strategy 2 (Second 'M' power on card)"});
            log("   -> Strategy 2 succeeded. Found second 'M' power candidate: " + py::float_repr(*value) +
                "M (all matching M powers: " + py::str_list(power_matches) + ")");
        }
    } else if (power_matches.size() == 1) {
        if (auto value = parse_power_number(power_matches[0])) {
            raw_power_candidates.push_back({*value, "Strategy 2 (Single 'M' power on card)"});
            log("   -> Strategy 2 found single 'M' power candidate: " + py::float_repr(*value) + "M");
        }
    }
    // Holds at most two entries, strategy 1 first. "rallying 74.5m" gives 74.5 twice, which does
    // not change the level found.
    return raw_power_candidates;
}

std::optional<int> level_from_card_power(std::string_view card_text, std::string_view monster_id,
                                         const LogCallback& log) {
    log("🔮 Extracting monster power from Full Card OCR text directly (preventing player-power confusion)...");
    const auto raw_power_candidates = card_power_candidates(card_text, log);
    std::optional<int> detected_lvl;
    // For a monster without a power row the numbers are still read and logged, but no match is
    // tried.
    if (!raw_power_candidates.empty() && power_row(monster_id)) {
        detected_lvl = match_power_to_level(raw_power_candidates, monster_id, [&](const PowerPair& pair) {
            log("   -> Card text extracted power " + py::fixed(pair.scale, 2) + "M (" + pair.candidate->label +
                ") matches level " + std::to_string(pair.level) + " target " + py::float_repr(pair.target) +
                "M (Diff: " + py::fixed(pair.diff, 2) + ")");
        });
        if (detected_lvl)
            log("🎯 Successfully matched monster level to Level " + std::to_string(*detected_lvl) +
                " from direct card power extraction!");
    }
    // Only announces the fallback: the empty result is all this function hands back, and
    // level_from_power_area_text takes the texts of that second reading.
    if (!detected_lvl)
        log("⚠️ Fallback: Direct card power extraction did not match any standard levels. Running fallback "
            "power Area ROI OCR...");
    return detected_lvl;
}

std::optional<int> level_from_power_area_text(std::string_view ocr_6, std::string_view ocr_11,
                                              std::string_view monster_id, const LogCallback& log) {
    // The line feed keeps the last number of one text from running into the first of the other:
    // "74" and "5" do not become "745". power_number_texts cuts the joined text, so a very long
    // first text leaves less room for the second.
    const std::string power_text_combined = std::string(ocr_6) + "\n" + std::string(ocr_11);
    std::string shown(strip(power_text_combined));
    for (size_t pos; (pos = shown.find('\n')) != std::string::npos;) shown.replace(pos, 1, " | ");
    log("🔍 Power Area OCR Read: '" + shown + "'");

    const auto raw_matches = power_number_texts(power_text_combined);
    log("🔢 Numbers extracted from power OCR: " + py::str_list(raw_matches));
    std::vector<PowerCandidate> candidates;
    for (const auto& text : raw_matches)
        if (auto value = parse_power_number(text)) candidates.push_back({*value, {}});

    // Leaves before the matching is announced in the log; the numbers read have been logged by
    // then.
    if (!power_row(monster_id)) return std::nullopt;
    log("⚖️ Matching " + std::to_string(candidates.size()) + " candidates against mapping tolerances for " +
        std::string(monster_id) + ":");
    auto matched_lvl_via_power = match_power_to_level(candidates, monster_id, [&](const PowerPair& pair) {
        log("   -> Scale " + py::fixed(pair.scale, 2) + "M matched Lv." + std::to_string(pair.level) + " target (" +
            py::float_repr(pair.target) + "M +/- " + py::fixed(pair.tolerance, 2) + "). Diff: " +
            py::fixed(pair.diff, 2));
    });
    if (matched_lvl_via_power)
        log("🎯 Matched to Level " + std::to_string(*matched_lvl_via_power) + " based on closest power lookup.");
    return matched_lvl_via_power;
}

}  // namespace talmyr
