// March dispatch, stamina refill and full marches against the simulated game.
#include "managers/rally_manager.h"

#include "core/py_format.h"
#include "rally_world_fixture.h"

using namespace talmyr;
using namespace talmyr::testing_rally;
using ::testing::Contains;
using ::testing::Not;

namespace {

// The tests on this fixture share one pattern: a world is loaded with the game's state in `vars`,
// the bot is built, one entry point is run, and the result is read from the log, the emulator's
// variables, the stats and the cooldown table. The helpers below turn a slot's position or a log
// line into something that can be compared.
class RallyMarchTest : public RallyWorldTest {
protected:
    // The selection screen of row 0, as the join tap opens it.
    void open_selection(WorldOptions o) {
        // Start screen, rows and the `row` variable are overwritten here, so a caller's values for
        // these are lost. Its other variables, such as `out_1` or `mode`, stay as given, and `o`
        // is a copy, so the caller's options do not change.
        o.start = "select";
        o.rows = {WorldRow{}};
        o.vars["row"] = "0";
        load(o);
    }

    // The slot key of preset icon `i` (0-based position in the row) when it
    // is on cooldown in `state`, with the time it is free again.
    std::optional<std::pair<SlotKey, double>> slot_entry(int state, int i) const {
        // The icon's left and right edges as shares of a 720-pixel-wide frame, since slot keys
        // hold a ratio and not pixels. The casts keep the division out of integers, where both
        // bounds would come out as 0 for an icon inside the frame.
        const double lo = static_cast<double>(kPresetLeft + i * kPresetStep) / 720,
                     hi = static_cast<double>(kPresetLeft + i * kPresetStep + kPresetSize) / 720;
        for (const auto& [key, until] : bot->rallies.preset_cooldowns.entries()) {
            // The table mixes two kinds of key: slots by place and presets by number. For a number
            // `get_if` gives null, and the entry is passed over.
            const SlotKey* k = std::get_if<SlotKey>(&key);
            // The scroll state has to match as well as the place, because the same x shows another
            // slot once the row has been swiped.
            if (k && k->scroll_state == state && k->x_ratio >= lo && k->x_ratio <= hi) return std::make_pair(*k, until);
        }
        return std::nullopt;
    }

    // The templates that click_if_found tapped, in order.
    std::vector<std::string> found_names() const {
        std::vector<std::string> out;
        // The prefix is 7 characters long, so the name starts at index 7 and runs to the next
        // quote: "Found 'mode_tier'" gives mode_tier.
        for (const auto& l : starting("Found '")) out.push_back(l.substr(7, l.find('\'', 7) - 7));
        return out;
    }

    // A cooldown written between t0 and t1: 350 to 370 s from its writing.
    static void expect_cooldown(double until, double t0, double t1) {
        // The time of writing, w, is not known, just that t0 <= w <= t1. With until = w + d and d
        // from 350 to 370, until - t0 is at least d and until - t1 is at most d, so these two
        // bounds hold however long the join took.
        EXPECT_GE(until - t0, 350);
        EXPECT_LE(until - t1, 370);
    }
};

// Formats the ratio as Python's float repr does, so that the text can be matched digit for digit
// against the log lines that hold a ratio.
std::string ratio_of(const SlotKey& k) { return py::float_repr(k.x_ratio); }

}  // namespace

// Presets off: the quick-select control is turned to "1-Soldier", the march
// filled and sent; no slot is put on cooldown.
TEST_F(RallyMarchTest, PresetsOffMarchesOneSoldier) {
    WorldOptions o;
    o.vars = {{"mode", "power"}};
    open_selection(o);
    BotSettings s = quiet_settings();
    s.enable_presets = false;
    make_bot(s);
    EXPECT_TRUE(bot->rallies.join_rally_flow());
    // The whole list is compared, so an extra tap through click_if_found would fail the test. From
    // "power" the control takes two taps, one on mode_power and one on mode_tier, before the fill
    // button is tapped.
    EXPECT_EQ(found_names(), (std::vector<std::string>{"mode_power", "mode_tier", "btn_set_1_soldier"}));
    EXPECT_TRUE(in_order({"Presets disabled. Ensuring 1-Soldier is set...",
                          "Attempting to march with 1-soldier (non-preset)...",
                          "✅ Transition Verified: Found next element 'alliance_war_header'!",
                          "Successfully joined using 1-soldier selection!"}));
    EXPECT_EQ(emu->var("mode"), "1soldier");
    EXPECT_EQ(emu->var("joined_0"), "yes");
    EXPECT_EQ(emu->current_screen(), "war");
    EXPECT_EQ(bot->stats.rallies, 1);
    // A plain join adds 20 to the stamina count. The refill test below expects the amount refilled
    // in its place.
    EXPECT_EQ(bot->stats.stamina, 20);
    EXPECT_TRUE(bot->rallies.preset_cooldowns.empty());
}

TEST_F(RallyMarchTest, AutoSelectionRetryMarchesAtOnceAndClearsTheFlag) {
    open_selection({});
    make_bot();
    // The flag lives in the bot's rally manager, so it has to be set after make_bot. The fallback
    // test further down shows the road that leaves it set: no general chosen and map search off.
    bot->rallies.forcing_auto_selection = true;
    EXPECT_TRUE(bot->rallies.join_rally_flow());
    // The flag serves for one march. Left set, it would make the next join march at once too,
    // without choosing a slot.
    EXPECT_FALSE(bot->rallies.forcing_auto_selection);
    EXPECT_TRUE(in_order({"Auto-selection retry active. Attempting to march immediately...",
                          "Successfully joined using auto-selected march!"}));
    EXPECT_THAT(lines(), Not(Contains("Selecting a march slot...")));
    EXPECT_EQ(commands_with("input tap"), 1) << "only the march button";
    EXPECT_TRUE(bot->rallies.preset_cooldowns.empty());
    EXPECT_EQ(bot->stats.rallies, 1);
}

// Presets on: the first slot whose general is home marches; a slot found
// empty and the slot marched from are put on cooldown by their place, and
// the next join passes them by without a tap.
TEST_F(RallyMarchTest, FirstSlotWithItsGeneralHomeMarchesAndSlotsCoolDown) {
    WorldOptions o;
    // The general of preset 1 is away, so the first slot has to be tapped and found empty before
    // the second one can march.
    o.vars = {{"out_1", "yes"}};
    open_selection(o);
    make_bot();
    // t0 and t1 bracket the join on the simulated clock, and expect_cooldown needs both because
    // the two entries are written at different moments in between.
    const double t0 = clock->now();
    ASSERT_TRUE(bot->rallies.join_rally_flow());
    const double t1 = clock->now();

    auto empty_slot = slot_entry(0, 0), used_slot = slot_entry(0, 1);
    ASSERT_TRUE(empty_slot && used_slot) << sink.dump();
    // Three entries for two slots: the empty slot by its place, the used slot by its place, and
    // the used preset by its number. Preset numbers are stored from 0, so preset 2 is found under
    // key 1.
    ASSERT_EQ(bot->rallies.preset_cooldowns.size(), 3u);
    expect_cooldown(empty_slot->second, t0, t1);
    expect_cooldown(used_slot->second, t0, t1);
    ASSERT_TRUE(bot->rallies.preset_cooldowns.get(1));
    EXPECT_EQ(*bot->rallies.preset_cooldowns.get(1), used_slot->second) << "preset 2 has the same time";
    auto marched = starting("Physical preset slot ");
    ASSERT_EQ(marched.size(), 1u);
    const std::string prefix = "Physical preset slot " + slot_key_text(used_slot->first) + " will be on cooldown for ";
    ASSERT_EQ(marched[0].rfind(prefix, 0), 0u) << marched[0];
    // Three characters are enough, as the wait lies between 350 and 370. The number is cut out
    // here because it varies within that range, and the same text must then turn up in both
    // cooldown lines below.
    const std::string d = marched[0].substr(prefix.size(), 3);
    EXPECT_GE(std::stoi(d), 350);
    EXPECT_LE(std::stoi(d), 370);
    // The empty slot's cooldown is logged before the next slot is tried, but the used slot's comes
    // after the join has succeeded. A march that does not go out therefore leaves the slot open
    // for another try.
    EXPECT_TRUE(in_order({
        "Selecting a march slot...",
        "Preset slot at ratio " + ratio_of(empty_slot->first) + " is empty (march is out). Setting physical cooldown.",
        "Preset slot at ratio " + ratio_of(used_slot->first) + " has a general and is available!",
        "Successfully joined the rally! Checking for more...",
        prefix + d + " seconds.",
        "Preset 2 will be on cooldown for " + d + " seconds (6 minutes).",
    }));
    auto tried = starting("Trying physical preset slot at X=");
    // Two slots were tapped and then the search stopped, so the third was left alone. The
    // "templates index" in these lines counts from 1, while slot_entry counts from 0.
    ASSERT_EQ(tried.size(), 2u);
    EXPECT_THAT(tried[0], ::testing::EndsWith("(ratio " + ratio_of(empty_slot->first) + ", templates index 1)..."));
    EXPECT_THAT(tried[1], ::testing::EndsWith("(ratio " + ratio_of(used_slot->first) + ", templates index 2)..."));
    EXPECT_EQ(emu->var("out_2"), "yes");
    EXPECT_EQ(bot->stats.rallies, 1);

    // The next join, a minute later: both slots are passed by untapped.
    clock->advance(60);
    // Puts the game back to the moment before a join: the selection screen of row 0, with the row
    // not yet joined. The generals sent out stay out, and the bot is the same one, so its cooldown
    // table carries over. The log is cleared so that starting() finds lines of the second join
    // alone.
    emu->go_to_screen("select");
    emu->set_var("row", "0");
    emu->set_var("joined_0", "");
    sink.clear();
    ASSERT_TRUE(bot->rallies.join_rally_flow());
    auto skipped = starting("Skipping physical preset slot at ratio ");
    ASSERT_EQ(skipped.size(), 2u);
    // A wait of 350 to 370 s has about 290 to 310 s left once the minute has passed, less what the
    // joins themselves take on the clock.
    EXPECT_THAT(skipped[0], ::testing::MatchesRegex("Skipping physical preset slot at ratio 0\\.1[2-6] "
                                                    "\\(on cooldown for (29[0-9]|30[0-9]|31[0-9])s\\)"));
    tried = starting("Trying physical preset slot at X=");
    ASSERT_EQ(tried.size(), 1u);
    EXPECT_THAT(tried[0], ::testing::EndsWith("templates index 3)..."));
    EXPECT_EQ(emu->var("out_3"), "yes");
}

// No slot free as the row is first shown: one swipe of the row, and the
// slots that then show are tried as scroll state 1.
TEST_F(RallyMarchTest, OneSwipeOfThePresetRowWhenNoSlotShowsFree) {
    WorldOptions o;
    // Two slots show before the swipe, both with their generals away, and two more after it.
    // Preset 3 is then the first slot of the swiped row and the first that can march.
    o.presets = 2;
    o.presets_after_swipe = 2;
    o.vars = {{"out_1", "yes"}, {"out_2", "yes"}};
    open_selection(o);
    make_bot();
    ASSERT_TRUE(bot->rallies.join_rally_flow());
    EXPECT_TRUE(in_order({
        "No available presets found in current view. Swiping horizontally left-to-right (right-to-left swipe) to "
        "check more...",
        "Successfully joined the rally! Checking for more...",
    }));
    auto detected = starting("Detected physical presets on screen at X positions: ");
    ASSERT_EQ(detected.size(), 2u);
    EXPECT_THAT(detected[0], ::testing::EndsWith(" (Scroll state 0)"));
    EXPECT_THAT(detected[1], ::testing::EndsWith(" (Scroll state 1)"));
    // Swipes are sent in device pixels, where the screen is 1080 wide: 0.85 * 1080 = 918. In the
    // 720-wide frame of the pure step functions the same point is 612.
    EXPECT_EQ(commands_with("input swipe 918 "), 1) << "from 0.85 of the width";
    // This is the same place on the screen as slot_entry(0, 0). The scroll state in the key keeps
    // the two apart, so the empty slot's cooldown does not block preset 3.
    auto chosen = slot_entry(1, 0);
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(slot_entry(0, 0) && slot_entry(0, 1)) << "both empty slots of state 0";
    EXPECT_EQ(*bot->rallies.preset_cooldowns.get(2), chosen->second) << "preset 3";
    EXPECT_EQ(emu->var("out_3"), "yes");
}

// Every road of the 1-soldier fallback when no slot can march.
TEST_F(RallyMarchTest, OneSoldierFallbackRoads) {
    // `marched` is the expected return value and also decides the rally count, while `forcing` is
    // the state expected of forcing_auto_selection afterwards. `vars` describes the game and
    // `map_search` the bot's setting, and the two together choose the road.
    struct Case {
        const char* what;
        std::map<std::string, std::string> vars;
        bool map_search;
        bool marched;
        std::vector<std::string> expected;
        std::string end_screen;
        bool forcing;
    };
    const std::string fallback = "No presets available or all on cooldown. Attempting '1-Soldier' fallback...";
    // The rows share `out_1` and, from the loop, a single preset, so no slot can march and the
    // fallback is reached in each. In the two rows without a general the march is still reported
    // as populated: the general is looked at after the fill, and map search then decides between
    // the city and the War tab.
    const Case cases[] = {
        {"filled with the action button", {{"out_1", "yes"}}, false, true,
         {fallback, "Quick-Select is already in '1-Soldier' mode.", "Waiting for 'btn_set_1_soldier'...",
          "'1-Soldier' march populated via action button.", "Successfully joined the rally! Checking for more..."},
         "war", false},
        {"no general, map search off", {{"out_1", "yes"}, {"general", "none"}}, false, false,
         {fallback, "'1-Soldier' march populated via action button.",
          "No general selected in fallback! Returning to city to force auto-selection...", "City View confirmed."},
         "city", true},
        {"no general, map search on", {{"out_1", "yes"}, {"general", "none"}}, true, false,
         {fallback, "No general selected in fallback! Backing out...",
          "✅ Transition Verified: Found next element 'alliance_war_header'!"},
         "war", false},
        {"no quick-select control", {{"out_1", "yes"}, {"mode", "none"}}, false, false,
         {fallback,
          "No presets available and fallback failed. Backing out of selection screen... Waiting for 3.0 seconds.",
          "✅ Transition Verified: Found next element 'alliance_war_header'!"},
         "war", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorldOptions o;
        // With one preset, whose general is out, the first view and the view after the swipe both
        // hold nothing but an empty slot.
        o.presets = 1;
        o.vars = c.vars;
        open_selection(o);
        BotSettings s = quiet_settings();
        s.enable_map_search = c.map_search;
        make_bot(s);
        EXPECT_EQ(bot->rallies.join_rally_flow(), c.marched);
        EXPECT_TRUE(in_order(c.expected));
        EXPECT_EQ(emu->current_screen(), c.end_screen);
        // The flag is raised just where the bot goes back to the city to get an auto-selected
        // march. The roads that end on the War tab leave it down, so that the next join looks
        // through the slots again.
        EXPECT_EQ(bot->rallies.forcing_auto_selection, c.forcing);
        EXPECT_EQ(bot->stats.rallies, c.marched ? 1 : 0);
        // The one slot was found empty in both states; the march put nothing on cooldown.
        EXPECT_EQ(bot->rallies.preset_cooldowns.size(), 2u);
        EXPECT_TRUE(slot_entry(0, 0) && slot_entry(1, 0));
        // That line is written for a slot a march left from. A 1-soldier march comes from no slot,
        // so even the row that succeeds must not log it.
        EXPECT_THAT(lines(), Not(Contains(::testing::StartsWith("Physical preset slot "))));
        if (std::string(c.what) == "no quick-select control") {
            // Exact equality works because nothing moves the simulated clock between setting the 3
            // s wait and returning.
            EXPECT_EQ(bot->rallies.next_check, clock->now() + 3.0);
        }
        end_case();
    }
}

// A preset without troops greys the march button: no march tap, the reaction
// to full marches instead.
TEST_F(RallyMarchTest, GreyMarchButtonSendsNothing) {
    WorldOptions o;
    o.vars = {{"gray", "yes"}};
    open_selection(o);
    make_bot();
    EXPECT_FALSE(bot->rallies.join_rally_flow());
    auto available = starting("Preset slot at ratio ");
    // One slot tried and no second: once the button is grey the bot stops looking, although other
    // presets could still have a general at home.
    ASSERT_EQ(available.size(), 1u);
    EXPECT_THAT(available[0], ::testing::EndsWith(" has a general and is available!"));
    EXPECT_TRUE(in_order({available[0], "March button is GRAY! We are out of troops.",
                          "All marches are full. No pending chores detected. Set 45-second cooldown and staying on "
                          "War tab..."}));
    EXPECT_THAT(lines(), Not(Contains("[Click-Verify] Found 'march_btn'")));
    // The general never left, so neither the slot nor its preset number may be blocked. After the
    // 45 s hold the same slot can be tried again.
    EXPECT_TRUE(bot->rallies.preset_cooldowns.empty());
    EXPECT_EQ(bot->rallies.next_check, clock->now() + 45);
    EXPECT_EQ(bot->stats.rallies, 0);
    EXPECT_EQ(emu->var("joined_0"), "");
}

// The out-of-stamina dialog after the march tap: items used up to the
// target, the march tapped again, the join counted once and the slot put on
// cooldown by the refill.
TEST_F(RallyMarchTest, StaminaRefillUpToTheTargetThenMarchesAgain) {
    // `target` is the bot's setting and `consumed` what the bot must report and count. They differ
    // when the fallback uses one item of 100 although 500 was asked for.
    struct Case {
        const char* what;
        int target;
        std::map<std::string, std::string> vars;
        int consumed;
        std::string refilled;  // hundreds used, as the game counted them
        std::vector<std::string> expected;
    };
    // One package of 100 is shown at the start and a tap on plus adds another, so 500 takes (500 -
    // 100) / 100 = 4 taps and 100 takes none. The number on the screen can end the tapping early,
    // as in the second row, where 500 is already there.
    const Case cases[] = {
        {"500 by four taps on plus", 500, {}, 500, "5",
         {"Adjusting package count to reach target 500 stamina (Up to 4 clicks on plus)...",
          "Tapping 'stamina_plus_sign' to increase quantity (1/4)...",
          "Tapping 'stamina_plus_sign' to increase quantity (4/4)...", "Clicking 'stamina_use_item_confirm_btn'..."}},
        {"500 already shown", 500, {{"big_pack", "yes"}}, 500, "5",
         {"Adjusting package count to reach target 500 stamina (Up to 4 clicks on plus)...",
          "Target stamina number 500 detected via OCR on screen! Stopping clicks.",
          "Clicking 'stamina_use_item_confirm_btn'..."}},
        {"100, no plus", 100, {}, 100, "1",
         {"Target is 100 stamina. Skipping increment clicks as requested.",
          "Clicking 'stamina_use_item_confirm_btn'..."}},
        {"no 100-stamina row: the lowest item", 500, {{"no_100", "yes"}}, 100, "1",
         {"🔍 '100_stamina_detecting' not detected. Falling back to clicking the bottom-most available stamina item.",
          "Clicking 'stamina_use_item_confirm_btn'..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorldOptions o;
        o.vars = c.vars;
        // Has to follow the assignment above, which replaces the whole map and would drop the
        // entry.
        o.vars["stamina"] = "empty";
        open_selection(o);
        BotSettings s = quiet_settings();
        s.stamina_refill_target = c.target;
        make_bot(s);
        EXPECT_TRUE(bot->rallies.join_rally_flow());
        // The swipe is stamina_reveal_swipe in device pixels: (360, 896) to (360, 576) in the 720
        // x 1280 frame, times 1.5.
        std::vector<std::string> expected = {
            "⚡ Out of stamina! Target refill set to: " + std::to_string(c.target) + " stamina. Attempting refill...",
            "Step 1: Clicking 'stamina_dialog_refill_btn'...",
            "Step 2: Doing a little scroll downward to reveal stamina items...",
            "Swiping from (540, 1344) to (540, 864)",
        };
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        expected.insert(expected.end(), {"Clicking 'back_btn' to return to march screen...",
                                         "Clicking 'march_btn' to join the rally...",
                                         "✅ Successfully refilled " + std::to_string(c.consumed) +
                                             " stamina and joined the rally!"});
        EXPECT_TRUE(in_order(expected));
        // Counted by the simulated game and not by the bot, so this shows that the taps really
        // used the items the log speaks of.
        EXPECT_EQ(emu->var("refilled"), c.refilled);
        EXPECT_EQ(emu->var("joined_0"), "yes");
        EXPECT_EQ(bot->stats.rallies, 1);
        // After a refill the count takes the stamina refilled, 500 or 100, and not the 20 of a
        // plain join.
        EXPECT_EQ(bot->stats.stamina, c.consumed);
        // The refill road logs its own success line. If the usual one came as well, the same join
        // would have been handled twice.
        EXPECT_THAT(lines(), Not(Contains("Successfully joined the rally! Checking for more...")));
        // The refill puts the slot on cooldown, not its preset number.
        ASSERT_EQ(bot->rallies.preset_cooldowns.size(), 1u);
        auto slot = slot_entry(0, 0);
        ASSERT_TRUE(slot);
        auto cooled = starting("Physical preset slot " + slot_key_text(slot->first) + " will be on cooldown for ");
        EXPECT_EQ(cooled.size(), 1u);
        end_case();
    }
}

// A refill that finds nothing to use: the march does not go out, nothing is
// counted, and the cycle ends instead of tapping the same rally again.
TEST_F(RallyMarchTest, FailedRefillIsNotCountedAndEndsTheCycle) {
    WorldOptions o;
    // Starts on the War tab and not on the selection screen, because the point is what the whole
    // cycle does after the failure, and check_war_tab runs that cycle.
    o.start = "war";
    o.rows = {WorldRow{}};
    // Both ways to an item are closed: there is no 100-stamina row to aim at, and no use button
    // for the fallback to take.
    o.vars = {{"stamina", "empty"}, {"no_100", "yes"}, {"no_items", "yes"}};
    load(o);
    BotSettings s = quiet_settings();
    s.enable_presets = false;
    make_bot(s);
    bot->rallies.check_war_tab();
    // The bot still goes back and taps march once more before it gives up, so a tap on the march
    // button alone must not be taken for a join.
    EXPECT_TRUE(in_order({"❌ No available stamina use buttons found.",
                          "Clicking 'back_btn' to return to march screen...",
                          "Clicking 'march_btn' to join the rally...",
                          "❌ Stamina refill process completed but no success was flagged.",
                          "Rally processing cycle complete."}));
    // One decision line means the row was judged once. The rally is still open on the list, so a
    // cycle that went on would judge it again and run into the same dialog.
    EXPECT_EQ(static_cast<int>(starting("[Step 5] Decision for monster at Y=").size()), 1);
    EXPECT_THAT(lines(), Not(Contains("Successfully joined using 1-soldier selection!")));
    EXPECT_EQ(bot->stats.rallies, 0);
    EXPECT_EQ(bot->stats.stamina, 0);
    EXPECT_EQ(emu->var("joined_0"), "");
}

// All marches out, seen after the join tap: the 45 s hold on the War tab,
// giving way to a due chore, or back to the World Map for the map search.
TEST_F(RallyMarchTest, FullMarchesHoldTheWarTabOrGiveWay) {
    // `settings` changes the quiet settings, in which no chore is due, and `ahead` is how many
    // seconds after the decision the next check must come.
    struct Case {
        const char* what;
        std::function<void(BotSettings&)> settings;
        std::vector<std::string> expected;
        double ahead;
        std::string end_screen;
    };
    const Case cases[] = {
        {"nothing else due", [](BotSettings&) {},
         {"All marches are full. No pending chores detected. Set 45-second cooldown and staying on War tab..."}, 45,
         "war"},
        {"a chore due", [](BotSettings& s) { s.bubble_mode = "Always"; },
         {"All marches are full and other chores are pending. Returning to city view... Next check in 3.0 seconds.",
          "City View confirmed."},
         3, "city"},
        {"map search on", [](BotSettings& s) { s.enable_map_search = true; },
         {"[Map Search Active] Marches full. Backing out of War tab to World Map to continue searching...",
          "[Map Search Active] Successfully returned to World Map View."},
         165, "world"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorldOptions o;
        o.start = "war";
        o.rows = {WorldRow{}};
        o.vars = {{"full", "yes"}, {"map", "world"}};
        load(o);
        BotSettings s = quiet_settings();
        c.settings(s);
        make_bot(s);
        // The hold is set at some moment between t0 and t1, and the walk back to another screen
        // takes clock time after it. next_check is therefore checked between t0 + ahead and t1 +
        // ahead.
        const double t0 = clock->now();
        bot->rallies.check_war_tab();
        const double t1 = clock->now();
        std::vector<std::string> expected = {"[Step 5] Decision for monster at Y=438: JOIN",
                                             "Max march limit reached! Starting smart cooldown..."};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_TRUE(in_order(expected));
        // Full marches seen at the join tap leave the cycle early. In the next test they are seen
        // after the march tap, and there the closing line does appear.
        EXPECT_THAT(lines(), Not(Contains("Rally processing cycle complete.")));
        EXPECT_GE(bot->rallies.next_check, t0 + c.ahead);
        EXPECT_LE(bot->rallies.next_check, t1 + c.ahead);
        EXPECT_EQ(emu->current_screen(), c.end_screen);
        EXPECT_EQ(bot->stats.rallies, 0);
        end_case();
    }
}

// The game's all-marches-out message after the march tap: not a join, and
// the cycle's end keeps the 45 s hold.
TEST_F(RallyMarchTest, MaxMarchesAfterTheMarchTapIsNotAJoin) {
    WorldOptions o;
    o.start = "war";
    o.rows = {WorldRow{}};
    // `full` in the test above stops the bot at the join tap. `march_full` lets it reach the
    // selection screen and fill the march, and the game refuses at the last tap.
    o.vars = {{"march_full", "yes"}};
    load(o);
    BotSettings s = quiet_settings();
    s.enable_presets = false;
    make_bot(s);
    bot->rallies.check_war_tab();
    EXPECT_TRUE(in_order({"Attempting to march with 1-soldier (non-preset)...",
                          "Max march limit reached! Starting smart cooldown...",
                          "All marches are full. No pending chores detected. Set 45-second cooldown and staying on "
                          "War tab...",
                          "Rally processing cycle complete."}));
    EXPECT_THAT(lines(), Not(Contains("Successfully joined using 1-soldier selection!")));
    EXPECT_EQ(bot->stats.rallies, 0);
    // The cycle runs on after the hold is set and uses some clock time, so less than 45 s may be
    // left. More than 40 still tells the hold from a 3 s interval written over it at the end.
    EXPECT_GT(bot->rallies.next_check, clock->now() + 40) << "the hold, not the 3 s interval";
    EXPECT_EQ(static_cast<int>(starting("[Step 5] Decision for monster at Y=").size()), 1);
}
