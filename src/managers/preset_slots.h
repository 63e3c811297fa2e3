// Preset march slots of the troop-selection screen: how the icons found on a
// screenshot become slots, the key a slot is remembered by, and the map of
// cooldowns that keeps a slot whose general is away from being tapped again.
// Pure: no device, no vision.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace talmyr {

// A slot by where it sits: the preset row's scroll state (0 as the screen
// first shows it, 1 after the one swipe) and its x as a fraction of the
// screen width, rounded to 2 decimals.
struct SlotKey {
    int scroll_state = 0;
    double x_ratio = 0.0;
    bool operator==(const SlotKey&) const = default;
};

// A cooldown entry is keyed by a slot or by a 0-based preset number.
using PresetKey = std::variant<int, SlotKey>;

// x / width rounded to 2 decimals, ties to the even digit on the exact
// double value (90 / 720 = 0.125 gives 0.12). A width of 0 or less counts as 720.
double slot_x_ratio(int x, int width);

// "(0, 0.43)"
std::string slot_key_text(const SlotKey& key);

// Preset number of an icon template: the name without every "preset_icon_",
// read as a decimal integer, minus 1; 0 when it is no integer or the result
// is out of int's range ("preset_icon_3" -> 2, "preset_icon" -> 0).
int preset_number(const std::string& template_name);

// One icon match: preset number, tap point, confidence.
struct PresetMatch {
    int p_num = 0;
    int x = 0;
    int y = 0;
    double conf = 0.0;
};

// One slot on the screen.
struct PresetSlot {
    int p_num = 0;
    int x = 0;
    int y = 0;
    bool operator==(const PresetSlot&) const = default;
};

// Merges matches whose tap points lie less than 40 px apart on both axes (the
// first near entry absorbs a match, which takes its place only with a strictly
// higher confidence), then sorts the slots by x, keeping the order of equal x.
std::vector<PresetSlot> merge_preset_matches(const std::vector<PresetMatch>& matches);

// The y the preset row is swiped along: the truncated mean y of the slots, or
// 0.22 of the screen height (truncated) when there are none.
int preset_row_y(const std::vector<PresetSlot>& slots, int screen_height);

// When each slot (or preset number) is free again, epoch seconds, in the
// order the keys were first written. Entries are never removed; writing a
// key again keeps its place.
class PresetCooldowns {
public:
    void set(const PresetKey& key, double free_at);
    // The stored time of exactly this key.
    std::optional<double> get(const PresetKey& key) const;

    // Seconds left on the slot at `now`: the first entry, in insertion order,
    // of the same scroll state whose ratio lies less than 0.05 from the slot's
    // and whose time is still ahead. Entries keyed by a preset number never
    // match. Nothing when the slot is free.
    std::optional<double> slot_remaining(const SlotKey& slot, double now) const;

    const std::vector<std::pair<PresetKey, double>>& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

private:
    std::vector<std::pair<PresetKey, double>> entries_;
};

}  // namespace talmyr
