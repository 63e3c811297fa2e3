/*
 * Checks the crash text at two levels. The formatter, the code names and the kept start-up step
 * are called directly, with made-up crashes and buffers of chosen sizes, so exact text can be
 * compared without crashing the test program. The hooks are checked from outside: a probe process
 * crashes with a temporary folder as its log folder, and once it has ended the tests read
 * crash_report.txt and startup_log.txt from that folder.
 */
#include "app/shell/native_crash.h"
#include "app/shell/startup_log.h"

#include "core/subprocess.h"
#include "support/startup_log_reader.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace talmyr;
using talmyr::testing::read_file;
using talmyr::testing::startup_log_entries;
using talmyr::testing::TempDir;

namespace {

struct FormatCase {
    const char* what;
    // The rows fill this in the order code, address, module path, module base, kind of access,
    // accessed address, thread id. The kind is 0 for a read, 1 for a write, 8 for an execute and
    // -1 for none.
    NativeCrash crash;
    const char* step;
    const char* last_line;
};

// The report of a crash, as crash_report.txt holds it: CR LF line ends on
// Windows (text mode) made plain.
std::string read_report(const fs::path& file) {
    std::string text = read_file(file);
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// The start-up log's entries with CR LF line ends made plain.
std::vector<std::string> plain_entries(const fs::path& file) {
    std::vector<std::string> entries = startup_log_entries(file);
    // An entry can span several lines, as the traceback entry does, so the carriage returns are
    // inside it and not just at its end.
    for (std::string& e : entries) e.erase(std::remove(e.begin(), e.end(), '\r'), e.end());
    return entries;
}

std::string lower(std::string s) {
    // std::tolower is undefined for a negative value other than EOF, which a plain char beyond
    // ASCII can be, hence the detour through unsigned char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Runs the probe, which crashes as `how` says with `dir` as its log folder.
ProcessResult run_probe(const TempDir& dir, const std::string& how) {
    ProcessOptions options;
    options.timeout = std::chrono::seconds(120);
    return run_process({CRASH_PROBE, dir.path().string(), how}, options);
}

}  // namespace

TEST(NativeCrashReport, NamesTheCodeTheAddressTheModuleAndTheAccess) {
    // The number after the module is the address less the module base: 0x140001A2B - 0x140000000
    // gives +0x1A2B, and an address equal to the base still prints +0x0. An empty module path
    // gives "in no loaded module" without an offset.
    const FormatCase cases[] = {
        {"a write through a null pointer in a module",
         {0xC0000005u, 0x140001A2Bull, "C:\\Bots\\Tobrenix_Talmyr_Bot.exe", 0x140000000ull, 1, 0, 7},
         "Calling mainloop()...",
         "EXCEPTION_ACCESS_VIOLATION: exception 0xC0000005 at 0x0000000140001A2B in "
         "C:\\Bots\\Tobrenix_Talmyr_Bot.exe+0x1A2B (writing address 0x0000000000000000)"},
        {"a read of a wild address",
         {0xC0000005u, 0x7FF812345678ull, "C:\\Windows\\System32\\ntdll.dll", 0x7FF812340000ull, 0, 0xDEADBEEF, 12},
         "Calling mainloop()...",
         "EXCEPTION_ACCESS_VIOLATION: exception 0xC0000005 at 0x00007FF812345678 in "
         "C:\\Windows\\System32\\ntdll.dll+0x5678 (reading address 0x00000000DEADBEEF)"},
        {"a jump to no code",
         {0xC0000005u, 0x10ull, "", 0, 8, 0x10, 1},
         "",
         "EXCEPTION_ACCESS_VIOLATION: exception 0xC0000005 at 0x0000000000000010 in no loaded module "
         "(executing address 0x0000000000000010)"},
        {"a code without a name, no access",
         {0xE0001234u, 0x140002000ull, "C:\\Bots\\x.exe", 0x140000000ull, -1, 0, 3},
         "Importing translations...",
         "NativeException: exception 0xE0001234 at 0x0000000140002000 in C:\\Bots\\x.exe+0x2000"},
        {"a division by zero at the module's first byte",
         {0xC0000094u, 0x140000000ull, "C:\\Bots\\x.exe", 0x140000000ull, -1, 0, 3},
         "Importing translations...",
         "EXCEPTION_INT_DIVIDE_BY_ZERO: exception 0xC0000094 at 0x0000000140000000 in C:\\Bots\\x.exe+0x0"},
    };
    for (const FormatCase& c : cases) {
        char out[1024];
        size_t n = format_native_crash(out, sizeof out, c.crash, c.step);
        std::string expected = std::string("Traceback (most recent call last):\n  During the start-up step: ") +
                               (*c.step ? c.step : "(none)") + "\n  In thread " + std::to_string(c.crash.thread_id) +
                               "\n" + c.last_line + "\n";
        EXPECT_EQ(std::string(out, n), expected) << c.what;
        EXPECT_EQ(n, std::strlen(out)) << c.what;
    }
}

TEST(NativeCrashReport, ASmallBufferIsFilledAndEndedAndNeverOverrun) {
    NativeCrash crash{0xC0000005u, 0x140001000ull, "C:\\Bots\\x.exe", 0x140000000ull, 1, 0, 1};
    char whole[512];
    const std::string full(whole, format_native_crash(whole, sizeof whole, crash, "step"));
    // 1 has room for the terminator alone, full.size() loses exactly the last character, and
    // full.size() + 1 is the smallest size that holds the whole text.
    for (size_t size : {size_t{1}, size_t{2}, size_t{40}, full.size(), full.size() + 1}) {
        // Eight marker bytes follow the part the formatter is told about; a write beyond size
        // changes them.
        std::vector<char> out(size + 8, '#');
        size_t n = format_native_crash(out.data(), size, crash, "step");
        // For size 40 the cut text has 39 characters. Size 0 would wrap round in size - 1, so it
        // has its own check after the loop.
        EXPECT_EQ(n, std::min(full.size(), size - 1)) << size;
        EXPECT_EQ(std::string(out.data(), n), full.substr(0, n)) << size;
        EXPECT_EQ(out[n], '\0') << size;
        EXPECT_EQ(std::string(out.data() + size, 8), "########") << size;
    }
    EXPECT_EQ(format_native_crash(whole, 0, crash, "step"), 0u);
}

TEST(NativeCrashReport, KnowsTheCommonCodesByName) {
    EXPECT_STREQ(native_exception_name(0xC0000005u), "EXCEPTION_ACCESS_VIOLATION");
    EXPECT_STREQ(native_exception_name(0xC00000FDu), "EXCEPTION_STACK_OVERFLOW");
    EXPECT_STREQ(native_exception_name(0xC000001Du), "EXCEPTION_ILLEGAL_INSTRUCTION");
    EXPECT_STREQ(native_exception_name(0xC0000409u), "STATUS_STACK_BUFFER_OVERRUN");
    EXPECT_EQ(native_exception_name(0x20474343u), nullptr);  // a C++ exception in flight is not a crash name
}

TEST(StartupStepCopy, CopiesTheLastStepCutToTheBuffer) {
    TempDir dir("talmyr_step");
    set_diagnostic_paths(diagnostic_paths_in(dir.path().string()));
    ::testing::internal::CaptureStdout();
    write_startup_log("A much longer first step than the next one.");
    write_startup_log("Second.");
    ::testing::internal::GetCapturedStdout();
    char out[kStartupStepChars];
    copy_last_startup_step(out, sizeof out);
    EXPECT_STREQ(out, "Second.");  // the longer step before leaves nothing behind
    char small[4];
    copy_last_startup_step(small, sizeof small);
    EXPECT_STREQ(small, "Sec");
    ::testing::internal::CaptureStdout();
    // kStartupStepChars counts the terminator, so of a step twice that long kStartupStepChars - 1
    // characters come back.
    write_startup_log(std::string(2 * kStartupStepChars, 'x'));
    ::testing::internal::GetCapturedStdout();
    copy_last_startup_step(out, sizeof out);
    EXPECT_EQ(std::string(out), std::string(kStartupStepChars - 1, 'x'));
    // Takes the folder out of the process-wide paths, so later tests do not log into it.
    set_diagnostic_paths({});
}

// An access violation on a worker thread, which no code catches: the report
// names the code, the address and the module (the probe itself), and the
// start-up log has the crash's entries.
TEST(CrashHooks, AnAccessViolationOnAWorkerThreadWritesTheCrashReport) {
#ifndef _WIN32
    GTEST_SKIP() << "native crashes are reported on Windows only";
#endif
    TempDir dir("talmyr_crash");
    ProcessResult r = run_probe(dir, "access-violation");
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timed_out);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.exit_code, 3) << "the probe did not crash";
    const std::string report = read_report(dir / "crash_report.txt");
    ASSERT_FALSE(report.empty()) << "no crash_report.txt";
    const std::string header = "=== CRASH REPORT ===\nSystem: win32\nExecutable: ";
    EXPECT_EQ(report.substr(0, header.size()), header) << report;
    // The opening quote closes the log folder's argument, whose text differs from run to run; the
    // thread number after "In thread" is left open for the same reason.
    EXPECT_NE(report.find("', 'access-violation']\n\nTraceback (most recent call last):\n"
                          "  During the start-up step: Crashing on a worker thread.\n  In thread "),
              std::string::npos)
        << report;
    std::smatch m;
    // Group 1 is the address, 2 the module path and 3 the offset in it. The zeros pin the accessed
    // address to the null pointer the probe writes through.
    ASSERT_TRUE(std::regex_search(report, m,
                                  std::regex("\nEXCEPTION_ACCESS_VIOLATION: exception 0xC0000005 at 0x([0-9A-F]{16}) "
                                             "in (.+)\\+0x([0-9A-F]+) \\(writing address 0x0{16}\\)\n$")))
        << report;
    // Windows file names ignore case, so the module's spelling may differ from the build's.
    EXPECT_EQ(lower(fs::path(m[2].str()).filename().string()), "crash_probe.exe") << m[2];
    const unsigned long long offset = std::stoull(m[3].str(), nullptr, 16);
    EXPECT_GT(offset, 0u);
    // A rough upper bound that tells an offset in the module from an absolute address.
    EXPECT_LT(offset, fs::file_size(CRASH_PROBE)) << "the offset lies outside the probe";
    EXPECT_NE(std::stoull(m[1].str(), nullptr, 16), 0u);

    std::vector<std::string> entries = plain_entries(dir / "startup_log.txt");
    ASSERT_EQ(entries.size(), 3u) << read_file(dir / "startup_log.txt");
    EXPECT_EQ(entries[0], "Crashing on a worker thread.");
    EXPECT_EQ(entries[1], "!!! UNCAUGHT EXCEPTION DETECTED !!!");
    // The log repeats the report from its traceback to the end, so addresses and thread number
    // must agree without being known here.
    EXPECT_EQ(entries[2], "Traceback:\n" + report.substr(report.find("Traceback (most recent call last):")));
}

// An exception that leaves a thread ends in std::terminate: reported as an
// uncaught error, with exit status 1.
TEST(CrashHooks, TerminateWritesTheCrashReportOfTheErrorInFlight) {
    TempDir dir("talmyr_crash");
    ProcessResult r = run_probe(dir, "terminate");
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    const std::string report = read_report(dir / "crash_report.txt");
    ASSERT_FALSE(report.empty()) << "no crash_report.txt";
    // 21 is the length of the heading with its line feed; the system line after it depends on the
    // platform.
    EXPECT_EQ(report.substr(0, 21), "=== CRASH REPORT ===\n") << report;
    // The error follows the step directly: this kind of report has no "In thread" line.
    EXPECT_NE(report.find("', 'terminate']\n\nTraceback (most recent call last):\n"
                          "  During the start-up step: Crashing on a worker thread.\n"
                          "std::runtime_error: the probe's error\n"),
              std::string::npos)
        << report;
    // The find above would accept text after the error; this makes it the last line.
    EXPECT_TRUE(report.ends_with("std::runtime_error: the probe's error\n")) << report;
    std::vector<std::string> entries = plain_entries(dir / "startup_log.txt");
    ASSERT_GE(entries.size(), 3u) << read_file(dir / "startup_log.txt");
    EXPECT_EQ(entries[1], "!!! UNCAUGHT EXCEPTION DETECTED !!!");
    EXPECT_TRUE(entries[2].starts_with("Traceback:\n")) << entries[2];
}
