/*
 * Tests the emulator scan from its parts up to the whole: the brand lookup, the port table, the
 * merging of host facts into candidates, the parallel probing and the labelled records that
 * result. Most scans go through ScanSources with the inventory and probe callbacks replaced by
 * made-up data, so the real port table is used without opening a socket. Outside Windows, a last
 * group makes real loopback connects: listeners play the open ports, and ports bound without
 * listening play the closed ones. Those tests depend on what else runs on the machine, so they
 * check for the records they caused and not for a whole list.
 */
#include "device/emulator_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "core/socket.h"
#include "support/accepting_listener.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace talmyr;

namespace {

// The parts of a record that differ between rows; records() fills in the loopback address and the
// "online" status.
struct Expected {
    std::string instance_id;
    std::string brand;
    int port;
};

// Keeps the order of the rows. The results are compared as vectors, so each table must list its
// rows in the order the scan returns them, by ascending port.
std::vector<DiscoveredEmulator> records(const std::vector<Expected>& rows) {
    std::vector<DiscoveredEmulator> out;
    for (const auto& r : rows)
        out.push_back({r.instance_id, r.brand, "127.0.0.1:" + std::to_string(r.port), "online"});
    return out;
}

// A scan over the real candidate tables with a made-up host: `open` ports
// accept, every other probe fails. Records which ports were probed.
std::vector<DiscoveredEmulator> scan_with(const HostInventory& inventory, const std::set<int>& open,
                                          std::set<int>* probed = nullptr) {
    // Probes run on several threads at once, and std::set::insert may not run concurrently.
    // Looking up `open` needs no lock because nothing changes it during the scan.
    std::mutex m;
    ScanSources sources;
    // The callbacks hold references to the parameters and the mutex, which is sound because
    // scan_emulators has returned before this function's locals go away. fixed_ports is left as it
    // is, so the real table is scanned.
    sources.inventory = [&] { return inventory; };
    sources.probe = [&](int port) {
        if (probed) {
            std::lock_guard lock(m);
            probed->insert(port);
        }
        return open.count(port) > 0;
    };
    return scan_emulators(sources);
}

#ifndef _WIN32
// Ports bound on 127.0.0.1 but not listening: a connect is refused, and no
// other program is handed these ports while they are held.
struct ReservedPorts {
    std::vector<int> fds;
    std::vector<int> ports;
    // The port in `addr` stays 0, so the system picks a free one and getsockname reads it back. A
    // socket that fails is skipped, so there may be fewer than n ports; callers must check
    // ports.size() before they index.
    explicit ReservedPorts(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof(addr);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
                // The condition also fails when bind or getsockname does, and then the descriptor
                // is open and not yet in `fds`, so the destructor would not close it.
                if (fd >= 0) ::close(fd);
                continue;
            }
            // The descriptor stays open for the life of the object, since closing it would let the
            // system give the port to another program.
            fds.push_back(fd);
            ports.push_back(ntohs(addr.sin_port));
        }
    }
    ~ReservedPorts() {
        for (int fd : fds) ::close(fd);
    }
};
#endif

}  // namespace

// The lookup neither trims nor folds case, so callers must pass names already in lower case and
// without outer spaces. tasklist parsing and linux_process_image_name yield that form.
TEST(MatchExecutableToBrand, ExactLowerCaseNamesOnly) {
    struct Case {
        std::string name;
        std::optional<std::string> brand;
    } cases[] = {
        {"hd-player.exe", "BlueStacks"},
        {"bstdeviceer.exe", "BlueStacks"},
        {"dnplayer.exe", "LDPlayer"},
        {"ldvboxheadless.exe", "LDPlayer"},
        {"memuheadless.exe", "MEmu Play"},
        {"noxvmhandle.exe", "NoxPlayer"},
        {"mumuvmmheadless.exe", "MuMu Player"},
        {"nemuheadless.exe", "MuMu Player"},
        {"vmcompute.exe", "Windows Subsystem for Android"},
        {"smartgaga.exe", "SmartGaga"},
        {"qemu-system-x86_64.exe", "AVD (Android Studio)"},
        {"emulator-arm.exe", "AVD (Android Studio)"},
        {"HD-Player.exe", std::nullopt},
        {" hd-player.exe", std::nullopt},
        {"hd-player", std::nullopt},
        {"hd-player.exe.bak", std::nullopt},
        {"", std::nullopt},
        {"svchost.exe", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(match_executable_to_brand(c.name), c.brand) << c.name;
}

// The table is laid out in blocks: MEmu Play at 0 to 15, MuMu Player at 16 to 48, NoxPlayer at 49
// to 67, Windows Subsystem for Android at 68 and LDPlayer at 69 to 92. Adding or moving a port
// shifts every index checked after it.
TEST(FixedCandidatePorts, NinetyThreePortsInTableOrder) {
    auto fixed = fixed_candidate_ports();
    ASSERT_EQ(fixed.size(), 93u);
    std::map<std::string, int> per_label;
    std::set<int> ports;
    for (const auto& c : fixed) {
        ++per_label[c.label];
        ports.insert(c.port);
    }
    // As many distinct ports as entries means no port is listed under two brands, so the table
    // gives each port one default label.
    EXPECT_EQ(ports.size(), 93u);
    EXPECT_EQ(per_label, (std::map<std::string, int>{{"MEmu Play", 16},
                                                     {"MuMu Player", 33},
                                                     {"NoxPlayer", 19},
                                                     {"Windows Subsystem for Android", 1},
                                                     {"LDPlayer", 24}}));
    auto port_at = [&](size_t i) { return fixed[i].port; };
    // The checked MEmu ports fit a step of 10: index 15 is 21503 + 15 * 10 = 21653.
    EXPECT_EQ(port_at(0), 21503);
    EXPECT_EQ(port_at(1), 21513);
    EXPECT_EQ(port_at(15), 21653);
    // The checked MuMu ports fit pairs 32 apart: 16383 and 16384, then 16415, up to the sixteenth
    // pair, which ends at 16384 + 15 * 32 = 16864. Port 7555 closes the block.
    EXPECT_EQ(port_at(16), 16383);
    EXPECT_EQ(port_at(17), 16384);
    EXPECT_EQ(port_at(18), 16415);
    EXPECT_EQ(port_at(47), 16864);
    EXPECT_EQ(port_at(48), 7555);
    EXPECT_EQ(port_at(49), 62001);
    EXPECT_EQ(port_at(50), 59865);
    EXPECT_EQ(port_at(51), 52001);
    EXPECT_EQ(port_at(52), 62025);
    // Indices 52 to 67 are 16 entries, which fits the run from 62025 to 62025 + 15 = 62040.
    EXPECT_EQ(port_at(67), 62040);
    EXPECT_EQ(fixed[68], (CandidatePort{58526, "Windows Subsystem for Android"}));
    EXPECT_EQ(fixed[69], (CandidatePort{5555, "LDPlayer"}));
    EXPECT_EQ(fixed[92], (CandidatePort{5578, "LDPlayer"}));
}

// Port 5555 keeps first place but takes the BlueStacks label, and its second entry is dropped.
// Port 6000 is named by the BlueStacks file, yet process 10 is memu.exe, so it ends up as MEmu
// Play. Port 50000 is added only because vmcompute.exe holds it. Ports 135 (no emulator) and 7000
// (unknown process) add nothing, and -1, 0, 65536 and 70000 are out of range.
TEST(BuildCandidates, RelabelledPortsKeepTheirPlaceAndNewOnesAreAppended) {
    HostInventory inv;
    inv.bs_profiles = {{5555, "Main"}, {6000, "Extra"}, {70000, "Damaged"}, {0, "Zero"}};
    inv.pid_to_name = {{10, "memu.exe"}, {11, "svchost.exe"}, {12, "vmcompute.exe"}};
    inv.netstat_ports = {{6000, 10}, {135, 11}, {50000, 12}, {65536, 10}, {7000, 99}};
    std::vector<CandidatePort> fixed = {{5555, "LDPlayer"}, {21503, "MEmu Play"}, {5555, "Other"}, {-1, "Bad"}};
    std::vector<CandidatePort> expected = {
        {5555, "BlueStacks"}, {21503, "MEmu Play"}, {6000, "MEmu Play"}, {50000, "Windows Subsystem for Android"}};
    EXPECT_EQ(build_candidates(inv, fixed), expected);
}

// The labelling rules of a scan, over a made-up host: which ports are open,
// which processes hold them and what the BlueStacks file says.
TEST(ScanEmulators, LabellingRules) {
    // Three sources can name a port's brand, and the strongest wins: the owning process if its
    // image is a known emulator, then the BlueStacks file, then the fixed table. So 5600 becomes
    // MEmu Play under memuheadless.exe, but stays BlueStacks under svchost.exe, which has no
    // brand.
    struct Case {
        const char* what;
        // The rows fill this by position: process id to image name, then port to process id, then
        // BlueStacks port to display name.
        HostInventory inventory;
        std::set<int> open;
        std::vector<Expected> expected;
    };
    // Ids lose the spaces of the brand, while spaces in a display name become underscores. The
    // counter also advances for named BlueStacks instances: after 5555 and 5565 with names, 5575
    // is Instance_3. An id already taken gets the port appended: "Instance 2" on 5555 takes
    // BlueStacks_Instance_2, so the second, unnamed one on 5575 becomes
    // BlueStacks_Instance_2_5575.
    const Case cases[] = {
        {"nothing open", {}, {}, {}},
        {"brand by port range, numbered by ascending port",
         {},
         {21513, 21503},
         {{"MEmuPlay_Instance_1", "MEmu Play", 21503}, {"MEmuPlay_Instance_2", "MEmu Play", 21513}}},
        {"brands counted apart",
         {},
         {62001, 5556, 16384, 59865, 21503, 52001, 58526, 7555},
         {{"LDPlayer_Instance_1", "LDPlayer", 5556},
          {"MuMuPlayer_Instance_1", "MuMu Player", 7555},
          {"MuMuPlayer_Instance_2", "MuMu Player", 16384},
          {"MEmuPlay_Instance_1", "MEmu Play", 21503},
          {"NoxPlayer_Instance_1", "NoxPlayer", 52001},
          {"WindowsSubsystemforAndroid_Instance_1", "Windows Subsystem for Android", 58526},
          {"NoxPlayer_Instance_2", "NoxPlayer", 59865},
          {"NoxPlayer_Instance_3", "NoxPlayer", 62001}}},
        {"5555 alone is LDPlayer", {}, {5555}, {{"LDPlayer_Instance_1", "LDPlayer", 5555}}},
        {"brand by process image over the port range",
         {{{7312, "hd-player.exe"}}, {{5555, 7312}}, {}},
         {5555},
         {{"BlueStacks_Instance_1", "BlueStacks", 5555}}},
        {"BlueStacks instance names from the file, then the counter form",
         {{{7312, "hd-player.exe"}}, {{5575, 7312}}, {{5555, "Main Instance"}, {5565, "Farm 2"}}},
         {5555, 5565, 5575},
         {{"BlueStacks_Main_Instance", "BlueStacks", 5555},
          {"BlueStacks_Farm_2", "BlueStacks", 5565},
          {"BlueStacks_Instance_3", "BlueStacks", 5575}}},
        {"a BlueStacks port held by another brand's process",
         {{{8120, "memuheadless.exe"}}, {{5600, 8120}}, {{5600, "Main"}}},
         {5600},
         {{"MEmuPlay_Instance_1", "MEmu Play", 5600}}},
        {"a BlueStacks port held by a process that is no emulator",
         {{{1044, "svchost.exe"}}, {{5600, 1044}}, {{5600, "Main"}}},
         {5600},
         {{"BlueStacks_Main", "BlueStacks", 5600}}},
        {"a BlueStacks file port over a fixed MEmu port",
         {{}, {}, {{21503, "On MEmu port"}}},
         {21503, 21513},
         {{"BlueStacks_On_MEmu_port", "BlueStacks", 21503}, {"MEmuPlay_Instance_1", "MEmu Play", 21513}}},
        {"any listening port of a known emulator process is probed",
         {{{2288, "vmcompute.exe"}, {2300, "smartgaga.exe"}, {2400, "qemu-system-x86_64.exe"}},
          {{50000, 2288}, {40000, 2300}, {5554, 2400}},
          {}},
         {50000, 40000, 5554},
         {{"AVD(AndroidStudio)_Instance_1", "AVD (Android Studio)", 5554},
          {"SmartGaga_Instance_1", "SmartGaga", 40000},
          {"WindowsSubsystemforAndroid_Instance_1", "Windows Subsystem for Android", 50000}}},
        {"ports of other programs and unknown owners are not candidates",
         {{{1044, "svchost.exe"}}, {{135, 1044}, {21503, 4242}}, {}},
         {135, 21503},
         {{"MEmuPlay_Instance_1", "MEmu Play", 21503}}},
        {"a program that is no emulator on a fixed port takes the port's brand",
         {},
         {7555},
         {{"MuMuPlayer_Instance_1", "MuMu Player", 7555}}},
        {"a BlueStacks port that does not accept gives no record",
         {{}, {}, {{5555, "Main"}, {5565, "Off"}}},
         {5555},
         {{"BlueStacks_Main", "BlueStacks", 5555}}},
        {"ports outside 1..65535 are skipped, the rest still found",
         {{{10, "memu.exe"}}, {{0, 10}, {65536, 10}, {-5, 10}}, {{70000, "Damaged"}, {0, "Zero"}, {5565, "Fine"}}},
         {5565, 21503},
         {{"BlueStacks_Fine", "BlueStacks", 5565}, {"MEmuPlay_Instance_1", "MEmu Play", 21503}}},
        {"two BlueStacks instances with one name are told apart by port",
         {{}, {}, {{5555, "Farm"}, {5565, "Farm"}, {5575, "Farm 1"}, {5585, "Farm_1"}}},
         {5555, 5565, 5575, 5585},
         {{"BlueStacks_Farm", "BlueStacks", 5555},
          {"BlueStacks_Farm_5565", "BlueStacks", 5565},
          {"BlueStacks_Farm_1", "BlueStacks", 5575},
          {"BlueStacks_Farm_1_5585", "BlueStacks", 5585}}},
        {"a display name that equals a counter name",
         {{{7312, "hd-player.exe"}}, {{5575, 7312}}, {{5555, "Instance 2"}}},
         {5555, 5575},
         {{"BlueStacks_Instance_2", "BlueStacks", 5555}, {"BlueStacks_Instance_2_5575", "BlueStacks", 5575}}},
    };
    for (const auto& c : cases) {
        // EXPECT_EQ carries on after a failure, so the trace is what tells which row a message
        // belongs to.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(scan_with(c.inventory, c.open), records(c.expected));
    }
}

// With an empty inventory the candidates are just the fixed table. The three open ports are not in
// it, so they must be neither probed nor reported; comparing the sets catches both a missed port
// and an extra one.
TEST(ScanEmulators, ProbesEveryFixedPortAndNoOtherWithoutHostFacts) {
    std::set<int> probed;
    EXPECT_TRUE(scan_with({}, {135, 80, 5037}, &probed).empty());
    std::set<int> fixed;
    for (const auto& c : fixed_candidate_ports()) fixed.insert(c.port);
    EXPECT_EQ(probed, fixed);
}

// The probes block each other on purpose: none of the first wave returns until the 32nd has
// entered and set `released`. With fewer running at once, the wait ends after 10 seconds and
// `released` stays false, so the test fails instead of hanging. With more, `peak` can pass 32.
TEST(ProbePorts, RunsThirtyTwoAtOnceAndReturnsOpenPortsAsTheyComplete) {
    std::vector<int> ports;
    for (int p = 1000; p < 1093; ++p) ports.push_back(p);
    std::mutex m;
    std::condition_variable cv;
    int inside = 0, peak = 0;
    bool released = false;
    auto probe = [&](int port) {
        std::unique_lock lock(m);
        peak = std::max(peak, ++inside);
        if (inside == 32) released = true;
        cv.notify_all();
        // Every probe of the first wave waits until 32 are running at once.
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
        // wait_for has taken the lock again by now, so the count is still guarded. Once `released`
        // is set, later probes pass the wait without blocking.
        --inside;
        return port % 3 == 0;
    };
    std::vector<int> open = probe_ports(ports, probe);
    EXPECT_TRUE(released);
    EXPECT_EQ(peak, 32);
    // Open ports come back in the order their probes complete, which varies from run to run, so
    // they are sorted before the comparison.
    std::sort(open.begin(), open.end());
    std::vector<int> expected;
    for (int p : ports)
        if (p % 3 == 0) expected.push_back(p);
    EXPECT_EQ(open, expected);
    EXPECT_TRUE(probe_ports({}, probe).empty());
}

// One probe in 93 throws, and the exception must reach the caller only after the other ports have
// been probed too. A scan that gave up early would leave the count below 93.
TEST(ProbePorts, AFailingProbeEndsTheScanAfterEveryProbeHasFinished) {
    std::vector<int> ports;
    for (int p = 1; p <= 93; ++p) ports.push_back(p);
    std::atomic<int> finished{0};
    auto probe = [&](int port) {
        // Counted before the throw so that port 40 is included, and atomic because probes run in
        // parallel.
        ++finished;
        if (port == 40) throw std::runtime_error("probe broke");
        return true;
    };
    EXPECT_THROW(probe_ports(ports, probe), std::runtime_error);
    EXPECT_EQ(finished.load(), 93);
}

#ifndef _WIN32

TEST(ProbeSinglePort, OpenOnlyWhenSomethingAccepts) {
    talmyr::testing::AcceptingListener listener(0);
    ASSERT_TRUE(listener.valid()) << listener.error();
    ReservedPorts closed(1);
    // An assert, not an expect, because ReservedPorts leaves out sockets it could not bind and the
    // test indexes the first port below.
    ASSERT_EQ(closed.ports.size(), 1u);
    EXPECT_EQ(probe_single_port(listener.port()), std::make_pair(listener.port(), true));
    EXPECT_EQ(probe_single_port(closed.ports[0]), std::make_pair(closed.ports[0], false));
    // A port outside 1 to 65535 is reported closed under the number that was passed. Cut to 16
    // bits, 70000 would turn into 4464 and a different port would be probed.
    for (int bad : {0, -1, 65536, 70000}) EXPECT_EQ(probe_single_port(bad), std::make_pair(bad, false));
}

// A real scan of this machine: the host's own inventory, the real tables and
// real connects, with two simulated emulators listening on candidate ports.
TEST(ScanEmulators, RealScanFindsTwoListeningEmulators) {
    const int memu_port = 21503;  // lowest MEmu port: always MEmuPlay_Instance_1
    const int nox_port = 52001;   // lowest NoxPlayer port: always NoxPlayer_Instance_1
    talmyr::testing::AcceptingListener memu(memu_port);
    // A port already taken on this machine says nothing about the scan, so the test is skipped and
    // does not fail.
    if (!memu.valid()) GTEST_SKIP() << "port " << memu_port << " is in use here: " << memu.error();
    talmyr::testing::AcceptingListener nox(nox_port);
    if (!nox.valid()) GTEST_SKIP() << "port " << nox_port << " is in use here: " << nox.error();

    auto t0 = std::chrono::steady_clock::now();
    std::vector<DiscoveredEmulator> found = scan_emulators();
    auto elapsed = std::chrono::steady_clock::now() - t0;

    EXPECT_LT(elapsed, std::chrono::seconds(5));
    // Looks for one exact record, since other emulators may be running here and add records of
    // their own.
    auto has = [&](const DiscoveredEmulator& e) { return std::find(found.begin(), found.end(), e) != found.end(); };
    EXPECT_TRUE(has({"MEmuPlay_Instance_1", "MEmu Play", "127.0.0.1:21503", "online"}));
    EXPECT_TRUE(has({"NoxPlayer_Instance_1", "NoxPlayer", "127.0.0.1:52001", "online"}));
    std::vector<int> ports;
    for (const auto& e : found) ports.push_back(std::stoi(e.adb_address.substr(e.adb_address.find(':') + 1)));
    // Sorted here and free of duplicates below together mean strictly ascending ports, one record
    // for each.
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
    EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), ports.size());
}

TEST(ScanEmulators, RealProbesOfClosedPortsGiveAnEmptyListQuickly) {
    // As many closed ports as the fixed table has entries, so the time limit covers a scan of the
    // usual size.
    ReservedPorts closed(93);
    ASSERT_EQ(closed.ports.size(), 93u);
    ScanSources sources;
    sources.inventory = [] { return HostInventory{}; };
    // ScanSources starts out with the real table, which must go so that only the reserved ports
    // are probed.
    sources.fixed_ports.clear();
    for (int port : closed.ports) sources.fixed_ports.push_back({port, "MEmu Play"});
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(scan_emulators(sources).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

#endif
