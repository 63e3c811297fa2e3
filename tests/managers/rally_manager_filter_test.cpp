// The rally manager's decision through a real bot: its settings, its log and
// its join-button search.
#include "managers/rally_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "support/bot_harness.h"
#include "support/rally_screens.h"

using namespace talmyr;
using namespace talmyr::testing_rally;

namespace {

// Runs the filter through a TalmyrBot made by the offline harness, with the rally templates lying
// as PNG files in its folder instead of being put into a Vision by hand.
class RallyManagerFilterTest : public talmyr::testing::OfflineBotTest {
protected:
    // A bot whose templates folder holds the rally templates (and
    // `join_btn_2` when given).
    std::unique_ptr<TalmyrBot> make_bot(BotSettings settings, const cv::Mat& join_btn_2 = cv::Mat()) {
        // The images are written before make(), so that they are in place when the bot is built.
        const auto portrait = folder.path() / "portrait";
        std::filesystem::create_directories(portrait);
        for (const auto& [name, image] : synthetic_rally_templates(synthetic_templates_folder(TALMYR_BINARY_DIR), {"monster_golem"}))
            EXPECT_TRUE(cv::imwrite((portrait / (name + ".png")).string(), image));
        // PNG is lossless, so even a small colour difference between the two join templates
        // survives the trip through the file.
        if (!join_btn_2.empty()) { EXPECT_TRUE(cv::imwrite((portrait / "join_btn_2.png").string(), join_btn_2)); }
        return make(std::move(settings));
    }

    BotServices bot_services() const override {
        // Extends the base's services instead of replacing them; the OCR data is added because
        // these tests read text from the screen.
        BotServices services = OfflineBotTest::bot_services();
        talmyr::testing::use_system_ocr_data(services);
        return services;
    }
};

}  // namespace

TEST_F(RallyManagerFilterTest, DecidesWithTheBotsSettingsAndLog) {
    BotSettings settings;
    // The only filter set, so the skip below can only come from this bot's own settings.
    settings.monster_filters["golem"] = false;
    auto bot = make_bot(settings);
    const RallyRowSpec row{.join_top = 800, .portrait = "monster_golem", .card_lines = {"Golem"}, .timer = "00:01:00"};
    cv::Mat screen = build_war_screen(bot->vision, {row});
    auto joins = bot->rallies.get_visible_join_buttons(screen);
    ASSERT_EQ(joins.size(), 1u);
    // Drops what the bot logged while it started and searched, so the last line belongs to the
    // decision.
    sink.clear();
    EXPECT_TRUE(bot->rallies.should_skip_rally(screen, joins[0]));
    EXPECT_EQ(sink.lines().back(), "Decision for Rally: SKIP [Detected: Golem (Conf: 100.0%), which is currently "
                                  "disabled in your boss/monster filters.]");
}

TEST_F(RallyManagerFilterTest, JoinButtonsOfBothTemplatesAreMergedByPlace) {
    // A second join template close enough to the first to match the same button.
    cv::Mat join = synthetic_rally_templates(synthetic_templates_folder(TALMYR_BINARY_DIR), {})[0].second;
    // Adds 6 to each colour channel, saturating at 255: a different image, yet close enough for
    // both templates to match at 0.8.
    cv::Mat join_2 = join + cv::Scalar(6, 6, 6);
    auto bot = make_bot(BotSettings{}, join_2);
    cv::Mat screen = build_war_screen(bot->vision, {{.join_top = 400}, {.join_top = 800}});
    // A third button drawn only in the second template's look.
    join_2.copyTo(screen(cv::Rect(540, 1150, join_2.cols, join_2.rows)));

    const auto first = bot->vision.find_all_templates(screen, "join_btn", 0.8);
    const auto second = bot->vision.find_all_templates(screen, "join_btn_2", 0.8);
    // Two buttons found by two templates make four matches, and the third button adds at least one
    // more. Merging must bring these down to three.
    EXPECT_GE(first.size() + second.size(), 5u);  // the same buttons found by both
    const auto merged = bot->rallies.get_visible_join_buttons(screen);
    ASSERT_EQ(merged.size(), 3u);
    std::vector<int> tops;
    for (const auto& m : merged) tops.push_back(m.top);
    // The order and the surviving match of each pair are left open: a button drawn at 400 may be
    // reported from 396 to 400.
    EXPECT_THAT(tops, ::testing::UnorderedElementsAre(::testing::AllOf(::testing::Ge(396), ::testing::Le(400)),
                                                      ::testing::AllOf(::testing::Ge(796), ::testing::Le(800)),
                                                      ::testing::AllOf(::testing::Ge(1146), ::testing::Le(1150))));
    EXPECT_TRUE(bot->rallies.get_visible_join_buttons(cv::Mat()).empty());
}
