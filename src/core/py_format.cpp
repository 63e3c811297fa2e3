/*
 * Writes numbers, strings and lists the way Python shows them, and reads numbers by rules close to
 * Python's int() and float(). The number output goes through to_chars, and rounding to digits
 * formats with fixed() and parses the text back. The list writers differ in whether they quote
 * their elements through str_repr. Both parsers strip blanks, take one sign, drop digit
 * underscores and then require the rest to be used up; bad text gives an empty optional.
 */
#include "core/py_format.h"

#include "core/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace talmyr::py {

std::string float_repr(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    // Shortest round-trip digits in scientific form tell the decimal exponent.
    auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, sci.ptr);
    // atoi reads the signed exponent after the e: "1.5e-05" gives -5.
    int exponent = std::atoi(s.c_str() + s.find('e') + 1);
    if (exponent < -4 || exponent >= 16) return s;  // e.g. 1e+16, 1.5e-05
    // The exponent is now between -4 and 15, so the plain form fits in buf.
    auto fix = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    s.assign(buf, fix.ptr);
    // A whole number keeps a point to show that it is a float: 3 becomes "3.0".
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

std::string fixed(double v, int decimals) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    if (decimals < 0) decimals = 0;
    // to_chars ignores the C locale, unlike printf.
    std::string out(static_cast<size_t>(decimals) + 330, '\0');
    // The 330 extra characters hold the widest double: 309 integer digits, a sign and the point.
    auto r = std::to_chars(out.data(), out.data() + out.size(), v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return {};
    out.resize(static_cast<size_t>(r.ptr - out.data()));
    return out;
}

static int64_t clamp_to_int64(double v) {
    if (std::isnan(v)) return 0;
    constexpr double limit = 9223372036854775808.0;  // 2^63, exact in a double
    // The limits are unequal: 2^63 does not fit in an int64_t, but -2^63 does. Casting a value out
    // of range would be undefined, so both ends are clamped first.
    if (v >= limit) return std::numeric_limits<int64_t>::max();
    if (v < -limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

int64_t truncate(double v) { return clamp_to_int64(std::trunc(v)); }

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. For -2.5 the floor is -3, which is
// odd, so the result is -2.
int64_t round_half_even(double v) {
    if (std::isnan(v)) return 0;
    double lower = std::floor(v);
    double diff = v - lower;  // exact for doubles
    double r = lower;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(lower, 2.0) != 0)) r = lower + 1;
    return clamp_to_int64(r);
}

// Rounding through text uses the value the double really holds: 2.675 is stored slightly below
// that, so two digits give 2.67. Scaling by 100 first could turn it into a false tie.
double round_digits(double v, int ndigits) {
    if (!std::isfinite(v)) return v;
    if (ndigits < 0) ndigits = 0;
    if (ndigits > 100) ndigits = 100;
    std::string text = fixed(v, ndigits);
    // Starts as v, so the input comes back unchanged if the text cannot be parsed.
    double out = v;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

namespace {

// Code points that Python's repr() writes as escapes although they are not
// ASCII control characters (other controls, invisible format characters and
// separators that are not a plain space).
bool unprintable(char32_t cp) {
    return (cp >= 0x80 && cp <= 0xA0) || cp == 0xAD || (cp >= 0x2000 && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x205F && cp <= 0x2064) || cp == 0x3000 ||
           cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0xE000 && cp <= 0xF8FF);
}

void append_hex(std::string& out, const char* prefix, unsigned v, int digits) {
    static const char hex[] = "0123456789abcdef";
    out += prefix;
    // Takes four bits at a time from the highest digit down, so leading zeros are kept: 7 in two
    // digits gives "07".
    for (int k = digits - 1; k >= 0; --k) out += hex[(v >> (4 * k)) & 0xF];
}

}  // namespace

std::string str_repr(std::string_view s) {
    bool has_single = s.find('\'') != std::string_view::npos;
    bool has_double = s.find('"') != std::string_view::npos;
    // Double quotes are used only when they save escaping: a text with just an apostrophe gets
    // them, a text with both kinds gets single quotes and escaped apostrophes.
    char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        size_t start = i;
        if (!next_utf8(s, i, &cp)) {  // a stray byte, as Python's surrogate escape shows it
            append_hex(out, "\\u", 0xDC00u + static_cast<unsigned char>(s[start]), 4);
            continue;
        }
        if (cp == '\\' || cp == static_cast<char32_t>(quote)) {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0xFF && unprintable(cp))) {
            append_hex(out, "\\x", static_cast<unsigned>(cp), 2);
        } else if (unprintable(cp)) {
            // Four digits are enough, as the ranges in unprintable end at 0xFFFB.
            append_hex(out, "\\u", static_cast<unsigned>(cp), 4);
        } else {
            out.append(s.substr(start, i - start));
        }
    }
    out += quote;
    return out;
}

std::string int_list(const std::vector<int>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(values[i]);
    }
    return out + "]";
}

std::string str_list(const std::vector<std::string>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += str_repr(values[i]);
    }
    return out + "]";
}

// Elements are joined as they are, so the caller formats each one first; strings that need quotes
// belong in str_list.
std::string list(const std::vector<std::string>& elements) {
    std::string out = "[";
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i) out += ", ";
        out += elements[i];
    }
    return out + "]";
}

std::string point(int64_t x, int64_t y) {
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

std::string bool_text(bool v) { return v ? "True" : "False"; }

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the caller's text and must not outlive it.
std::string_view strip_blanks(std::string_view t) {
    while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
    return t;
}

// Removes a leading sign from `t`; true when it was a minus.
bool take_sign(std::string_view& t) {
    // False means a plus, no sign or empty text. Only one sign is taken, so in "--5" the second
    // stays and is rejected later.
    if (t.empty() || (t.front() != '+' && t.front() != '-')) return false;
    bool negative = t.front() == '-';
    t.remove_prefix(1);
    return negative;
}

// Removes the underscores that Python allows between two digits; empty
// optional when an underscore stands anywhere else.
std::optional<std::string> without_digit_underscores(std::string_view t) {
    std::string out;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '_') {
            out += t[i];
            continue;
        }
        // "1_000" passes as "1000", while "_1", "1_" and "1__0" are refused. The ends are tested
        // first so that neither neighbour is read outside the text.
        if (i == 0 || i + 1 == t.size() || !digit(t[i - 1]) || !digit(t[i + 1])) return std::nullopt;
    }
    return out;
}

}  // namespace

std::optional<long long> parse_int(std::string_view text) {
    auto t = strip_blanks(text);
    bool negative = take_sign(t);
    auto digits = without_digit_underscores(t);
    if (!digits || digits->empty()) return std::nullopt;
    for (char c : *digits)
        if (c < '0' || c > '9') return std::nullopt;
    unsigned long long magnitude = 0;
    // Digits beyond the unsigned 64-bit range give an error code here; the smaller signed range is
    // checked below.
    auto r = std::from_chars(digits->data(), digits->data() + digits->size(), magnitude);
    if (r.ec != std::errc() || r.ptr != digits->data() + digits->size()) return std::nullopt;
    constexpr unsigned long long max_positive = 9223372036854775807ull;
    if (magnitude > max_positive + (negative ? 1 : 0)) return std::nullopt;
    // The magnitude 2^63 is valid only with a minus. It has no positive long long to negate, so
    // INT64_MIN is returned directly.
    if (negative) return magnitude == max_positive + 1 ? INT64_MIN : -static_cast<long long>(magnitude);
    return static_cast<long long>(magnitude);
}

std::optional<double> parse_float(std::string_view text) {
    auto t = strip_blanks(text);
    bool negative = take_sign(t);
    auto body = without_digit_underscores(t);
    if (!body || body->empty()) return std::nullopt;
    // from_chars would take "inf", "nan" and a second sign; only digits, one
    // point and an exponent may follow here.
    char first = (*body)[0];
    if (!((first >= '0' && first <= '9') || first == '.')) return std::nullopt;
    double v = 0;
    auto r = std::from_chars(body->data(), body->data() + body->size(), v, std::chars_format::general);
    // Refuses numbers out of range such as "1e999" and text left over after the number, as in
    // "1.5x".
    if (r.ec != std::errc() || r.ptr != body->data() + body->size() || !std::isfinite(v)) return std::nullopt;
    // The sign is applied last, so "-0" gives negative zero.
    return negative ? -v : v;
}

}  // namespace talmyr::py
