/*
 * Turns icon matches into slots ordered from left to right and keeps the times at which slots are
 * free again. merge_preset_matches yields the slots, preset_row_y takes the row's height from
 * them, and slot_x_ratio gives the ratio a SlotKey carries. PresetCooldowns stores times under
 * such keys: set and get want the exact key, while slot_remaining accepts a near ratio. Its now
 * must come from the same clock as the stored times.
 */
#include "managers/preset_slots.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/py_format.h"
#include "template_names.h"

namespace talmyr {

double slot_x_ratio(int x, int width) {
    if (width <= 0) width = 720;
    return py::round_digits(static_cast<double>(x) / static_cast<double>(width), 2);
}

std::string slot_key_text(const SlotKey& key) {
    return "(" + std::to_string(key.scroll_state) + ", " + py::float_repr(key.x_ratio) + ")";
}

int preset_number(const std::string& template_name) {
    static const std::string kPrefix = std::string(tpl::family::preset_icon) + "_";
    std::string rest;
    for (size_t i = 0; i < template_name.size();) {
        if (template_name.compare(i, kPrefix.size(), kPrefix) == 0) {
            i += kPrefix.size();
        } else {
            rest += template_name[i++];
        }
    }
    // int() allows blanks around the number and a sign.
    auto first = rest.find_first_not_of(" \t");
    auto last = rest.find_last_not_of(" \t");
    if (first == std::string::npos) return 0;
    std::string_view digits(rest.data() + first, last - first + 1);
    // from_chars reads a minus but no plus, so the plus is removed here. "+-3" has to be refused
    // by hand, or it would then be read as -3.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() == '-') return 0;
    }
    int value = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return 0;
    // One below the smallest int has no int: taken as no number, as any
    // other number out of range.
    if (value == std::numeric_limits<int>::min()) return 0;
    return value - 1;
}

std::vector<PresetSlot> merge_preset_matches(const std::vector<PresetMatch>& matches) {
    std::vector<PresetMatch> by_location;
    for (const PresetMatch& item : matches) {
        bool found_close = false;
        for (PresetMatch& kept : by_location) {
            if (std::abs(item.x - kept.x) < 40 && std::abs(item.y - kept.y) < 40) {
                found_close = true;
                // The stronger match brings its own tap point, and later matches are measured from
                // there. With x 100 replaced by x 130, a match at x 165 on the same row still
                // joins.
                if (item.conf > kept.conf) kept = item;
                break;
            }
        }
        if (!found_close) by_location.push_back(item);
    }
    std::stable_sort(by_location.begin(), by_location.end(),
                     [](const PresetMatch& a, const PresetMatch& b) { return a.x < b.x; });
    std::vector<PresetSlot> slots;
    for (const PresetMatch& m : by_location) slots.push_back({m.p_num, m.x, m.y});
    return slots;
}

int preset_row_y(const std::vector<PresetSlot>& slots, int screen_height) {
    if (slots.empty()) return static_cast<int>(py::truncate(screen_height * 0.22));
    double sum = 0;
    for (const PresetSlot& s : slots) sum += s.y;
    return static_cast<int>(py::truncate(sum / static_cast<double>(slots.size())));
}

void PresetCooldowns::set(const PresetKey& key, double free_at) {
    for (auto& [k, v] : entries_) {
        if (k == key) {
            v = free_at;
            return;
        }
    }
    entries_.emplace_back(key, free_at);
}

std::optional<double> PresetCooldowns::get(const PresetKey& key) const {
    for (const auto& [k, v] : entries_)
        if (k == key) return v;
    return std::nullopt;
}

std::optional<double> PresetCooldowns::slot_remaining(const SlotKey& slot, double now) const {
    for (const auto& [key, free_at] : entries_) {
        const SlotKey* saved = std::get_if<SlotKey>(&key);
        if (!saved) continue;
        // Ratios of one slot may differ a little between readings: 0.43 and 0.47 count as the same
        // slot, 0.43 and 0.49 do not.
        if (saved->scroll_state != slot.scroll_state || !(std::fabs(slot.x_ratio - saved->x_ratio) < 0.05)) continue;
        double remaining = free_at - now;
        // An entry whose time has passed does not end the search; a later near entry may still
        // hold the slot.
        if (remaining > 0) return remaining;
    }
    return std::nullopt;
}

}  // namespace talmyr
