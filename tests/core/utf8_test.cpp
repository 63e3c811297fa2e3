#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

using talmyr::printable_text;

// Outside text in a log line: it stays readable, can never break the line,
// and a long text is cut.
TEST(PrintableText, Table) {
    struct Case {
        std::string in;
        size_t max;
        std::string out;
        const char* why;
    } cases[] = {
        {"Instance 1", 200, "Instance 1", "plain text stays"},
        {"\xc3\x89lodie \xe4\xb8\xad \xf0\x9f\x98\x80", 200, "\xc3\x89lodie \xe4\xb8\xad \xf0\x9f\x98\x80", "UTF-8 stays"},
        {R"(C:\Program Files\adb.exe)", 200, R"(C:\Program Files\adb.exe)", "backslashes stay"},
        {"a\nb\r\tc", 200, "a\\x0ab\\x0d\\x09c", "line ends and tabs"},
        {std::string("a\0b", 3), 200, "a\\x00b", "NUL"},
        {"\x7f\xc2\x85", 200, "\\x7f\\u0085", "DEL and a C1 line end"},
        {"x\xe2\x80\xa8y\xe2\x80\xa9", 200, "x\\u2028y\\u2029", "Unicode line and paragraph separators"},
        {"\xff\xc3", 200, "\\xff\\xc3", "bytes that are not UTF-8"},
        {"\xed\xa0\x80", 200, "\\xed\\xa0\\x80", "an encoded surrogate"},
        {"abcdef", 3, "abc...", "cut after three characters"},
        {"\xc3\x89\xc3\x89\xc3\x89", 2, "\xc3\x89\xc3\x89...", "characters, not bytes"},
        {"abc", 3, "abc", "exactly the bound"},
        {"", 3, "", "empty"},
    };
    for (const auto& c : cases) EXPECT_EQ(printable_text(c.in, c.max), c.out) << c.why;
}
