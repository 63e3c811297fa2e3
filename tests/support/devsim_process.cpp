/*
 * Launches the simulated emulator as a separate process and hands it back once the test's adb
 * server sees it as a ready device. The port is known only after the start, so the code polls the
 * program's output file for its banner, builds the serial from it and then connects. On failure
 * the local DevsimProcess is destroyed, which also kills the child.
 */
#include "support/devsim_process.h"

#include <chrono>
#include <vector>

#include "support/temp_dir.h"

namespace talmyr::testing {

std::optional<DevsimProcess> start_devsim_process(const AdbServer& server, const std::filesystem::path& dir,
                                                  const std::string& name, const std::filesystem::path& scenario,
                                                  const std::filesystem::path& templates_dir, std::string* error) {
    DevsimProcess e;
    e.log = dir / (name + ".log");
    ChildOptions options;
    options.stdout_file = (dir / (name + ".out")).string();
    options.stderr_file = (dir / (name + ".err")).string();
    e.process = std::make_unique<ChildProcess>(
        std::vector<std::string>{std::string(TALMYR_BINARY_DIR) + "/tools/devsim/devsim", "--port", "0", "--scenario",
                                 scenario.string(), "--templates", templates_dir.string(), "--log", e.log.string()},
        options);
    const std::string banner = "devsim listening on 127.0.0.1:";
    auto listening = [&] {
        const std::string out = read_file(options.stdout_file);
        const size_t at = out.find(banner);
        const size_t end = at == std::string::npos ? at : out.find('\n', at);
        if (end == std::string::npos) return false;
        e.serial = "127.0.0.1:" + out.substr(at + banner.size(), end - at - banner.size());
        return true;
    };
    if (!wait_until(listening, std::chrono::seconds(20))) {
        *error = "devsim did not start: " + read_file(options.stderr_file).substr(0, 500);
        return std::nullopt;
    }
    if (!server.connect(e.serial, error) || !server.wait_for_state(e.serial, "device", std::chrono::seconds(20))) {
        *error = "adb connect " + e.serial + ": " + *error;
        return std::nullopt;
    }
    return e;
}

}  // namespace talmyr::testing
