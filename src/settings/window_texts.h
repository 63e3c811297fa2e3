// The wording that a change of language (or a newly shown account) gives the
// window's named widgets, without any widget: one row per widget name, the tab
// bar's titles with the selected tab carried over, and the monster check
// boxes' names. The window applies them to whichever of these widgets it has.
#pragma once

#include "settings/text_table.h"

#include <string>
#include <string_view>
#include <vector>

namespace talmyr {

struct WidgetText {
    std::string widget;       // the widget's fixed name
    std::string text;
    bool event_block = false;  // shown only when the window has the Monster Filters sections (lbl_event)
};

// Every plain re-text in its order: labels, buttons and check boxes, the
// shown account's name in the settings title, one instruction label per
// event monster in `event_monsters`.
std::vector<WidgetText> window_texts(const TextTable& t, const std::string& shown_account,
                                     const std::vector<std::string>& event_monsters);

// The tab bar after a refresh: the four titles in the current language and
// the title of the tab that was selected before (a value that is not among
// the old titles selects the Main tab).
struct TabBarTexts {
    std::string tab_main_name;
    std::vector<std::string> values;
    std::string selected;
};
TabBarTexts tab_bar_texts(const TextTable& t, const std::vector<std::string>& old_values, const std::string& selected);

// A monster check box's name: an event monster's id with its first letter in
// upper case, the rest lower, underscores as blanks ("Knight bayard"); a
// boss's "B<n> (<name>)" from the English table's entry, "B<n>" when the
// entry has no parenthesis, the entry or the id itself when there is none.
std::string monster_checkbox_text(const Translations& translations, std::string_view id, bool event_monster);

}  // namespace talmyr
