// The widgets of the main window's frame, under the names the rest of the
// window uses: the account sidebar, the title row, the tab bar, the header,
// the Start button with the log box, and the four tab pages.
#pragma once

#include "app/ctk_widgets.h"
#include "app/model/ui_var.h"
#include "app/scroll_frame.h"

#include <QPointer>

#include <string>
#include <vector>

class QComboBox;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

namespace talmyr {

struct FrameWidgets {
    // Sidebar.
    QFrame* sidebar_frame = nullptr;
    QLabel* sidebar_lbl = nullptr;
    QWidget* instance_actions = nullptr;
    CtkButton* add_instance_btn = nullptr;
    CtkButton* rename_instance_btn = nullptr;
    CtkButton* delete_instance_btn = nullptr;
    QScrollArea* instances_scroll = nullptr;
    QWidget* instances_list = nullptr;  // inside instances_scroll: one button per account
    QVBoxLayout* instances_layout = nullptr;

    // Main area.
    QWidget* main_frame = nullptr;
    QLabel* title_label = nullptr;
    QComboBox* lang_combo = nullptr;
    QLabel* top_logo_label = nullptr;
    CtkButton* settings_btn = nullptr;
    SegmentedButton* menu_btn = nullptr;
    QFrame* save_bar = nullptr;
    QLabel* save_lbl = nullptr;
    QWidget* bottom_frame = nullptr;
    CtkButton* start_btn = nullptr;
    QPlainTextEdit* log_box = nullptr;
    QWidget* content_frame = nullptr;
    QVBoxLayout* content_layout = nullptr;
    DoubleScrollableFrame* tab_main = nullptr;
    DoubleScrollableFrame* tab_monsters = nullptr;
    DoubleScrollableFrame* tab_monster_search = nullptr;
    DoubleScrollableFrame* tab_daily_activity = nullptr;

    // Coming Soon cards.
    QWidget* search_container = nullptr;
    QWidget* daily_container = nullptr;
    QPointer<QLabel> lbl_title_monster_search_cs;
    QPointer<QLabel> lbl_title_daily_activity_cs;

    // The tab bar's state.
    std::string tab_main_name;
    StringVar menu_var;
    std::vector<std::string> old_menu_btn_values;
};

}  // namespace talmyr
