// Finds the Android emulators running on this PC with ADB over TCP open on
// loopback: candidate ports from fixed per-brand tables, the BlueStacks
// instance file and the ports of known emulator processes, all probed in
// parallel with a short TCP connect.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/host_inventory_parsers.h"

namespace talmyr {

// One emulator found by a scan.
struct DiscoveredEmulator {
    std::string instance_id;     // unique within one scan's result
    std::string emulator_brand;  // one of the brand texts, e.g. "MEmu Play"
    std::string adb_address;     // "127.0.0.1:<port>", the device's adb serial
    std::string status;          // always "online"

    bool operator==(const DiscoveredEmulator&) const = default;
};

// The three host probes' answers, taken once per scan.
struct HostInventory {
    PidToName pid_to_name;
    PortToPid netstat_ports;
    BlueStacksInstances bs_profiles;
};

// A port to probe and the brand it is labelled with.
struct CandidatePort {
    int port = 0;
    std::string label;

    bool operator==(const CandidatePort&) const = default;
};

inline constexpr std::size_t kMaxProbeWorkers = 32;

// Brand of a process image name ("hd-player.exe" -> "BlueStacks"); exact,
// case-sensitive match against the lower-case table, nullopt when absent.
std::optional<std::string> match_executable_to_brand(std::string_view exec_name);

// (port, open): open when 127.0.0.1:port accepted a TCP connection within
// 0.1 s. Nothing is sent; a port outside 1..65535 is not open.
std::pair<int, bool> probe_single_port(int port);

// get_running_processes, get_netstat_listening_ports, parse_bluestacks_config,
// called once each, in this order.
HostInventory read_host_inventory();

// The 93 fixed candidate ports in table order: MEmu Play, MuMu Player,
// NoxPlayer, Windows Subsystem for Android, LDPlayer.
std::vector<CandidatePort> fixed_candidate_ports();

// The candidate table of one scan: `fixed` in order (a port already present
// keeps its first label), then every BlueStacks port as "BlueStacks", then
// every listening port of a process in the brand table as that brand. A
// relabelled port keeps its place. Ports outside 1..65535 are skipped.
std::vector<CandidatePort> build_candidates(const HostInventory& inventory,
                                            const std::vector<CandidatePort>& fixed);

// Runs probe(port) for every port on a pool of at most `max_workers` threads,
// all submitted before any result is awaited; returns the open ports in the
// order the probes completed. When a probe throws, the pool still finishes
// and joins, and the first error taken is rethrown.
std::vector<int> probe_ports(const std::vector<int>& ports, const std::function<bool(int)>& probe,
                             std::size_t max_workers = kMaxProbeWorkers);

// Records for the open ports, in ascending port order: brand from the owning
// process, else the BlueStacks file, else the candidate label; instance name
// "BlueStacks_<display name>" for listed BlueStacks ports, else
// "<Brand without spaces>_Instance_<n>" counting per brand. A name already
// given in this result gets "_<port>" appended.
std::vector<DiscoveredEmulator> label_open_ports(const HostInventory& inventory,
                                                 const std::vector<CandidatePort>& candidates,
                                                 std::vector<int> online_ports);

// What a scan reads and probes; the defaults are the real host and tables.
struct ScanSources {
    std::function<HostInventory()> inventory = read_host_inventory;
    std::vector<CandidatePort> fixed_ports = fixed_candidate_ports();
    std::function<bool(int)> probe = [](int port) { return probe_single_port(port).second; };
};

// One scan; blocks until every probe has finished. Throws only on a failure
// of the machinery itself (no thread could be started, out of memory).
std::vector<DiscoveredEmulator> scan_emulators();
std::vector<DiscoveredEmulator> scan_emulators(const ScanSources& sources);

}  // namespace talmyr
