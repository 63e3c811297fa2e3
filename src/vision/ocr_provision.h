// Fetching and installing the OCR engine when none is found: the setup
// program is downloaded into the program folder, checked against a known
// digest and run silently into <bot_dir>/tesseract_engine (or where it
// chooses to install). Nothing is downloaded or run without a digest.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/subprocess.h"
#include "core/text.h"
#include "vision/ocr_engine.h"

namespace talmyr {

struct ProvisionSettings {
    std::string installer_url;     // tesseract_installer_url
    std::string installer_sha256;  // tesseract_installer_sha256; empty: nothing is downloaded or run
};

// The settings this build ships with: Tesseract 5.4.0's 64-bit Windows setup
// program from the university that builds it, and the SHA-256 digest that
// Windows' package manager publishes for that file.
inline ProvisionSettings default_provision_settings() {
    return {"https://digi.bib.uni-mannheim.de/tesseract/tesseract-ocr-w64-setup-5.4.0.20240606.exe",
            "C885FFF6998E0608BA4BB8AB51436E1C6775C2BAFC2559A19B423E18678B60C9"};
}

// The command line of the (NSIS) setup program: the program, "/S" (silent)
// and "/D=<absolute folder>" last, without quotes, spaces and all.
std::vector<std::string> installer_arguments(const std::filesystem::path& installer,
                                             const std::filesystem::path& folder);

// Windows' answers to starting a program (GetLastError).
inline constexpr unsigned long kErrorElevationRequired = 740;  // the program asks for an administrator
inline constexpr unsigned long kErrorCancelled = 1223;         // the user declined Windows' request

// Where a run of the setup program stands after a start: finished (with its
// exit code), to be started again as administrator (a plain start that
// Windows refused for want of one, and no such start yet), or failed with the
// reason.
struct InstallerStep {
    enum Kind { finished, run_elevated, failed } kind;
    int exit_code = -1;
    std::string error;
};
InstallerStep installer_step(const ProcessResult& plain, const ProcessResult* elevated);

struct ProvisionHooks {
    // Fetches `url` into `file` (created or emptied once the response headers
    // arrived), giving up when `cancel` turns true. Throws std::exception
    // with the reason on failure.
    std::function<void(const std::string& url, const std::filesystem::path& file, const std::atomic<bool>& cancel)>
        download;
    // Runs the setup program from an argument list, without a shell, and
    // returns its exit code. Throws when it cannot be started.
    std::function<int(const std::vector<std::string>& argv)> run_installer;
    // The folders where the setup program may have put the engine, the
    // requested one first. Unset: the requested one alone.
    std::function<std::vector<std::filesystem::path>(const std::filesystem::path& requested)> install_places;
};

// The real downloader (libcurl), installer runner (a child process from an
// argument list, at most 10 minutes; started again as administrator when
// Windows asks for one) and install places (engine_install_places of this
// machine's hints).
ProvisionHooks platform_provision_hooks();

// An installer at least this large is taken as complete and reused.
inline constexpr uint64_t MIN_INSTALLER_SIZE = 40'000'000;

// One provisioning run for program folder `bot_dir`: use an engine an
// earlier setup left in one of the install places, or else reuse or download
// the setup program, verify its digest, run it, and publish the engine path
// when an engine the lookup accepts (the program and
// tessdata/eng.traineddata) appeared in the engine folder or another install
// place. Every outcome is a line to `log`, a failure followed by the way to
// get OCR back; nothing is thrown. Runs of the whole process take turns, and
// a run that finds a published engine path whose engine is still there
// returns without a line. `cancel` (when given) abandons a download and skips
// what is left.
void run_tesseract_provisioning(const std::filesystem::path& bot_dir, const ProvisionSettings& settings,
                                const ProvisionHooks& hooks, const std::function<void(const std::string&)>& log,
                                const std::atomic<bool>* cancel = nullptr);

// A provisioning run on a thread of its own that nothing waits for: whoever
// started it may go away at any time (abandon()), and from then on the run
// writes no line and gives up its download, while the process never waits
// for it.
class ProvisioningRun {
public:
    using Log = std::function<void(const std::string&)>;
    static std::shared_ptr<ProvisioningRun> start(std::filesystem::path bot_dir, ProvisionSettings settings,
                                                  ProvisionHooks hooks, Log log);

    // True from start until the run has ended, however it ends.
    bool busy() const { return busy_.load(); }
    // Detaches the log and cancels the download; returns at once.
    void abandon();
    // Waits until the run has ended.
    void wait();

private:
    ProvisioningRun() = default;
    void log(const std::string& line);
    void run(const std::filesystem::path& bot_dir, const ProvisionSettings& settings, const ProvisionHooks& hooks);

    std::atomic<bool> busy_{true};
    std::atomic<bool> cancel_{false};
    std::mutex mutex_;
    std::condition_variable ended_;
    Log log_;  // under mutex_; empty once abandoned
};

}  // namespace talmyr
