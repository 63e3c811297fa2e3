// The host facts behind emulator discovery: running processes, listening TCP
// ports with their owners, and the BlueStacks instance file. On Windows from
// tasklist and netstat (absolute System32 paths, argument lists, no console
// window); on Linux from /proc. Every probe answers with a fresh map and never
// fails: whatever cannot be read counts as "nothing of that kind found".
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "device/host_inventory_parsers.h"

namespace talmyr {

// How long one host tool may run before its answer counts as empty.
inline constexpr std::chrono::milliseconds kHostToolTimeout{10000};

// Runs a host tool from an argument list (no shell). Its standard output when
// it started and exited by itself with status 0 within `timeout`; nullopt when
// it could not start, failed or had to be killed.
std::optional<std::string> run_host_tool(const std::vector<std::string>& argv,
                                         std::chrono::milliseconds timeout = kHostToolTimeout);

// Process id -> lower-case image name of every running process.
PidToName get_running_processes();

// Listening TCP port -> owning process id. On Linux both IPv4 and IPv6
// sockets; ports whose owner cannot be seen (other users' processes) are left out.
PortToPid get_netstat_listening_ports();

// "<ProgramData>/BlueStacks_nxt/bluestacks.conf", or nullopt when the
// environment variable ProgramData is unset or empty.
std::optional<std::filesystem::path> bluestacks_config_path();

// BlueStacks ADB port -> instance display name, from the file at `path` (at
// most 16 MiB of it). Empty when it is missing, not a regular file or unreadable.
BlueStacksInstances read_bluestacks_config(const std::filesystem::path& path);

// read_bluestacks_config(bluestacks_config_path()), empty without a path.
BlueStacksInstances parse_bluestacks_config();

}  // namespace talmyr
