#include "core/py_format.h"

#include <gtest/gtest.h>

using namespace talmyr;

TEST(PyFormat, FloatReprIsShortestWithPointZero) {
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
    EXPECT_EQ(py::fixed(1e300, 2).size(), 304u);
}

TEST(PyFormat, ListsAndQuotedTexts) {
    EXPECT_EQ(py::int_list({1, 3}), "[1, 3]");
    EXPECT_EQ(py::int_list({}), "[]");
    EXPECT_EQ(py::str_list({"3.2", "74.5", "1500"}), "['3.2', '74.5', '1500']");
    EXPECT_EQ(py::str_list({}), "[]");
    EXPECT_EQ(py::str_list({"74'5"}), "[\"74'5\"]");
    EXPECT_EQ(py::str_repr("a'b\"c"), "'a\\'b\"c'");
    EXPECT_EQ(py::str_repr("a\\b"), "'a\\\\b'");
}
