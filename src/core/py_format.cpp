#include "core/py_format.h"

#include <charconv>
#include <cmath>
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
    int exponent = std::atoi(s.c_str() + s.find('e') + 1);
    if (exponent < -4 || exponent >= 16) return s;  // e.g. 1e+16, 1.5e-05
    auto fix = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    s.assign(buf, fix.ptr);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

std::string fixed(double v, int decimals) {
    char buf[400];
    int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    if (n < 0) return {};
    return std::string(buf, static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1);
}

static int64_t clamp_to_int64(double v) {
    if (std::isnan(v)) return 0;
    constexpr double limit = 9223372036854775808.0;  // 2^63, exact in a double
    if (v >= limit) return std::numeric_limits<int64_t>::max();
    if (v < -limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

int64_t truncate(double v) { return clamp_to_int64(std::trunc(v)); }

int64_t round_half_even(double v) {
    if (std::isnan(v)) return 0;
    double lower = std::floor(v);
    double diff = v - lower;  // exact for doubles
    double r = lower;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(lower, 2.0) != 0)) r = lower + 1;
    return clamp_to_int64(r);
}

double round_digits(double v, int ndigits) {
    if (!std::isfinite(v)) return v;
    if (ndigits < 0) ndigits = 0;
    if (ndigits > 100) ndigits = 100;
    std::string text = fixed(v, ndigits);
    double out = v;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

std::string str_repr(std::string_view s) {
    bool has_single = s.find('\'') != std::string_view::npos;
    bool has_double = s.find('"') != std::string_view::npos;
    char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    for (unsigned char c : s) {
        if (c == '\\' || c == static_cast<unsigned char>(quote)) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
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

}  // namespace talmyr::py
