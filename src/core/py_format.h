// Numbers and lists in log lines, written the way the game bot's log has
// always shown them (Python's str() and format rules), so that log lines stay
// comparable across versions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talmyr::py {

// Shortest text that reads back as the same double, with ".0" on whole
// numbers and exponent form below 1e-4 and from 1e16 up:
// 74.5, 1500.0, 0.43, 1e+16, 1.5e-05, inf, nan.
std::string float_repr(double v);

// Exactly `decimals` digits after the point, correctly rounded: fixed(0.449, 2) -> "0.45".
// Independent of the C locale (the window toolkit sets it from the environment).
std::string fixed(double v, int decimals);

// int(): truncation toward zero (12.9 -> 12, -12.9 -> -12). NaN gives 0;
// values beyond the 64-bit range are clamped to it.
int64_t truncate(double v);

// round(): nearest integer, ties to the even one (2.5 -> 2, 3.5 -> 4). NaN
// gives 0; values beyond the 64-bit range are clamped to it.
int64_t round_half_even(double v);

// round(v, ndigits) for ndigits 0 to 100: rounded on the exact binary value,
// as a double (round_digits(2.675, 2) -> 2.67).
double round_digits(double v, int ndigits);

// A text in single quotes, or double quotes when it holds a single quote and no
// double quote; backslashes and the chosen quote escaped, tabs, line ends and
// other control characters written as escapes (\xhh, and \uXXXX for invisible
// separators); printable UTF-8 passes through; a byte that is not UTF-8 is
// written \udcXX, as Python shows undecodable bytes.
std::string str_repr(std::string_view s);

// [1, 3]
std::string int_list(const std::vector<int>& values);

// ['3.2', '74.5']
std::string str_list(const std::vector<std::string>& values);

// [a, b] from elements that are already written out.
std::string list(const std::vector<std::string>& elements);

// (64, 118)
std::string point(int64_t x, int64_t y);

// True / False
std::string bool_text(bool v);

// Python's int() of a text: blanks around it, an optional sign, decimal digits
// with single underscores between them. Empty when the text is no such number
// or does not fit 64 bits.
std::optional<long long> parse_int(std::string_view text);

// Python's float() of a text, finite values only: blanks around it, an optional
// sign, a decimal number with optional exponent ("2.5", ".5", "1e3"). Empty
// for anything else, "inf" and "nan" included.
std::optional<double> parse_float(std::string_view text);

}  // namespace talmyr::py
