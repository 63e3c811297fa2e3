// Account and emulator commands of the sidebar and the Main page, the adb
// executable window and the device picker. The decisions are AccountOps';
// this file shows its dialogs and windows.
#include "app/app.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

namespace talmyr {

namespace {

// Installs a vertical layout on w, which then owns it. Margins and spacing are zero so that the
// gaps come from the padding given with each packed widget.
QVBoxLayout* column(QWidget* w) {
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    return l;
}

// A window of its own above the main window, whose bindings end with it.
class ToolWindow : public QWidget {
public:
    ToolWindow(QWidget* owner, const std::string& title, int width, int height)
        : QWidget(owner, Qt::Window | Qt::WindowStaysOnTopHint) {
        // Closing deletes the object, not just hides it, so code that may run after a close holds
        // the window through a QPointer.
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(qs(title));
        resize(width, height);
        setStyleSheet("ToolWindow { background-color: #242424; }");
        setAttribute(Qt::WA_StyledBackground);
    }
    // As a member of the derived class this is destroyed before the QWidget base deletes the child
    // widgets, so bindings end while the widgets they refer to still exist.
    Bindings bindings;
};

}  // namespace

void App::add_instance() { accounts.add_instance(); }
void App::rename_instance() { accounts.rename_instance(); }
void App::delete_instance() { accounts.delete_instance(); }
void App::on_engine_change(const std::string& choice) { accounts.on_engine_change(choice); }
void App::on_auto_detect_emulators() { accounts.on_auto_detect_emulators(); }

// --- Dialogs ---------------------------------------------------------------------

std::optional<std::string> App::ask_name(const std::string& title, const std::string& prompt) {
    // Blocks until the dialog is answered. Cancelling gives nullopt, while accepting an empty
    // field gives an empty string, so a caller has to handle the two separately. The text comes
    // back untrimmed.
    QInputDialog dialog(this);
    dialog.setWindowTitle(qs(title));
    dialog.setLabelText(qs(prompt));
    dialog.setTextValue(QString());
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue().toStdString();
}

// The shared body of warning, error and information; icon carries a QMessageBox::Icon value as an
// int. It returns only once the box is dismissed.
void App::show_box(int icon, const std::string& title, const std::string& text) {
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), qs(title), qs(text), QMessageBox::Ok, this);
    // Qt's default format guesses whether a text is rich text; plain text shows names or messages
    // containing angle brackets literally.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void App::warning(const std::string& title, const std::string& text) { show_box(QMessageBox::Warning, title, text); }
void App::error(const std::string& title, const std::string& text) { show_box(QMessageBox::Critical, title, text); }
void App::information(const std::string& title, const std::string& text) {
    show_box(QMessageBox::Information, title, text);
}

// Only a click on Yes gives true; No or dismissing the box counts as a refusal.
bool App::confirm(const std::string& title, const std::string& text) {
    QMessageBox box(QMessageBox::Question, qs(title), qs(text), QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

// Returns an empty string when the user cancels, which browse_adb takes as "keep the current
// path".
std::string App::choose_adb_file(QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, "Select ADB Executable", QString(), "Executable Files (*.exe)")
        .toStdString();
}

// --- The adb executable window -------------------------------------------------------

QWidget* App::open_settings_window() {
    // Each call builds a new window. The returned pointer doesn't own it and is valid only until
    // the window closes, since closing deletes it.
    auto* window = new ToolWindow(this, lenient_text(*t, "tab_settings", "Bot Settings"), 500, 420);
    window->setObjectName("adb_settings_window");
    QPointer<QWidget> focus(window);
    // Fires from the event loop, after this function has shown the window, and brings it to the
    // front. With the window as context object, the timer's call is dropped if the window is
    // destroyed within the 100 ms.
    QTimer::singleShot(100, window, [focus] {
        if (focus) {
            focus->raise();
            focus->activateWindow();
        }
    });
    auto* outer = column(window);
    outer->setContentsMargins(20, 20, 20, 20);
    QFrame* container = make_panel(window, "adb_settings_container", "#1A1A1A", 15);
    outer->addWidget(container, 1);
    QVBoxLayout* content = column(container);

    QLabel* label = make_label(container, "adb_path_label", lenient_text(*t, "adb_path_label", "ADB Engine Path (.exe)"),
                               font_header);
    pack_top(content, label, {20, 0, 20, 5}, false, Anchor::west);

    auto* row_widget = new QWidget(container);
    PackRow row(row_widget);
    auto* entry = new Entry(row_widget, 100);
    entry->setObjectName("adb_path_entry");
    entry->setFont(font_body);
    // Lifts the limits on the entry's width, so that it can stretch with the row and shrink when
    // the browse button needs more room.
    entry->setMinimumWidth(0);
    entry->setMaximumWidth(QWIDGETSIZE_MAX);
    // The field is tied to adb_path_var, the same variable browse_adb sets; browse_adb therefore
    // never touches the entry itself.
    window->bindings.bind(entry, adb_path_var);
    row.left(entry, 0, 10, true);
    auto* browse = new CtkButton(plain_button_text(lenient_text(*t, "browse_btn", "Browse...")), row_widget, "#1F6AA5",
                                 "#144870");
    browse->setObjectName("browse_btn");
    // 100 wide, or as wide as the language's text needs.
    browse->setMinimumWidth(100);
    QPointer<QWidget> owner(window);
    // The window is the context object here, so the connection ends with it although the lambda
    // also uses the App.
    connect(browse, &QPushButton::clicked, window, [this, owner] { run_guarded("browse_adb", [&] { browse_adb(owner); }); });
    row.right(browse);
    pack_top(content, row_widget, {20, 20, 0, 5}, true);

    QLabel* help = make_label(container, "adb_path_help", lenient_text(*t, "adb_path_help", ""), pixel_font(11),
                              "#7F8C8D");
    pack_top(content, help, {20, 0, 0, 10}, false, Anchor::west);

    auto* reset = new CtkButton("Reset to Default", container, "#34495E", "#2C3E50");
    reset->setObjectName("reset_btn");
    reset->setFixedHeight(32);
    reset->setMinimumWidth(140);
    connect(reset, &QPushButton::clicked, window,
            [this] { run_guarded("set_default", [&] { accounts.set_default_adb_path(); }); });
    pack_top(content, reset, {0, 0, 10, 20}, false);
    content->addStretch(1);
    window->show();
    return window;
}

// Lets the user pick the adb program and saves the choice. The parent gives up its place on top
// while the file dialog is open, as it could otherwise cover the dialog, and gets it back on
// success, cancel and exception alike. A null parent is allowed and skips the flag changes.
void App::browse_adb(QWidget* parent) {
    auto set_topmost = [parent](bool on) {
        if (!parent) return;
        parent->setWindowFlag(Qt::WindowStaysOnTopHint, on);
        parent->show();  // a changed window flag hides the window
    };
    set_topmost(false);
    std::string chosen;
    try {
        chosen = choose_adb_file(parent);
    } catch (...) {
        // Restored before rethrowing, or a failed dialog would leave the window without its
        // stay-on-top flag.
        set_topmost(true);
        throw;
    }
    set_topmost(true);
    // A cancelled dialog ends here, leaving both the variable and the saved settings untouched.
    if (chosen.empty()) return;
    // Set before saving, so that the save comes after the new path is in place.
    adb_path_var.set(chosen);
    save_settings();
}

// --- The device picker ---------------------------------------------------------------

QWidget* App::show_device_picker_window(const std::vector<DiscoveredEmulator>& devices,
                                        const std::set<std::string>& in_use_ports) {
    auto* picker = new ToolWindow(this, "Select Running Instance", 450, 250);
    picker->setObjectName("device_picker");
    picker->setFixedSize(450, 250);
    // Centres the picker over the main window; 225 and 125 are half its fixed 450 x 250. With the
    // main window at x 100 and 1000 wide, the picker lands at x 375.
    picker->move(frameGeometry().x() + width() / 2 - 225, frameGeometry().y() + height() / 2 - 125);

    std::vector<std::string> labels;
    // Shared with the click handler, which keeps the map alive after this function returns. It
    // stores copies of the devices, so the caller's list may go away.
    auto addr_map = std::make_shared<std::map<std::string, DiscoveredEmulator>>();
    for (const auto& d : devices) {
        std::string label = picker_label(d, in_use_ports);
        labels.push_back(label);
        // The label is the only link from the menu back to a device. emplace keeps the first
        // device stored under a label, so labels need to be distinct for each entry to lead to its
        // own device.
        addr_map->emplace(label, d);
    }

    QVBoxLayout* content = column(picker);
    QLabel* title = make_label(picker, "picker_title", "Multiple Running Emulators Detected", pixel_font(14, true, "Segoe UI"));
    pack_top(content, title, {0, 0, 15, 5}, false);
    QLabel* prompt = make_label(picker, "picker_prompt", "Select the active emulator instance you want to connect the bot to:",
                                pixel_font(11, false, "Segoe UI"));
    pack_top(content, prompt, {0, 0, 0, 15}, false);
    auto* choice = new OptionMenu(picker, labels, "#2C3E50", "#34495E");
    choice->setObjectName("picker_choice");
    choice->set_width(350);
    pack_top(content, choice, Pad::xy(0, 10), false);

    auto* buttons = new QWidget(picker);
    PackRow row(buttons);
    auto* connect_btn = new CtkButton("Connect Instance", buttons, "#1ABC9C", "#16A085");
    connect_btn->setObjectName("connect_btn");
    auto* cancel_btn = new CtkButton("Cancel", buttons, "#7F8C8D", "#95A5A6");
    cancel_btn->setObjectName("cancel_btn");
    row.left(connect_btn, 10, 10);
    row.left(cancel_btn, 10, 10);
    pack_top(content, buttons, {0, 0, 15, 10}, false);
    content->addStretch(1);

    QPointer<QWidget> window(picker);
    connect(connect_btn, &QPushButton::clicked, picker, [this, window, choice, addr_map] {
        run_guarded("on_confirm", [&] {
            // Looks up the text the menu shows now, which must match a label character for
            // character. Without a match nothing happens and the picker stays open.
            auto it = addr_map->find(choice->text().toStdString());
            if (it == addr_map->end()) return;
            // A copy, so the device used below does not depend on the map's lifetime.
            const DiscoveredEmulator d = it->second;
            // Taken over before the log line and the close: if this throws, neither happens and
            // the picker remains for another try.
            accounts.take_device(d);
            log("✅ User selected active emulator: " + d.instance_id + " (" + d.adb_address + ")");
            // Checked again because the picker may already have been closed while the device was
            // being taken over.
            if (window) window->close();
        });
    });
    // Cancelling only closes the picker; no device is handed to accounts.
    connect(cancel_btn, &QPushButton::clicked, picker, [window] {
        if (window) window->close();
    });
    picker->show();
    return picker;
}

}  // namespace talmyr
