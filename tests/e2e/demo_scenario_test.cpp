// The demo's scenario against the bot's own rally filter: every rally row of
// scripts/demo-data/war.json, drawn by the simulated emulator with the
// synthetic template set, gets from a bot built with each demo settings file
// the verdict the scenario expects of it, for the reason it expects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <fstream>
#include <iostream>

#include "controller/bot.h"
#include "devsim.h"
#include "war_report.h"

namespace {

using nlohmann::json;
using namespace talmyr;

const std::string kData = std::string(TALMYR_SOURCE_DIR) + "/scripts/demo-data";
const std::string kTemplates = std::string(TALMYR_BINARY_DIR) + "/templates";

json read_json(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return json::parse(in);
}

class DemoScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(DemoScenario, EveryRallyGetsTheVerdictTheScenarioExpects) {
    const std::string name = GetParam();
    json scenario = read_json(kData + "/war.json");
    scenario.erase("overlays");
    scenario["templates_dir"] = kTemplates + "/portrait";
    scenario["start_screen"] = "war";

    std::vector<std::string> lines;
    // The text round trip turns the plain json into the ordered_json passed here. Since plain json
    // sorts its keys, the settings arrive in alphabetical order, not in the file's order.
    BotSettings settings = bot_settings_from_json(nlohmann::ordered_json::parse(read_json(kData + "/" + name + ".json").dump()));
    // Set before the bot is built, because the bot receives the settings in its constructor. The
    // lambda holds `lines` by reference, so `lines` is declared first and outlives the bot.
    settings.log_callback = [&](const std::string& l) { lines.push_back(l); };
    BotServices services;
    services.templates_root = kTemplates;
    services.seed = 3;
    TalmyrBot bot(settings, services);
    ASSERT_TRUE(bot.vision.templates.contains("join_btn")) << "no template set in " << kTemplates;

    devsim::Emulator emu;  // 1080 x 1920, drawn without a connection
    std::string error;
    const json rallies = scenario["war_list"]["rallies"];
    ASSERT_GE(rallies.size(), 10u);
    // `rallies` is a copy, so replacing the scenario's own list below does not disturb this loop.
    // `r` is a copy too and can be edited.
    for (json r : rallies) {
        const std::string want = r["expect"][name].get<std::string>();
        // Due at time 0 and alone in its list, the row is already showing when the first frame is
        // drawn, which is why exactly one join button is expected.
        r["at_ms"] = 0;
        scenario["war_list"]["rallies"] = json::array({r});
        ASSERT_TRUE(emu.load_scenario(scenario, &error, kData)) << error;
        cv::Mat screen;
        // 1080 x 1920 shrinks by 2/3 on both axes to 720 x 1280.
        cv::resize(emu.render_current(), screen, cv::Size(720, 1280), 0, 0, cv::INTER_LINEAR);
        auto joins = bot.rallies.get_visible_join_buttons(screen);
        ASSERT_EQ(joins.size(), 1u) << "rally " << r["id"];
        // Drops what earlier rallies and the button search logged, so the kind below comes from
        // this decision alone.
        lines.clear();
        bool skip = bot.rallies.should_skip_rally(screen, joins[0]);
        std::string kind;
        // The last line with a kind wins. If no line has one, `kind` stays empty and the
        // comparison with `want_kind` fails.
        for (const auto& l : lines)
            if (auto k = warreport::decision_kind(l); !k.empty()) kind = k;
        const bool want_skip = want != "join";
        // A skip verdict carries its kind from the sixth character on; a text shorter than five
        // characters would throw std::out_of_range.
        const std::string want_kind = want_skip ? want.substr(5) : "join";
        EXPECT_EQ(skip, want_skip) << "rally " << r["id"] << " under " << name;
        EXPECT_EQ(kind, want_kind) << "rally " << r["id"] << " under " << name;
        if (::testing::Test::HasFailure())
            for (const auto& l : lines) std::cout << "  | " << l << "\n";
    }
}

INSTANTIATE_TEST_SUITE_P(SettingsFiles, DemoScenario, ::testing::Values("demo", "strict"));

}  // namespace
