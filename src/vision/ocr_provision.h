// Fetching and installing the OCR engine when none is found: the setup
// program is downloaded into the program folder, checked against a known
// digest and run silently into <bot_dir>/tesseract_engine. Only Windows
// builds have a downloader and an installer to run; elsewhere every run ends
// as "not supported here".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/text.h"

namespace talmyr {

struct ProvisionSettings {
    std::string installer_url;     // tesseract_installer_url
    std::string installer_sha256;  // tesseract_installer_sha256; empty: nothing is downloaded or run
};

// The settings this build ships with.
ProvisionSettings default_provision_settings();

struct ProvisionHooks {
    // Fetches `url` into `file` (created or emptied once the response headers
    // arrived). Throws std::exception with the reason on failure.
    std::function<void(const std::string& url, const std::filesystem::path& file)> download;
    // Runs the setup program from an argument list, without a shell, and
    // returns its exit code. Throws when it cannot be started.
    std::function<int(const std::vector<std::string>& argv)> run_installer;
};

// The downloader and installer runner of this platform; empty functions
// where there are none.
ProvisionHooks platform_provision_hooks();

// An installer at least this large is taken as complete and reused.
inline constexpr uint64_t MIN_INSTALLER_SIZE = 40'000'000;

// One provisioning run for program folder `bot_dir`: reuse or download the
// setup program, verify its digest, run it, and publish the engine path when
// tesseract(.exe) appeared in the engine folder. Every outcome is a line to
// `log`; nothing is thrown. Runs of the whole process take turns, and a run
// that finds an engine path already published returns without a line.
void run_tesseract_provisioning(const std::filesystem::path& bot_dir, const ProvisionSettings& settings,
                                const ProvisionHooks& hooks, const LogCallback& log);

}  // namespace talmyr
