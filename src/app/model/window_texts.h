// The translated texts of the main window without widgets: which widget
// (by its attribute name) shows which key, the tab bar's titles and how a
// selection carries over a change of language.
#pragma once

#include "settings/text_table.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace talmyr {

// One re-texted widget: prefix + the key's text + suffix. `fallback` null means
// every table holds the key (read strictly); otherwise the inline text shown
// where the current table lacks the key.
struct TextRow {
    const char* widget;
    const char* prefix;
    const char* key;
    const char* fallback;
    const char* suffix;
};

// The rows in the order the window re-texts them; the Monster Filters rows
// come last, from lbl_event on, as one block.
const std::vector<TextRow>& window_text_rows();

// The row's text in `t`.
std::string row_text(const TextTable& t, const TextRow& row);

// The tab bar's titles in segment order: Main, Monster Filters, Monster
// Search, Daily Activity.
using TabTitles = std::array<std::string, 4>;
TabTitles tab_titles(const TextTable& t);

// The page a title names, looked up in the current titles in segment order;
// -1 when it names none.
int tab_for_title(const TabTitles& titles, std::string_view value);

// The position of the selected title among the titles given last; 0 when it
// is not among them.
int selected_position(const std::vector<std::string>& old_titles, std::string_view selected);

// The save_lbl header: "⚙️ Account Settings Setup for: <name>".
std::string header_text(const TextTable& t, const std::string& account);

// The instruction above an event monster's level boxes.
std::string skip_instruction_text(const TextTable& t);

}  // namespace talmyr
