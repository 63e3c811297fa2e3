// App: the window application object and main window. Its settings state and
// operations come from AppCore; this class adds the widgets, the theme, the
// language menu and the one-second tick.
#pragma once

#include "core/socket.h"
#include "settings/app_core.h"

#include <QFont>
#include <QMainWindow>

#include <functional>
#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace talmyr {

class LogChannel;
struct ExitRelay;

class App : public QMainWindow, public AppCore {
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

    // The language combo box, in `parent` (the window when null).
    void setup_language_dropdown(QWidget* parent = nullptr);

    // The account list's handler: save, show that account, repaint the list.
    void select_instance(const std::string& name);

    // Re-texts the window in the current language.
    void refresh_ui() override;

    // Appends a line to the log box and scrolls to it; from any thread (the
    // line then waits for the UI thread).
    void log(const std::string& message) override;
    std::function<void(const std::string&)> account_log_callback(const std::string& name) override;

    // The one-second tick: one run, then the next armed 1000 ms later.
    void update_ui_timers();

    // --- Bot control (bot_control.cpp) ---
    // The start button's command: the start logic runs 100 ms later.
    void toggle_bot();
    // The look of the start button as last written (the face and hover colours).
    std::string start_btn_fg_color, start_btn_hover_color;
    // How long an ordered end may take before the process is ended hard, and
    // how it is ended then.
    double exit_bound_seconds = 10.0;
    std::function<void(int)> hard_exit;

    // The lock socket, held as long as the window lives.
    std::shared_ptr<TcpListener> _instance_socket;

    QFont font_header;
    QFont font_body;

    // Widgets (null until show_main_controls has built them).
    QWidget* main_frame = nullptr;
    QLabel* title_label = nullptr;
    QLabel* logo_label = nullptr;
    QComboBox* lang_combo = nullptr;
    QLabel* sidebar_title = nullptr;
    QListWidget* instance_list = nullptr;
    QLabel* save_lbl = nullptr;
    QLabel* restart_label = nullptr;
    QLineEdit* restart_entry = nullptr;
    QPlainTextEdit* log_box = nullptr;
    QTimer* ui_timer = nullptr;
    QPushButton* start_btn = nullptr;
    QLabel* reset_timer_label = nullptr;
    QLabel* bubble_timer_label = nullptr;

protected:
    std::optional<std::string> restart_entry_text() const override;
    void set_restart_entry_text(const std::string& text) override;
    void set_save_lbl_text(const std::string& text) override;
    void show_lang_combo_value(const std::string& display_name) override;
    std::string persistent_dir() override;
    bool set_start_btn_look(const ButtonLook& look) override;
    void set_reset_timer_text(const std::string& text) override;
    void set_bubble_timer_text(const std::string& text) override;
    void populate_instances_list() override;
    std::string per_user_settings_dir() override;

private:
    void redraw_instance_list();
    void place_lang_combo();

    // Bot control (bot_control.cpp): the log channel and the exit handler
    // before the window is built, the status labels and the start button
    // above the log box, their texts in a refresh, and the end of it all.
    void init_bot_control();
    void build_bot_controls(QWidget* parent, QVBoxLayout* body);
    void refresh_bot_controls();
    void shutdown_bot_control();
    void append_log_lines(const std::vector<std::string>& lines);
    // The application's ordered end (the auto-off asked for it).
    void end_in_order(int exit_code);

    std::shared_ptr<LogChannel> log_channel_;
    std::shared_ptr<ExitRelay> exit_relay_;
};

}  // namespace talmyr
