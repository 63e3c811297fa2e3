/*
 * Pins the text forms and number rules of Python that the py functions reproduce: float repr,
 * fixed decimals, string and list repr, truncation, rounding, and parsing of int and float. The
 * tables compare exact strings or exact doubles, so a last digit, a quote character or an
 * exponent's width counts as a difference. Two themes run through them: rounding looks at the
 * binary value a double really holds, and input that cannot be represented gives a defined result
 * instead of an error.
 */
#include "core/py_format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

using namespace talmyr;

TEST(PyFormat, FloatReprIsShortestWithPointZero) {
    // A whole number keeps ".0" so that it still reads as a float, and the sign of negative zero
    // survives. The plain form ends below 1e16, and the exponent has at least two digits, as in
    // 1e-05.
    struct Case { double v; const char* out; } cases[] = {
        {74.5, "74.5"},       {1500.0, "1500.0"},   {0.43, "0.43"},
        {22.3, "22.3"},       {0.0, "0.0"},         {-0.0, "-0.0"},
        {745.0, "745.0"},     {74500000.0, "74500000.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e15, "1000000000000000.0"}, {1e16, "1e+16"}, {1.5e-5, "1.5e-05"},
        {0.0001, "0.0001"},   {-12.25, "-12.25"},
    };
    for (const auto& c : cases) EXPECT_EQ(py::float_repr(c.v), c.out) << c.out;
}

TEST(PyFormat, FixedRoundsTheExactBinaryValue) {
    EXPECT_EQ(py::fixed(0.449, 2), "0.45");
    EXPECT_EQ(py::fixed(76.9000000001, 2), "76.90");
    EXPECT_EQ(py::fixed(2.675, 2), "2.67");  // 2.675 is stored just below
    EXPECT_EQ(py::fixed(73.45, 1), "73.5");
    EXPECT_EQ(py::fixed(99.0, 1), "99.0");
    // 1e300 has 301 digits before the point; the point and two decimals make 304. A fixed buffer
    // sized for everyday numbers would not hold it.
    EXPECT_EQ(py::fixed(1e300, 2).size(), 304u);
}

TEST(PyFormat, ListsAndQuotedTexts) {
    EXPECT_EQ(py::int_list({1, 3}), "[1, 3]");
    EXPECT_EQ(py::int_list({}), "[]");
    EXPECT_EQ(py::str_list({"3.2", "74.5", "1500"}), "['3.2', '74.5', '1500']");
    EXPECT_EQ(py::str_list({}), "[]");
    EXPECT_EQ(py::str_list({"74'5"}), "[\"74'5\"]");
    // With both kinds of quote in the text, single quotes enclose it and only the inner single
    // quote is escaped. With a single quote alone, as in the line before, double quotes enclose it
    // and nothing needs escaping.
    EXPECT_EQ(py::str_repr("a'b\"c"), "'a\\'b\"c'");
    EXPECT_EQ(py::str_repr("a\\b"), "'a\\\\b'");
}

TEST(PyFormat, MoreFloatReprAndFixedCases) {
    // Near 1e15 doubles are 0.125 apart, so 1e15 + 0.3 is held as ...000.25, and ".2" is the
    // shortest text that reads back as the same double.
    struct Repr { double v; const char* out; } reprs[] = {
        {1.0, "1.0"}, {0.5, "0.5"}, {2.0, "2.0"}, {1.0 / 3, "0.3333333333333333"},
        {1e15 + 0.3, "1000000000000000.2"}, {1e-5, "1e-05"}, {9999999999999998.0, "9999999999999998.0"},
        {1e22, "1e+22"}, {123456789012345678.0, "1.2345678901234568e+17"}, {5e-324, "5e-324"},
    };
    for (const auto& c : reprs) EXPECT_EQ(py::float_repr(c.v), c.out) << c.out;
    // Exact ties go to the even digit: 0.125 gives 0.12, 7.25 gives 7.2, 2.5 gives 2 and 3.5 gives
    // 4. 7.35 is no tie, since the stored value lies just below it, so it gives 7.3. A value that
    // rounds to zero keeps its minus sign.
    struct Fixed { double v; int decimals; const char* out; } fixeds[] = {
        // Confidences as percentages with one decimal.
        {0.7345 * 100, 1, "73.5"}, {0.99 * 100, 1, "99.0"}, {0.9234 * 100, 1, "92.3"},
        {0.8734 * 100, 1, "87.3"}, {0.125, 2, "0.12"}, {7.25, 1, "7.2"}, {7.35, 1, "7.3"},
        {-0.04, 1, "-0.0"}, {2.5, 0, "2"}, {3.5, 0, "4"}, {7.3, 1, "7.3"},
    };
    for (const auto& c : fixeds) EXPECT_EQ(py::fixed(c.v, c.decimals), c.out) << c.out;
}

TEST(PyFormat, TruncationAndRoundHalfToEven) {
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    // NaN becomes 0 and values beyond int64_t stop at its ends; a bare cast of either is undefined
    // behaviour in C++. 2.4999999999999996 is the largest double below 2.5, so it is not a tie and
    // rounds to 2.
    struct Case { double v; int64_t truncated; int64_t rounded; } cases[] = {
        {12.9, 12, 13}, {-12.9, -12, -13}, {0.5, 0, 0}, {1.5, 1, 2}, {2.5, 2, 2}, {3.5, 3, 4},
        {-0.5, 0, 0}, {-1.5, -1, -2}, {-2.5, -2, -2}, {2.4999999999999996, 2, 2}, {7.0, 7, 7},
        {std::numeric_limits<double>::quiet_NaN(), 0, 0}, {1e20, max, max}, {-1e20, min, min},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(py::truncate(c.v), c.truncated) << c.v;
        EXPECT_EQ(py::round_half_even(c.v), c.rounded) << c.v;
    }
    // The result is compared as a double, so it has to be the very one the literal 2.67 denotes.
    // Scaling by 100 first can go wrong: 2.675 is held slightly below its decimal form, but the
    // product may land on 267.5 and round up.
    EXPECT_EQ(py::round_digits(2.675, 2), 2.67);
    EXPECT_EQ(py::round_digits(0.125, 2), 0.12);
    EXPECT_EQ(py::round_digits(0.135, 2), 0.14);
    EXPECT_EQ(py::round_digits(1.005, 2), 1.0);
    EXPECT_EQ(py::round_digits(12.345, 1), 12.3);
    EXPECT_EQ(py::float_repr(py::round_digits(309.6 / 720, 2)), "0.43");
}

TEST(PyFormat, EscapesPointsAndBooleans) {
    struct Case { const char* in; const char* out; } cases[] = {
        {"it's", "\"it's\""}, {"both ' \"", "'both \\' \"'"}, {"tab\there", "'tab\\there'"},
        {"a\nb\r", "'a\\nb\\r'"}, {"\x01", "'\\x01'"}, {"", "''"},
        {"Drachenh\xc3\xb6hle", "'Drachenh\xc3\xb6hle'"},
    };
    for (const auto& c : cases) EXPECT_EQ(py::str_repr(c.in), c.out) << c.in;
    // list joins items that are already formatted and adds no quotes, unlike str_list, so numbers
    // show up bare.
    EXPECT_EQ(py::list({"1", py::float_repr(0.43)}), "[1, 0.43]");
    EXPECT_EQ(py::point(64, 118), "(64, 118)");
    EXPECT_EQ(py::point(-3, 0), "(-3, 0)");
    EXPECT_EQ(py::bool_text(true), "True");
    EXPECT_EQ(py::bool_text(false), "False");
}

TEST(PyFormat, FixedIgnoresTheCLocale) {
    // The window toolkit sets the C locale from the environment; a comma
    // locale must not reach texts that are stored or compared.
    const char* comma_locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"};
    const char* set = nullptr;
    // setlocale both probes and switches: it returns null and changes nothing for a locale that is
    // not installed, so the loop stops at the first one that took effect.
    for (const char* name : comma_locales)
        if ((set = std::setlocale(LC_NUMERIC, name))) break;
    if (!set) GTEST_SKIP() << "no locale with a decimal comma installed";
    EXPECT_EQ(py::fixed(2.5, 1), "2.5");
    // The locale belongs to the whole process, so it goes back to "C" for the tests that follow.
    // The check above is an EXPECT, which lets this line run even when it fails.
    std::setlocale(LC_NUMERIC, "C");
}

TEST(PyFormat, FixedOfSpecialValues) {
    EXPECT_EQ(py::fixed(2.0, 1), "2.0");
    EXPECT_EQ(py::fixed(2.25, 1), "2.2");  // an exact tie rounds to even
    EXPECT_EQ(py::fixed(std::numeric_limits<double>::infinity(), 1), "inf");
    EXPECT_EQ(py::fixed(std::nan(""), 1), "nan");
    EXPECT_EQ(py::fixed(1e308, 50).size(), 309u + 51u);
}

TEST(PyFormat, StrReprOfUtf8ControlsAndStrayBytes) {
    struct Case { std::string in; const char* out; } cases[] = {
        {"C:\\Bots\\bot.exe", "'C:\\\\Bots\\\\bot.exe'"},
        {"tab\there", "'tab\\there'"},
        {"two\nlines\r", "'two\\nlines\\r'"},
        {std::string("nul\0x", 5), "'nul\\x00x'"},
        {"bell\x07" "del\x7f", "'bell\\x07del\\x7f'"},
        {"caf\xc3\xa9 \xe4\xb8\xad", "'caf\xc3\xa9 \xe4\xb8\xad'"},  // printable letters stay
        {"nbsp\xc2\xa0", "'nbsp\\xa0'"},
        {"line\xe2\x80\xa8sep", "'line\\u2028sep'"},
        {"bad\xff", "'bad\\udcff'"},
        {"\xc0\xaf", "'\\udcc0\\udcaf'"},  // overlong form of '/'
        {"it's", "\"it's\""},
    };
    for (const auto& c : cases) EXPECT_EQ(py::str_repr(c.in), c.out) << c.out;
}

TEST(PyFormat, ParseIntAsPythonInt) {
    // Surrounding white space, one sign, leading zeros and single underscores between digits are
    // accepted; anything else gives an empty optional rather than a partial number. The last rows
    // mark the range: 9223372036854775808 is one too many, while its negative is exactly
    // INT64_MIN.
    struct Case { const char* in; std::optional<long long> out; } cases[] = {
        {"12", 12},   {" 12\n", 12}, {"+7", 7},        {"-3", -3},      {"1_000", 1000},
        {"007", 7},   {"", {}},      {" ", {}},        {"7.5", {}},     {"abc", {}},
        {"1__0", {}}, {"_1", {}},    {"1_", {}},       {"--1", {}},     {"+", {}},
        {"12a", {}},  {"9223372036854775807", 9223372036854775807LL},
        {"9223372036854775808", {}}, {"-9223372036854775808", INT64_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(py::parse_int(c.in), c.out) << '"' << c.in << '"';
}

TEST(PyFormat, ParseFloatAsPythonFloatFiniteOnly) {
    // Python's float() accepts "inf" and "nan" and turns "1e999" into infinity; here all of them
    // give an empty optional, so a caller that gets a value has a finite number. The whole text
    // must be consumed, which rules out "2.5 Seconds" and the decimal comma in "1,5".
    struct Case { const char* in; std::optional<double> out; } cases[] = {
        {"2.5", 2.5},   {" 3 ", 3.0},  {"-1.25", -1.25}, {"+.5", 0.5},  {"5.", 5.0},
        {"1e3", 1000.0}, {"2E-1", 0.2}, {"1_0.5", 10.5},  {"", {}},      {"fast", {}},
        {"inf", {}},    {"nan", {}},   {"-infinity", {}}, {"1e999", {}}, {"0x10", {}},
        {"2.5 Seconds", {}}, {"+-1", {}}, {"1,5", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(py::parse_float(c.in), c.out) << '"' << c.in << '"';
}
