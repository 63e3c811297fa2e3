// A simulated emulator as a program of its own (tools/devsim), connected to
// the test's adb server: for runs that measure the bots' process, which an
// emulator inside it would share.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/adb_fixture.h"
#include "support/child_process.h"

namespace talmyr::testing {

struct DevsimProcess {
    std::unique_ptr<ChildProcess> process;
    std::string serial;         // 127.0.0.1:PORT, in state "device"
    std::filesystem::path log;  // its command log
};

// Starts devsim on a free port with `scenario` (a JSON file) and the
// templates in `templates_dir`, its output and log in `dir` under `name`,
// and connects the server to it. Nothing and `error` set when it does not
// come up within 20 s.
std::optional<DevsimProcess> start_devsim_process(const AdbServer& server, const std::filesystem::path& dir,
                                                  const std::string& name, const std::filesystem::path& scenario,
                                                  const std::filesystem::path& templates_dir, std::string* error);

}  // namespace talmyr::testing
