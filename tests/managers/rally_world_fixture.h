// A bot on the simulated game of support/rally_world.h, through Debian's adb
// server, on a free-running test clock (every wait passes at once).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>

#include "controller/bot.h"
#include "support/bot_harness.h"
#include "support/adb_fixture.h"
#include "support/rally_world.h"

namespace talmyr::testing_rally {

class RallyWorldTest : public talmyr::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        write_world_templates(tmp / "templates" / "portrait");
    }

    void TearDown() override {
        if (HasFailure() || std::getenv("RALLY_LOG")) std::cout << log.dump();
        bot.reset();
        DeviceTest::TearDown();
    }

    void load(const WorldOptions& o) {
        std::string err;
        ASSERT_TRUE(emu->load_scenario(build_world(o, tmp / "templates" / "portrait"), &err)) << err;
    }

    // The account's settings as a new record holds them (every monster on),
    // with the chores that would compete with rallies switched off.
    static BotSettings quiet_settings() {
        BotSettings s;
        s.enable_eggs = false;
        s.enable_champion = false;
        for (const char* id : {"cerberus", "viking", "ymir", "sphinx", "knight_bayard", "warlord", "golem", "witch",
                               "hydra", "lava_turtle", "garuda", "pan"})
            s.monster_filters[id] = true;
        for (int i = 1; i <= 23; ++i) s.monster_filters["boss_" + std::to_string(i)] = true;
        return s;
    }

    void make_bot(BotSettings s = quiet_settings()) {
        s.adb_serial = serial();
        s.log_callback = log.callback();
        auto services = talmyr::testing::test_services(clock, host, tmp / "templates");
        services.adb_server_port = server->port();
        OcrLookupPaths ocr;
        ocr.data_folders = {"/usr/share/tesseract-ocr/5/tessdata"};
        services.vision_environment->ocr_paths = ocr;
        bot = std::make_unique<TalmyrBot>(std::move(s), std::move(services));
        ASSERT_TRUE(bot->adb.connect()) << log.dump();
        bot->running = true;
        log.clear();
        emu->clear_commands();
    }

    std::vector<std::string> lines() const { return log.lines(); }

    // Every line of `wanted` appears, in this order (others may come between).
    ::testing::AssertionResult in_order(const std::vector<std::string>& wanted) const {
        auto all = lines();
        size_t at = 0;
        for (const auto& w : wanted) {
            while (at < all.size() && all[at] != w) ++at;
            if (at == all.size()) return ::testing::AssertionFailure() << "missing, or out of order: \"" << w << "\"";
            ++at;
        }
        return ::testing::AssertionSuccess();
    }

    // The lines that begin with `prefix`, in order.
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : lines())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }

    // The device commands containing `text`.
    int commands_with(const std::string& text) const {
        int n = 0;
        for (const auto& c : emu->commands())
            if (c.command.find(text) != std::string::npos) ++n;
        return n;
    }

    talmyr::testing::TempDir tmp{"talmyr_rally_world"};
    talmyr::testing::LogSink log;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1.7e9);
    std::shared_ptr<talmyr::testing::RecordingHostControl> host =
        std::make_shared<talmyr::testing::RecordingHostControl>();
    std::unique_ptr<TalmyrBot> bot;
};

}  // namespace talmyr::testing_rally
