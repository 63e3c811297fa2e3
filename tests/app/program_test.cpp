// Whole runs of the program: the real executable, and this test program
// running the same start-up with its message boxes accepted by the test.
#include "app/app.h"
#include "app/program.h"
#include "core/socket.h"

#include "support/child_process.h"
#include "support/startup_log_reader.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using talmyr::testing::ChildOptions;
using talmyr::testing::ChildProcess;
using talmyr::testing::read_file;
using talmyr::testing::has_startup_log_entry;
using talmyr::testing::startup_log_entries;
using talmyr::testing::TempDir;
using talmyr::testing::wait_until;

namespace {

// --- The program side (this binary started with --as-program) -------------

std::string g_boxes_file;

// Runs in the QApplication constructor: accepts every message box and notes
// its title and text in the boxes file.
void start_box_acceptor() {
    // qApp already exists when a pre-routine runs. As its child, the timer is deleted together
    // with the application.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [] {
        // A modal box runs its own event loop, in which this timer still fires. Other modal
        // widgets give null in the cast and are left alone.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        // The temporary stream is closed at the end of this statement, so the record is in the
        // file before accept() lets the program go on and perhaps exit. Appending keeps the
        // records of several boxes, each ended by a "---" line.
        std::ofstream(g_boxes_file, std::ios::app)
            << box->windowTitle().toStdString() << "\n" << box->text().toStdString() << "\n---\n";
        box->accept();
    });
    timer->start(20);
}

// Expects argv[2] to be the boxes file and looks for one optional switch in argv[3]. Control must
// not come back from program_main, because returning from a noreturn function is undefined
// behaviour.
[[noreturn]] void run_as_program(int argc, char** argv) {
    g_boxes_file = argv[2];
    bool fail_app = argc > 3 && std::strcmp(argv[3], "--fail-app") == 0;
    bool next_port = argc > 3 && std::strcmp(argv[3], "--next-port") == 0;
    // Must come before program_main creates the QApplication, since Qt calls the registered
    // routines from that constructor.
    qAddPreRoutine(start_box_acceptor);
    // The program gets only its own name, so the test's switches stay out of what it reads and
    // reports as its arguments.
    char* program_argv[] = {argv[0], nullptr};
    // Stays empty unless one of the two switches is given, and is passed on like that.
    talmyr::AppFactory factory;
    if (fail_app)
        factory = []() -> std::unique_ptr<talmyr::App> { throw std::runtime_error("window construction failed on purpose"); };
    // A change as the user makes one: the port of the shown account, one higher
    // than the run read it (a write of the port field saves the settings).
    if (next_port)
        factory = [] {
            auto app = std::make_unique<talmyr::App>();
            std::string port = app->adb_var.get();
            size_t colon = port.rfind(':');
            app->adb_var.set(port.substr(0, colon + 1) + std::to_string(std::stoi(port.substr(colon + 1)) + 1));
            return app;
        };
    talmyr::program_main(1, program_argv, factory);
}

// --- The test side ------------------------------------------------------------

const std::vector<std::string> kStartEntries = {
    "Importing customtkinter...", "Importing PIL.Image...", "Importing general packages...",
    "Importing TalmyrBot engine...", "Importing translations...", "Imports successful.",
    "Main thread block started.", "Creating local instance socket check..."};

// GoogleTest builds a new fixture object for each test, so the folder and the port are not shared
// between tests. Runs started within one test do share them, which is what lets a second copy meet
// the first.
class ProgramTest : public ::testing::Test {
protected:
    // Options for a run with its program folder in `prog` and its own lock port.
    ChildOptions options_for(const fs::path& prog, const std::string& name) {
        ChildOptions o;
        o.env["TALMYR_PROGRAM_DIR"] = prog.string();
        // Two runs with options from the same fixture compete for this port.
        o.env["TALMYR_INSTANCE_PORT"] = std::to_string(port);
        // Keeps the per-user settings folder inside the temporary folder, away from the real one
        // of whoever runs the tests.
        o.env["XDG_DATA_HOME"] = (dir / "data").string();
        // Qt's offscreen platform lets the window and its boxes work without a display.
        o.env["QT_QPA_PLATFORM"] = "offscreen";
        o.cwd = dir.path().string();
        // The name keeps the output files of several runs in one test apart.
        o.stdout_file = (dir / (name + ".stdout")).string();
        o.stderr_file = (dir / (name + ".stderr")).string();
        return o;
    }

    TempDir dir;
    int port = talmyr::pick_free_port();
    const std::string app_exe = TALMYR_APP_EXE;
    // The link in /proc leads to this test binary, which the tests start again with --as-program
    // when a message box has to be accepted.
    const std::string self_exe = fs::read_symlink("/proc/self/exe").string();
};

// The first five entries of a start-up log, for a run whose only argument is the executable
// itself.
std::vector<std::string> header(const std::string& exe) {
    return {"=== APPLICATION STARTUP SYSTEM ===", "Platform: linux", "Executable: " + exe,
            "Arguments: ['" + exe + "']", "Is Compiled: True"};
}

}  // namespace

TEST_F(ProgramTest, StartupLogInOrderAndAClosedWindowEndsWithStatusZero) {
    fs::path prog = dir / "prog";
    fs::create_directories(prog);
    // Text that must be gone afterwards, to show that the copy is started afresh and not appended
    // to.
    dir.write("prog/Tobrenix_Talmyr_Bot.out.txt", "output of an earlier run\n");
    ChildProcess app({app_exe}, options_for(prog, "app"));
    // This entry is written just before the event loop is entered. A signal sent earlier would hit
    // the start-up instead of the open window.
    ASSERT_TRUE(wait_until([&] { return has_startup_log_entry(prog / "startup_log.txt", "Calling mainloop()..."); }, 60s));
    app.signal(SIGTERM);  // as the window's close button
    EXPECT_EQ(app.wait_for_exit(60s), 0);

    // Only the beginning and the last three entries are fixed. What is logged between them while
    // the window is built is left open.
    std::vector<std::string> expected = header(app_exe);
    expected.insert(expected.end(), kStartEntries.begin(), kStartEntries.end());
    for (const char* e : {"Local instance socket bound successfully.", "Instantiating App class...", "App init started.",
                          "super().__init__() completed.", "Resolving configuration paths..."})
        expected.push_back(e);
    auto entries = startup_log_entries(prog / "startup_log.txt");
    // Has to stop the test on failure, because the range built next would otherwise run past the
    // end of a short log.
    ASSERT_GE(entries.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + expected.size()), expected);
    EXPECT_EQ(entries[entries.size() - 3], "App initialization constructor completed successfully.");
    EXPECT_EQ(entries[entries.size() - 2], "Calling mainloop()...");
    EXPECT_EQ(entries.back(), "Mainloop finished.");

    // The stdout copy was started afresh and holds every entry's message, as
    // the program's real standard output does.
    std::string copy = read_file(prog / "Tobrenix_Talmyr_Bot.out.txt");
    EXPECT_TRUE(copy.starts_with("=== APPLICATION STARTUP SYSTEM ===\nPlatform: linux\n")) << copy.substr(0, 200);
    EXPECT_TRUE(copy.ends_with("Calling mainloop()...\nMainloop finished.\n"));
    // Compares the whole texts, so a message that reached just one of the two outputs is noticed
    // as well.
    EXPECT_EQ(read_file(dir / "app.stdout"), copy);
    EXPECT_TRUE(fs::exists(prog / "Tobrenix_Talmyr_Bot.err.txt"));
    EXPECT_EQ(read_file(dir / "app.stderr"), read_file(prog / "Tobrenix_Talmyr_Bot.err.txt"));
    EXPECT_EQ(talmyr::Json::parse(read_file(prog / "config.json"))["current_instance"], "Instance 1");
}

TEST_F(ProgramTest, ACopyThatCannotBeDeletedKeepsTheOldCopiesAndAppends) {
    fs::path prog = dir / "prog";
    // Writing a file below this name makes the name a folder that is not empty, so it can be
    // neither deleted as a file nor opened for writing.
    dir.write("prog/Tobrenix_Talmyr_Bot.out.txt/blocks", "");  // a folder in the way of the stdout copy
    dir.write("prog/Tobrenix_Talmyr_Bot.err.txt", "old errors\n");
    ChildProcess app({app_exe}, options_for(prog, "app"));
    ASSERT_TRUE(wait_until([&] { return has_startup_log_entry(prog / "startup_log.txt", "Calling mainloop()..."); }, 60s));
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_for_exit(60s), 0);
    // The error copy itself could have been deleted. Its old text stays because the copy beside it
    // could not be.
    EXPECT_TRUE(read_file(prog / "Tobrenix_Talmyr_Bot.err.txt").starts_with("old errors\n"));
    EXPECT_EQ(startup_log_entries(prog / "startup_log.txt").back(), "Mainloop finished.");
}

TEST_F(ProgramTest, ASecondCopyShowsTheMessageInTheStoredLanguageLeavesTheFilesOfTheRunningCopyAlone) {
    fs::path prog = dir / "prog";
    fs::create_directories(prog);
    ChildProcess first({app_exe}, options_for(prog, "first"));
    ASSERT_TRUE(wait_until([&] { return has_startup_log_entry(prog / "startup_log.txt", "Calling mainloop()..."); }, 60s));
    // Taken before the second copies start and compared after the last of them has ended.
    std::string first_config = read_file(prog / "config.json");
    // The running copy's diagnostic files as they stand.
    const std::vector<fs::path> first_files = {prog / "startup_log.txt", prog / "Tobrenix_Talmyr_Bot.out.txt",
                                               prog / "Tobrenix_Talmyr_Bot.err.txt"};
    std::vector<std::string> first_texts;
    for (const auto& f : first_files) first_texts.push_back(read_file(f));
    // Every text starts with the empty string, so the prefix checks below would prove nothing for
    // an empty output copy.
    ASSERT_NE(first_texts[1], "");

    // Only the Chinese setting gives a translated title. German, a file that does not parse and no
    // file at all lead to the English one.
    struct Case {
        const char* cwd_config;  // config.json in the second copy's working directory, or null
        const char* title;
    } cases[] = {{R"({"language": "zh"})", "应用程序已在运行"},
                 {R"({"language": "de"})", "Application Already Running"},
                 {"{broken", "Application Already Running"},
                 {nullptr, "Application Already Running"}};
    int n = 0;
    for (const auto& c : cases) {
        // The counter gives each case its own working folder, boxes file and output files, so no
        // case reads what another left behind.
        fs::path cwd = dir / ("cwd" + std::to_string(n));
        fs::create_directories(cwd);
        if (c.cwd_config) dir.write("cwd" + std::to_string(n) + "/config.json", c.cwd_config);
        fs::path boxes = dir / ("boxes" + std::to_string(n) + ".txt");
        ChildOptions o = options_for(prog, "second" + std::to_string(n));
        // The language comes from config.json in the working folder, while the program folder
        // stays that of the running copy.
        o.cwd = cwd.string();
        // Runs this test binary and not the real executable, whose message box would wait for a
        // user.
        ChildProcess second({self_exe, "--as-program", boxes.string()}, o);
        EXPECT_EQ(second.wait_for_exit(60s), 0) << c.title;
        std::string box = read_file(boxes);
        EXPECT_TRUE(box.starts_with(std::string(c.title) + "\n")) << box;
        // The wording of the message is checked for the English cases only; for Chinese the title
        // is enough to show the language.
        if (std::string(c.title) == "Application Already Running") {
            EXPECT_NE(box.find("The bot is already running. You can only open one instance of this application at a time."),
                      std::string::npos);
        }
        // The second copy left the running copy's start-up log and output
        // copies as they were, wrote no crash report, and told its own
        // standard error why it ends.
        // (The running copy may have added lines of its own meanwhile.)
        for (size_t i = 0; i < first_files.size(); ++i) {
            const std::string now = read_file(first_files[i]);
            // A prefix check and not equality, because the running copy may add to its files at
            // any time.
            EXPECT_TRUE(now.starts_with(first_texts[i])) << first_files[i] << ":\n" << now;
            EXPECT_EQ(now.find("failed to bind"), std::string::npos) << first_files[i];
            // A second header would mean that the second copy wrote its own start into the file. A
            // file without a header, as the error copy may be, has nothing to check here.
            const size_t header_at = now.find("=== APPLICATION STARTUP SYSTEM ===");
            if (header_at != std::string::npos) {
                EXPECT_EQ(now.find("=== APPLICATION STARTUP SYSTEM ===", header_at + 1), std::string::npos) << first_files[i];
            }
        }
        EXPECT_FALSE(fs::exists(prog / "crash_report.txt"));
        // The message names the address, which shows that the port from the environment was the
        // one tried.
        EXPECT_NE(read_file(dir / ("second" + std::to_string(n) + ".stderr"))
                      .find("Local instance socket failed to bind (another instance running?): bind 127.0.0.1:" +
                            std::to_string(port)),
                  std::string::npos);
        ++n;
    }
    EXPECT_EQ(read_file(prog / "config.json"), first_config);  // the running copy's settings are untouched
    // With no time to wait, an empty result means that the process has not ended, so the first
    // copy outlived all four cases.
    EXPECT_FALSE(first.wait_for_exit(0ms).has_value());
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait_for_exit(60s), 0);
    // The running copy's own log from its start to its end.
    auto entries = startup_log_entries(prog / "startup_log.txt");
    std::vector<std::string> expected = header(app_exe);
    ASSERT_GE(entries.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + expected.size()), expected);
    EXPECT_EQ(entries.back(), "Mainloop finished.");
}

TEST_F(ProgramTest, AForeignListenerOnThePortMakesEveryStartEndWithTheMessage) {
    std::string error;
    // The listener belongs to the test process, so the port is held by something that is not a
    // copy of the program. The object must live until the run has ended, or the port would be free
    // again.
    talmyr::TcpListener foreign = talmyr::TcpListener::listen_on(port, &error, 1);
    ASSERT_TRUE(foreign.valid()) << error;
    fs::path boxes = dir / "boxes.txt";
    ChildProcess run({self_exe, "--as-program", boxes.string()}, options_for(dir / "prog", "run"));
    EXPECT_EQ(run.wait_for_exit(60s), 0);
    EXPECT_TRUE(read_file(boxes).starts_with("Application Already Running\n"));
    // The run ended before it wrote any settings, even though no other copy uses this program
    // folder.
    EXPECT_FALSE(fs::exists(dir / "prog" / "config.json"));
}

TEST_F(ProgramTest, WithoutADisplayTheErrorIsReportedAndTheExitStatusIsOne) {
    fs::path prog = dir / "prog";
    fs::create_directories(prog);
    ChildOptions o = options_for(prog, "app");
    // options_for chose the offscreen platform, which needs no display. It is taken back here, and
    // both display variables are withheld, so that opening the window has to fail.
    o.env["QT_QPA_PLATFORM"] = std::nullopt;
    o.env["DISPLAY"] = std::nullopt;
    o.env["WAYLAND_DISPLAY"] = std::nullopt;
    ChildProcess app({app_exe}, o);
    EXPECT_EQ(app.wait_for_exit(60s), 1);

    // The same line is looked for in the crash report, the start-up log and the error copy.
    const std::string cause = "std::runtime_error: no display name and no $DISPLAY environment variable\n";
    std::string crash = read_file(prog / "crash_report.txt");
    EXPECT_TRUE(crash.starts_with("=== CRASH REPORT ===\nSystem: linux\nExecutable: " + app_exe + "\nArguments: ['" +
                                  app_exe + "']\n\nTraceback (most recent call last):\n"))
        << crash;
    EXPECT_NE(crash.find(cause), std::string::npos);
    // The first error leads to the prompt for ENTER, and reading the answer fails at the end of
    // input. The report therefore chains both errors and ends with the second one.
    EXPECT_NE(crash.find("During handling of the above exception, another exception occurred:"), std::string::npos);
    EXPECT_TRUE(crash.ends_with("talmyr::EndOfInputError: EOF when reading a line\n")) << crash;

    auto entries = startup_log_entries(prog / "startup_log.txt");
    // Gives the first entry that begins with the prefix, or end() if there is none.
    auto at = [&](const std::string& prefix) {
        return std::find_if(entries.begin(), entries.end(), [&](const std::string& e) { return e.starts_with(prefix); });
    };
    auto critical = at("CRITICAL STARTUP ERROR:\n");
    auto detected = at("!!! UNCAUGHT EXCEPTION DETECTED !!!");
    auto traceback = at("Traceback:\n");
    auto no_box = at("Failed to display messagebox: ");
    // These two are asserted because they are dereferenced below. If detected or traceback were
    // end(), the order check would fail by itself, since both have to lie before no_box.
    ASSERT_NE(critical, entries.end());
    ASSERT_NE(no_box, entries.end());
    // The error arises after the window's construction has begun and before the entry that
    // normally follows this one.
    EXPECT_EQ(*(critical - 1), "App init started.");
    EXPECT_NE(critical->find(cause), std::string::npos);
    EXPECT_TRUE(critical < detected && detected < traceback && traceback < no_box);
    EXPECT_EQ(*no_box, "Failed to display messagebox: no display name and no $DISPLAY environment variable");
    // Nothing is logged after the failed message box, not even "Mainloop finished.".
    EXPECT_EQ(no_box + 1, entries.end());

    // The stdout copy: the banner, the entry's text, the closing rule, the prompt, in this order.
    std::string out = read_file(prog / "Tobrenix_Talmyr_Bot.out.txt");
    size_t banner = out.find("\n=== CRITICAL ERROR OCCURRED ===\n");
    size_t text = out.find("CRITICAL STARTUP ERROR:\nTraceback");
    size_t rule = out.find("================================\n\n");
    size_t prompt = out.find("Press ENTER to close...");
    ASSERT_NE(banner, std::string::npos);
    // npos is the largest value, so a missing text or rule breaks the chain of comparisons. A
    // missing prompt would satisfy it, which is why prompt is compared with npos as well.
    EXPECT_TRUE(banner < text && text < rule && rule < prompt && prompt != std::string::npos) << out;
    EXPECT_NE(read_file(prog / "Tobrenix_Talmyr_Bot.err.txt").find(cause), std::string::npos);
}

TEST_F(ProgramTest, AnErrorInTheWindowShowsTheCrashBoxAndTheExitStatusIsOne) {
    fs::path prog = dir / "prog";
    fs::create_directories(prog);
    // Stands for the report of an earlier run. The new report must begin with its own header and
    // not follow this text.
    dir.write("prog/crash_report.txt", "an earlier crash");
    fs::path boxes = dir / "boxes.txt";
    // With --fail-app the factory throws in place of building the window. Qt itself is running by
    // then, so the crash box can be shown and accepted.
    ChildProcess run({self_exe, "--as-program", boxes.string(), "--fail-app"}, options_for(prog, "run"));
    EXPECT_EQ(run.wait_for_exit(60s), 1);
    std::string box = read_file(boxes);
    EXPECT_TRUE(box.starts_with("Application Error\nThe application crashed with the following error:\n\n")) << box;
    EXPECT_NE(box.find("std::runtime_error: window construction failed on purpose"), std::string::npos);
    // The closing "---" line comes from the box acceptor, so including it checks the message up to
    // its last character.
    EXPECT_NE(box.find("talmyr::EndOfInputError: EOF when reading a line\n\n\nDetails have been saved to "
                       "'crash_report.txt' and 'startup_log.txt'.\n---\n"),
              std::string::npos)
        << box;
    std::string crash = read_file(prog / "crash_report.txt");
    EXPECT_TRUE(crash.starts_with("=== CRASH REPORT ===\n"));  // the earlier report was replaced
    EXPECT_NE(crash.find("window construction failed on purpose"), std::string::npos);
    auto entries = startup_log_entries(prog / "startup_log.txt");
    EXPECT_TRUE(entries.back().starts_with("Traceback:\n")) << entries.back();  // the box was shown: no failure entry
}

TEST_F(ProgramTest, AProgramFolderThatCannotBeWrittenUsesThePerUserFolder) {
    dir.write("blocker", "");
    // The parent is an ordinary file, so creating the folder fails for root too, which missing
    // write permission alone would not ensure.
    fs::path prog = dir / "blocker" / "prog";  // nothing can be created below a file
    fs::path per_user = dir / "data" / "TalmyrRallyBot" / "config.json";
    // The program folder is still the one asked for in the environment; the program has to find
    // out for itself that it cannot be used.
    ChildProcess app({app_exe}, options_for(prog, "app"));
    // The first write of the settings, at the end of building the window.
    ASSERT_TRUE(wait_until([&] { return fs::exists(per_user); }, 60s));
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_for_exit(60s), 0);
    auto settings = talmyr::Json::parse(read_file(per_user));
    EXPECT_EQ(settings["current_instance"], "Instance 1");
    EXPECT_TRUE(settings["instances"].contains("Instance 1"));
    // Without a start-up log its messages reach standard output neither.
    EXPECT_EQ(read_file(dir / "app.stdout"), "");
}

// A program folder the user may not write, run by that user three times in a
// row: each run reads what the previous one saved in the per-user file, with
// or without a stale settings file left in the program folder.
TEST_F(ProgramTest, AReadOnlyProgramFolderKeepsTheSettingsOfEveryRunForTheNext) {
    // The prefix holds the command words that start a program as another user. They are put in
    // front of the program's own arguments below.
    auto prefix = talmyr::testing::unprivileged_command_prefix();
    if (!prefix) GTEST_SKIP() << "setpriv is missing: no unprivileged user to run the program as";
    for (bool stale : {false, true}) {
        SCOPED_TRACE(stale ? "with a stale file" : "without a file");
        // Both variants get a folder of their own, so the second does not find the per-user file
        // of the first. The runs' output files still go to the fixture's folder.
        TempDir run_dir;
        fs::path prog = run_dir / "prog";
        fs::create_directories(prog);
        // The account name and port differ from the defaults, so the saved file shows whether this
        // one was read.
        if (stale) run_dir.write("prog/config.json", R"({"instances": {"Old": {"adb_port": "127.0.0.1:5000"}}})");
        const std::string stale_bytes = read_file(prog / "config.json");
        fs::create_directories(run_dir / "data");
        fs::create_directories(run_dir / "runtime");
        talmyr::testing::give_to_unprivileged(run_dir / "data");
        talmyr::testing::give_to_unprivileged(run_dir / "runtime");
        // Only its owner may enter the folder, which is the mode (0700) Qt expects of
        // XDG_RUNTIME_DIR.
        fs::permissions(run_dir / "runtime", fs::perms::owner_all);
        // As root, the program runs as another user, who has no write access to a folder owned by
        // root. Without root the owner runs it, so the write permission itself has to go.
        if (!talmyr::testing::running_as_root()) fs::permissions(prog, fs::perms::owner_read | fs::perms::owner_exec);
        fs::path per_user = run_dir / "data" / "TalmyrRallyBot" / "config.json";
        const std::string first_account = stale ? "Old" : "Instance 1";
        // The first port read, before the runs begin to count up: 5001, 5002, 5003 with the stale
        // file and 5556, 5557, 5558 without it.
        const int first_port = stale ? 5000 : 5555;
        for (int run = 1; run <= 3; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            ChildOptions o = options_for(prog, "run" + std::to_string(run));
            // Replaces the folder set by options_for with the one that was given to the
            // unprivileged user.
            o.env["XDG_DATA_HOME"] = (run_dir / "data").string();
            o.env["XDG_RUNTIME_DIR"] = (run_dir / "runtime").string();
            o.cwd = run_dir.path().string();
            std::vector<std::string> argv = *prefix;
            // The order matters: run_as_program takes the boxes file from its second argument and
            // the switch from its third. The boxes file lies in the data folder because the
            // unprivileged user must be able to write it.
            for (const auto& a : {self_exe, std::string("--as-program"), (run_dir / "data" / "boxes.txt").string(),
                                  std::string("--next-port")})
                argv.push_back(a);
            ChildProcess app(argv, o);
            // A run that did not read its predecessor's settings would start from the first port
            // again. Run 2 would then save 5556 instead of 5557, and the wait would time out.
            const std::string expected = "127.0.0.1:" + std::to_string(first_port + run);
            auto port_saved = [&] {
                // While polling, the file may not exist yet or may be only partly written. An
                // exception from reading or parsing then means "not yet", not a failure.
                try {
                    return talmyr::Json::parse(read_file(per_user))["instances"][first_account]["adb_port"] == expected;
                } catch (...) {
                    return false;
                }
            };
            // Shows the run's error output, since a run that never started would otherwise look
            // like a mere timeout.
            ASSERT_TRUE(wait_until(port_saved, 60s)) << read_file(dir / ("run" + std::to_string(run) + ".stderr"));
            app.signal(SIGTERM);
            EXPECT_EQ(app.wait_for_exit(60s), 0);
        }
        EXPECT_EQ(read_file(prog / "config.json"), stale_bytes);  // the program folder is as it was
        // Counts the entries as well, so that another file left in the folder is noticed and not
        // just a changed config.json.
        EXPECT_EQ(std::distance(fs::directory_iterator(prog), fs::directory_iterator()), stale ? 1 : 0);
        // Entries can be removed only from a folder with write permission, so it is given back
        // before run_dir goes out of scope.
        fs::permissions(prog, fs::perms::owner_all);
    }
}

TEST_F(ProgramTest, AnInterruptionEndsWithStatusOneAndLeavesTheFilesAlone) {
    fs::path prog = dir / "prog";
    fs::create_directories(prog);
    ChildProcess app({app_exe}, options_for(prog, "app"));
    ASSERT_TRUE(wait_until([&] { return has_startup_log_entry(prog / "startup_log.txt", "Calling mainloop()..."); }, 60s));
    // SIGINT does not take the path of the close button as SIGTERM does: the status is 1 and the
    // log stops at the entry before the event loop, with no "Mainloop finished.".
    app.signal(SIGINT);
    EXPECT_EQ(app.wait_for_exit(60s), 1);
    EXPECT_FALSE(fs::exists(prog / "crash_report.txt"));
    EXPECT_EQ(startup_log_entries(prog / "startup_log.txt").back(), "Calling mainloop()...");
    EXPECT_NE(read_file(dir / "app.stderr").find("KeyboardInterrupt"), std::string::npos);
}

int main(int argc, char** argv) {
    // Checked before GoogleTest sees the arguments, so a process started as the program runs no
    // tests. The count ensures that argv[2], the boxes file, is there.
    if (argc >= 3 && std::strcmp(argv[1], "--as-program") == 0) run_as_program(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
