// The Win32 side of the auto-off's process end: only a process of the given
// image that listens on the account's port is ended.
#include "core/host_control.h"
#include "core/socket.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <chrono>
#include <string>
#include <thread>

using namespace talmyr;

namespace {

// The owner that the TCP table names for a listener on `port` (0: none, or
// the system does not tell, as wine does not).
DWORD listener_owner(int port) {
    DWORD size = 0;
    GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
    std::string buf(size + 4096, '\0');
    size = static_cast<DWORD>(buf.size());
    if (GetExtendedTcpTable(buf.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0) != NO_ERROR) return 0;
    auto* table = reinterpret_cast<MIB_TCPTABLE_OWNER_PID*>(buf.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        if (ntohs(static_cast<u_short>(table->table[i].dwLocalPort)) == port) return table->table[i].dwOwningPid;
    }
    return 0;
}

}  // namespace

TEST(HostControlWindows, EndsOnlyTheNamedProcessThatListensOnThePort) {
    int port = pick_free_port();
    ASSERT_GT(port, 0);
    std::string cmdline = std::string("\"") + PORT_HOLDER_PATH + "\" " + std::to_string(port);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, cmdline.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &si, &pi));
    CloseHandle(pi.hThread);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!port_accepts(port, Millis(200)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(port_accepts(port, Millis(500)));

    auto host = system_host_control();
    EXPECT_EQ(host->end_emulator_process("HD-Player.exe", port), "");  // another image: left alone
    EXPECT_EQ(host->end_emulator_process("port_holder.exe", port + 1), "");  // another port: left alone
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 300), static_cast<DWORD>(WAIT_TIMEOUT));

    bool owner_known = listener_owner(port) == pi.dwProcessId;
    if (owner_known) {
        EXPECT_EQ(host->end_emulator_process("PORT_HOLDER.EXE", port), "");  // the case of the name does not matter
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    }
    if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    if (!owner_known) GTEST_SKIP() << "the TCP table names no owner process here (wine)";
}

namespace {

// A process started from `cmdline`, ended at the end of the test.
struct Child {
    PROCESS_INFORMATION pi{};
    explicit Child(std::string cmdline) {
        STARTUPINFOA si{};
        si.cb = sizeof si;
        if (!CreateProcessA(nullptr, cmdline.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                            &pi))
            pi = {};
    }
    ~Child() {
        if (!pi.hProcess) return;
        if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    bool alive(DWORD wait_ms = 0) const { return WaitForSingleObject(pi.hProcess, wait_ms) == WAIT_TIMEOUT; }
};

}  // namespace

TEST(HostControlWindows, TheFilterEndsOnlyTheImageThatListensOnTheAccountsPort) {
    // wine's TCP table names no owners, so the listeners are told here: on
    // the account's port a holder and a process of another image, on another
    // port a second holder.
    int port = pick_free_port();
    ASSERT_GT(port, 0);
    Child holder(std::string("\"") + PORT_HOLDER_PATH + "\" " + std::to_string(port));
    Child other_port(std::string("\"") + PORT_HOLDER_PATH + "\" " + std::to_string(port + 1));
    Child other_image(std::string("\"") + ARGV_ECHO_PATH + "\" --sleep");
    ASSERT_TRUE(holder.pi.hProcess && other_port.pi.hProcess && other_image.pi.hProcess);
    std::vector<int> asked;
    auto host = system_host_control_with([&](int p, std::vector<unsigned long>& pids, std::string&) {
        asked.push_back(p);
        if (p == port) pids = {holder.pi.dwProcessId, other_image.pi.dwProcessId};
        if (p == port + 1) pids = {other_port.pi.dwProcessId};
        return true;
    });

    EXPECT_EQ(host->end_emulator_process("HD-Player.exe", port), "");  // no such image on the port
    EXPECT_EQ(host->end_emulator_process("port_holder.exe", port + 2), "");  // nobody listens there
    EXPECT_TRUE(holder.alive(300));
    EXPECT_EQ(host->end_emulator_process("PORT_HOLDER.EXE", port), "");  // the case of the name does not matter
    EXPECT_FALSE(holder.alive(10000));
    EXPECT_TRUE(other_image.alive());
    EXPECT_TRUE(other_port.alive());
    EXPECT_EQ(asked, (std::vector<int>{port, port + 2, port}));

    auto failing = system_host_control_with([](int, std::vector<unsigned long>&, std::string& error) {
        error = "reading the TCP table failed (5)";
        return false;
    });
    EXPECT_EQ(failing->end_emulator_process("port_holder.exe", port + 1), "reading the TCP table failed (5)");
    EXPECT_TRUE(other_port.alive());
}
