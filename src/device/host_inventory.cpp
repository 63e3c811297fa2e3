/*
 * Gathers the raw text that describes the host and passes it to the parsers, which do the
 * interpreting. On Windows the text is the output of two system tools, converted to UTF-8 before
 * parsing. Elsewhere it is read from /proc, where listening ports are joined to processes through
 * socket inode numbers. A failed step becomes nullopt or an empty map, so callers see no error.
 * Nothing is remembered between calls, so the probes can run in any order.
 */
#include "device/host_inventory.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <unordered_map>

#include "core/subprocess.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace talmyr {
namespace fs = std::filesystem;

namespace {

// Up to `cap` bytes of a file; nullopt when it cannot be opened or read.
std::optional<std::string> read_file_capped(const fs::path& path, size_t cap) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data;
    char buf[65536];
    // Reads until the end instead of asking for the size first, because files under /proc report a
    // size of zero. Each request is limited to what is left of `cap`, so the result cannot exceed
    // it.
    while (data.size() < cap) {
        in.read(buf, static_cast<std::streamsize>(std::min(sizeof(buf), cap - data.size())));
        data.append(buf, static_cast<size_t>(in.gcount()));
        if (!in) {
            // A short last read also fails the stream, so only bad() marks a real read error. The
            // bytes of that short read have already been appended.
            if (in.bad()) return std::nullopt;
            break;  // end of file
        }
    }
    return data;
}

// A larger file is cut here, not rejected. An entry split by the cut has lost its closing quote,
// so the parser does not match it.
constexpr size_t kBlueStacksConfigCap = 16u << 20;

}  // namespace

std::optional<std::string> run_host_tool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    ProcessOptions options;
    options.timeout = timeout;
    options.max_output = 16u << 20;
    ProcessResult r = run_process(argv, options);
    if (!r.started || r.timed_out || r.exit_code != 0) return std::nullopt;
    // The move is explicit because `output` is a member of a local, which a return statement would
    // otherwise copy.
    return std::move(r.output);
}

std::optional<fs::path> bluestacks_config_path() {
#ifdef _WIN32
    const wchar_t* root = _wgetenv(L"ProgramData");
#else
    const char* root = std::getenv("ProgramData");
#endif
    if (root == nullptr || root[0] == 0) return std::nullopt;
    return fs::path(root) / "BlueStacks_nxt" / "bluestacks.conf";
}

BlueStacksInstances read_bluestacks_config(const fs::path& path) {
    // With an error_code the check returns false for a missing or unreachable path instead of
    // throwing.
    std::error_code ec;
    // A regular file only: a folder gives nothing and a FIFO would block the scan.
    if (!fs::is_regular_file(path, ec)) return {};
    auto data = read_file_capped(path, kBlueStacksConfigCap);
    if (!data) return {};
    return parse_bluestacks_conf(*data);
}

BlueStacksInstances parse_bluestacks_config() {
    auto path = bluestacks_config_path();
    return path ? read_bluestacks_config(*path) : BlueStacksInstances{};
}

#ifdef _WIN32

namespace {

std::string narrow_utf8(const std::wstring& w) {
    if (w.empty()) return {};
    // The first call only measures and the second fills the buffer. The length is passed
    // explicitly, so no terminating zero is counted.
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// Tool output is in the ANSI code page; the parsers work on UTF-8.
std::string ansi_to_utf8(const std::string& text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), w.data(), n);
    return narrow_utf8(w);
}

// Absolute path of a program in the system folder, so that a same-named
// program in the working folder or on PATH is never the one that runs.
std::string system_tool(const wchar_t* exe) {
    wchar_t dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    // On success n is the length without the terminator; for a short buffer it is the size needed,
    // hence the n < MAX_PATH test.
    std::wstring path = (n > 0 && n < MAX_PATH) ? std::wstring(dir, n) : std::wstring(L"C:\\Windows\\System32");
    return narrow_utf8(path + L"\\" + exe);
}

}  // namespace

PidToName get_running_processes() {
    auto out = run_host_tool({system_tool(L"tasklist.exe"), "/FO", "CSV", "/NH"});
    return out ? parse_tasklist_csv(ansi_to_utf8(*out)) : PidToName{};
}

PortToPid get_netstat_listening_ports() {
    // -n keeps ports numeric and -o puts the process id in the last column; the parser relies on
    // both.
    auto out = run_host_tool({system_tool(L"netstat.exe"), "-ano", "-p", "tcp"});
    return out ? parse_netstat_listening(ansi_to_utf8(*out)) : PortToPid{};
}

#else  // Linux: the same facts from /proc

namespace {

constexpr size_t kProcFileCap = 4u << 20;

bool is_pid_name(const std::string& s) {
    // Ten digits hold the largest 32-bit id, 4294967295, and cannot overflow strtoull.
    if (s.empty() || s.size() > 10) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Calls f(pid, dir) for every process folder below /proc.
template <typename F>
void for_each_process(F&& f) {
    std::error_code ec;
    fs::directory_iterator it(fs::path("/proc"), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!is_pid_name(name)) continue;
        unsigned long long pid = std::strtoull(name.c_str(), nullptr, 10);
        // Ten digits can still be too many: 9999999999 is skipped here, not truncated to some
        // other process's id.
        if (pid > 0xFFFFFFFFull) continue;
        f(static_cast<ProcessId>(pid), it->path());
    }
}

}  // namespace

PidToName get_running_processes() {
    PidToName pid_to_name;
    for_each_process([&](ProcessId pid, const fs::path& dir) {
        auto cmdline = read_file_capped(dir / "cmdline", 4096);
        auto comm = read_file_capped(dir / "comm", 256);
        if (!cmdline && !comm) return;  // the process has ended meanwhile
        std::string name = linux_process_image_name(cmdline.value_or(""), comm.value_or(""));
        if (!name.empty()) pid_to_name[pid] = std::move(name);
    });
    return pid_to_name;
}

PortToPid get_netstat_listening_ports() {
    std::vector<ProcListeningSocket> sockets;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        auto text = read_file_capped(table, kProcFileCap);
        if (!text) continue;
        auto found = parse_proc_net_tcp(*text);
        sockets.insert(sockets.end(), found.begin(), found.end());
    }
    // Without sockets there is nothing to match, so the walk over every process's descriptors is
    // spared.
    if (sockets.empty()) return {};

    std::unordered_map<std::uint64_t, ProcessId> owner;
    // Owner 0 means "not found yet". Sockets sharing an inode share one entry.
    for (const auto& s : sockets) owner.emplace(s.inode, 0);
    for_each_process([&](ProcessId pid, const fs::path& dir) {
        std::error_code ec;
        fs::directory_iterator it(dir / "fd", ec), end;  // fails for other users' processes
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code link_ec;
            fs::path target = fs::read_symlink(it->path(), link_ec);
            if (link_ec) continue;
            // A descriptor that is not a socket yields inode 0, which is never a key here because
            // the parser drops such rows.
            auto found = owner.find(socket_inode_of_link(target.native()));
            // A socket inherited by child processes shows up under several ids; the first one met
            // keeps it.
            if (found != owner.end() && found->second == 0) found->second = pid;
        }
    });

    PortToPid port_to_pid;
    // A port open on both IPv4 and IPv6 appears twice, and the later socket with a known owner
    // decides.
    for (const auto& s : sockets) {
        ProcessId pid = owner[s.inode];
        if (pid != 0) port_to_pid[s.port] = pid;
    }
    return port_to_pid;
}

#endif

}  // namespace talmyr
