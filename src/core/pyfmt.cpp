/*
 * Turns doubles, integers and strings into Python-style text for log lines. Float digits come from
 * std::to_chars, which ignores the C locale, and the code here only rearranges them. Rounding to a
 * number of decimals goes through text as well: the value is printed with py_fixed and parsed
 * back. Both conversions to int64_t end in one shared clamp, so NaN and out-of-range input are
 * treated alike. For text lists, py_repr quotes the items before py_list joins them.
 */
#include "core/pyfmt.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace talmyr {

std::string py_float(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";

    // The shortest round-trip digits come from to_chars; only the layout
    // differs from C's: split into sign, digits and decimal exponent.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    std::string_view exp_text = sci.substr(e + 1);
    // from_chars accepts a minus sign but no plus sign, so the plus in "e+03" has to go first.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    int nd = static_cast<int>(digits.size());
    int decpt = exponent + 1;  // value = 0.<digits> x 10^decpt
    // Plain layout runs from 1e-4 to just below 1e16. 1e-4 has decpt -3 and gives 0.0001, while
    // 1e-5 (decpt -4) and 1e16 (decpt 17) take the exponent form.
    if (decpt > -4 && decpt <= 16) {
        // The point falls before, after or inside the digits. 0.43 has digits 43 and decpt 0; 1500
        // has digits 15 and decpt 4, so two zeros and ".0" follow; 74.5 has digits 745 and decpt
        // 2, which splits them into 74 and 5.
        if (decpt <= 0) {
            out += "0.";
            out.append(static_cast<size_t>(-decpt), '0');
            out += digits;
        } else if (decpt >= nd) {
            out += digits;
            out.append(static_cast<size_t>(decpt - nd), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<size_t>(decpt));
            out.push_back('.');
            out += digits.substr(static_cast<size_t>(decpt));
        }
        return out;
    }
    out.push_back(digits[0]);
    if (nd > 1) {
        out.push_back('.');
        out += digits.substr(1);
    }
    int shown = decpt - 1;
    out.push_back('e');
    out.push_back(shown < 0 ? '-' : '+');
    std::string mag = std::to_string(shown < 0 ? -shown : shown);
    // The exponent has at least two digits, so 5 is shown as 05, but 100 stays as it is.
    if (mag.size() < 2) mag.insert(mag.begin(), '0');
    out += mag;
    return out;
}

std::string py_fixed(double value, int decimals) {
    // Keeping decimals within 0 to 100 is what guarantees that the text fits the buffer below.
    if (decimals < 0) decimals = 0;
    if (decimals > 100) decimals = 100;
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[512];  // 309 integer digits + point + 100 decimals + sign
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return std::string(buf, res.ptr);
}

// Casting a double outside the int64_t range is undefined behaviour, so the limits are tested
// first. -2^63 itself fits and reaches the cast.
static int64_t clamp_to_int64(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exactly representable; everything at or above it is clamped.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit) return std::numeric_limits<int64_t>::max();
    if (value < -limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

int64_t py_int(double value) { return clamp_to_int64(std::trunc(value)); }

int64_t py_round(double value) {
    if (std::isnan(value)) return 0;
    double lower = std::floor(value);
    double diff = value - lower;  // exact for doubles in [0, 1)
    double r = lower;
    // An infinite value makes diff NaN, so both tests fail and r stays infinite for the clamp.
    if (diff > 0.5) {
        r = lower + 1;
    } else if (diff == 0.5) {
        // On a tie the even neighbour wins: 2.5 has lower 2 and stays there, 3.5 has lower 3 and
        // goes to 4, -2.5 has lower -3 and goes to -2.
        r = std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
    }
    return clamp_to_int64(r);
}

double py_round(double value, int ndigits) {
    if (!std::isfinite(value)) return value;
    std::string text = py_fixed(value, ndigits);
    double out = value;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

std::string py_repr(std::string_view text) {
    bool has_single = text.find('\'') != std::string_view::npos;
    bool has_double = text.find('"') != std::string_view::npos;
    char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    // The bytes must be unsigned here: as signed chars, UTF-8 bytes from 0x80 up would be negative
    // and match the control character test.
    for (unsigned char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c == static_cast<unsigned char>(quote)) {
                    out.push_back('\\');
                    out.push_back(static_cast<char>(c));
                } else if (c < 0x20 || c == 0x7f) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out.push_back(static_cast<char>(c));  // UTF-8 bytes pass through
                }
        }
    }
    out.push_back(quote);
    return out;
}

std::string py_bool(bool value) { return value ? "True" : "False"; }

std::string py_list(const std::vector<std::string>& elements) {
    std::string out = "[";
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i) out += ", ";
        out += elements[i];
    }
    out += "]";
    return out;
}

std::string py_text_list(const std::vector<std::string>& texts) {
    std::vector<std::string> quoted;
    quoted.reserve(texts.size());
    for (const auto& t : texts) quoted.push_back(py_repr(t));
    return py_list(quoted);
}

std::string py_point(int64_t x, int64_t y) {
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

}  // namespace talmyr
