// The widgets of the Monster Filters page: the top bar with the presets box
// and the level bulk buttons, the event card (a cell per event monster with
// its level panel) and the boss card. Per-monster widgets are kept by id; a
// monster without a panel has no entry in the panel maps.
#pragma once

#include "app/ctk_widgets.h"
#include "app/model/monster_filters.h"

#include <QPointer>

#include <map>
#include <string>

namespace talmyr {

class MonsterTabWidgets : public MonsterFilterView {
public:
    QWidget* filter_container = nullptr;
    CtkCheckBox* presets_check = nullptr;
    QPointer<CtkButton> btn_skip_all_l1;
    QPointer<CtkButton> btn_skip_all_l2;
    QLabel* lbl_event = nullptr;
    CtkCheckBox* check_event_all = nullptr;
    QFrame* event_grid_frame = nullptr;
    QLabel* lbl_boss_section = nullptr;
    CtkCheckBox* check_boss_all = nullptr;
    QPointer<CtkButton> btn_skip_boss_1_10;
    QFrame* boss_grid_frame = nullptr;

    std::map<std::string, QFrame*> cell_frame_;
    std::map<std::string, CtkCheckBox*> cb_;          // event monsters and bosses
    std::map<std::string, QLabel*> levels_info_;      // all 12 event monsters
    std::map<std::string, QLabel*> levels_arrow_;     // monsters with levels
    std::map<std::string, QFrame*> levels_frame_;     // monsters with levels
    std::map<std::string, QWidget*> levels_slot_;     // the panel's place in its cell
    std::map<std::string, QPointer<QLabel>> lbl_instruction_;

    // The two Select All boxes' values: whether all of the card's monsters are
    // joined, never stored.
    BooleanVar master_event_var{true};
    BooleanVar master_boss_var{true};

    // MonsterFilterView
    bool set_levels_info(const std::string& m, const std::string& text, const char* color) override;
    void set_levels_arrow(const std::string& m, const std::string& text) override;
    bool show_levels_frame(const std::string& m, bool open) override;
    bool has_levels_frame(const std::string& m) const override;
    bool set_bulk_button_colors(BulkButton button, ButtonColors colors) override;
    void show_select_all(SelectAllBox box, bool ticked) override;
};

}  // namespace talmyr
