// Numbers and lists in log lines, written the way the game bot's log has
// always shown them (Python's str() and format rules), so that log lines stay
// comparable across versions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace talmyr::py {

// Shortest text that reads back as the same double, with ".0" on whole
// numbers and exponent form below 1e-4 and from 1e16 up:
// 74.5, 1500.0, 0.43, 1e+16, 1.5e-05, inf, nan.
std::string float_repr(double v);

// Exactly `decimals` digits after the point, correctly rounded: fixed(0.449, 2) -> "0.45".
std::string fixed(double v, int decimals);

// A text in single quotes, or double quotes when it holds a single quote and no
// double quote; backslashes and the chosen quote escaped.
std::string str_repr(std::string_view s);

// [1, 3]
std::string int_list(const std::vector<int>& values);

// ['3.2', '74.5']
std::string str_list(const std::vector<std::string>& values);

}  // namespace talmyr::py
