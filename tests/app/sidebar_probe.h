// What the window's account sidebar shows: its account buttons in list order
// and the account highlighted as the shown one.
#pragma once

#include "app/app.h"

#include <string>
#include <vector>

namespace talmyr::testing {

// The sidebar's account buttons in list order (the order they were made).
inline std::vector<CtkButton*> account_buttons(const App& app) {
    std::vector<CtkButton*> out;
    for (auto* b : app.instances_list->findChildren<CtkButton*>())
        if (b->property("account").isValid()) out.push_back(b);
    return out;
}

// The account whose button is highlighted ("" when none or several are).
inline std::string shown_account(const App& app) {
    std::string shown;
    int count = 0;
    for (auto* b : account_buttons(app))
        if (b->fg_color() == "#2980B9") {
            shown = b->property("account").toString().toStdString();
            ++count;
        }
    return count == 1 ? shown : "";
}

}  // namespace talmyr::testing
