// The Win32 side of run_process: arguments reach the child exactly as given,
// whatever quotes, blanks and backslashes they hold, a child that overstays
// its time-out is ended, and under wine a Linux program is started without
// a wait and without touching any handle of ours.
#include "core/subprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>
#include <windows.h>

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

namespace {

// The process id the helper printed for the copy it left behind.
DWORD grandchild_of(const std::string& output) {
    auto at = output.find("grandchild ");
    if (at == std::string::npos) return 0;
    return static_cast<DWORD>(std::stoul(output.substr(at + 11)));
}

bool process_alive(DWORD pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return false;
    bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

void end_process(DWORD pid) {
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
        TerminateProcess(h, 1);
        CloseHandle(h);
    }
}

}  // namespace

TEST(RunProcessWindows, AProcessLeftHoldingTheOutputDoesNotHoldTheCaller) {
    // The child exits at once; the copy it started keeps the output pipe
    // open for a minute. The caller is back long before that, with the
    // child's own output and exit code.
    ProcessOptions opt;
    opt.timeout = std::chrono::seconds(20);
    auto start = std::chrono::steady_clock::now();
    ProcessResult r = run_process({helper(), "--spawn-and-exit"}, opt);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 7);
    DWORD grandchild = grandchild_of(r.output);
    EXPECT_NE(grandchild, 0u) << r.output;
    EXPECT_LT(took, std::chrono::seconds(15));
    if (grandchild) end_process(grandchild);
}

TEST(RunProcessWindows, ATimeOutEndsTheChildAndWhatItStarted) {
    ProcessOptions opt;
    opt.timeout = std::chrono::milliseconds(1500);
    auto start = std::chrono::steady_clock::now();
    ProcessResult r = run_process({helper(), "--spawn-and-sleep"}, opt);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_TRUE(r.timed_out);
    EXPECT_LT(took, std::chrono::seconds(15));
    DWORD grandchild = grandchild_of(r.output);
    ASSERT_NE(grandchild, 0u) << r.output;
    // The job ended the copy with its parent.
    for (int i = 0; i < 50 && process_alive(grandchild); ++i) Sleep(100);
    EXPECT_FALSE(process_alive(grandchild));
    end_process(grandchild);
}

namespace {

// Under wine a Linux program is started like a Windows one (the machine's
// own adb is), but wine tells the caller nothing about it.
bool under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

bool handle_valid(HANDLE h) {
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) != 0;
}

// Every handle the process holds now (handle values are multiples of 4).
std::vector<HANDLE> open_handles() {
    std::vector<HANDLE> out;
    for (uintptr_t v = 4; v < 0x4000; v += 4)
        if (handle_valid(reinterpret_cast<HANDLE>(v))) out.push_back(reinterpret_cast<HANDLE>(v));
    return out;
}

}  // namespace

TEST(RunProcessWindows, ALinuxProgramUnderWineStartsWithoutWaitingAndLeavesOurHandlesAlone) {
    if (!under_wine() || GetFileAttributesW(L"Z:\\bin\\sh") == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "needs wine and a Linux /bin/sh";
    ProcessOptions opt;
    opt.timeout = std::chrono::seconds(10);
    const std::string mark = "/tmp/talmyr-linux-child-" + std::to_string(GetCurrentProcessId());
    const std::wstring mark_seen = L"Z:" + std::wstring(mark.begin(), mark.end());
    std::vector<HANDLE> ours;
    for (int round = 0; round < 5 && !HasFailure(); ++round) {
        // A Windows child first: its handles are closed again, the stack
        // under these calls still holds their values, and the events made
        // next (as a bot's locks make theirs) take those values.
        ASSERT_TRUE(run_process({helper(), "x"}).started);
        for (int i = 0; i < 16; ++i) ours.push_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        DeleteFileW(mark_seen.c_str());
        const std::vector<HANDLE> held = open_handles();
        const auto start = std::chrono::steady_clock::now();
        ProcessResult r = run_process({"/bin/sh", "-c", "echo ran > " + mark}, opt);
        const auto took = std::chrono::steady_clock::now() - start;
        // Looked at first: a failure report makes handles of its own, which
        // would take the values of closed ones.
        std::vector<HANDLE> closed;
        for (HANDLE h : held)
            if (!handle_valid(h)) closed.push_back(h);
        EXPECT_EQ(closed, std::vector<HANDLE>{}) << "handles closed under their owners";
        ASSERT_TRUE(r.started) << r.error;
        EXPECT_FALSE(r.timed_out) << "round " << round;
        EXPECT_EQ(r.exit_code, -1) << "its exit status cannot be known";
        EXPECT_LT(took, std::chrono::seconds(5)) << "round " << round;
        // It did run.
        for (int i = 0; i < 100 && GetFileAttributesW(mark_seen.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
        EXPECT_NE(GetFileAttributesW(mark_seen.c_str()), INVALID_FILE_ATTRIBUTES) << "round " << round;
    }
    DeleteFileW(mark_seen.c_str());
    for (HANDLE h : ours)
        if (handle_valid(h)) CloseHandle(h);
}
