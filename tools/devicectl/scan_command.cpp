/*
 * Runs one emulator scan and prints the result as a table or as JSON. The scan reads the host's
 * processes, ports and profiles through a callback that also keeps a copy, so the inventory can be
 * printed from the facts the scan used. Results go to standard output; errors and the timing line
 * go to standard error.
 */
#include "scan_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "device/emulator_scanner.h"

namespace {

using talmyr::DiscoveredEmulator;
using talmyr::HostInventory;

// Instance names come from a file on the host: control characters are shown
// as escapes so they cannot move the cursor or fake extra lines.
std::string printable(std::string_view s) {
    std::string out;
    for (char c : s) {
        // A plain char may be signed: a UTF-8 byte such as 0xc3 would then be negative, fall below
        // 0x20 and be escaped.
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            out += fmt::format("\\x{:02x}", u);
        else
            out.push_back(c);
    }
    return out;
}

void print_table(const std::vector<DiscoveredEmulator>& found) {
    // The headings are the first row, so they count towards the widths and a column is at least as
    // wide as its title.
    std::vector<std::vector<std::string>> rows = {{"instance_id", "emulator_brand", "adb_address", "status"}};
    for (const auto& e : found)
        rows.push_back({printable(e.instance_id), e.emulator_brand, e.adb_address, e.status});
    size_t widths[4] = {0, 0, 0, 0};
    for (const auto& row : rows)
        for (size_t i = 0; i < 4; ++i) widths[i] = std::max(widths[i], row[i].size());
    for (const auto& row : rows)
        fmt::print("{:<{}}  {:<{}}  {:<{}}  {}\n", row[0], widths[0], row[1], widths[1], row[2], widths[2], row[3]);
}

void print_inventory(const HostInventory& inv) {
    fmt::print("processes: {}\n", inv.pid_to_name.size());
    fmt::print("listening TCP ports: {}\n", inv.netstat_ports.size());
    for (const auto& [port, pid] : inv.netstat_ports) {
        // A port whose pid is not in the process list is still printed, with ? for the name.
        auto name = inv.pid_to_name.find(pid);
        fmt::print("  {:>5}  pid {:<8} {}\n", port, pid,
                   name == inv.pid_to_name.end() ? std::string("?") : printable(name->second));
    }
    fmt::print("BlueStacks instances: {}\n", inv.bs_profiles.size());
    for (const auto& [port, name] : inv.bs_profiles) fmt::print("  {:>5}  {}\n", port, printable(name));
    fmt::print("\n");
}

}  // namespace

int devicectl_scan(int argc, char** argv) {
    bool json = false, inventory = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--json") {
            json = true;
        } else if (arg == "--inventory") {
            inventory = true;
        } else if (arg == "--help" || arg == "-h") {
            fmt::print("usage: devicectl scan [--json] [--inventory]\n"
                       "  Finds the Android emulators on this PC that accept ADB connections on\n"
                       "  127.0.0.1 and prints instance, brand, adb address and status of each.\n"
                       "  --json       print the records as a JSON array\n"
                       "  --inventory  first print the host facts the scan used (table form)\n");
            return 0;
        } else {
            fmt::print(stderr, "devicectl scan: unknown option '{}'\n", printable(arg));
            return 2;
        }
    }

    HostInventory seen;
    talmyr::ScanSources sources;
    // Holds `seen` by reference, so it must not be called after this function returns. If it is
    // called twice, the later reading is kept.
    sources.inventory = [&] {
        seen = talmyr::read_host_inventory();
        return seen;
    };
    std::vector<DiscoveredEmulator> found;
    auto t0 = std::chrono::steady_clock::now();
    try {
        found = talmyr::scan_emulators(sources);
    } catch (const std::exception& e) {
        fmt::print(stderr, "devicectl scan: the scan failed: {}\n", e.what());
        return 1;
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();

    // JSON takes precedence over the inventory: this branch returns before it, so standard output
    // holds one array that a program can parse. With nothing found that array is empty.
    if (json) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& e : found)
            out.push_back({{"instance_id", e.instance_id},
                           {"emulator_brand", e.emulator_brand},
                           {"adb_address", e.adb_address},
                           {"status", e.status}});
        // The replace handler substitutes invalid UTF-8 in a name. The default one would throw
        // here, outside the try block above.
        fmt::print("{}\n", out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        return 0;
    }
    if (inventory) print_inventory(seen);
    if (found.empty())
        fmt::print("No emulators found.\n");
    else
        print_table(found);
    fmt::print(stderr, "scan took {:.1f} ms\n", ms);
    return 0;
}
