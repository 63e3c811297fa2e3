// The writer must give the bytes Python's json.dump(obj, f, indent=4) gives;
// the expected texts below were produced by Python itself.
#include "settings/py_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using talmyr::dump_py_json;
using Json = nlohmann::ordered_json;

namespace {

// The ordered Json type keeps members in the order of the text, so z, a, m must come out as z, a,
// m, not sorted.
Json parse(const char* text) { return Json::parse(text); }

}  // namespace

TEST(PyJson, LayoutMatchesPythonIndent4) {
    struct Case {
        Json value;
        std::string expected;
    } cases[] = {
        {Json::object(), "{}"},
        {Json::array(), "[]"},
        {parse(R"({"a": {}, "b": [], "c": [1, [2, {}]]})"),
         R"({
    "a": {},
    "b": [],
    "c": [
        1,
        [
            2,
            {}
        ]
    ]
})"},
        {parse(R"({"z": 1, "a": 2, "m": {"y": true, "x": false, "n": null}})"),
         R"({
    "z": 1,
    "a": 2,
    "m": {
        "y": true,
        "x": false,
        "n": null
    }
})"},
        {parse(R"({"i": [0, -7, 9223372036854775807, 18446744073709551615]})"),
         R"({
    "i": [
        0,
        -7,
        9223372036854775807,
        18446744073709551615
    ]
})"},
    };
    for (const auto& c : cases) EXPECT_EQ(dump_py_json(c.value), c.expected);
}

TEST(PyJson, FloatsAsPythonRepr) {
    // Both sides of each switch in notation are here: 1e15 and 0.0001 stay in plain digits, 1e16
    // and 1e-05 take an exponent of at least two digits. The sign of -0.0 must survive.
    Json v = {{"f", {3.0, 0.1, 2.5, 1e16, 1e-05, 0.0001, -0.0, 1e15, 123456789.125, 5e-324}}};
    EXPECT_EQ(dump_py_json(v), R"({
    "f": [
        3.0,
        0.1,
        2.5,
        1e+16,
        1e-05,
        0.0001,
        -0.0,
        1000000000000000.0,
        123456789.125,
        5e-324
    ]
})");
}

TEST(PyJson, NonFiniteFloatsBecomeNullSoTheFileStaysReadable) {
    Json v = {std::numeric_limits<double>::infinity(), std::nan("")};
    EXPECT_EQ(dump_py_json(v, "\n"), "[\n    null,\n    null\n]");
}

TEST(PyJson, StringsArePureAsciiWithPythonEscapes) {
    // The NUL is added as a char because a C string literal would end at it and drop the rest of
    // the text.
    std::string s = std::string("quote\" back\\ slash/ tab\t nl\n cr\r bs\b ff\f nul") + '\0' + " del\x7f us\x1f";
    EXPECT_EQ(talmyr::py_json_string(s),
              R"("quote\" back\\ slash/ tab\t nl\n cr\r bs\b ff\f nul\u0000 del\u007f us\u001f")");
    // The last character, U+1F600, lies above U+FFFF and so needs two escapes: 0x1F600 - 0x10000 =
    // 0xF600, whose upper ten bits give d83d and lower ten de00.
    Json v = {{"\xc3\x89", "caf\xc3\xa9 \xe2\x82\x82 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80"}};
    EXPECT_EQ(dump_py_json(v), R"({
    "\u00c9": "caf\u00e9 \u2082 \u4e2d\u6587 \ud83d\ude00"
})");
}

TEST(PyJson, StrayBytesBecomeReplacementCharacters) {
    // The literal is split because the b would otherwise be read as another hex digit of \xff. The
    // final \xc3 opens a two-byte sequence that never ends.
    EXPECT_EQ(talmyr::py_json_string("a\xff" "b\xc3"), R"("a\ufffdb\ufffd")");
}

TEST(PyJson, NewlineAndIndentAreChosenByTheCaller) {
    Json v = {{"a", {1}}};
    EXPECT_EQ(dump_py_json(v, "\r\n"), "{\r\n    \"a\": [\r\n        1\r\n    ]\r\n}");
    EXPECT_EQ(dump_py_json(v, "\n", 2), "{\n  \"a\": [\n    1\n  ]\n}");
}

TEST(PyJson, WhatIsWrittenReadsBackUnchanged) {
    Json v = parse(R"({"name \u00e9\ud83d\ude00": {"x": [1.5, -2, "t\"\\"], "e": {}}, "n": null})");
    // Equality of ordered objects compares members in sequence, so a changed key order would fail
    // here too.
    EXPECT_EQ(Json::parse(dump_py_json(v, "\r\n")), v);
}
