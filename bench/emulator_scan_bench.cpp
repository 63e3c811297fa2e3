// Times one emulator scan of this machine: the host inventory alone, the
// probing of the 93 fixed ports alone, and the whole scan with two listeners.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "core/socket.h"
#include "device/emulator_scanner.h"
#include "support/accepting_listener.h"

using namespace talmyr;

namespace {

// Median and maximum of `runs` timings of f, in milliseconds.
void report(const char* what, int runs, const std::function<void()>& f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s median %8.2f ms   max %8.2f ms   (%d runs)\n", what, ms[ms.size() / 2], ms.back(), runs);
}

}  // namespace

int main() {
    talmyr::testing::AcceptingListener a(21503), b(16384);
    std::printf("listeners on 21503: %s, 16384: %s\n", a.valid() ? "yes" : "no", b.valid() ? "yes" : "no");

    size_t found = 0;
    report("host inventory (processes, ports, BlueStacks)", 20, [] { read_host_inventory(); });
    ScanSources probes_only;
    probes_only.inventory = [] { return HostInventory{}; };
    report("probing the 93 fixed ports (32 threads)", 200, [&] { found = scan_emulators(probes_only).size(); });
    std::printf("  found %zu\n", found);
    report("whole scan_emulators()", 50, [&] { found = scan_emulators().size(); });
    std::printf("  found %zu\n", found);
    return 0;
}
