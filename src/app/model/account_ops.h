// Accounts and their emulator connection, without widgets: adding, renaming
// and deleting accounts with their refusals, the engine menu's change, the
// adb executable's reset, and emulator auto-detection with its choice between
// taking a device at once and asking the user. The window supplies the
// dialogs through AccountUi.
#pragma once

#include "app/model/app_core.h"
#include "device/emulator_scanner.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace talmyr {

// An account name as typed, without white space at either end (the blanks
// that Python's str.strip() removes, Unicode ones included).
std::string strip_name(std::string_view raw);

// The address the engine menu puts into the ADB field; nullptr for a name
// that is none of the seven engines (compared exactly).
const char* default_adb_address(std::string_view engine);

// Reset to Default's adb executable of an engine; BlueStacks' for any other name.
const char* reset_adb_path(std::string_view engine);

// The engine of a scanner brand text; "Other" for every brand not in the table.
std::string engine_for_brand(std::string_view brand);

// A found device as the detection log lists it ("... [In Use]") and as the
// picker offers it ("... @ <address> [Already In Use]").
std::string detection_option_text(const DiscoveredEmulator& d, const std::set<std::string>& in_use);
std::string picker_label(const DiscoveredEmulator& d, const std::set<std::string>& in_use);

// What one detection does with the scan result.
enum class DetectionChoice { none_found, take_free, take_only, picker };
struct Detection {
    DetectionChoice choice;
    size_t index = 0;  // the device taken (take_free, take_only)
};
Detection choose_device(const std::vector<DiscoveredEmulator>& devices, const std::set<std::string>& in_use);

// The "Emulator Connected" box's text.
std::string connected_text(const DiscoveredEmulator& d, bool only_device);

// The dialogs and views that the account operations use.
class AccountUi {
public:
    virtual ~AccountUi() = default;
    // A name dialog: the text confirmed, or nothing when cancelled or closed.
    virtual std::optional<std::string> ask_name(const std::string& title, const std::string& prompt) = 0;
    virtual void warning(const std::string& title, const std::string& text) = 0;
    virtual void error(const std::string& title, const std::string& text) = 0;
    virtual void information(const std::string& title, const std::string& text) = 0;
    virtual bool confirm(const std::string& title, const std::string& text) = 0;
    virtual void redraw_accounts() = 0;
    virtual void show_header(const std::string& text) = 0;
    // Opens the device picker; it does not wait for the user's choice.
    virtual void open_picker(const std::vector<DiscoveredEmulator>& devices, const std::set<std::string>& in_use) = 0;
};

class AccountOps {
public:
    AccountOps(AppCore& app, AccountUi& ui) : app_(app), ui_(ui) {}

    // The sidebar's three commands. Rename and delete check the account's run
    // state before their dialog and again once it is answered.
    void add_instance();
    void rename_instance();
    void delete_instance();

    // Whether an account's bot still holds its name: running, stopping, its
    // thread alive or its automatic start pending. Such an account is neither
    // renamed nor deleted.
    bool holds_run_state(const std::string& name) const;
    // Drops the run record left under a name that goes away: its ended bot,
    // thread and times.
    void forget_run_state(const std::string& name);

    // The engine menu's command (also run when a device is taken).
    void on_engine_change(const std::string& choice);
    // Reset to Default of the adb executable window.
    void set_default_adb_path();

    // The auto-detect button: scan, report, then take a device or ask.
    void on_auto_detect_emulators();
    // Takes a found device for the shown account: its engine, the engine's
    // adb executable and the device's address, each saved.
    void take_device(const DiscoveredEmulator& d);
    // The addresses that other accounts use: running, stopping or with their
    // worker thread still alive.
    std::set<std::string> ports_in_use() const;

    // Bot control's answers (none until it gives them): whether an account's
    // worker thread is alive and the serial of its running bot's device link.
    std::function<bool(const std::string&)> thread_alive;
    std::function<std::optional<std::string>(const std::string&)> running_serial;
    // The scan (the real one by default) and the wall clock in epoch seconds.
    std::function<std::vector<DiscoveredEmulator>()> scan;
    std::function<double()> now;

private:
    bool refuse_while_running(const std::string& name, bool whole_run_state);
    bool has_account(const std::string& name) const;
    Json& instances();
    double clock() const;

    AppCore& app_;
    AccountUi& ui_;
};

}  // namespace talmyr
