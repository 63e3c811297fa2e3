#include "device/emulator_scanner.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "core/socket.h"
#include "device/host_inventory.h"

namespace talmyr {
namespace {

constexpr std::string_view kBlueStacks = "BlueStacks";

// Keys are compared exactly and are all lower case, so process names have to arrive in lower case
// to match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 23> kBrandByImage{{
    {"dnplayer.exe", "LDPlayer"},
    {"ldplayer.exe", "LDPlayer"},
    {"ldbox.exe", "LDPlayer"},
    {"ldvboxheadless.exe", "LDPlayer"},
    {"memu.exe", "MEmu Play"},
    {"memuconsole.exe", "MEmu Play"},
    {"memuheadless.exe", "MEmu Play"},
    {"nox.exe", "NoxPlayer"},
    {"noxconsole.exe", "NoxPlayer"},
    {"noxvmhandle.exe", "NoxPlayer"},
    {"hd-player.exe", "BlueStacks"},
    {"bluestacks.exe", "BlueStacks"},
    {"bstdeviceer.exe", "BlueStacks"},
    {"mumuplayer.exe", "MuMu Player"},
    {"nemuheadless.exe", "MuMu Player"},
    {"mumuvmmheadless.exe", "MuMu Player"},
    {"wsaclient.exe", "Windows Subsystem for Android"},
    {"vmcompute.exe", "Windows Subsystem for Android"},
    {"smartgaga.exe", "SmartGaga"},
    {"emulator64-arm.exe", "AVD (Android Studio)"},
    {"emulator64-x86.exe", "AVD (Android Studio)"},
    {"qemu-system-x86_64.exe", "AVD (Android Studio)"},
    {"emulator-arm.exe", "AVD (Android Studio)"},
}};

// Port -> label that keeps the order in which ports were first added.
class CandidateTable {
public:
    // The size passed to emplace is the slot the entry is about to get, so the index and the
    // vector stay in step. For a known port emplace changes nothing: its place stays, and the
    // label is replaced unless only_if_new is set.
    void set(int port, std::string_view label, bool only_if_new = false) {
        auto [it, added] = index_.emplace(port, ports_.size());
        if (added)
            ports_.push_back({port, std::string(label)});
        else if (!only_if_new)
            ports_[it->second].label = std::string(label);
    }
    // Ends the table's use: the vector is moved out while index_ still holds the old slots, so a
    // later set could point past the end.
    std::vector<CandidatePort> take() { return std::move(ports_); }

private:
    std::vector<CandidatePort> ports_;
    std::unordered_map<int, size_t> index_;
};

std::string without_spaces(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ' ') out.push_back(c);
    return out;
}

std::string spaces_to_underscores(std::string_view s) {
    std::string out(s);
    std::replace(out.begin(), out.end(), ' ', '_');
    return out;
}

// Brand of the process that listens on `port`, if it is a known emulator.
std::optional<std::string> brand_of_owner(const HostInventory& inv, int port) {
    // Two lookups, port to process id and id to image name. A miss at either, such as a process
    // that the process list lacks, means unknown rather than an error.
    auto owner = inv.netstat_ports.find(port);
    if (owner == inv.netstat_ports.end()) return std::nullopt;
    auto name = inv.pid_to_name.find(owner->second);
    if (name == inv.pid_to_name.end()) return std::nullopt;
    return match_executable_to_brand(name->second);
}

}  // namespace

std::optional<std::string> match_executable_to_brand(std::string_view exec_name) {
    for (const auto& [image, brand] : kBrandByImage)
        if (image == exec_name) return std::string(brand);
    return std::nullopt;
}

// Success only shows that something accepts connections on the port, not that it speaks ADB. The
// 100 ms limit bounds what a silent port costs a worker; the error text is dropped.
std::pair<int, bool> probe_single_port(int port) {
    std::string error;
    TcpSocket s = TcpSocket::connect_to("127.0.0.1", port, Millis(100), &error);
    return {port, s.valid()};
}

HostInventory read_host_inventory() {
    HostInventory inv;
    inv.pid_to_name = get_running_processes();
    inv.netstat_ports = get_netstat_listening_ports();
    inv.bs_profiles = parse_bluestacks_config();
    return inv;
}

std::vector<CandidatePort> fixed_candidate_ports() {
    // The loops cover one port, or pair of ports, per instance: with i = 2 the MuMu loop adds
    // 16447 and 16448, and the MEmu loop runs from 21503 to 21653.
    CandidateTable t;
    for (int i = 0; i < 16; ++i) t.set(21503 + 10 * i, "MEmu Play");
    for (int i = 0; i < 16; ++i) {
        t.set(16383 + 32 * i, "MuMu Player");
        t.set(16384 + 32 * i, "MuMu Player");
    }
    t.set(7555, "MuMu Player");
    for (int port : {62001, 59865, 52001}) t.set(port, "NoxPlayer");
    for (int i = 0; i < 16; ++i) t.set(62025 + i, "NoxPlayer");
    t.set(58526, "Windows Subsystem for Android");
    for (int i = 0; i < 24; ++i) t.set(5555 + i, "LDPlayer", /*only_if_new=*/true);
    return t.take();
}

// Later sources overrule earlier ones: the fixed label, then a BlueStacks profile, then the brand
// of the process that listens. Port 5555, "LDPlayer" in the fixed list, becomes "BlueStacks" when
// a profile names it, yet keeps its place in the order.
std::vector<CandidatePort> build_candidates(const HostInventory& inventory, const std::vector<CandidatePort>& fixed) {
    CandidateTable t;
    for (const auto& c : fixed)
        if (is_valid_port(c.port)) t.set(c.port, c.label, /*only_if_new=*/true);
    for (const auto& entry : inventory.bs_profiles)
        if (is_valid_port(entry.first)) t.set(entry.first, kBlueStacks);
    for (const auto& entry : inventory.netstat_ports) {
        if (!is_valid_port(entry.first)) continue;
        // A listener of unknown brand adds nothing, so ports of unrelated programs are not probed
        // on its account.
        if (auto brand = brand_of_owner(inventory, entry.first)) t.set(entry.first, *brand);
    }
    return t.take();
}

// Returns the open ports in the order their probes finish, not in the order given. The probe runs
// on several threads at once, so it must be thread-safe. An empty list starts no thread and
// returns empty.
std::vector<int> probe_ports(const std::vector<int>& ports, const std::function<bool(int)>& probe,
                             std::size_t max_workers) {
    struct Outcome {
        int port;
        bool open;
        std::exception_ptr error;
    };
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Outcome> done;
    size_t next = 0;  // next port to hand out, under `mutex`

    auto worker = [&] {
        for (;;) {
            int port;
            {
                std::lock_guard lock(mutex);
                if (next >= ports.size()) return;
                port = ports[next++];
            }
            Outcome o{port, false, nullptr};
            try {
                o.open = probe(port);
            } catch (...) {
                // An exception that left the thread function would terminate the process, so it
                // travels to the caller as an outcome. The port still yields exactly one outcome,
                // which the collecting loop counts on.
                o.error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex);
                done.push_back(std::move(o));
            }
            ready.notify_one();
        }
    };

    std::vector<std::thread> pool;
    // Joins on every way out, so no worker outlives the data it uses.
    struct Joiner {
        std::vector<std::thread>& threads;
        ~Joiner() {
            for (auto& t : threads)
                if (t.joinable()) t.join();
        }
    } joiner{pool};

    // At least one worker even when max_workers is 0, and no more workers than ports.
    size_t workers = std::min(std::max<size_t>(max_workers, 1), ports.size());
    pool.reserve(workers);
    for (size_t i = 0; i < workers; ++i) {
        try {
            pool.emplace_back(worker);
        } catch (...) {
            if (pool.empty()) throw;  // no probe can run at all
            break;                    // fewer workers still probe every port
        }
    }

    std::vector<int> online;
    std::exception_ptr error;
    // Waits for one outcome per port, so it ends without a signal from the workers. The first
    // error ends the collecting, but the workers still finish the remaining ports before the join
    // below lets it be rethrown.
    for (size_t taken = 0; taken < ports.size() && !error; ++taken) {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return !done.empty(); });
        Outcome o = std::move(done.front());
        done.pop_front();
        if (o.error)
            error = o.error;
        else if (o.open)
            online.push_back(o.port);
    }
    // Joined threads are no longer joinable, so the Joiner then has nothing left to do.
    for (auto& t : pool) t.join();
    if (error) std::rethrow_exception(error);
    return online;
}

std::vector<DiscoveredEmulator> label_open_ports(const HostInventory& inventory,
                                                 const std::vector<CandidatePort>& candidates,
                                                 std::vector<int> online_ports) {
    // Ascending order makes the instance numbers independent of which probe finished first, and
    // dropping duplicates keeps one port from giving two entries.
    std::sort(online_ports.begin(), online_ports.end());
    online_ports.erase(std::unique(online_ports.begin(), online_ports.end()), online_ports.end());

    // Points at the labels inside candidates, which outlives this map.
    std::unordered_map<int, const std::string*> label_of;
    for (const auto& c : candidates) label_of[c.port] = &c.label;

    std::map<std::string, int> brand_counters;
    std::set<std::string> used_ids;
    std::vector<DiscoveredEmulator> result;
    for (int port : online_ports) {
        std::optional<std::string> brand = brand_of_owner(inventory, port);
        auto bs = inventory.bs_profiles.find(port);
        // The listening process is the best evidence of the brand; the profile comes next and the
        // candidate's label last.
        if (!brand && bs != inventory.bs_profiles.end()) brand = std::string(kBlueStacks);
        if (!brand) {
            auto label = label_of.find(port);
            if (label == label_of.end()) continue;  // not a candidate: never probed
            brand = *label->second;
        }
        // Counted per brand over open ports only: LDPlayer on 5555 and 5557 gives
        // LDPlayer_Instance_1 and _2, and the second becomes _1 when 5555 is closed.
        int n = ++brand_counters[*brand];

        std::string id;
        if (*brand == kBlueStacks && bs != inventory.bs_profiles.end())
            id = "BlueStacks_" + spaces_to_underscores(bs->second);
        else
            id = without_spaces(*brand) + "_Instance_" + std::to_string(n);
        // Two instances with one name (two BlueStacks instances called alike)
        // stay apart by their port; ports are unique within a scan.
        while (used_ids.count(id)) id += "_" + std::to_string(port);
        // Two profiles called "Pie 64" on 5555 and 5565 end as BlueStacks_Pie_64 and
        // BlueStacks_Pie_64_5565.
        used_ids.insert(id);

        result.push_back({std::move(id), std::move(*brand), "127.0.0.1:" + std::to_string(port), "online"});
    }
    return result;
}

std::vector<DiscoveredEmulator> scan_emulators(const ScanSources& sources) {
    HostInventory inventory = sources.inventory();
    std::vector<CandidatePort> candidates = build_candidates(inventory, sources.fixed_ports);
    std::vector<int> ports;
    ports.reserve(candidates.size());
    for (const auto& c : candidates) ports.push_back(c.port);
    std::vector<int> online = probe_ports(ports, sources.probe);
    return label_open_ports(inventory, candidates, std::move(online));
}

std::vector<DiscoveredEmulator> scan_emulators() { return scan_emulators(ScanSources{}); }

}  // namespace talmyr
