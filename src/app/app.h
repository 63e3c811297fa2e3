// App: the window application object and main window. Its settings state and
// operations come from AppCore; this class adds the widgets, the theme, the
// language menu, the one-second tick and the bots' side of the window
// (bot_control.cpp).
#pragma once

#include "app/main_tab.h"
#include "app/model/account_ops.h"
#include "app/model/app_core.h"
#include "app/model/monster_filters.h"
#include "app/monster_filters_tab.h"
#include "app/window_frame.h"
#include "core/socket.h"

#include <QFont>
#include <QMainWindow>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QTimer;

namespace talmyr {

class LogChannel;
struct ExitRelay;

class App : public QMainWindow,
            public AppCore,
            public FrameWidgets,
            public MainTabWidgets,
            public MonsterTabWidgets,
            public AccountUi {
public:
    // Builds the whole main window from the settings file (see the start-up
    // log for its steps). Needs a display; throws what its steps throw.
    App();
    ~App() override;

    // Shows the window and runs the event loop until the window is closed.
    void mainloop();

    // Absolute path of a resource beside the program (or in the working directory).
    std::string resource_path(const std::string& relative_path) const;

    // Builds the main window, shows the account of current_instance and starts the tick.
    void show_main_controls();

    // The tab bar's command: shows the page whose title (current language) is `value`.
    void switch_tab(const std::string& value);

    // The language combo box, in `parent` (the window when null).
    void setup_language_dropdown(QWidget* parent = nullptr);

    // The account list's handler: save, show that account, repaint the list.
    void select_instance(const std::string& name);

    // Rebuilds the sidebar's account buttons, the shown account highlighted.
    void populate_instances_list() override;

    // Re-texts the window in the current language.
    void refresh_ui() override;

    // Appends a line to the log box and scrolls to it; from any thread (the
    // line then waits for the UI thread).
    void log(const std::string& message) override;
    std::function<void(const std::string&)> account_log_callback(const std::string& name) override;

    // The one-second tick: one run, then the next armed 1000 ms later.
    void update_ui_timers();

    // The Start button's command: the start logic runs 100 ms later.
    void toggle_bot();
    // How long an ordered end may take before the process is ended hard, and
    // how it is ended then.
    double exit_bound_seconds = 10.0;
    std::function<void(int)> hard_exit;

    // Account and emulator commands of the sidebar and the Main page.
    void add_instance();
    void rename_instance();
    void delete_instance();
    void on_engine_change(const std::string& choice);
    void on_auto_detect_emulators();
    // The adb executable window (one more each call) and its Browse.
    QWidget* open_settings_window();
    void browse_adb(QWidget* parent = nullptr);
    // The device picker for two or more found devices; does not wait.
    QWidget* show_device_picker_window(const std::vector<DiscoveredEmulator>& devices,
                                       const std::set<std::string>& in_use_ports = {});

    // AccountUi: the dialogs of the account operations (modal, plain text).
    std::optional<std::string> ask_name(const std::string& title, const std::string& prompt) override;
    void warning(const std::string& title, const std::string& text) override;
    void error(const std::string& title, const std::string& text) override;
    void information(const std::string& title, const std::string& text) override;
    bool confirm(const std::string& title, const std::string& text) override;
    void redraw_accounts() override { populate_instances_list(); }
    void show_header(const std::string& text) override { set_save_lbl_text(text); }
    void open_picker(const std::vector<DiscoveredEmulator>& devices, const std::set<std::string>& in_use) override {
        show_device_picker_window(devices, in_use);
    }
    // The file-open dialog of Browse: the file chosen, empty when cancelled.
    virtual std::string choose_adb_file(QWidget* parent);

    // --- Monster Filters page ------------------------------------------------
    void setup_monster_tab();
    void setup_monster_search_tab();
    void setup_daily_activity_tab();
    void toggle_all_monsters(const std::string& category, BooleanVar& state_var);
    void toggle_levels_dropdown(const std::string& m);
    void update_collapsed_skips_label(const std::string& m);
    void bulk_select_skips(const std::vector<int>& lvls);
    void toggle_skip_boss_1_10();
    void update_bulk_skip_buttons_visuals();
    void update_active_summary();

    // The lock socket, held as long as the window lives.
    std::shared_ptr<TcpListener> _instance_socket;

    QFont font_header;
    QFont font_body;
    QTimer* ui_timer = nullptr;

    // The page handlers and the open level panels (levels_expanded_dict).
    MonsterFilterHandlers filter_handlers{*this, *this};
    // The account and emulator operations.
    AccountOps accounts{*this, *this};

protected:
    std::optional<std::string> restart_entry_text() const override;
    void set_restart_entry_text(const std::string& text) override;
    void set_save_lbl_text(const std::string& text) override;
    void show_lang_combo_value(const std::string& display_name) override;
    void set_adb_controls_enabled(bool enabled) override;
    bool set_start_btn_look(const ButtonLook& look) override;
    void set_reset_timer_text(const std::string& text) override;
    void set_bubble_timer_text(const std::string& text) override;
    std::string persistent_dir() override;
    std::string per_user_settings_dir() override;
    // Standard output, and the log box (once it is built) as well.
    void print_line(const std::string& line) override;
    // What was typed into an entry reaches the file when the window closes.
    void closeEvent(QCloseEvent* event) override;
    void show_box(int icon, const std::string& title, const std::string& text);

private:
    void build_sidebar(QWidget* central);
    // The sidebar as wide as its widest action button needs, at least 220.
    void fit_sidebar_width();
    void build_main_area(QWidget* central);
    void build_main_tab();
    void build_coming_soon(DoubleScrollableFrame* tab, QWidget*& container, QPointer<QLabel>& title,
                           const char* icon);
    void retext_widgets();
    void place_corner_widgets();

    // Bot control (bot_control.cpp): the log channel and the exit handler
    // before the window is built, the bot hooks of the account operations,
    // and the end of it all.
    void init_bot_control();
    void shutdown_bot_control();
    void append_log_lines(const std::vector<std::string>& lines);
    // The application's ordered end (the auto-off asked for it).
    void end_in_order(int exit_code);

    Bindings bindings_;
    // Lines for the log box from before it was built (the settings' own).
    std::vector<std::string> early_lines_;
    bool closing_ = false;
    std::shared_ptr<LogChannel> log_channel_;
    std::shared_ptr<ExitRelay> exit_relay_;
};

}  // namespace talmyr
