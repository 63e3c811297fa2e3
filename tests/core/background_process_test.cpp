#include "core/background_process.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

using namespace talmyr;
using namespace std::chrono_literals;
using talmyr::testing::TempDir;

namespace {

std::unique_ptr<BackgroundProcess> start_standin(const std::vector<std::string>& args, const TempDir& dir,
                                                 std::string* error) {
    std::vector<std::string> argv = {BACKGROUND_STANDIN};
    argv.insert(argv.end(), args.begin(), args.end());
    BackgroundOptions o;
    o.stdout_file = (dir.path() / "out.txt").string();
    o.stderr_file = (dir.path() / "err.txt").string();
    return BackgroundProcess::start(argv, o, error);
}

}  // namespace

TEST(BackgroundProcess, RunsOnUntilStoppedWithItsOutputInFiles) {
    TempDir dir("talmyr_background");
    std::string error;
    // A space and a double quote are what a command line built with poor quoting would split or
    // lose; the output file is compared with them later.
    auto p = start_standin({"wait", "two words", "a\"quote"}, dir, &error);
    ASSERT_TRUE(p) << error;
    ASSERT_TRUE(p->watched());
    EXPECT_FALSE(p->wait_for_exit(300ms)) << "ended by itself";
    EXPECT_TRUE(p->running());
    const auto t0 = std::chrono::steady_clock::now();
    p->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_FALSE(p->running());
    EXPECT_TRUE(p->wait_for_exit(0ms));
    p.reset();  // a second stop, in the destructor, is harmless
    EXPECT_EQ(talmyr::testing::read_file((dir.path() / "out.txt").string()), "args: wait|two words|a\"quote\n");
    EXPECT_EQ(talmyr::testing::read_file((dir.path() / "err.txt").string()), "to standard error\n");
}

TEST(BackgroundProcess, GivesTheExitCodeOfAProgramThatEnds) {
    TempDir dir("talmyr_background");
    std::string error;
    auto p = start_standin({"exit", "7"}, dir, &error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->wait_for_exit(30s), 7);
    EXPECT_FALSE(p->running());
    p->stop();
    // The code is kept after the end, so asking again with no waiting time still gives 7.
    EXPECT_EQ(p->wait_for_exit(0ms), 7) << "stopping an ended program changes nothing";
}

TEST(BackgroundProcess, AProgramThatCannotStartIsAnError) {
    TempDir dir("talmyr_background");
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        BackgroundOptions options;
    } cases[] = {
        {"missing program", {(dir.path() / "no_such_program").string()}, {}},
        {"empty command", {}, {}},
        {"output file in a missing folder", {BACKGROUND_STANDIN, "exit", "0"},
         {(dir.path() / "missing" / "out.txt").string(), ""}},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(BackgroundProcess::start(c.argv, c.options, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

#ifdef _WIN32
// Under wine a Linux program can be started but gives no handle: it is left
// alone, never waited on or ended from here.
TEST(BackgroundProcess, ALinuxProgramUnderWineIsStartedAndLeftAlone) {
    if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) GTEST_SKIP() << "not under wine";
    std::string error;
    auto p = BackgroundProcess::start({"Z:/bin/true"}, {}, &error);
    ASSERT_TRUE(p) << error;
    EXPECT_FALSE(p->watched());
    EXPECT_TRUE(p->running()) << "its end cannot be seen";
    const auto t0 = std::chrono::steady_clock::now();
    p->stop();
    // With no handle its end is never seen, so the wait gives up empty even after stop.
    EXPECT_FALSE(p->wait_for_exit(100ms));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}
#endif
