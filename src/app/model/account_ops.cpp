/*
 * Changes the table of accounts inside the settings JSON and links the shown account to an
 * emulator. Adding, renaming and deleting run the same course: refuse while a bot is active, ask
 * through AccountUi, save, change the table, then move the current account and refresh the window.
 * For the connection, a scan result passes through choose_device, which either takes a device at
 * once or opens the picker. Taking a device runs the same code as choosing its engine by hand.
 * Settings, variables and run records belong to AppCore, and this code keeps no copy of them.
 */
#include "app/model/account_ops.h"

#include "app/model/window_texts.h"

#include <chrono>

namespace talmyr {

namespace {

// The byte length of a white-space code point at `s`'s start, 0 when there is
// none; `from_end` looks at its end instead. Python's str.isspace() set.
size_t space_length(std::string_view s, bool from_end) {
    auto is_space = [](char32_t c) {
        return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
               (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
               c == 0x3000;
    };
    // The highest code point in the set, U+3000, takes three bytes in UTF-8, so longer sequences
    // need no test. Example: C2 A0 fits no one-byte form, then decodes at length 2 to (2 << 6) |
    // 0x20 = 0xA0 and returns 2.
    for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        std::string_view cp = from_end ? s.substr(s.size() - len) : s.substr(0, len);
        const auto b0 = static_cast<unsigned char>(cp[0]);
        char32_t c = 0;
        if (len == 1 && b0 < 0x80) {
            c = b0;
        } else if (len == 2 && (b0 & 0xE0) == 0xC0) {
            c = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(cp[1]) & 0x3Fu);
        } else if (len == 3 && (b0 & 0xF0) == 0xE0) {
            c = ((b0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(cp[1]) & 0x3Fu) << 6) |
                (static_cast<unsigned char>(cp[2]) & 0x3Fu);
        } else {
            // The first byte does not fit this length. Seen from the end this is normal: the last
            // byte alone is a continuation byte, and a longer piece may begin with its lead byte.
            continue;
        }
        // Rejects pieces whose later bytes are not of the form 10xxxxxx. Without it, a stray lead
        // byte followed by an ordinary letter could be decoded as white space.
        bool continuation_ok = true;
        for (size_t i = 1; i < len; ++i)
            if ((static_cast<unsigned char>(cp[i]) & 0xC0) != 0x80) continuation_ok = false;
        if (continuation_ok && is_space(c)) return len;
        if (!from_end) return 0;  // the first code point is not white space
    }
    return 0;
}

struct EngineAddress {
    const char* engine;
    const char* address;
    const char* reset_path;
};
// The BlueStacks row must stay first, because reset_adb_path falls back to kEngines[0] for an
// unknown name.
const EngineAddress kEngines[] = {
    {"BlueStacks", "127.0.0.1:5555", R"(C:\Program Files\BlueStacks_nxt\HD-Adb.exe)"},
    {"MEmu", "127.0.0.1:21503", R"(C:\Program Files\Microvirt\MEmu\adb.exe)"},
    {"LDPlayer", "127.0.0.1:5555", R"(C:\LDPlayer\LDPlayer9\adb.exe)"},
    {"Nox", "127.0.0.1:62001", R"(C:\Program Files\Nox\bin\adb.exe)"},
    {"MuMu Player", "127.0.0.1:7555", R"(C:\Program Files (x86)\MuMu\emulator\nemu\vbox\bin\adb.exe)"},
    {"GameLoop", "127.0.0.1:5555", R"(C:\Program Files\TxGameAssistant\ui\AndroidEmulator.exe)"},
    {"Other", "127.0.0.1:5555", R"(C:\Program Files\BlueStacks_nxt\HD-Adb.exe)"},
};

// The match is exact, case included. The result points into the static table, so it stays valid
// for the whole run.
const EngineAddress* find_engine_row(std::string_view engine) {
    for (const auto& row : kEngines)
        if (engine == row.engine) return &row;
    return nullptr;
}

// Only the device's address is stripped here; the addresses in `ports` must already be free of
// outer white space to match.
bool in_use(const std::set<std::string>& ports, const DiscoveredEmulator& d) {
    return ports.count(strip_name(d.adb_address)) != 0;
}

}  // namespace

// Removes one code point at a time from each end, by its byte length. A text of nothing but white
// space ends up empty, which the account commands treat as no name given.
std::string strip_name(std::string_view raw) {
    while (size_t n = space_length(raw, false)) raw.remove_prefix(n);
    while (size_t n = space_length(raw, true)) raw.remove_suffix(n);
    return std::string(raw);
}

const char* default_adb_address(std::string_view engine) {
    const EngineAddress* row = find_engine_row(engine);
    return row ? row->address : nullptr;
}

const char* reset_adb_path(std::string_view engine) {
    const EngineAddress* row = find_engine_row(engine);
    return (row ? row : &kEngines[0])->reset_path;
}

// Scanner brands and engine names are spelt differently in places: "NoxPlayer" becomes "Nox" and
// "MEmu Play" becomes "MEmu". The results must be names that kEngines knows, since take_device
// passes them on to on_engine_change.
std::string engine_for_brand(std::string_view brand) {
    const std::pair<const char*, const char*> brands[] = {{"BlueStacks", "BlueStacks"},
                                                          {"MEmu Play", "MEmu"},
                                                          {"LDPlayer", "LDPlayer"},
                                                          {"NoxPlayer", "Nox"},
                                                          {"MuMu Player", "MuMu Player"}};
    for (const auto& [b, engine] : brands)
        if (brand == b) return engine;
    return "Other";
}

std::string detection_option_text(const DiscoveredEmulator& d, const std::set<std::string>& ports) {
    return d.instance_id + " (" + d.emulator_brand + ") - " + d.adb_address + (in_use(ports, d) ? " [In Use]" : "");
}

std::string picker_label(const DiscoveredEmulator& d, const std::set<std::string>& ports) {
    return d.instance_id + " (" + d.emulator_brand + ") @ " + d.adb_address +
           (in_use(ports, d) ? " [Already In Use]" : "");
}

// One free device wins, however many are busy: of three devices with only the second free, the
// result is take_free with index 1. A lone device that is free also gives take_free, so take_only
// means a single device already in use. Two or more devices with none or several free go to the
// picker.
Detection choose_device(const std::vector<DiscoveredEmulator>& devices, const std::set<std::string>& ports) {
    if (devices.empty()) return {DetectionChoice::none_found};
    std::vector<size_t> free;
    for (size_t i = 0; i < devices.size(); ++i)
        if (!in_use(ports, devices[i])) free.push_back(i);
    if (free.size() == 1) return {DetectionChoice::take_free, free.front()};
    if (devices.size() == 1) return {DetectionChoice::take_only, 0};
    return {DetectionChoice::picker};
}

std::string connected_text(const DiscoveredEmulator& d, bool only_device) {
    return std::string(only_device ? "Successfully auto-detected and selected:"
                                   : "Successfully auto-detected and selected the idle instance:") +
           "\n\nDevice: " + d.instance_id + "\nBrand: " + d.emulator_brand + "\nADB Port: " + d.adb_address +
           "\n\nSettings have been updated automatically!";
}

// --- Accounts --------------------------------------------------------------------

Json& AccountOps::instances() {
    if (!app_.settings.is_object()) app_.settings = Json::object();
    Json& table = app_.settings["instances"];
    if (!table.is_object()) table = Json::object();
    return table;
}

// Looks the name up without creating the table, which instances() would do.
bool AccountOps::has_account(const std::string& name) const {
    auto it = app_.settings.find("instances");
    return it != app_.settings.end() && it->is_object() && it->contains(name);
}

double AccountOps::clock() const {
    if (now) return now();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Without a thread_alive hook the three flags decide alone.
bool AccountOps::holds_run_state(const std::string& name) const {
    const AccountRun& run = app_.run_of(name);
    return run.running || run.stopping || run.auto_on_active || (thread_alive && thread_alive(name));
}

void AccountOps::forget_run_state(const std::string& name) { app_.runs.erase(name); }

// Shows the warning itself; on true the caller just returns. With whole_run_state false the test
// is app_.is_running() and `name` plays no part.
bool AccountOps::refuse_while_running(const std::string& name, bool whole_run_state) {
    const bool refused = whole_run_state ? holds_run_state(name) : app_.is_running();
    if (refused)
        ui_.warning(lenient_text(*app_.t, "warning_title", "Warning"),
                    lenient_text(*app_.t, "bot_running_instance_error",
                                 "Please stop the bot before modifying or switching accounts."));
    return refused;
}

void AccountOps::add_instance() {
    if (refuse_while_running(app_.current_instance, false)) return;
    const TextTable& t = *app_.t;
    std::optional<std::string> typed = ui_.ask_name(lenient_text(t, "add_instance_title", "Add Account"),
                                                    lenient_text(t, "enter_instance_name", "Enter account / instance name:"));
    // An empty optional means the dialog was cancelled; a name that is blank after stripping is
    // dropped just as silently below.
    if (!typed) return;
    const std::string name = strip_name(*typed);
    if (name.empty()) return;
    if (has_account(name)) {
        ui_.error(lenient_text(t, "error_title", "Error"),
                  lenient_text(t, "instance_exists_error", "An account with this name already exists!"));
        return;
    }
    // The save comes before the copy, so the new account starts from the current record as the
    // save leaves it.
    app_.save_settings();
    Json copy = has_account(app_.current_instance) ? instances()[app_.current_instance] : Json::object();
    instances()[name] = std::move(copy);
    // The current account is held twice, in the member and in the settings, and both must change
    // before the next save.
    app_.current_instance = name;
    app_.settings["current_instance"] = name;
    app_.save_settings();
    ui_.redraw_accounts();
    app_.load_instance_settings(name, false);
}

void AccountOps::rename_instance() {
    const std::string old_name = app_.current_instance;
    if (refuse_while_running(old_name, true)) return;
    const TextTable& t = *app_.t;
    std::optional<std::string> typed = ui_.ask_name(lenient_text(t, "rename_instance_title", "Rename Account"),
                                                    lenient_text(t, "enter_new_instance_name", "Enter new account name:"));
    if (!typed) return;
    const std::string name = strip_name(*typed);
    // Besides sparing needless work, this keeps an unchanged name from reaching the duplicate test
    // below, which would report the account as its own double.
    if (name.empty() || name == old_name) return;
    if (has_account(name)) {
        ui_.error(lenient_text(t, "error_title", "Error"),
                  lenient_text(t, "instance_exists_error", "An account with this name already exists!"));
        return;
    }
    // The start button's delayed start can run while the dialog waits.
    if (refuse_while_running(old_name, true)) return;
    app_.save_settings();
    // The record is copied out before its old key is erased; an account without a record gets an
    // empty one under the new name.
    Json record = has_account(old_name) ? instances()[old_name] : Json::object();
    instances().erase(old_name);
    instances()[name] = std::move(record);
    app_.current_instance = name;
    app_.settings["current_instance"] = name;
    app_.save_settings();
    forget_run_state(old_name);
    ui_.redraw_accounts();
    ui_.show_header(header_text(*app_.t, name));
}

void AccountOps::delete_instance() {
    const std::string name = app_.current_instance;
    if (refuse_while_running(name, true)) return;
    const TextTable& t = *app_.t;
    if (instances().size() <= 1) {
        ui_.warning(lenient_text(t, "warning_title", "Warning"),
                    lenient_text(t, "cannot_delete_last_instance", "Cannot delete the only existing account."));
        return;
    }
    const std::string question =
        lenient_text(t, "confirm_delete_instance", "Are you sure you want to delete account:") + " " + name + "?";
    if (!ui_.confirm(lenient_text(t, "confirm_title", "Confirm"), question)) return;
    if (refuse_while_running(name, true)) return;  // a start that ran while the box waited
    app_.save_settings();
    instances().erase(name);
    forget_run_state(name);
    // More than one account was required above, so one is left after the erase and begin() is
    // valid. The key is copied because later calls work on the settings.
    const std::string first = instances().begin().key();
    app_.current_instance = first;
    app_.settings["current_instance"] = first;
    app_.load_instance_settings(first, false);
    ui_.redraw_accounts();
}

// --- Emulator connection -----------------------------------------------------------

void AccountOps::on_engine_change(const std::string& choice) {
    app_.last_menu_interaction = clock();
    // The remembered path is read before the address write below saves.
    std::string* remembered = app_.adb_path_field(choice);
    // A copy, since the writes below may change the field behind the pointer. An engine without
    // such a field gives an empty path.
    const std::string path = remembered ? *remembered : std::string();
    if (const char* address = default_adb_address(choice)) {
        app_.adb_var.set(address);
        app_.adb_path_var.set(path);
    }
    app_.save_settings();
}

void AccountOps::set_default_adb_path() {
    const std::string engine = app_.engine_var.get();
    const std::string path = reset_adb_path(engine);
    // The engine's remembered path and the shown one are both set, so choosing this engine again
    // later brings back the same default.
    if (std::string* field = app_.adb_path_field(engine)) *field = path;
    app_.adb_path_var.set(path);
    app_.save_settings();
}

std::set<std::string> AccountOps::ports_in_use() const {
    return app_.addresses_in_use(app_.current_instance, thread_alive, running_serial);
}

void AccountOps::take_device(const DiscoveredEmulator& d) {
    const std::string engine = engine_for_brand(d.emulator_brand);
    app_.engine_var.set(engine);
    on_engine_change(engine);
    app_.adb_var.set(d.adb_address);
}

void AccountOps::on_auto_detect_emulators() {
    app_.log("🔍 Scanning for running Android emulators/instances...");
    // Covers the scan and also everything done with its result: a std::exception from either ends
    // up in the log and goes no further.
    try {
        const std::vector<DiscoveredEmulator> devices = scan ? scan() : scan_emulators();
        if (devices.empty()) {
            app_.log("❌ No running emulators detected. Please make sure your emulator is open.");
            ui_.information("Emulator Scan",
                            "No running Android emulators detected via ADB ports. Please verify your emulator is "
                            "running and its ADB setting is enabled.");
            return;
        }
        // Taken once, so that the log, the choice and the picker agree on which devices are in
        // use.
        const std::set<std::string> ports = ports_in_use();
        app_.log("Found " + std::to_string(devices.size()) + " running emulator(s):");
        for (const auto& d : devices) app_.log("  - " + detection_option_text(d, ports));
        const Detection pick = choose_device(devices, ports);
        switch (pick.choice) {
            case DetectionChoice::take_free:
            case DetectionChoice::take_only: {
                const DiscoveredEmulator& d = devices[pick.index];
                const bool only = pick.choice == DetectionChoice::take_only;
                take_device(d);
                app_.log(std::string(only ? "✅ Auto-selected the only active emulator: "
                                          : "✅ Auto-selected the active idle emulator: ") +
                         d.instance_id + " (" + d.adb_address + ")");
                ui_.information("Emulator Connected", connected_text(d, only));
                break;
            }
            case DetectionChoice::picker:
                // Both arguments are locals of this method and the picker does not wait, so it
                // must not keep references to them.
                ui_.open_picker(devices, ports);
                break;
            case DetectionChoice::none_found:
                break;
        }
    } catch (const std::exception& e) {
        app_.log(std::string("Error scanning emulators: ") + e.what());
    }
}

}  // namespace talmyr
