/*
 * Works out folders and the settings file from the environment, the executable's location and the
 * working directory. Nothing is cached, so a change of working directory or variable between calls
 * can change the answer. program_folder is the base on which resource_path, get_persistent_dir and
 * choose_settings_path build. The settings choice goes from the program folder to the data folder
 * and finally to the template where it lies. Existence checks turn errors into "not there", while
 * a failed copy throws and is caught by the function that asked for it.
 */
#include "app/paths.h"

#include "app/startup_log.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace talmyr {

namespace {

// An unset variable and an empty one both come back as "", so callers need only one test.
std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// An error, such as a folder that may not be read, counts as nothing there instead of throwing.
bool something_at(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

void security_log(const std::string& message) { write_startup_log("[SECURITY] " + message); }

// Copies a file and gives the copy the original's modification time.
void copy_keeping_time(const fs::path& from, const fs::path& to) {
    // Replaces an existing target, so callers check for one first. The time is set after the copy,
    // as writing the file would change it again.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::last_write_time(to, fs::last_write_time(from));
}

bool write_probe_succeeds(const fs::path& base) {
    std::string probe = (base / ".write_test").string();
    std::FILE* f = open_utf8_file(probe, "w");
    if (!f) return false;
    bool ok = std::fputs("test", f) >= 0;
    // fclose stands first so that the file is closed even when the write failed. Its result counts
    // because buffered text may reach the disk only now, and Windows cannot delete the file while
    // it is open.
    ok = std::fclose(f) == 0 && ok;
    std::error_code ec;
    return ok && fs::remove(fs::path(probe), ec) && !ec;
}

std::string home_folder() {
#ifdef _WIN32
    std::string home = env_text("USERPROFILE");
#else
    std::string home = env_text("HOME");
    // Without HOME, the user's entry in the password database supplies the folder.
    if (home.empty()) {
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    }
#endif
    if (home.empty()) throw std::runtime_error("no home folder is known");
    return home;
}

}  // namespace

std::string executable_path() {
#ifdef _WIN32
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // n is the length without the terminator, so this cuts off the unused rest of the buffer.
    buf.resize(n);
    auto u8 = fs::path(buf).u8string();
    return std::string(u8.begin(), u8.end());
#else
    std::error_code ec;
    // This link exists on Linux; where it cannot be read, the result is "" and program_folder uses
    // the working directory.
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
#endif
}

std::string program_folder() {
    std::error_code ec;
    std::string configured = env_text("TALMYR_PROGRAM_DIR");
    // A relative setting is taken from the working directory and tidied: "a/../b" becomes "b"
    // inside it.
    if (!configured.empty()) return fs::absolute(configured, ec).lexically_normal().string();
    std::string exe = executable_path();
    if (!exe.empty()) return fs::path(exe).parent_path().string();
    return fs::current_path(ec).string();
}

std::string resource_path(const std::string& relative_path) {
    std::error_code ec;
    fs::path base;
    try {
        base = program_folder();
    } catch (...) {
        base = fs::current_path(ec);
    }
    fs::path target = base / relative_path;
    if (something_at(target)) return target.string();
    fs::path alternative = fs::current_path(ec) / relative_path;
    if (!ec && something_at(alternative)) return alternative.string();
    return target.string();
}

std::string per_user_data_folder() {
#ifdef _WIN32
    std::string root = env_text("LOCALAPPDATA");
    if (root.empty()) root = home_folder();
    return (fs::path(root) / "TalmyrRallyBot").string();
#else
    std::string root = env_text("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored just like an empty one.
    if (root.empty() || fs::path(root).is_relative()) root = (fs::path(home_folder()) / ".local" / "share").string();
    return (fs::path(root) / "TalmyrRallyBot").string();
#endif
}

std::string get_persistent_dir() {
    fs::path base = program_folder();
    if (write_probe_succeeds(base)) return base.string();
    fs::path target = per_user_data_folder();
    std::error_code ec;
    fs::create_directories(target, ec);
    // With no usable per-user folder the program folder is returned even though the probe failed
    // there, so callers must still expect writes to fail.
    if (ec || !fs::is_directory(target, ec)) return base.string();
    try {
        fs::path from = base / "config.json";
        fs::path to = target / "config.json";
        // A failure in here is only logged; the per-user folder is returned with or without the
        // copied file.
        if (fs::exists(from) && !fs::exists(to)) {
            copy_keeping_time(from, to);
            security_log("Migrated config.json from read-only base to " + to.string());
        }
    } catch (const std::exception& e) {
        security_log(std::string("Exception during migration step: ") + e.what());
    }
    return target.string();
}

std::string choose_settings_path() {
    fs::path settings_path = fs::path(program_folder()) / "config.json";
    write_startup_log("Compiled executable: looking for settings in: " + settings_path.string());
    if (something_at(settings_path)) return settings_path.string();
    // The program folder was just found to lack the file, so a template normally comes from the
    // working directory.
    std::string template_path = resource_path("config.json");
    write_startup_log("Settings missing next to exe. Trying to find bundled/template: " + template_path);
    if (!something_at(template_path)) {
        write_startup_log("Bundled template config.json not found in resources!");
        return settings_path.string();
    }
    try {
        copy_keeping_time(template_path, settings_path);
        write_startup_log("Successfully copied bundled template config.json to: " + settings_path.string());
        return settings_path.string();
    } catch (const std::exception& e1) {
        write_startup_log(std::string("Failed to copy template config.json to exe dir: ") + e1.what() +
                          ". Trying Local AppData persistent folder...");
    }
    try {
        fs::path appdata_path = fs::path(get_persistent_dir()) / "config.json";
        // get_persistent_dir may already have put a file here, and a user's existing settings must
        // not be overwritten by the template.
        if (!something_at(appdata_path)) {
            copy_keeping_time(template_path, appdata_path);
            write_startup_log("Success! Saved fallback template to: " + appdata_path.string());
        } else {
            write_startup_log("Using existing config.json found in Local AppData.");
        }
        return appdata_path.string();
    } catch (const std::exception& e2) {
        write_startup_log(std::string("Failed AppData save: ") + e2.what() + ". Falling back to bundled path directly.");
        return template_path;
    }
}

}  // namespace talmyr
