/*
 * Exercises the start-up support around the bot's window: the start-up log, the copies of the
 * output streams, crash reports, the choice of folders and settings file, and the single-instance
 * texts. The ShellTest fixture points the diagnostic files at a temporary folder, and its tests
 * read startup_log.txt and crash_report.txt back from there. Environment variables set through
 * ScopedEnv place the program folder and the per-user folder, so the order in which the code tries
 * them can be played through. Work that would disturb the test process runs in a forked child, and
 * work that needs a user without write access goes through run_unprivileged.
 */
#include "app/shell/crash_report.h"
#include "app/shell/paths.h"
#include "app/shell/single_instance.h"
#include "app/shell/startup_log.h"
#include "app/shell/translations.h"

#include "../model/fake_window.h"
#include "support/scoped_env.h"
#include "support/small_disk.h"
#include "support/startup_log_reader.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; posix_spawn gets it below so that the child
// program has the same environment.
extern char** environ;

namespace fs = std::filesystem;
using namespace talmyr;
using talmyr::testing::read_file;
using talmyr::testing::startup_log_entries;
using talmyr::testing::give_to_unprivileged;
using talmyr::testing::run_unprivileged;
using talmyr::testing::ScopedEnv;
using talmyr::testing::TempDir;
using Json = nlohmann::ordered_json;

namespace {

// The entries of a start-up log without their time stamps; an entry of
// several lines stays one element.
struct ShellTest : ::testing::Test {
    // The diagnostic paths are shared by the whole process, so they are set again before each test
    // body; otherwise entries would go to the folder of an earlier test.
    void SetUp() override { set_diagnostic_paths(diagnostic_paths_in(dir.path().string())); }
    // GoogleTest builds a new fixture object for each test, and its members exist before SetUp
    // runs, so the path is ready there.
    TempDir dir;
};

}  // namespace

TEST(StartupLog, EntryFormat) {
    // std::tm counts years from 1900 and months from 0, so 124 and 2 mean March 2024. The
    // one-digit fields show the zero padding: 7 becomes 07.
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 9;
    tm.tm_hour = 7;
    tm.tm_min = 5;
    tm.tm_sec = 2;
    EXPECT_EQ(startup_log_entry(tm, "Settings loaded."), "[2024-03-09 07:05:02] Settings loaded.\n");
    // A line break inside the text is kept and gets no stamp of its own; one newline closes the
    // entry, however many lines it has.
    EXPECT_EQ(startup_log_entry(tm, "two\nlines"), "[2024-03-09 07:05:02] two\nlines\n");
}

TEST_F(ShellTest, WriteStartupLogAppendsAndEchoesToStandardOutput) {
    ::testing::internal::CaptureStdout();
    write_startup_log("Settings loaded.");
    // This text ends in a newline already and still gets one more, in the echo as in the file, so
    // a blank line follows it.
    write_startup_log("Traceback:\nX: y\n");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Settings loaded.\nTraceback:\nX: y\n\n");
    EXPECT_EQ(startup_log_entries(dir / "startup_log.txt"), (std::vector<std::string>{"Settings loaded.", "Traceback:\nX: y\n"}));
    // The stamp takes 22 characters: two brackets, 19 for date and time, and the space after them.
    // The digits come from the clock, so their shape is checked and not their value.
    EXPECT_TRUE(std::regex_match(read_file(dir / "startup_log.txt").substr(0, 22),
                                 std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )")));
    // The remembered step is the text as it was passed in, without stamp and with its own final
    // newline.
    EXPECT_EQ(last_startup_step(), "Traceback:\nX: y\n");
}

TEST_F(ShellTest, AnUnwritableLogFolderWritesNothingAnywhere) {
    // The log does not create its folder. An entry that cannot be filed is dropped together with
    // its echo, so standard output stays empty too.
    set_diagnostic_paths(diagnostic_paths_in((dir / "missing").string()));
    ::testing::internal::CaptureStdout();
    write_startup_log("lost");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(ShellTest, LoggerCopiesExactlyAndEachSideSurvivesTheOther) {
    fs::path copy = dir / "out.txt";
    // -1 is no valid descriptor, so the stream side fails at each write and the file side has to
    // work alone.
    Logger absent(copy.string(), -1);
    absent.flush();
    EXPECT_FALSE(fs::exists(copy));  // flush touches no file
    absent.write("");
    EXPECT_TRUE(fs::exists(copy));  // an empty write creates it and adds nothing
    absent.write("abc");
    absent.write("def\n");
    EXPECT_EQ(read_file(copy), "abcdef\n");

    int read_only = ::open(copy.c_str(), O_RDONLY);  // a stream that fails every write
    Logger failing_stream(copy.string(), read_only);
    // The write to the stream fails, and the file still gains the text after its first seven
    // characters: a second Logger on the same path appends and does not truncate.
    failing_stream.write("ghi");
    ::close(read_only);
    EXPECT_EQ(read_file(copy), "abcdef\nghi");

    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // Now the file side fails, since the folders above the file do not exist, and the pipe has to
    // receive the text.
    Logger failing_file((dir / "no" / "such" / "file").string(), p[1]);
    failing_file.write("to the stream");
    ::close(p[1]);
    char buf[64] = {};
    // With the write end closed, read returns 0 if nothing arrived, so a lost text shows up as a
    // mismatch and not as a test that hangs.
    EXPECT_EQ(std::string(buf, ::read(p[0], buf, sizeof buf)), "to the stream");
    ::close(p[0]);
}

// In a child process: every kind of output, its own and a child program's,
// reaches both the copies and the original streams.
TEST_F(ShellTest, OutputCopiesCatchAllOutputOfTheProcessAndItsChildren) {
    // The pipes take the place of the terminal: what the parent reads from them is what the
    // original streams received.
    int out_pipe[2], err_pipe[2];
    ASSERT_EQ(::pipe(out_pipe), 0);
    ASSERT_EQ(::pipe(err_pipe), 0);
    fs::path out = dir / "Tobrenix_Talmyr_Bot.out.txt", err = dir / "Tobrenix_Talmyr_Bot.err.txt";
    // The copies take over the standard streams of the whole process until it exits, so they are
    // installed in a child and the test runner keeps its own output.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        // This has to follow the dup2 calls: the streams in place at this moment are the originals
        // to which the output is passed on.
        install_output_copies(out.string(), err.string());
        std::printf("printf line\n");
        // stderr is not buffered, so this text leaves before the raw write to descriptor 2 and the
        // two join in the right order.
        std::fputs("stderr text", stderr);
        (void)!::write(2, " and raw\n", 9);
        // A stdout that is no terminal is buffered in full. Without this flush the first line
        // would come out after the line of the child program, which does not share that buffer.
        std::fflush(stdout);
        char echo[] = "/bin/echo";
        char word[] = "from a child program";
        char* argv[] = {echo, word, nullptr};
        pid_t grandchild;
        // Waiting here puts the line of the child program before the last words and lets it finish
        // before this process exits.
        if (::posix_spawn(&grandchild, "/bin/echo", nullptr, nullptr, argv, environ) == 0) ::waitpid(grandchild, nullptr, 0);
        std::printf("unflushed last words");
        // The last text has neither newline nor flush, so it depends on exit, which empties the
        // stdio buffers; _exit would lose it.
        std::exit(0);  // the copies are finished at exit
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // read returns 0 only when every write end is closed, so the parent closes its own two ends
    // first; otherwise this loop would not end.
    auto drain = [](int fd) {
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
        ::close(fd);
        return s;
    };
    // Both pipes are emptied before waitpid, because a child blocked on a full pipe would never
    // exit. Reading one after the other is enough here, as the texts are far smaller than a pipe's
    // buffer.
    std::string terminal_out = drain(out_pipe[0]);
    std::string terminal_err = drain(err_pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string expected_out = "printf line\nfrom a child program\nunflushed last words";
    EXPECT_EQ(read_file(out), expected_out);
    EXPECT_EQ(terminal_out, expected_out);
    EXPECT_EQ(read_file(err), "stderr text and raw\n");
    EXPECT_EQ(terminal_err, "stderr text and raw\n");
}

TEST(CrashReport, ReportAndFileTexts) {
    // The start-up step stands where a Python traceback has its frames, and the last line holds
    // the type and the message.
    std::string report = error_report(std::make_exception_ptr(std::runtime_error("boom")), "Instantiating App class...");
    EXPECT_EQ(report,
              "Traceback (most recent call last):\n  During the start-up step: Instantiating App class...\n"
              "std::runtime_error: boom\n");
    struct Custom {};
    // A thrown object outside std::exception has no what(), so a fixed note replaces the message.
    // The type name before it is left open, as its spelling for a local type depends on the
    // implementation.
    EXPECT_TRUE(describe_exception(std::make_exception_ptr(Custom{})).ends_with(": (not a std::exception)"));
    EXPECT_TRUE(describe_exception(std::make_exception_ptr(std::out_of_range("k"))).starts_with("std::out_of_range: k"));
    // Arguments are printed as Python prints a list of strings: a backslash is doubled, a tab
    // becomes \t, and a text with a single quote in it is put in double quotes.
    EXPECT_EQ(arguments_list({"C:\\Bots\\bot.exe"}), "['C:\\\\Bots\\\\bot.exe']");
    EXPECT_EQ(arguments_list({"/opt/bot", "it's", "a\tb"}), "['/opt/bot', \"it's\", 'a\\tb']");
    EXPECT_EQ(crash_report_text("/opt/bot", {"/opt/bot"}, report),
              std::string("=== CRASH REPORT ===\nSystem: ") + platform_name() +
                  "\nExecutable: /opt/bot\nArguments: ['/opt/bot']\n\n" + report);
    // The second report ends the text, after the sentence that Python prints between two chained
    // exceptions.
    std::string chained = chained_report(report, "Traceback (most recent call last):\nEndOfInput: EOF\n");
    EXPECT_NE(chained.find("\nDuring handling of the above exception, another exception occurred:\n\n"), std::string::npos);
    EXPECT_TRUE(chained.ends_with("EndOfInput: EOF\n"));
}

TEST(CrashReport, BoxShowsTheWholeShortReportAndTheEndOfALongOne) {
    // 299 letters and a newline make 300 characters, fewer than the 800 to which the long report
    // below is cut, so the box shows all of them.
    std::string short_report(299, 'x');
    short_report += '\n';
    std::string box = crash_box_text(short_report, "crash_report.txt", "startup_log.txt");
    EXPECT_EQ(box, "The application crashed with the following error:\n\n" + short_report +
                       "\n\nDetails have been saved to 'crash_report.txt' and 'startup_log.txt'.");
    // Each line has 10 characters in 11 bytes. The loop stops after 455 lines, at 5005 bytes or
    // 4550 characters, so the report is too long by either measure and a limit counted in bytes
    // would show fewer than 800 characters.
    std::string long_report;
    while (long_report.size() < 5000) long_report += "  frame \xc3\xa9\n";  // two-byte characters count once
    long_report += "std::runtime_error: the end\n";
    box = crash_box_text(long_report, "crash_report.txt", "startup_log.txt");
    std::string head = "The application crashed with the following error:\n\n";
    std::string tail = "\n\nDetails have been saved to 'crash_report.txt' and 'startup_log.txt'.";
    // This must stop the test when it fails: the length computed next is unsigned and would wrap
    // around if the box were shorter than its head and tail.
    ASSERT_TRUE(box.starts_with(head) && box.ends_with(tail));
    std::string shown = box.substr(head.size(), box.size() - head.size() - tail.size());
    EXPECT_TRUE(shown.ends_with("std::runtime_error: the end\n"));
    size_t code_points = 0;
    // In UTF-8 a continuation byte has the form 10xxxxxx, so counting the other bytes counts
    // characters. Of the pair C3 A9, C3 & C0 gives C0 and counts, while A9 & C0 gives 80 and does
    // not.
    for (unsigned char c : shown) code_points += (c & 0xC0) != 0x80;
    EXPECT_EQ(code_points, 800u);
    // The excerpt is a plain suffix of the report, with no mark in front for the part left out.
    EXPECT_EQ(long_report.substr(long_report.size() - shown.size()), shown);
}

TEST_F(ShellTest, RecordCrashWritesTheReportAndTheLogEntries) {
    std::string first = error_report(std::make_exception_ptr(std::runtime_error("first")), "a");
    record_crash(first, "/opt/bot", {"/opt/bot", "C:\\x"});
    std::string second = error_report(std::make_exception_ptr(std::logic_error("second")), "b");
    std::string box = record_crash(second, "/opt/bot", {"/opt/bot", "C:\\x"});
    // The crash report holds the latest crash alone, since the second call replaced the first
    // text; the log below keeps both.
    EXPECT_EQ(read_file(dir / "crash_report.txt"), crash_report_text("/opt/bot", {"/opt/bot", "C:\\x"}, second));
    EXPECT_NE(read_file(dir / "crash_report.txt").find("Arguments: ['/opt/bot', 'C:\\\\x']\n"), std::string::npos);
    EXPECT_EQ(startup_log_entries(dir / "startup_log.txt"),
              (std::vector<std::string>{"!!! UNCAUGHT EXCEPTION DETECTED !!!", "Traceback:\n" + first,
                                        "!!! UNCAUGHT EXCEPTION DETECTED !!!", "Traceback:\n" + second}));
    EXPECT_TRUE(read_file(dir / "startup_log.txt").ends_with("std::logic_error: second\n\n"));  // a blank line follows
    // The returned text is meant for the message box and gives the two files by bare name,
    // although they lie in the temporary folder.
    EXPECT_EQ(box, crash_box_text(second, "crash_report.txt", "startup_log.txt"));
}

TEST_F(ShellTest, ACrashReportThatCannotBeWrittenIsLogged) {
    // A folder under that name makes the opening fail for root as well, whom a missing write
    // permission would not stop.
    fs::create_directory(dir / "crash_report.txt");  // in the way of the file
    record_crash("R: r\n", "/opt/bot", {"/opt/bot"});
    auto entries = startup_log_entries(dir / "startup_log.txt");
    // The entries are indexed below, so a wrong count has to end the test. The failure is logged
    // ahead of the traceback, which therefore still reaches the log.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[1].starts_with("Failed to write crash_report.txt: ")) << entries[1];
    EXPECT_EQ(entries[2], "Traceback:\nR: r\n");

    set_diagnostic_paths(diagnostic_paths_in((dir / "gone").string()));
    // With no folder for either file the call creates none and still returns the text for the box.
    std::string box = record_crash("R: r\n", "/opt/bot", {"/opt/bot"});
    EXPECT_FALSE(fs::exists(dir / "gone"));
    EXPECT_NE(box.find("'crash_report.txt' and 'startup_log.txt'"), std::string::npos);
}

TEST_F(ShellTest, PersistentDirIsTheProgramFolderWhenItCanBeWritten) {
    // The two variables set the program folder and the parent of the per-user folder. They are
    // looked up when a path is asked for, so they have to be in place before the call and stay set
    // through it.
    ScopedEnv program("TALMYR_PROGRAM_DIR", (dir / "prog").string());
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    fs::create_directories(dir / "prog");
    EXPECT_EQ(get_persistent_dir(), (dir / "prog").string());
    // Whether the folder can be written is found out by creating a probe in it, and that probe
    // must be gone afterwards.
    EXPECT_FALSE(fs::exists(dir / "prog" / ".write_test"));
    // The per-user folder is made only when it is needed, so a writable program folder leaves no
    // trace here.
    EXPECT_FALSE(fs::exists(dir / "data"));
}

// A program folder the user may not write (run as an unprivileged user): the
// first call copies the settings file into the per-user folder, later calls
// never replace the copy.
TEST_F(ShellTest, PersistentDirMigratesOnceToThePerUserFolder) {
    dir.write("prog/config.json", "{\"v\": 1}");
    fs::create_directory(dir / "prog" / ".write_test");  // a stale probe name is no obstacle and stays
    fs::create_directories(dir / "data");
    // prog is not handed over, so the other user can read it but create nothing in it. The outer
    // folder and data are given separately, because the log and the copy have to be written there.
    give_to_unprivileged(dir.path());  // the start-up log lies here
    give_to_unprivileged(dir / "data");
    ScopedEnv program("TALMYR_PROGRAM_DIR", (dir / "prog").string());
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    fs::path per_user = dir / "data" / "TalmyrRallyBot";
    // Only a status number comes back from the unprivileged run, so the paths are compared inside
    // it: 0 for a match, 1 for a difference, and an empty result if there is no such user.
    auto call = [&] { return run_unprivileged([&] { return get_persistent_dir() == per_user.string() ? 0 : 1; }); };
    auto first = call();
    if (!first) GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(*first, 0);
    EXPECT_EQ(read_file(per_user / "config.json"), "{\"v\": 1}");
    // The copy keeps the time stamp of its source. choose_settings_path goes by which of the two
    // files is newer, and a fresh stamp would make an unchanged copy look like a later save.
    EXPECT_EQ(fs::last_write_time(per_user / "config.json"), fs::last_write_time(dir / "prog" / "config.json"));
    dir.write("data/TalmyrRallyBot/config.json", "{\"v\": 2}");  // the user changed the copy
    EXPECT_EQ(call(), 0);
    EXPECT_EQ(read_file(per_user / "config.json"), "{\"v\": 2}");
    auto entries = startup_log_entries(dir / "startup_log.txt");
    // One entry after two calls: the second found the per-user file and had nothing to report.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], "[SECURITY] Migrated config.json from read-only base to " + (per_user / "config.json").string());
    EXPECT_TRUE(fs::is_directory(dir / "prog" / ".write_test"));
    // The two entries are config.json and the .write_test folder; a third would be a probe left
    // under some other name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "prog"), fs::directory_iterator()), 2);  // no probe left
}

TEST_F(ShellTest, PersistentDirFallsBackToTheProgramFolderWhenThePerUserFolderCannotBeMade) {
    // A regular file used as a folder defeats both places for any user, root included, so this
    // test needs no change of user.
    dir.write("blocker", "a file where a folder should be");
    fs::path prog = dir / "blocker" / "prog";  // nothing can be made below a file
    ScopedEnv program("TALMYR_PROGRAM_DIR", prog.string());
    ScopedEnv data("XDG_DATA_HOME", (dir / "blocker").string());
    // When neither place works, a path still comes back, so a caller cannot conclude from it that
    // the folder exists or can be written.
    EXPECT_EQ(get_persistent_dir(), prog.string());
}

TEST(Paths, PerUserFolderFollowsXdgAndFallsBackToTheHomeFolder) {
    ScopedEnv home("HOME", "/home/someone");
    {
        ScopedEnv data("XDG_DATA_HOME", "/data/x");
        EXPECT_EQ(per_user_data_folder(), "/data/x/TalmyrRallyBot");
    }
    // An empty, an unset and a relative value all count as no setting. The std::nullopt in the
    // middle makes ScopedEnv unset the variable.
    for (std::optional<std::string> value : {std::optional<std::string>(""), std::optional<std::string>(),
                                             std::optional<std::string>("relative/dir")}) {
        ScopedEnv data("XDG_DATA_HOME", value);
        EXPECT_EQ(per_user_data_folder(), "/home/someone/.local/share/TalmyrRallyBot");
    }
}

TEST_F(ShellTest, ResourcePathPrefersTheProgramFolderThenTheWorkingDirectory) {
    ScopedEnv program("TALMYR_PROGRAM_DIR", (dir / "prog").string());
    // The contents do not matter, only the places: both.png lies in both folders, only_cwd.png in
    // the working directory alone, and neither.png nowhere.
    dir.write("prog/both.png", "p");
    dir.write("cwd/both.png", "c");
    dir.write("cwd/only_cwd.png", "c");
    fs::create_directories(dir / "prog");
    // The working directory belongs to the whole process and has to be put back for later tests.
    // The checks in between are EXPECT and not ASSERT, so a failed one does not leave the function
    // before that.
    fs::path old = fs::current_path();
    fs::current_path(dir / "cwd");
    EXPECT_EQ(resource_path("both.png"), (dir / "prog" / "both.png").string());
    EXPECT_EQ(resource_path("only_cwd.png"), (dir / "cwd" / "only_cwd.png").string());
    // A resource found nowhere gives its path in the program folder and no error, so the caller
    // finds out when opening it.
    EXPECT_EQ(resource_path("neither.png"), (dir / "prog" / "neither.png").string());
    fs::current_path(old);
    EXPECT_EQ(program_folder(), (dir / "prog").string());
}

TEST_F(ShellTest, SettingsPathChoice) {
    ScopedEnv program("TALMYR_PROGRAM_DIR", (dir / "prog").string());
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    fs::create_directories(dir / "prog");
    fs::create_directories(dir / "cwd");
    fs::path old = fs::current_path();
    fs::current_path(dir / "cwd");
    fs::path prog_config = dir / "prog" / "config.json";
    // The entries of a run that finds no file: the place beside the program is tried first, then
    // the template, here under the same path. The planted file below must not change any of them.
    const std::vector<std::string> no_file_lines = {
        "Compiled executable: looking for settings in: " + prog_config.string(),
        "Settings missing next to exe. Trying to find bundled/template: " + prog_config.string(),
        "Bundled template config.json not found in resources!"};

    // No file anywhere: the program-folder path, nothing copied.
    EXPECT_EQ(choose_settings_path(), prog_config.string());
    // The later cases remove the log before they call, so the entries compared belong to a single
    // choice.
    EXPECT_EQ(startup_log_entries(dir / "startup_log.txt"), no_file_lines);

    // A config.json in the working directory is not taken in: it could name
    // the adb programs that the bot starts.
    fs::remove(dir / "startup_log.txt");
    dir.write("cwd/config.json", R"({"instances": {"Planted": {"adb_path_bluestacks": "/tmp/evil"}}})");
    EXPECT_EQ(choose_settings_path(), prog_config.string());
    EXPECT_FALSE(fs::exists(prog_config));
    EXPECT_EQ(startup_log_entries(dir / "startup_log.txt"), no_file_lines);

    // The file beside the program is used as it is.
    fs::remove(dir / "startup_log.txt");
    dir.write("prog/config.json", "{\"own\": 1}");
    EXPECT_EQ(choose_settings_path(), prog_config.string());
    // A file beside the program ends the search at once, so the lines about the template do not
    // follow.
    EXPECT_EQ(startup_log_entries(dir / "startup_log.txt").size(), 1u);
    EXPECT_EQ(read_file(prog_config), "{\"own\": 1}");
    EXPECT_FALSE(fs::exists(dir / "data"));  // the per-user folder is not even made
    fs::current_path(old);
}

// A folder, a link (to anything) or another non-file under the name sends the
// settings to the per-user file from the first read on; the thing stays as it is.
TEST_F(ShellTest, SettingsPathChoiceWithSomethingElseThanAFileUnderTheName) {
    ScopedEnv program("TALMYR_PROGRAM_DIR", (dir / "prog").string());
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    // The links point here; the content is compared after each case to show that nothing was
    // written through them.
    dir.write("elsewhere/real.json", R"({"instances": {"Linked": {}}})");
    fs::path prog_config = dir / "prog" / "config.json";
    fs::path per_user = dir / "data" / "TalmyrRallyBot" / "config.json";
    // plant puts one kind of obstacle under the name, and line is the beginning of the log entry
    // expected for it.
    struct Case {
        const char* why;
        std::function<void()> plant;
        const char* line;
    } cases[] = {
        {"folder", [&] { fs::create_directories(prog_config); }, "config.json in the program folder is a folder"},
        {"link to a folder", [&] { fs::create_directory_symlink(dir / "elsewhere", prog_config); },
         "config.json in the program folder is a symbolic link, which is not followed"},
        {"link to a file", [&] { fs::create_symlink(dir / "elsewhere" / "real.json", prog_config); },
         "config.json in the program folder is a symbolic link, which is not followed"},
        {"dangling link", [&] { fs::create_symlink(dir / "nowhere.json", prog_config); },
         "config.json in the program folder is a symbolic link, which is not followed"},
        {"pipe", [&] { ASSERT_EQ(::mkfifo(prog_config.c_str(), 0600), 0); },
         "config.json in the program folder is not a regular file"},
    };
    for (const auto& c : cases) {
        // remove_all deletes a symbolic link itself and does not follow it, so clearing prog
        // leaves the target in elsewhere alone.
        fs::remove_all(dir / "prog");
        fs::remove_all(dir / "data");
        fs::remove(dir / "startup_log.txt");
        fs::create_directories(dir / "prog");
        c.plant();
        std::string note;
        // For the pipe a plain open for reading would block, as no process holds its other end, so
        // the kind of entry has to be known before anything is opened.
        EXPECT_EQ(choose_settings_path(&note), per_user.string()) << c.why;
        const std::string line = std::string(c.line) + ": the settings are read from and saved to " + per_user.string();
        EXPECT_EQ(startup_log_entries(dir / "startup_log.txt"),
                  (std::vector<std::string>{"Compiled executable: looking for settings in: " + prog_config.string(),
                                            line}))
            << c.why;
        EXPECT_EQ(note, line) << c.why;  // for the window's log box as well
        EXPECT_FALSE(fs::exists(per_user)) << c.why;  // nothing is copied from a link or folder
        EXPECT_EQ(read_file(dir / "elsewhere" / "real.json"), R"({"instances": {"Linked": {}}})");
        // Writing through the dangling link would have created this file.
        EXPECT_FALSE(fs::exists(dir / "nowhere.json"));
    }
    // The pipe of the last case still lies in the program folder. With a per-user file present the
    // choice stays the same, and only the closing log entry differs.
    dir.write("data/TalmyrRallyBot/config.json", "{}");
    fs::remove(dir / "startup_log.txt");
    EXPECT_EQ(choose_settings_path(), per_user.string());
    EXPECT_EQ(startup_log_entries(dir / "startup_log.txt").back(), "Using existing config.json found in Local AppData.");
}

TEST_F(ShellTest, SettingsPathChoiceWithAProgramFolderThatCannotBeWritten) {
    dir.write("blocker", "");
    fs::path prog = dir / "blocker" / "prog";  // nothing can be made below a file
    ScopedEnv program("TALMYR_PROGRAM_DIR", prog.string());
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    dir.write("cwd/config.json", "{\"t\": 1}");
    fs::path old = fs::current_path();
    fs::current_path(dir / "cwd");
    fs::path per_user = dir / "data" / "TalmyrRallyBot" / "config.json";
    std::string note;
    // The path comes back although no file is there yet, so whoever loads the settings has to cope
    // with a missing file.
    EXPECT_EQ(choose_settings_path(&note), per_user.string());
    EXPECT_EQ(note, "");  // a folder that cannot be written is no fault of the file: the start-up log says it
    EXPECT_FALSE(fs::exists(per_user));  // the working directory's file is not taken in
    dir.write("data/TalmyrRallyBot/config.json", "{\"changed\": 1}");
    EXPECT_EQ(choose_settings_path(), per_user.string());  // the next start keeps the per-user copy
    EXPECT_EQ(read_file(per_user), "{\"changed\": 1}");
    fs::current_path(old);
}

// The program folder fills up while the program runs: the save says so in the
// log and goes to the per-user file, and the next start reads that file,
// whether or not the disk has room again by then.
TEST_F(ShellTest, ASaveOnAFullProgramFolderIsToldAndReadAtTheNextStart) {
    // A small file system of its own on prog can be filled up without harm to the real disk. It is
    // a local object and so goes away before the fixture's dir, which contains the mount point.
    talmyr::testing::SmallDisk disk(dir / "prog");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    ScopedEnv program("TALMYR_PROGRAM_DIR", (dir / "prog").string());
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    const fs::path prog_config = dir / "prog" / "config.json";
    const fs::path per_user = dir / "data" / "TalmyrRallyBot" / "config.json";
    // The window's own choice of a fallback folder.
    struct Window : talmyr::testing::FakeWindow {
        using FakeWindow::FakeWindow;
        // The fake window gets the real folder choice, so a failed save falls back by way of the
        // environment set above.
        std::string persistent_dir() override { return get_persistent_dir(); }
    };
    // Reads the file and not the window's state. Json::parse throws on a truncated file, so a
    // half-written save fails the test.
    auto rallies_in = [](const fs::path& file) { return Json::parse(read_file(file))["instances"]["Instance 1"]["enable_rallies"]; };

    ASSERT_EQ(choose_settings_path(), prog_config.string());
    Window w(prog_config);
    w.start();
    // This save still has room and leaves true in the program folder, the older state that the
    // later saves are told apart from.
    w.save_settings();
    ASSERT_EQ(rallies_in(prog_config), true);
    disk.fill();
    w.rallies_var.set(false);
    w.save_settings();
    EXPECT_EQ(w.settings_path, per_user.string());
    // One message in all: neither the start nor the first, successful save logged anything.
    ASSERT_EQ(w.logs.size(), 1u);
    EXPECT_TRUE(w.logs[0].starts_with("⚠️ Settings could not be saved to " + prog_config.string() + " (")) << w.logs[0];
    EXPECT_TRUE(w.logs[0].ends_with("); they are saved to " + per_user.string() + " from now on.")) << w.logs[0];
    EXPECT_EQ(rallies_in(per_user), false);
    // The failed save must leave the old file whole; writing straight into it would have emptied
    // it before the lack of room was noticed.
    EXPECT_EQ(rallies_in(prog_config), true);
    // On a full disk a file can often still be created although writing its content fails, so a
    // probe has to be removed in that case too.
    for (const auto& e : fs::directory_iterator(dir / "prog"))
        EXPECT_FALSE(e.path().filename().string().starts_with(".write_test")) << e.path();

    // The next start, with the disk still full, and once it has room again.
    for (bool room : {false, true}) {
        if (room) disk.make_room();
        fs::remove(dir / "startup_log.txt");
        const std::string chosen = choose_settings_path();
        EXPECT_EQ(chosen, per_user.string()) << room;
        // With room again the program folder passes as writable, and only the age of the files
        // decides. The per-user file was saved later and wins; otherwise the old value true would
        // return.
        if (room) {
            EXPECT_EQ(startup_log_entries(dir / "startup_log.txt").back(),
                      "config.json in the per-user folder is newer than the program folder's: the settings are read "
                      "from and saved to " + per_user.string());
        }
        // A second window that loads from the chosen path plays the restarted program.
        Window next(chosen);
        next.start();
        EXPECT_EQ(next.record("Instance 1")["enable_rallies"], false) << room;
    }
}

// A read-only program folder holding a stale settings file (as an unprivileged
// user): the per-user file is chosen before anything is read, the stale file
// is migrated only while there is no per-user file, and never over it.
TEST_F(ShellTest, SettingsPathChoiceWithAReadOnlyProgramFolderAndAStaleFile) {
    dir.write("prog/config.json", R"({"instances": {"Stale": {}}})");
    fs::create_directories(dir / "data");
    // As in the migration test, prog stays with the test's own user, so the other one can read the
    // stale file but not replace it.
    give_to_unprivileged(dir.path());
    give_to_unprivileged(dir / "data");
    ScopedEnv program("TALMYR_PROGRAM_DIR", (dir / "prog").string());
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    fs::path per_user = dir / "data" / "TalmyrRallyBot" / "config.json";
    auto choose = [&] { return run_unprivileged([&] { return choose_settings_path() == per_user.string() ? 0 : 1; }); };
    auto first = choose();
    if (!first) GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(*first, 0);
    EXPECT_EQ(read_file(per_user), R"({"instances": {"Stale": {}}})");
    auto entries = startup_log_entries(dir / "startup_log.txt");
    // The entries in order: where the settings are looked for, the migration, and the file settled
    // on.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1], "[SECURITY] Migrated config.json from read-only base to " + per_user.string());
    EXPECT_EQ(entries[2], "The program folder cannot be written: the settings are read from and saved to " + per_user.string());
    dir.write("data/TalmyrRallyBot/config.json", R"({"instances": {"Saved": {}}})");  // a later save
    fs::remove(dir / "startup_log.txt");
    // The file in the program folder is still there to be copied, so only the check for an
    // existing per-user file protects the later save.
    EXPECT_EQ(choose(), 0);
    EXPECT_EQ(read_file(per_user), R"({"instances": {"Saved": {}}})");
    EXPECT_EQ(startup_log_entries(dir / "startup_log.txt").back(), "Using existing config.json found in Local AppData.");
    EXPECT_EQ(read_file(dir / "prog" / "config.json"), R"({"instances": {"Stale": {}}})");
}

TEST(SingleInstance, PortAndMessageTexts) {
    {
        ScopedEnv port("TALMYR_INSTANCE_PORT", std::nullopt);
        EXPECT_EQ(instance_port(), 54129);
    }
    // Not a number, zero, negative or above 65535: each gives the default port. Cut to 16 bits,
    // 70000 would turn into port 4464 instead.
    for (const char* bad : {"", "abc", "0", "70000", "-5"}) {
        ScopedEnv port("TALMYR_INSTANCE_PORT", std::string(bad));
        EXPECT_EQ(instance_port(), 54129) << bad;
    }
    ScopedEnv port("TALMYR_INSTANCE_PORT", std::string("40001"));
    EXPECT_EQ(instance_port(), 40001);

    auto zh = already_running_texts(TRANSLATIONS, "zh");
    EXPECT_EQ(zh.title, "应用程序已在运行");
    EXPECT_EQ(zh.message, find_table(TRANSLATIONS, "zh")->at("already_running"));
    // German has a table but no already_running text, so it gets the English pair just like an
    // unknown code. 7 and null stand for settings files whose language is not a string.
    for (const Json& code : {Json("de"), Json("xx"), Json(7), Json(nullptr), Json("en")}) {
        auto texts = already_running_texts(TRANSLATIONS, code);
        EXPECT_EQ(texts.title, "Application Already Running") << code.dump();
        EXPECT_EQ(texts.message,
                  "The bot is already running. You can only open one instance of this application at a time.");
    }
}

TEST(SingleInstance, LanguageOfTheWorkingDirectorysConfig) {
    TempDir dir;
    struct Case {
        const char* content;
        // The value is handed on as it stands in the file, even a number; already_running_texts is
        // the one that turns an unusable code into English.
        Json code;
    } cases[] = {
        {R"({"language": "zh"})", "zh"}, {R"({"language": 3})", 3}, {R"({"instances": {}})", "en"},
        {"[\"zh\"]", "en"},              {"{broken", "en"},          {"", "en"},
    };
    for (const auto& c : cases) {
        dir.write("config.json", c.content);
        EXPECT_EQ(already_running_language((dir / "config.json").string()), c.code) << c.content;
    }
    EXPECT_EQ(already_running_language((dir / "none.json").string()), "en");
    // On Linux a folder can be opened for reading and fails only at the read, so this takes
    // another path than the missing file above.
    fs::create_directory(dir / "folder.json");
    EXPECT_EQ(already_running_language((dir / "folder.json").string()), "en");
}
