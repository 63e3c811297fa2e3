// The Win32 side of the output copies: what the program, its C runtime, the
// Win32 API and a child process that inherited the standard handles write
// reaches the copy files, in a folder named outside the ANSI code page.
#include "app/shell/startup_log.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace talmyr;

namespace {

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string utf8(const fs::path& p) {
    auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

}  // namespace

TEST(OutputCopiesWindows, EverythingWrittenToTheStandardStreamsIsCopied) {
    fs::path dir = fs::temp_directory_path() / (L"вывод_日本_" + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path out = dir / "Tobrenix_Talmyr_Bot.out.txt", err = dir / "Tobrenix_Talmyr_Bot.err.txt";

    ASSERT_TRUE(install_output_copies(utf8(out), utf8(err)));
    std::printf("from printf\n");
    std::fprintf(stderr, "from stderr\n");
    DWORD written = 0;
    const char win32[] = "from WriteFile\n";
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), win32, sizeof win32 - 1, &written, nullptr);
    // A child that inherits the standard handles, as the program's tools do.
    std::wstring cmd = L"\"" + fs::path(ARGV_ECHO_PATH).wstring() + L"\" child";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
    WaitForSingleObject(pi.hProcess, 20000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    stop_output_copies();
    std::printf("after the stop\n");

    std::string stdout_copy = read(out);
    for (const char* line : {"from printf", "from WriteFile", "[child]"})
        EXPECT_NE(stdout_copy.find(line), std::string::npos) << line << " in: " << stdout_copy;
    EXPECT_EQ(stdout_copy.find("after the stop"), std::string::npos);
    EXPECT_NE(read(err).find("from stderr"), std::string::npos) << read(err);
    fs::remove_all(dir);
}
