/*
 * Runs real child programs to check how run_process passes arguments and input, reports results
 * and enforces its time limit, and checks Windows quoting as plain text. A result tells apart a
 * program that never started, one that ended with a code and one that ran out of time.
 */
#include "core/subprocess.h"

#include <gtest/gtest.h>

using namespace talmyr;

TEST(RunProcess, PassesArgumentsVerbatimWithoutAShell) {
    // A shell would expand $HOME and run the second command.
    auto r = run_process({"/bin/echo", "a b", "$HOME;", "x && echo injected"});
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "a b $HOME; x && echo injected\n");
}

TEST(RunProcess, ReportsExitCodeStdinAndMissingProgram) {
    ProcessOptions opt;
    opt.stdin_data = "abc";
    // cat ends only at end of input, so the child's stdin must be closed once the data is written.
    auto cat = run_process({"cat"}, opt);
    EXPECT_EQ(cat.output, "abc");
    auto f = run_process({"false"});
    EXPECT_TRUE(f.started);
    EXPECT_EQ(f.exit_code, 1);
    auto missing = run_process({"/nonexistent/program"});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.error.empty());
}

TEST(RunProcess, KillsAChildThatOverstaysItsTimeout) {
    ProcessOptions opt;
    opt.timeout = std::chrono::milliseconds(200);
    auto t0 = std::chrono::steady_clock::now();
    auto r = run_process({"sleep", "30"}, opt);
    EXPECT_TRUE(r.timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(QuoteWindowsArg, FollowsCommandLineToArgvRules) {
    // Backslashes are literal unless they precede a quote. The one ending "x\" is therefore
    // doubled before the closing quote, or it would escape it; an empty argument needs quotes to
    // exist at all.
    struct Case { const char* in; const char* out; } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"C:\\Program Files\\x\\", "\"C:\\Program Files\\x\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"/DIR=C:\\dir", "/DIR=C:\\dir"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_windows_arg(c.in), c.out) << c.in;
}
