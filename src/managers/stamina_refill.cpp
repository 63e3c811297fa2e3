/*
 * Gets a march going again after the game has answered it with the out-of-stamina dialog.
 * refill_stamina_and_march opens the item page, scrolls it and looks for the 100-stamina row;
 * use_hundred_row handles that row, and use_lowest_item is the way out when it is missing. Both
 * tap a use button and then the confirm button, and report an amount or nothing. Whatever they
 * report, the bot then goes back and taps march, and only after that is the amount judged. Each
 * decision on where to tap rests on a capture, so the order of taps and captures matters.
 */
#include "managers/stamina_refill.h"

#include "controller/bot.h"
#include "core/py_format.h"
#include "core/text.h"
#include "managers/rally_steps.h"
#include "template_names.h"

namespace talmyr {

namespace {

// The thresholds the item page is searched at, highest first: its buttons
// are drawn smaller than the templates and match lower on some screens.
const std::vector<double> kItemThresholds = {0.8, 0.75, 0.7, 0.65, 0.6, 0.55, 0.5};
// Searched in this order, so it must stay descending for the strictest threshold that matches to
// be the one used.
const std::vector<double> kPlusThresholds = {0.75, 0.7, 0.65, 0.6, 0.55, 0.5};

// For the log: tap x, tap y, left, top, confidence. The tap point comes first and the box corner
// after it.
std::string match_text(const TemplateMatch& m) {
    return "(" + std::to_string(m.tap_x) + ", " + std::to_string(m.tap_y) + ", " + std::to_string(m.left) + ", " +
           std::to_string(m.top) + ", " + py::float_repr(m.confidence) + ")";
}

// The use buttons at the first threshold of the ladder where any matches.
std::vector<TemplateMatch> use_buttons_falling(TalmyrBot& bot, const cv::Mat& items) {
    // Without the template loaded the list is empty, which sends use_hundred_row to its fallback
    // coordinate.
    if (!bot.templates().contains(tpl::stamina_use_item_btn)) return {};
    for (double th : kItemThresholds) {
        // All matches returned come from one threshold. A lower one is tried only when the
        // stricter ones gave nothing, so weak matches are not mixed with strong ones.
        std::vector<TemplateMatch> buttons = bot.find_all_templates(items, tpl::stamina_use_item_btn, th);
        if (!buttons.empty()) {
            bot.log("Found " + std::to_string(buttons.size()) + " 'stamina_use_item_btn' matches with threshold=" +
                    py::float_repr(th));
            return buttons;
        }
    }
    return {};
}

// `name` on `page` at the first threshold of `thresholds` where it shows,
// logged with that threshold.
std::optional<cv::Point> detect_falling(TalmyrBot& bot, const cv::Mat& page, const std::string& name,
                                        const std::vector<double>& thresholds) {
    auto found = bot.find_falling(page, name, thresholds);
    if (!found) return std::nullopt;
    // Relies on a found match carrying its point; the optional is not tested here.
    const cv::Point point = *found->match.point;
    bot.log("Detected '" + name + "' at " + py::point(point.x, point.y) + " with threshold=" +
            py::float_repr(found->threshold));
    return point;
}

// Taps the plus sign until the quantity read beside it shows the target, or
// as often as the target needs.
void raise_quantity(TalmyrBot& bot, cv::Point plus, int target_refill) {
    // An upper limit, not a fixed number: for 300 it is 2, and the loop ends sooner when the
    // target is already on screen.
    const int clicks_to_do = plus_clicks(target_refill);
    bot.log("Adjusting package count to reach target " + std::to_string(target_refill) + " stamina (Up to " +
            std::to_string(clicks_to_do) + " clicks on plus)...");
    const std::string wanted = std::to_string(target_refill);
    for (int i = 1; i <= clicks_to_do; ++i) {
        // The capture precedes each tap, so it shows the effect of the tap before. For target 300
        // the order is read, tap, read, tap, with no reading after the last tap. An empty capture
        // skips the reading but not the tap, so a failed capture does not hold the count back.
        cv::Mat now_screen = bot.get_screenshot();
        if (!now_screen.empty()) {
            cv::Rect region = plus_ocr_region(plus, now_screen.cols, now_screen.rows);
            // An empty region is not passed to the OCR; it counts as text without the target. The
            // number is looked for anywhere in the text, so words around it do not hinder.
            std::string text = region.empty() ? std::string() : lower_ascii(bot.read_text(now_screen(region)));
            if (text.find(wanted) != std::string::npos) {
                bot.log("Target stamina number " + wanted + " detected via OCR on screen! Stopping clicks.");
                break;
            }
        }
        bot.log("Tapping 'stamina_plus_sign' to increase quantity (" + std::to_string(i) + "/" +
                std::to_string(clicks_to_do) + ")...");
        bot.tap(plus.x, plus.y, 0.25);
    }
}

// The item page with the 100-stamina row at `row_pt`: taps its use button
// and confirms the use; the stamina it gave, or nothing without a page. `w`
// is the width of the dialog's screen, where the fallback tap lies.
std::optional<int> use_hundred_row(TalmyrBot& bot, const cv::Mat& items, cv::Point row_pt, int w, int target_refill) {
    // These points belong to `items`, the capture made after the scroll. The tap on the chosen one
    // must come before any further scrolling.
    const std::vector<TemplateMatch> buttons = use_buttons_falling(bot, items);
    cv::Point use;
    if (auto chosen = choose_use_button(buttons, row_pt)) {
        use = {chosen->tap_x, chosen->tap_y};
        bot.log("Clicking adjacent 'stamina_use_item_btn' at " + match_text(*chosen) + "...");
    } else {
        use = use_button_fallback(w, row_pt);
        bot.log("⚠️ Could not find any template match for 'stamina_use_item_btn'. Using fallback coordinate on "
                "the right side of detected row at (" +
                std::to_string(use.x) + ", " + std::to_string(use.y) + ")");
        bot.log("Clicking adjacent 'stamina_use_item_btn' at " + py::point(use.x, use.y) + "...");
    }
    bot.tap(use.x, use.y, 2.0);

    cv::Mat page = bot.get_screenshot();
    // The use button has been tapped by now, yet no amount is reported, so the caller ends with
    // Failed after going back and marching.
    if (page.empty()) return std::nullopt;
    // Either sign is enough to recognise the confirmation page. use_place serves only that test,
    // while plus is also the point that raise_quantity taps.
    const std::optional<cv::Point> use_place = detect_falling(bot, page, tpl::n100_stamina_use_place, kItemThresholds);
    const std::optional<cv::Point> plus = detect_falling(bot, page, tpl::stamina_plus_sign, kPlusThresholds);
    // The confirm button is still tried here, and 100 is reported whatever the target, since no
    // quantity was raised.
    if (!use_place && !plus) {
        bot.log("⚠️ Neither '100_stamina_use_place' nor 'stamina_plus_sign' detected page. Clicking confirm "
                "directly...");
        bot.click_if_found(tpl::stamina_use_item_confirm_btn, 0.8, 2.0);
        return 100;
    }
    bot.log("🎯 Inside use confirmation page.");
    int consumed_stamina = 100;
    // Both conditions are needed to raise the quantity. With target 300 and no plus sign, one item
    // is used and 100 is reported.
    if (plus && target_refill > 100) {
        raise_quantity(bot, *plus, target_refill);
        consumed_stamina = target_refill;
    } else if (target_refill > 100) {
        bot.log("⚠️ 'stamina_plus_sign' template not found on screen but target is > 100 stamina. "
                "Proceeding with single consumption.");
    } else {
        bot.log("Target is 100 stamina. Skipping increment clicks as requested.");
    }
    bot.log("Clicking 'stamina_use_item_confirm_btn'...");
    bot.click_if_found(tpl::stamina_use_item_confirm_btn, 0.8, 2.0);
    return consumed_stamina;
}

// No 100-stamina row: the lowest use button on the page, confirmed; the
// stamina it gave, or nothing without a button.
std::optional<int> use_lowest_item(TalmyrBot& bot, const cv::Mat& items) {
    bot.log("🔍 '100_stamina_detecting' not detected. Falling back to clicking the bottom-most available stamina "
            "item.");
    std::vector<TemplateMatch> buttons;
    // Only 0.8 is tried here, without the falling thresholds of use_buttons_falling. A template
    // that is not loaded leaves the list empty and ends in the same message as a page without
    // buttons.
    if (bot.templates().contains(tpl::stamina_use_item_btn))
        buttons = bot.find_all_templates(items, tpl::stamina_use_item_btn, 0.8);
    auto lowest = lowest_match(buttons);
    if (!lowest) {
        bot.log("❌ No available stamina use buttons found.");
        return std::nullopt;
    }
    bot.log("Clicking available 'stamina_use_item_btn' at " + match_text(*lowest) +
            " without plus increment configuration...");
    bot.tap(lowest->tap_x, lowest->tap_y, 2.0);
    bot.log("Clicking 'stamina_use_item_confirm_btn'...");
    bot.click_if_found(tpl::stamina_use_item_confirm_btn, 0.8, 2.0);
    return 100;
}

}  // namespace

StaminaRefill refill_stamina_and_march(TalmyrBot& bot) {
    auto refill = bot.find_loaded(bot.get_screenshot(), tpl::stamina_dialog_refill_btn, 0.8);
    if (!refill) return {StaminaOutcome::NoDialog, 0};
    // Shared by all failing exits below. Its amount is 0 even if an item was used before the
    // failure, so it does not tell that the stock is untouched.
    const StaminaRefill failed{StaminaOutcome::Failed, 0};

    const int target_refill = bot.stamina_refill_target;
    bot.log("⚡ Out of stamina! Target refill set to: " + std::to_string(target_refill) +
            " stamina. Attempting refill...");
    bot.log("Step 1: Clicking 'stamina_dialog_refill_btn'...");
    bot.tap(refill->x, refill->y, 2.0);

    // Taken after the refill button was tapped. It supplies the size for the scroll, and later the
    // width for the fallback tap; no item is searched on it.
    cv::Mat screen = bot.get_screenshot();
    if (screen.empty()) return failed;
    bot.log("Step 2: Doing a little scroll downward to reveal stamina items...");
    const Swipe reveal = stamina_reveal_swipe(screen.cols, screen.rows);
    bot.swipe(reveal.x1, reveal.y1, reveal.x2, reveal.y2, reveal.duration);
    bot.human_sleep(1.5);

    // A new capture is needed because the scroll moved the items; points from `screen` would miss
    // them.
    cv::Mat items = bot.get_screenshot();
    if (items.empty()) return failed;
    std::optional<int> consumed;
    if (auto row = bot.find_loaded_match(items, tpl::n100_stamina_detecting, 0.8)) {
        const cv::Point row_pt = *row->point;
        bot.log("🎯 Detected '100_stamina_detecting' at " + py::point(row_pt.x, row_pt.y) + " with confidence " +
                py::fixed(row->confidence, 2) + ".");
        consumed = use_hundred_row(bot, items, row_pt, screen.cols, target_refill);
    } else {
        consumed = use_lowest_item(bot, items);
    }

    bot.log("Clicking 'back_btn' to return to march screen...");
    // Runs even when `consumed` is empty, so that a failed item step does not leave the bot on the
    // item page. The march buttons are what the click should lead to, the refill button what it
    // should leave behind.
    if (!bot.click_and_verify(std::string(tpl::back_btn), kMarchButtons, {tpl::stamina_dialog_refill_btn}, 0.6, 25.0)) {
        bot.log("❌ Failed to click 'back_btn' from stamina dialog.");
        return failed;
    }
    bot.log("Clicking 'march_btn' to join the rally...");
    if (!tap_march_button(bot)) {
        bot.log("❌ Failed to find 'march_btn' after returning from refill.");
        return failed;
    }
    // Tested after the march tap on purpose of order: Failed can therefore be returned although
    // march was tapped, when no amount was reported.
    if (!consumed) {
        bot.log("❌ Stamina refill process completed but no success was flagged.");
        return failed;
    }
    bot.log("✅ Successfully refilled " + std::to_string(*consumed) + " stamina and joined the rally!");
    return {StaminaOutcome::RefilledAndMarched, *consumed};
}

bool tap_march_button(TalmyrBot& bot) {
    // kMarchTargets names more than success: besides the war list it holds the refill dialog and
    // the max-marches message, which can also follow the tap.
    return bot.click_and_verify(std::string(tpl::march_btn), kMarchTargets, kMarchButtons, 0.6, 25.0,
                                {tpl::alliance_war_header});
}

}  // namespace talmyr
