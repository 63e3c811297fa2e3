#include "vision/ocr_provision.h"

#include "core/sha256.h"
#include "core/subprocess.h"
#include "core/text.h"
#include "vision/ocr_engine.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace talmyr {

namespace {

std::mutex& provisioning_turn() {
    static std::mutex m;
    return m;
}

}  // namespace

ProvisionSettings default_provision_settings() {
    ProvisionSettings s;
    s.installer_url =
        "https://github.com/UB-Mannheim/tesseract/releases/download/v5.4.0.20240606/"
        "tesseract-ocr-w64-setup-5.4.0.20240606.exe";
    // No digest is shipped yet: until one is set, the setup program is never
    // downloaded or run.
    s.installer_sha256 = "";
    return s;
}

ProvisionHooks platform_provision_hooks() {
    ProvisionHooks hooks;
#ifdef _WIN32
    hooks.run_installer = [](const std::vector<std::string>& argv) {
        ProcessOptions options;
        options.timeout = std::chrono::minutes(10);
        ProcessResult r = run_process(argv, options);
        if (!r.started) throw std::runtime_error("cannot start the installer: " + r.error);
        if (r.timed_out) throw std::runtime_error("the installer did not finish within 10 minutes");
        return r.exit_code;
    };
#endif
    return hooks;
}

void run_tesseract_provisioning(const fs::path& bot_dir, const ProvisionSettings& settings, const ProvisionHooks& hooks,
                                const LogCallback& log) {
    const fs::path installer = bot_dir / "tesseract_installer.exe";
    const fs::path folder = bot_dir / "tesseract_engine";
    const fs::path expected = folder / tesseract_program_name();

    std::lock_guard turn(provisioning_turn());
    if (!tesseract_cmd().empty()) return;  // an earlier run of another Vision installed it
    try {
        if (!hooks.download || !hooks.run_installer)
            throw std::runtime_error("automatic installation is not supported here");
        if (settings.installer_sha256.size() != 64)
            throw std::runtime_error("no installer digest is configured (tesseract_installer_sha256)");

        std::error_code ec;
        uint64_t size = fs::is_regular_file(installer, ec) ? fs::file_size(installer, ec) : 0;
        if (!ec && size >= MIN_INSTALLER_SIZE) {
            log("⬇️ [Tesseract Autoinstall] Installer already downloaded (" + std::to_string(size / 1000000) +
                "MB). Skipping download.");
        } else {
            log("⬇️ [Tesseract Autoinstall] Downloading local Tesseract engine...");
            log("⬇️ [Tesseract Autoinstall] Source: " + settings.installer_url);
            hooks.download(settings.installer_url, installer);
            log("⬇️ [Tesseract Autoinstall] Download complete.");
        }

        std::string digest = sha256_file_hex(installer);
        if (digest != lower_ascii(settings.installer_sha256)) {
            fs::remove(installer, ec);
            throw std::runtime_error("the installer's SHA-256 digest " + digest + " does not match the expected " +
                                     lower_ascii(settings.installer_sha256));
        }

        log("⬇️ [Tesseract Autoinstall] Starting silent installation into: " + folder.string());
        int exit_code = hooks.run_installer(
            {installer.string(), "/DIR=" + folder.string(), "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"});

        if (fs::exists(expected, ec)) {
            set_tesseract_cmd(expected.string());
            log("✅ [Tesseract Autoinstall] OCR installation successful! Tesseract is now active and ready.");
            fs::remove(installer, ec);
        } else {
            log("⚠️ [Tesseract Autoinstall] Installer ran (exit code: " + std::to_string(exit_code) + ") but " +
                tesseract_program_name() + " was not found at: " + expected.string());
            log("⚠️ [Tesseract Autoinstall] The installer file is kept at '" + installer.string() +
                "' — you can run it manually to diagnose the issue.");
            log("⚠️ [Tesseract Autoinstall] Make sure your antivirus is not blocking the installer, and that the "
                "folder '" + folder.string() + "' is writable.");
        }
    } catch (const std::exception& e) {
        log(std::string("❌ [Tesseract Autoinstall] Failed to auto-install Tesseract: ") + e.what());
    }
}

}  // namespace talmyr
