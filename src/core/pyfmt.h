// Number texts for log lines, written the way the game's players know them
// from the original tool: floats in their shortest form that reads back the
// same ("74.5", "1500.0", "1e+16"), fixed decimals, truncation and
// round-half-even, and list notation with quoted texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talmyr {

// Shortest text that reads back as the same double, with ".0" on whole
// numbers; exponent form below 1e-4 and from 1e16 up ("1e-05", "1e+16");
// "nan", "inf", "-inf".
std::string py_float(double value);

// Exactly `decimals` digits after the point (0 to 100), correctly rounded
// from the binary value (0.125 with 2 gives "0.12", 2.675 gives "2.67").
std::string py_fixed(double value, int decimals);

// Truncation toward zero (12.9 gives 12, -12.9 gives -12). NaN gives 0;
// values beyond the 64-bit range are clamped to it.
int64_t py_int(double value);

// Nearest integer, ties to the even one (2.5 gives 2, 3.5 gives 4). NaN gives
// 0; values beyond the 64-bit range are clamped to it.
int64_t py_round(double value);

// `value` rounded to `ndigits` decimals (0 to 100), ties decided on the
// exact binary value, as a double (round(2.675, 2) gives 2.67).
double py_round(double value, int ndigits);

// A text in quotes as a list shows it: single quotes, or double quotes when
// the text holds a single quote and no double one; backslashes, the quote,
// tabs, line ends and other control characters escaped.
std::string py_repr(std::string_view text);

// "True" or "False".
std::string py_bool(bool value);

// "[a, b, c]" from elements that are already written out.
std::string py_list(const std::vector<std::string>& elements);

// "['a', 'b']": the list of texts, each quoted by py_repr.
std::string py_text_list(const std::vector<std::string>& texts);

// "(x, y)".
std::string py_point(int64_t x, int64_t y);

}  // namespace talmyr
