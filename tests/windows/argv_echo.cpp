// Prints each argument on its own line between brackets. With a first
// argument of "--sleep" it waits a minute instead (for the time-out test);
// with "--spawn-and-exit" or "--spawn-and-sleep" it first starts a copy of
// itself with "--sleep" that inherits its standard handles (as a server
// started by a tool would), prints that copy's process id, and then exits or
// waits a minute.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <windows.h>

static DWORD spawn_sleeper() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(self) + L"\" --sleep";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return pi.dwProcessId;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--sleep") == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (argc > 1 && (std::strcmp(argv[1], "--spawn-and-exit") == 0 || std::strcmp(argv[1], "--spawn-and-sleep") == 0)) {
        std::printf("grandchild %lu\n", static_cast<unsigned long>(spawn_sleeper()));
        std::fflush(stdout);
        if (std::strcmp(argv[1], "--spawn-and-sleep") == 0) std::this_thread::sleep_for(std::chrono::seconds(60));
        return 7;
    }
    for (int i = 1; i < argc; ++i) std::printf("[%s]\n", argv[i]);
    return argc - 1;
}
