#include "core/utf8.h"

#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <set>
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

namespace talmyr {
namespace {

// Names outside ASCII become paths and path texts without loss, and reach
// the file system under their own names: a file made through the path is
// listed back under the same UTF-8 text.
TEST(Utf8Paths, NamesOutsideAsciiRoundTripThroughTheFileSystem) {
    const std::string names[] = {"J\xc3\xb6rg", "\xe7\x8e\xa9\xe5\xae\xb6 J\xc3\xb6rg", "\xf0\x9f\x8e\xae", "plain"};
    talmyr::testing::TempDir tmp;
    for (const std::string& name : names) {
        EXPECT_EQ(path_to_utf8(utf8_to_path(name)), name);
        const std::string file = utf8_path_join(path_to_utf8(tmp.path()), name);
        std::FILE* f = open_path(utf8_to_path(file), "wb");
        ASSERT_TRUE(f) << name;
        std::fclose(f);
    }
    std::set<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
        listed.insert(path_to_utf8(entry.path().filename()));
    EXPECT_EQ(listed, std::set<std::string>(std::begin(names), std::end(names)));
}

// Bytes that are not UTF-8 (outside input) never throw on the way to a path:
// on Windows they become U+FFFD, elsewhere a path is bytes.
TEST(Utf8Paths, BytesThatAreNotUtf8DoNotThrow) {
#ifdef _WIN32
    const std::string expected = "a\xef\xbf\xbd" "b";
#else
    const std::string expected = "a\xff" "b";
#endif
    std::string text;
    EXPECT_NO_THROW(text = path_to_utf8(utf8_to_path("a\xff" "b")));
    EXPECT_EQ(text, expected);
}

// An environment variable's value arrives as UTF-8 text whatever its letters
// (on Windows the narrow environment holds them in the ANSI code page); unset
// and empty read as "".
TEST(EnvironmentText, ValuesOutsideAsciiArriveWhole) {
    const std::string value = "C:\\Users\\\xe7\x8e\xa9\xe5\xae\xb6 J\xc3\xb6rg\\AppData\\Local";
    {
        talmyr::testing::ScopedEnv set("TALMYR_ENV_TEXT_TEST", value);
        EXPECT_EQ(environment_text("TALMYR_ENV_TEXT_TEST"), value);
        // Longer than the first buffer the value is read into.
        talmyr::testing::ScopedEnv longer("TALMYR_ENV_TEXT_TEST", std::string(1000, 'x') + value);
        EXPECT_EQ(environment_text("TALMYR_ENV_TEXT_TEST"), std::string(1000, 'x') + value);
    }
    EXPECT_EQ(environment_text("TALMYR_ENV_TEXT_TEST"), "");
}

// The arguments a program was given, as UTF-8 text with an argv view; here
// (the test's own command line on Windows) the count is argv's.
TEST(Utf8Arguments, GivesEveryArgumentAndEndsTheViewWithNull) {
    char a0[] = "prog", a1[] = "--settings", a2[] = "J\xc3\xb6rg.json";
    char* argv[] = {a0, a1, a2, nullptr};
    Utf8Arguments args(3, argv);
#ifndef _WIN32
    ASSERT_EQ(args.argc(), 3);
    EXPECT_STREQ(args.argv()[2], "J\xc3\xb6rg.json");
#endif
    EXPECT_EQ(args.argv()[args.argc()], nullptr);
}

}  // namespace
}  // namespace talmyr
