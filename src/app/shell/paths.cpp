#include "app/shell/paths.h"

#include "app/shell/startup_log.h"
#include "core/atomic_file.h"
#include "core/utf8.h"
#include "settings/settings_file.h"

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

bool something_at(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

void security_log(const std::string& message) { write_startup_log("[SECURITY] " + message); }

// Paths in log lines: escaped, and long enough for any real folder.
std::string shown(const std::string& path) { return printable_text(path, 400); }

// Copies the program folder's settings file into the per-user folder once:
// only a regular file (a link is never followed), never over anything that is
// there already, through a temporary file, keeping the modification time.
void migrate_settings_file(const fs::path& base, const fs::path& target) {
    const std::string from = path_to_utf8(base / "config.json");
    const std::string to = path_to_utf8(target / "config.json");
    if (entry_at(from) != Entry::RegularFile || entry_at(to) != Entry::Missing) return;
    FileRead file = read_regular_file(from, kMaxSettingsFileBytes);
    std::string error = file.error;
    if (file.status == FileRead::Ok) {
        std::error_code ec;
        auto modified = fs::last_write_time(utf8_to_path(from), ec);
        if (write_file_atomically(to, file.bytes, &error, Existing::Keep,
                                  ec ? std::nullopt : std::optional<fs::file_time_type>(modified))) {
            security_log("Migrated config.json from read-only base to " + shown(to));
            return;
        }
    }
    security_log("Exception during migration step: " + printable_text(error));
}

// The per-user folder, created with its parents, after the migration; `base`
// when it cannot be created. Throws what per_user_data_folder throws.
std::string per_user_dir_for(const fs::path& base) {
    fs::path target = utf8_to_path(per_user_data_folder());
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec || !fs::is_directory(target, ec)) return path_to_utf8(base);
    migrate_settings_file(base, target);
    return path_to_utf8(target);
}

// The per-user config.json when it is a regular file written later than the
// one at `program_file`; "" otherwise.
std::string newer_per_user_settings(const std::string& program_file) {
    try {
        const std::string per_user = utf8_path_join(per_user_data_folder(), "config.json");
        if (entry_at(per_user) != Entry::RegularFile || entry_at(program_file) != Entry::RegularFile) return {};
        std::error_code a, b;
        auto theirs = fs::last_write_time(utf8_to_path(per_user), a);
        auto ours = fs::last_write_time(utf8_to_path(program_file), b);
        return !a && !b && theirs > ours ? per_user : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

std::string home_folder() {
#ifdef _WIN32
    std::string home = environment_text("USERPROFILE");
#else
    std::string home = environment_text("HOME");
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
    buf.resize(n);
    return wide_to_utf8(buf);
#else
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
#endif
}

std::string program_folder() {
    std::error_code ec;
    std::string configured = environment_text("TALMYR_PROGRAM_DIR");
    if (!configured.empty()) return path_to_utf8(fs::absolute(utf8_to_path(configured), ec).lexically_normal());
    std::string exe = executable_path();
    if (!exe.empty()) return path_to_utf8(utf8_to_path(exe).parent_path());
    return path_to_utf8(fs::current_path(ec));
}

std::string resource_path(const std::string& relative_path) {
    std::error_code ec;
    fs::path base;
    try {
        base = utf8_to_path(program_folder());
    } catch (...) {
        base = fs::current_path(ec);
    }
    fs::path target = base / utf8_to_path(relative_path);
    if (something_at(target)) return path_to_utf8(target);
    fs::path alternative = fs::current_path(ec) / utf8_to_path(relative_path);
    if (!ec && something_at(alternative)) return path_to_utf8(alternative);
    return path_to_utf8(target);
}

std::string per_user_data_folder() {
#ifdef _WIN32
    std::string root = environment_text("LOCALAPPDATA");
    if (root.empty()) root = home_folder();
    return utf8_path_join(root, "TalmyrRallyBot");
#else
    std::string root = environment_text("XDG_DATA_HOME");
    if (root.empty() || utf8_to_path(root).is_relative()) root = utf8_path_join(home_folder(), ".local/share");
    return utf8_path_join(root, "TalmyrRallyBot");
#endif
}

std::string get_persistent_dir() {
    fs::path base = utf8_to_path(program_folder());
    if (folder_write_probe(path_to_utf8(base), ".write_test")) return path_to_utf8(base);
    return per_user_dir_for(base);
}

std::string make_per_user_data_folder() {
    try {
        fs::path target = utf8_to_path(per_user_data_folder());
        std::error_code ec;
        fs::create_directories(target, ec);
        return !ec && fs::is_directory(target, ec) ? path_to_utf8(target) : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

std::string choose_settings_path(std::string* note) {
    const fs::path base = utf8_to_path(program_folder());
    const std::string settings_path = path_to_utf8(base / "config.json");
    write_startup_log("Compiled executable: looking for settings in: " + shown(settings_path));
    const Entry entry = entry_at(settings_path);
    // The same probe as the save's fallback, so a run never reads one file and writes another.
    std::string why;
    if (entry == Entry::Folder) why = "config.json in the program folder is a folder";
    else if (entry == Entry::Link) why = "config.json in the program folder is a symbolic link, which is not followed";
    else if (entry == Entry::Other) why = "config.json in the program folder is not a regular file";
    else if (!folder_write_probe(path_to_utf8(base), ".write_test")) why = "The program folder cannot be written";
    // Settings from another file than the one beside the program, by a fault
    // of that file: the user hears of it in the window too.
    const bool told = entry == Entry::Folder || entry == Entry::Link || entry == Entry::Other;
    auto log_and_tell = [&](const std::string& line) {
        write_startup_log(line);
        if (told && note) *note = line;
    };
    if (why.empty()) {
        if (entry != Entry::Missing) {
            // A save that found the program folder full went to the per-user
            // file: while that one is the newer, it holds the user's settings.
            if (std::string newer = newer_per_user_settings(settings_path); !newer.empty()) {
                write_startup_log("config.json in the per-user folder is newer than the program folder's: the "
                                  "settings are read from and saved to " + shown(newer));
                return newer;
            }
            return settings_path;
        }
        // The only place a template could come from is the program folder
        // itself: a config.json in the working directory is never taken in, as
        // it could name the adb programs that the bot starts.
        write_startup_log("Settings missing next to exe. Trying to find bundled/template: " + shown(settings_path));
        write_startup_log("Bundled template config.json not found in resources!");
        return settings_path;
    }
    try {
        // Whether the user already has a per-user file, before any migration makes one.
        const bool existing = entry_at(utf8_path_join(per_user_data_folder(), "config.json")) != Entry::Missing;
        std::string dir = per_user_dir_for(base);
        if (dir == path_to_utf8(base)) {
            log_and_tell(why + "; the per-user folder cannot be created either: settings path " +
                         shown(settings_path));
            return settings_path;
        }
        std::string appdata_path = utf8_path_join(dir, "config.json");
        log_and_tell(why + ": the settings are read from and saved to " + shown(appdata_path));
        if (existing) write_startup_log("Using existing config.json found in Local AppData.");
        return appdata_path;
    } catch (const std::exception& e) {
        log_and_tell(why + "; no per-user folder: " + printable_text(e.what()) + ": settings path " +
                     shown(settings_path));
        return settings_path;
    }
}

void remove_leftover_settings_files(const std::string& settings_path) {
    std::string error;
    if (size_t removed = remove_leftover_temporaries(settings_path, &error))
        write_startup_log("Removed " + std::to_string(removed) + " temporary file(s) left by interrupted saves of " +
                          shown(settings_path));
    if (!error.empty()) write_startup_log("Leftover temporary settings files: " + shown(error));
}

}  // namespace talmyr
