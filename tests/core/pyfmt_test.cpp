/*
 * Holds the py_ functions to Python's own output for floats, fixed decimals, integer conversion,
 * rounding, quoted texts, lists, points and booleans. Inputs and expected texts sit side by side
 * in tables, many of them chosen at ties, at the switch to exponent form or at the ends of a
 * type's range. py_round appears in two forms: with one argument it yields an integer, with a
 * digit count it yields a double.
 */
#include "core/pyfmt.h"

#include <gtest/gtest.h>

#include <limits>

using namespace talmyr;

TEST(PyFloat, ShortestRoundTripFormWithPointZero) {
    // Doubles just below 1e16 are 2 apart, so 9999999999999998.0 is the last value before 1e16 and
    // the largest written without an exponent. 5e-324 is the smallest positive double, where one
    // digit is enough to read it back.
    struct Case { double in; const char* out; } cases[] = {
        {74.5, "74.5"}, {1500.0, "1500.0"}, {0.43, "0.43"}, {1.0, "1.0"}, {0.5, "0.5"},
        {0.0, "0.0"}, {-0.0, "-0.0"}, {2.0, "2.0"}, {-3.25, "-3.25"},
        {0.1 + 0.2, "0.30000000000000004"}, {1.0 / 3, "0.3333333333333333"},
        {1234567.125, "1234567.125"}, {1e15 + 0.3, "1000000000000000.2"},
        // Exponent form below 1e-4 and from 1e16 up.
        {0.0001, "0.0001"}, {1e-5, "1e-05"}, {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"}, {1e22, "1e+22"}, {123456789012345678.0, "1.2345678901234568e+17"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(py_float(c.in), c.out) << c.out;
}

TEST(PyFixed, CorrectlyRoundedFromTheBinaryValue) {
    // With no decimals the point disappears as well. Ties then go to the even integer, so 0.5
    // gives "0", while 1.5 and 2.5 both give "2"; rounding halves upward would print 1, 2 and 3.
    struct Case { double in; int decimals; const char* out; } cases[] = {
        // Confidence percentages as the log lines show them.
        {0.7345 * 100, 1, "73.5"}, {0.99 * 100, 1, "99.0"}, {0.9234 * 100, 1, "92.3"},
        {0.8734 * 100, 1, "87.3"},
        {0.125, 2, "0.12"}, {2.675, 2, "2.67"}, {7.25, 1, "7.2"}, {7.35, 1, "7.3"},
        {-0.04, 1, "-0.0"}, {1e20, 2, "100000000000000000000.00"},
        {0.5, 0, "0"}, {1.5, 0, "2"}, {2.5, 0, "2"}, {-2.5, 0, "-2"}, {3.0, 1, "3.0"},
        {std::numeric_limits<double>::quiet_NaN(), 1, "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(py_fixed(c.in, c.decimals), c.out) << c.out;
}

TEST(PyIntAndRound, TruncateAndRoundHalfToEven) {
    // Truncation drops the fraction toward zero, so -12.9 gives -12, not the floor -13.
    // Out-of-range values are clamped and NaN gives 0, so both functions have an answer for every
    // double in the table.
    struct Case { double in; int64_t truncated; int64_t rounded; } cases[] = {
        {12.9, 12, 13}, {-12.9, -12, -13}, {0.5, 0, 0}, {1.5, 1, 2}, {2.5, 2, 2}, {3.5, 3, 4},
        {-0.5, 0, 0}, {-1.5, -1, -2}, {-2.5, -2, -2}, {2.4999999999999996, 2, 2}, {7.0, 7, 7},
        {std::numeric_limits<double>::quiet_NaN(), 0, 0},
        {1e20, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()},
        {-1e20, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(py_int(c.in), c.truncated) << c.in;
        EXPECT_EQ(py_round(c.in), c.rounded) << c.in;
    }
}

TEST(PyRoundDigits, RoundsOnTheExactBinaryValue) {
    EXPECT_EQ(py_round(2.675, 2), 2.67);
    EXPECT_EQ(py_round(0.125, 2), 0.12);
    EXPECT_EQ(py_round(0.135, 2), 0.14);
    // 1.005 is held just below its decimal form, so it drops to 1.0; 0.135 is held just above, so
    // it rises to 0.14. Neither is a real tie, and the even rule decides only cases such as 0.125.
    EXPECT_EQ(py_round(1.005, 2), 1.0);
    EXPECT_EQ(py_round(12.345, 1), 12.3);
    EXPECT_EQ(py_round(430.0 / 1000, 2), 0.43);
    EXPECT_EQ(py_float(py_round(309.6 / 720, 2)), "0.43");
}

TEST(PyRepr, QuotesAndEscapesLikeAList) {
    // Quotes are chosen per text: double ones only if it holds a single quote and no double quote.
    // Bytes of valid UTF-8 letters pass through unescaped.
    struct Case { const char* in; const char* out; } cases[] = {
        {"3.2", "'3.2'"}, {"it's", "\"it's\""}, {"a\"b", "'a\"b'"}, {"both ' \"", "'both \\' \"'"},
        {"tab\there", "'tab\\there'"}, {"back\\slash", "'back\\\\slash'"}, {"\x01", "'\\x01'"},
        {"", "''"}, {"Drachenh\xc3\xb6hle", "'Drachenh\xc3\xb6hle'"},
    };
    for (const auto& c : cases) EXPECT_EQ(py_repr(c.in), c.out) << c.in;
}

TEST(PyLists, ListPointAndBoolForms) {
    EXPECT_EQ(py_text_list({"3.2", "74.5"}), "['3.2', '74.5']");
    EXPECT_EQ(py_text_list({}), "[]");
    // py_list takes finished item texts and leaves them bare, whereas py_text_list quotes its
    // items.
    EXPECT_EQ(py_list({"1", py_float(0.43)}), "[1, 0.43]");
    EXPECT_EQ(py_point(64, 118), "(64, 118)");
    EXPECT_EQ(py_point(-3, 0), "(-3, 0)");
    EXPECT_EQ("(" + std::to_string(0) + ", " + py_float(0.43) + ")", "(0, 0.43)");
    EXPECT_EQ(py_bool(true), "True");
    EXPECT_EQ(py_bool(false), "False");
}
