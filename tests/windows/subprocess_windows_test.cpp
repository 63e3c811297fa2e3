// The Win32 side of run_process: arguments reach the child exactly as given,
// whatever quotes, blanks and backslashes they hold, and a child that
// overstays its time-out is ended.
#include "core/subprocess.h"

#include <gtest/gtest.h>

using namespace talmyr;

namespace {
std::string helper() { return ARGV_ECHO_PATH; }
}

TEST(RunProcessWindows, ArgumentsArriveVerbatim) {
    std::vector<std::string> args = {
        "plain", "two words", "", "say \"hi\"", "C:\\Program Files\\x\\", "/DIR=C:\\a b\\",
        "a&b|c>d", "%PATH%", "trailing\\\\"};
    std::vector<std::string> argv = {helper()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = run_process(argv);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, static_cast<int>(args.size()));
    std::string want;
    for (const auto& a : args) want += "[" + a + "]\r\n";
    // The child's C runtime writes text mode: accept either line end.
    std::string got = r.output;
    std::string normalised;
    for (char c : got)
        if (c != '\r') normalised.push_back(c);
    std::string want_lf;
    for (char c : want)
        if (c != '\r') want_lf.push_back(c);
    EXPECT_EQ(normalised, want_lf);
}

TEST(RunProcessWindows, MissingProgramAndTimeOut) {
    ProcessResult missing = run_process({"C:\\no\\such\\program.exe"});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.error.empty());

    ProcessOptions opt;
    opt.timeout = std::chrono::milliseconds(500);
    ProcessResult slow = run_process({helper(), "--sleep"}, opt);
    EXPECT_TRUE(slow.started);
    EXPECT_TRUE(slow.timed_out);
}
