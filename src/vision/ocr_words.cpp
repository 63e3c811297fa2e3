/*
 * Turns the OCR engine's tab-separated output into rows and looks for the first word that matches
 * one of the caller's keywords. Text takes one path throughout: UTF-8 bytes are decoded to code
 * points, trimmed, lowered or filtered there, and encoded again, so no step cuts a character in
 * half. Parsing keeps the confidence cell as text; the search turns it into a number and passes
 * over rows where that fails. Nothing is shared between calls, and bad input leads to skipped
 * rows, empty results or U+FFFD rather than an error code.
 */
#include "vision/ocr_words.h"

#include "core/unicode_text.h"

#include <charconv>
#include <cmath>

namespace talmyr {

namespace {

std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    // Each pass of the loop consumes at least one byte and adds one code point, so the byte count
    // is an upper bound.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the number of bytes that follow; 4 marks a byte that
        // cannot start a character, such as a lone continuation byte.
        size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 4;
        if (extra == 0) {
            out.push_back(c);
            ++i;
            continue;
        }
        bool ok = extra < 4 && i + extra < s.size();
        // The mask keeps the lead byte's payload bits. For E2 82 AC, extra is 2 and the mask 0x0F,
        // so cp goes 0x2, 0x82, 0x20AC.
        char32_t cp = c & (0x3F >> extra);
        for (size_t k = 1; ok && k <= extra; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (!ok) {  // a stray or cut-off byte stands for itself as U+FFFD
            out.push_back(0xFFFD);
            // Only one byte is passed over, so the bytes after a broken lead are read afresh: E2
            // 41 42 gives U+FFFD, A, B.
            ++i;
            continue;
        }
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

std::string encode_utf8(const std::u32string& s) {
    std::string out;
    for (char32_t cp : s) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// The characters Python's str.isspace() accepts.
bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_letter_or_digit(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return unicode_letter_or_digit(c);
}

char32_t to_lower(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return unicode_lower(c);
}

// Succeeds only when the whole cell is a number, without spaces or a plus sign. On "96.57" it
// returns false although out already holds 96, so callers must ignore out after a failure.
bool parse_int(std::string_view s, int& out) {
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && ptr == s.data() + s.size();
}

// The cells are views into line and live no longer than its text. Empty cells are kept, because
// columns are found by position: "a", two tabs and "b" give three cells.
std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> cells;
    size_t start = 0;
    while (true) {
        size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            cells.push_back(line.substr(start));
            return cells;
        }
        cells.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

}  // namespace

std::vector<OcrWordRow> parse_tesseract_tsv(std::string_view tsv) {
    std::vector<OcrWordRow> rows;
    size_t start = 0;
    while (start < tsv.size()) {
        size_t end = tsv.find('\n', start);
        std::string_view line = tsv.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Moved on before any of the checks below can skip the line; otherwise a skipped line
        // would be read forever.
        start = end == std::string_view::npos ? tsv.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.rfind("level", 0) == 0) continue;
        std::vector<std::string_view> cells = split_tabs(line);
        // The box numbers are cells 6 to 9, so ten cells are the least that can be indexed.
        if (cells.size() < 10) continue;
        OcrWordRow row;
        if (!parse_int(cells[6], row.left) || !parse_int(cells[7], row.top) || !parse_int(cells[8], row.width) ||
            !parse_int(cells[9], row.height))
            continue;
        if (cells.size() > 10) row.conf = std::string(cells[10]);
        if (cells.size() > 11) row.text = std::string(cells[11]);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<int> parse_confidence(std::string_view cell) {
    std::string_view s = cell;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    if (s.empty()) return std::nullopt;
    int whole = 0;
    // Plain integers end here; a value with a fraction fails the whole-cell test and is read as a
    // double below.
    if (parse_int(s, whole)) return whole;
    double value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::fixed);
    // from_chars also accepts "inf" and "nan", hence the finite test. An exponent stops the fixed
    // format early, so "1e2" is refused.
    if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    // Converting a double outside int's range is undefined, so such values must be turned away
    // before the cast.
    if (value >= 2147483647.0 || value <= -2147483648.0) return std::nullopt;
    return static_cast<int>(std::trunc(value));
}

std::string strip_white_space(std::string_view text) {
    std::u32string s = decode_utf8(text);
    size_t b = 0, e = s.size();
    while (b < e && is_white(s[b])) ++b;
    while (e > b && is_white(s[e - 1])) --e;
    return encode_utf8(s.substr(b, e - b));
}

std::string lower_text(std::string_view text) {
    std::u32string s = decode_utf8(text);
    for (char32_t& c : s) c = to_lower(c);
    return encode_utf8(s);
}

std::string letters_and_digits(std::string_view text) {
    std::u32string s = decode_utf8(text), out;
    for (char32_t c : s)
        if (is_letter_or_digit(c)) out.push_back(c);
    return encode_utf8(out);
}

size_t character_count(std::string_view text) {
    return decode_utf8(text).size();
}

std::optional<KeywordHit> find_keyword(const std::vector<OcrWordRow>& rows, const std::vector<std::string>& keywords,
                                       int threshold_conf) {
    // Same order and length as keywords, so that index k also finds the caller's own spelling for
    // the hit.
    std::vector<std::string> keys;
    keys.reserve(keywords.size());
    for (const auto& k : keywords) keys.push_back(lower_text(strip_white_space(k)));
    for (const OcrWordRow& row : rows) {
        std::string word = lower_text(strip_white_space(row.text));
        if (!row.conf) continue;
        std::optional<int> conf = parse_confidence(*row.conf);
        if (!conf) continue;
        // The empty-word test stands apart from the threshold: with a threshold of -1, rows
        // without text would otherwise get through.
        if (*conf < threshold_conf || word.empty()) continue;
        std::string cleaned = letters_and_digits(word);
        if (cleaned.empty()) continue;
        // Short words must equal a keyword outright: "no" does not match "notice", while "not"
        // does. Characters are counted because a two-letter accented word can take three bytes or
        // more.
        bool long_enough = character_count(cleaned) >= 3;
        for (size_t k = 0; k < keys.size(); ++k) {
            const std::string& key = keys[k];
            // Substring search on valid UTF-8 finds whole characters only.
            bool match = key == cleaned ||
                         (long_enough && (cleaned.find(key) != std::string::npos || key.find(cleaned) != std::string::npos));
            if (!match) continue;
            KeywordHit hit;
            hit.keyword = keywords[k];
            hit.word = word;
            // Each value is halved and truncated on its own before the centre is taken: left 101
            // and width 51 become 50 and 25, giving x = 50 + 12 = 62.
            int left_h = static_cast<int>(row.left * 0.5), top_h = static_cast<int>(row.top * 0.5);
            int w_h = static_cast<int>(row.width * 0.5), h_h = static_cast<int>(row.height * 0.5);
            hit.x = left_h + w_h / 2;
            hit.y = top_h + h_h / 2;
            hit.confidence = *conf;
            return hit;
        }
    }
    return std::nullopt;
}

}  // namespace talmyr
