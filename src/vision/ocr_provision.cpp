/*
 * Brings a missing OCR engine into use in stages, each reached only when the one before gave
 * nothing: the published path, an engine already on disk, then the setup program.
 * run_tesseract_provisioning holds that sequence and reaches the network, the installer and the
 * machine's install places through ProvisionHooks, so it can run with substitutes. It returns no
 * result: success shows in the path given to set_tesseract_cmd, failure in log lines.
 * ProvisioningRun moves the sequence to a detached thread and shares the cancel flag, the busy
 * flag and the log callback with its starter.
 */
#include "vision/ocr_provision.h"

#include "core/sha256.h"
#include "core/subprocess.h"
#include "core/text.h"
#include "core/utf8.h"
#include "net/http_download.h"
#include "vision/ocr_engine.h"

#include <cctype>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace talmyr {

namespace {

// One mutex for the process, created on first use, so separate ProvisioningRun objects and direct
// callers exclude each other too.
std::mutex& provisioning_turn() {
    static std::mutex m;
    return m;
}

// The timeout text in installer_step names 10 minutes as well, so the two must change together.
constexpr auto kInstallerTimeout = std::chrono::minutes(10);

// The published engine path still names an engine: a program with
// tessdata/eng.traineddata beside it, or a data folder with English.
bool published_engine_present(const std::string& engine_path) {
    if (engine_path.empty()) return false;
    std::error_code ec;
    const fs::path p = utf8_to_path(engine_path);
    // The error_code overloads turn an unreadable path into "not there" instead of an exception,
    // which matters because the caller asks before its try block.
    if (fs::is_directory(p, ec)) return fs::is_regular_file(p / "eng.traineddata", ec);
    return fs::is_regular_file(p, ec) && fs::is_regular_file(p.parent_path() / "tessdata" / "eng.traineddata", ec);
}

// The first place holding an engine the lookup accepts, and its index.
std::optional<std::pair<size_t, OcrEngineHit>> first_engine_in(const std::vector<fs::path>& places) {
    // The order of places decides between several engines, and the index tells the caller whether
    // the hit is the requested folder, which stands at 0.
    for (size_t i = 0; i < places.size(); ++i)
        if (auto engine = engine_installation_in(places[i])) return std::pair{i, *engine};
    return std::nullopt;
}



// The failure line's companion: OCR stays off until an engine is found.
std::string way_back_line(const fs::path& bot_dir) {
    return std::string("💡 [Tesseract Autoinstall] To get OCR back, put the 'tesseract_engine' folder from the "
                       "program's zip into '") +
           path_to_utf8(bot_dir) + "', or install Tesseract so that " + tesseract_program_name() +
           " is on the search path (PATH), then start the bot again.";
}

}  // namespace


// Called with null after the plain start, and with the second result after an elevated one. Only
// the null form can answer run_elevated, so there is at most one retry.
InstallerStep installer_step(const ProcessResult& plain, const ProcessResult* elevated) {
    const ProcessResult& last = elevated ? *elevated : plain;
    if (last.started) {
        if (last.timed_out) return {InstallerStep::failed, -1, "the installer did not finish within 10 minutes"};
        // A nonzero exit code still counts as finished; whether the engine appeared is judged
        // later from the files.
        return {InstallerStep::finished, last.exit_code, {}};
    }
    if (!elevated) {
        if (plain.start_error == kErrorElevationRequired) return {InstallerStep::run_elevated, -1, {}};
        return {InstallerStep::failed, -1, "cannot start the installer: " + plain.error};
    }
    if (elevated->start_error == kErrorCancelled)
        return {InstallerStep::failed, -1, "the installer needs an administrator's permission, which was not given"};
    return {InstallerStep::failed, -1, "cannot start the installer as administrator: " + elevated->error};
}

// A relative folder is resolved here against this process's current directory. With spaces, C:\My
// Bot\tesseract_engine becomes the single word /D=C:\My Bot\tesseract_engine, which has to stay
// last because the runner passes only the last argument verbatim.
std::vector<std::string> installer_arguments(const fs::path& installer, const fs::path& folder) {
    return {path_to_utf8(installer), "/S", "/D=" + path_to_utf8(fs::absolute(folder))};
}

ProvisionHooks platform_provision_hooks() {
    ProvisionHooks hooks;
    hooks.download = [](const std::string& url, const fs::path& file, const std::atomic<bool>& cancel) {
        http_download(url, file, HttpDownloadOptions{}, &cancel);
    };
    hooks.run_installer = [](const std::vector<std::string>& argv) {
#ifndef _WIN32
        // A downloaded file carries no execute bit; the digest was checked.
        std::error_code ec;
        // An error is ignored here: if the file cannot be executed, the start below reports it.
        fs::permissions(argv.at(0), fs::perms::owner_exec, fs::perm_options::add, ec);
#endif
        ProcessOptions options;
        options.timeout = kInstallerTimeout;
        options.last_arg_verbatim = true;  // NSIS's /D= takes the rest of the line, unquoted
        const ProcessResult plain = run_process(argv, options);
        InstallerStep step = installer_step(plain, nullptr);
        if (step.kind == InstallerStep::run_elevated) {
            // Windows asks the user once; the installer cannot run without.
            const ProcessResult elevated = run_process_elevated(argv, options);
            step = installer_step(plain, &elevated);
        }
        // A refused start, a declined request and a timeout all leave as an exception, whose text
        // ends up in the failure line.
        if (step.kind != InstallerStep::finished) throw std::runtime_error(step.error);
        return step.exit_code;
    };
    hooks.install_places = [](const fs::path& requested) {
        return engine_install_places(install_place_hints_here(requested));
    };
    return hooks;
}

void run_tesseract_provisioning(const fs::path& bot_dir, const ProvisionSettings& settings, const ProvisionHooks& hooks,
                                const std::function<void(const std::string&)>& log, const std::atomic<bool>* cancel) {
    const fs::path installer = bot_dir / "tesseract_installer.exe";
    const fs::path folder = bot_dir / "tesseract_engine";
    const fs::path expected = folder / tesseract_program_name();

    // Stands in for a null cancel pointer, so the code below can read one flag without null
    // checks.
    static const std::atomic<bool> never{false};
    const std::atomic<bool>& cancelled = cancel ? *cancel : never;
    // Held for the whole run, download and installer included. The path and the cancel flag are
    // read only after the wait, since the run before may have published an engine or this one may
    // have been abandoned meanwhile.
    std::lock_guard turn(provisioning_turn());
    // An earlier run installed it (and it is still there), or nobody waits any more.
    if (published_engine_present(tesseract_cmd()) || cancelled) return;
    try {
        const std::vector<fs::path> places = hooks.install_places ? hooks.install_places(folder) : std::vector{folder};
        // An earlier setup that chose its own folder left an engine there.
        if (auto found = first_engine_in(places)) {
            set_tesseract_cmd(found->second.engine_path);
            log("✅ [Tesseract Autoinstall] Using the Tesseract an earlier setup installed in: " +
                path_to_utf8(places[found->first]));
            return;
        }
        if (!hooks.download || !hooks.run_installer)
            throw std::runtime_error("automatic installation is not supported here");
        // A SHA-256 digest is 32 bytes, so 64 hex digits. An engine already on disk was accepted
        // above without needing one.
        if (settings.installer_sha256.size() != 64)
            throw std::runtime_error("no installer digest is configured (tesseract_installer_sha256)");

        std::error_code ec;
        uint64_t size = fs::is_regular_file(installer, ec) ? fs::file_size(installer, ec) : 0;
        // Size only decides whether to download: 39,999,999 bytes are fetched again, 40,000,000
        // are reused. Both ways lead to the digest check below.
        if (!ec && size >= MIN_INSTALLER_SIZE) {
            log("⬇️ [Tesseract Autoinstall] Installer already downloaded (" + std::to_string(size / 1000000) +
                "MB). Skipping download.");
        } else {
            log("⬇️ [Tesseract Autoinstall] Downloading local Tesseract engine...");
            log("⬇️ [Tesseract Autoinstall] Source: " + settings.installer_url);
            hooks.download(settings.installer_url, installer, cancelled);
            log("⬇️ [Tesseract Autoinstall] Download complete.");
        }

        // A reused file has no download that could notice the flag, so it is read here before
        // hashing.
        if (cancelled) throw std::runtime_error("the set-up was abandoned");
        std::string digest = sha256_file_hex(installer);
        // The setting may be written in upper case, as the default is.
        if (digest != lower_ascii(settings.installer_sha256)) {
            // Deleted so that the next start downloads afresh instead of reusing a large file with
            // the wrong digest.
            fs::remove(installer, ec);
            throw std::runtime_error("the installer's SHA-256 digest " + digest + " does not match the expected " +
                                     lower_ascii(settings.installer_sha256));
        }

        log("⬇️ [Tesseract Autoinstall] Starting silent installation into: " + path_to_utf8(folder));
        // The setup program is an NSIS installer: /S for silent, and the folder
        // as the last argument, which it reads up to the end of the line.
        int exit_code = hooks.run_installer(installer_arguments(installer, folder));

        // Judged as the lookup judges an installation: a program without its
        // English data would only fail at the first OCR call.
        if (auto found = first_engine_in(places)) {
            if (found->first != 0)
                log("⬇️ [Tesseract Autoinstall] The installer chose its own folder: " +
                    path_to_utf8(places[found->first]));
            set_tesseract_cmd(found->second.engine_path);
            log("✅ [Tesseract Autoinstall] OCR installation successful! Tesseract is now active and ready.");
            fs::remove(installer, ec);
        } else {
            // The program may be there without its English data.
            const bool program = fs::exists(expected, ec);
            // Names the first missing piece in the requested folder: the program, or its English
            // data when the program is there.
            const fs::path missing = program ? folder / "tessdata" / "eng.traineddata" : expected;
            log("⚠️ [Tesseract Autoinstall] Installer ran (exit code: " + std::to_string(exit_code) + ") but " +
                path_to_utf8(missing.filename()) + " was not found at: " + path_to_utf8(missing));
            log("⚠️ [Tesseract Autoinstall] The installer file is kept at '" + path_to_utf8(installer) +
                "' — you can run it manually to diagnose the issue.");
            log("⚠️ [Tesseract Autoinstall] Make sure your antivirus is not blocking the installer, and that the "
                "folder '" + path_to_utf8(folder) + "' is writable.");
        }
    } catch (const std::exception& e) {
        log(std::string("❌ [Tesseract Autoinstall] Failed to auto-install Tesseract: ") + e.what());
        log(way_back_line(bot_dir));
    }
}

std::shared_ptr<ProvisioningRun> ProvisioningRun::start(fs::path bot_dir, ProvisionSettings settings,
                                                        ProvisionHooks hooks, Log log) {
    // The constructor is private, so std::make_shared could not call it. The log is set before the
    // thread exists and needs no lock.
    std::shared_ptr<ProvisioningRun> run(new ProvisioningRun());
    run->log_ = std::move(log);
    // The thread holds the run; the starter may drop its handle at any time.
    std::thread([run, bot_dir = std::move(bot_dir), settings = std::move(settings), hooks = std::move(hooks)] {
        run->run(bot_dir, settings, hooks);
    }).detach();
    return run;
}

void ProvisioningRun::run(const fs::path& bot_dir, const ProvisionSettings& settings, const ProvisionHooks& hooks) {
    run_tesseract_provisioning(
        bot_dir, settings, hooks, [this](const std::string& line) { log(line); }, &cancel_);
    // busy_ changes under the mutex so that a waiter cannot test it, miss the notification and
    // then sleep for good.
    std::lock_guard lock(mutex_);
    busy_ = false;
    ended_.notify_all();
}

void ProvisioningRun::log(const std::string& line) {
    // The callback runs with the mutex held, so it must not call abandon() or wait() on its own
    // run. In return, no line is being written once abandon() is back.
    std::lock_guard lock(mutex_);
    if (log_) log_(line);
}

void ProvisioningRun::abandon() {
    // Set before taking the lock, so a download sees it even while a log line holds the mutex.
    cancel_ = true;
    std::lock_guard lock(mutex_);
    log_ = nullptr;
}

void ProvisioningRun::wait() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return !busy_.load(); });
}

}  // namespace talmyr
