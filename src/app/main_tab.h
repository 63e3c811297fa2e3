// The widgets of the Main page: the countdown strip and the Automation,
// Protection and Advanced Settings cards, each control bound to the shown
// account's variable and saving when it changes.
#pragma once

#include "app/ctk_widgets.h"

namespace talmyr {

// The Main page's narrowest content width: its rows wrap down to it, and the
// page scrolls sideways only in a window narrower still.
inline constexpr int kMainPageMinWidth = 600;

struct MainTabWidgets {
    QFrame* hud_frame = nullptr;
    QLabel* reset_timer_label = nullptr;
    QLabel* bubble_timer_label = nullptr;

    QFrame* card_auto = nullptr;
    QLabel* lbl_automation = nullptr;
    CtkCheckBox* rallies_check = nullptr;
    QLabel* rally_delay_lbl = nullptr;
    Entry* rally_delay_entry = nullptr;
    QLabel* stamina_lbl = nullptr;
    OptionMenu* stamina_menu = nullptr;
    CtkCheckBox* eggs_check = nullptr;
    CtkCheckBox* champion_check = nullptr;

    QFrame* card_protect = nullptr;
    QLabel* lbl_protection = nullptr;
    OptionMenu* bubble_menu = nullptr;
    QLabel* bubble_lead_lbl = nullptr;
    OptionMenu* bubble_lead_menu = nullptr;

    QFrame* card_adv = nullptr;
    QLabel* lbl_advanced = nullptr;
    CtkCheckBox* auto_off_check = nullptr;
    Entry* auto_off_entry = nullptr;
    QLabel* auto_off_hours_lbl = nullptr;
    CtkCheckBox* auto_on_check = nullptr;
    Entry* auto_on_entry = nullptr;
    QLabel* auto_on_hours_lbl = nullptr;
    QLabel* adb_mode_lbl = nullptr;
    OptionMenu* adb_mode_menu = nullptr;
    QLabel* engine_lbl = nullptr;
    OptionMenu* engine_menu = nullptr;
    QLabel* adb_port_lbl = nullptr;
    Entry* adb_port_entry = nullptr;
    CtkButton* scan_btn = nullptr;
    QLabel* restart_lbl = nullptr;
    Entry* restart_entry = nullptr;
    QLabel* orientation_lbl = nullptr;
    OptionMenu* orientation_menu = nullptr;
};

}  // namespace talmyr
