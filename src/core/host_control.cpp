/*
 * Ends emulator processes and ends the application. A process is ended only when it both owns a
 * listener on the given port and runs under the given image name: the listener lookup yields the
 * ids first, then a process snapshot is walked to match ids against names. The lookup can be
 * replaced at construction. The exit request goes to a process-wide handler guarded by a mutex, so
 * a handler installed by one thread can be used from another.
 */
#include "core/host_control.h"

#include "core/utf8.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cwctype>
#include <set>
#include <vector>
#endif

namespace talmyr {

namespace {

std::mutex exit_mutex;
std::function<void(int)> exit_handler;

#ifdef _WIN32

// The size check must come first: this form of std::equal reads as many characters from b as a
// holds.
bool same_name(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

// Process ids that listen on `port`, over IPv4 and IPv6.
bool listening_pids(int port, std::vector<unsigned long>& pids, std::string& error) {
    for (ULONG family : {AF_INET, AF_INET6}) {
        DWORD size = 0;
        // With a null buffer the call only reports the size it needs, so its result is not
        // checked.
        GetExtendedTcpTable(nullptr, &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
        std::vector<unsigned char> buf;
        DWORD rc = ERROR_INSUFFICIENT_BUFFER;
        // The table can grow between two calls. Each try leaves 4096 bytes of room, and a call
        // that finds the buffer too small writes the new need into size for the next try.
        for (int tries = 0; tries < 4 && rc == ERROR_INSUFFICIENT_BUFFER; ++tries) {
            buf.resize(size + 4096);
            size = static_cast<DWORD>(buf.size());
            rc = GetExtendedTcpTable(buf.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
        }
        if (rc != NO_ERROR) {
            error = "reading the TCP table failed (" + std::to_string(rc) + ")";
            return false;
        }
        if (family == AF_INET) {
            auto* table = reinterpret_cast<MIB_TCPTABLE_OWNER_PID*>(buf.data());
            for (DWORD i = 0; i < table->dwNumEntries; ++i) {
                // The port sits in the low 16 bits in network byte order: 5555 (0x15B3) reads as
                // 0xB315 on a little-endian PC until ntohs swaps it.
                if (ntohs(static_cast<u_short>(table->table[i].dwLocalPort)) == port) pids.push_back(table->table[i].dwOwningPid);
            }
        } else {
            auto* table = reinterpret_cast<MIB_TCP6TABLE_OWNER_PID*>(buf.data());
            for (DWORD i = 0; i < table->dwNumEntries; ++i) {
                if (ntohs(static_cast<u_short>(table->table[i].dwLocalPort)) == port) pids.push_back(table->table[i].dwOwningPid);
            }
        }
    }
    return true;
}

#endif

class SystemHostControl final : public HostControl {
public:
    explicit SystemHostControl(ListenerLookup lookup) : lookup_(std::move(lookup)) {}

    std::string end_emulator_process(const std::string& image, int adb_port) override {
#ifdef _WIN32
        std::vector<unsigned long> listeners;
        std::string error;
        if (!(lookup_ ? lookup_ : ListenerLookup(listening_pids))(adb_port, listeners, error)) return error;
        if (listeners.empty()) return {};
        // A process that listens over both IPv4 and IPv6 is in the list twice; the set keeps one
        // entry.
        const std::set<DWORD> pids(listeners.begin(), listeners.end());
        HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snap == INVALID_HANDLE_VALUE) return "listing processes failed (" + std::to_string(GetLastError()) + ")";
        std::wstring wanted = utf8_to_wide(image);
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
            if (!pids.count(entry.th32ProcessID) || !same_name(entry.szExeFile, wanted)) continue;
            HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
            if (!process || !TerminateProcess(process, 1)) {
                // The error code is taken before CloseHandle, which could overwrite it.
                DWORD code = GetLastError();
                if (process) CloseHandle(process);
                error = "process " + std::to_string(entry.th32ProcessID) + " could not be ended (" + std::to_string(code) + ")";
                // One failure does not stop the walk: the other matches are still ended, and the
                // text of the last failure is returned.
                continue;
            }
            CloseHandle(process);
        }
        CloseHandle(snap);
        return error;
#else
        (void)image;
        (void)adb_port;
        return "ending emulator processes is not supported here";
#endif
    }

    void request_exit(int exit_code) override {
        std::function<void(int)> handler;
        {
            std::lock_guard lock(exit_mutex);
            // The handler is copied under the lock and called after it is released, so a handler
            // that itself calls set_exit_handler does not deadlock.
            handler = exit_handler;
        }
        if (handler) {
            handler(exit_code);
            return;
        }
        // _Exit runs no destructors or atexit functions and need not flush, so buffered output is
        // written out first.
        std::fflush(nullptr);
        std::_Exit(exit_code);
    }

private:
    ListenerLookup lookup_;
};

}  // namespace

void set_exit_handler(std::function<void(int)> handler) {
    std::lock_guard lock(exit_mutex);
    exit_handler = std::move(handler);
}

std::shared_ptr<HostControl> system_host_control() {
    // The null lookup leaves lookup_ empty, which selects the TCP table.
    static const std::shared_ptr<HostControl> host = std::make_shared<SystemHostControl>(nullptr);
    return host;
}

std::shared_ptr<HostControl> system_host_control_with(ListenerLookup lookup) {
    return std::make_shared<SystemHostControl>(std::move(lookup));
}

}  // namespace talmyr
