// A bot on the simulated game of support/rally_world.h, through Debian's adb
// server, on a free-running test clock (every wait passes at once).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>

#include "controller/bot.h"
#include "core/monsters.h"
#include "support/device_bot_fixture.h"
#include "support/rally_world.h"

namespace talmyr::testing_rally {

// The emulator at its default size on the PC's clock, as the world's
// screens are laid out for; the bot's store holds the world's templates.
class RallyWorldTest : public talmyr::testing::DeviceBotTest {
protected:
    RallyWorldTest() { clock = std::make_shared<FakeClock>(1.7e9); }

    devsim::EmulatorOptions emulator_options() const override { return DeviceTest::emulator_options(); }

    void SetUp() override {
        DeviceBotTest::SetUp();
        write_world_templates(root.path() / "portrait");
    }

    void TearDown() override {
        show_log();
        bot.reset();
        DeviceBotTest::TearDown();
    }

    // The log on a failure (or with RALLY_LOG set in the environment).
    void show_log() {
        if (HasFailure() || std::getenv("RALLY_LOG")) std::cout << sink.dump();
    }
    // The end of one case of a table: its log shown as above, then cleared.
    void end_case() {
        show_log();
        sink.clear();
    }

    void load(const WorldOptions& o) {
        std::string err;
        ASSERT_TRUE(emu->load_scenario(build_world(o, root.path() / "portrait"), &err)) << err;
    }

    // The account's settings as a new record holds them (every monster on),
    // with the chores that would compete with rallies switched off.
    static BotSettings quiet_settings() {
        BotSettings s;
        s.enable_eggs = false;
        s.enable_champion = false;
        for (const auto& id : talmyr::event_monster_ids()) s.monster_filters[id] = true;
        for (const auto& id : talmyr::boss_monster_ids()) s.monster_filters[id] = true;
        return s;
    }

    // The card texts are read with the system's language data.
    BotServices bot_services() const override {
        BotServices services = DeviceBotTest::bot_services();
        talmyr::testing::use_system_ocr_data(services);
        return services;
    }

    // A connected, running bot in `bot`.
    void make_bot(BotSettings s = quiet_settings()) { bot = DeviceBotTest::make_bot(std::move(s)); }

    std::vector<std::string> lines() const { return sink.lines(); }

    // Every line of `wanted` appears, in this order (others may come between).
    ::testing::AssertionResult in_order(const std::vector<std::string>& wanted) const { return sink.in_order(wanted); }

    // The lines that begin with `prefix`, in order.
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : lines())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }

    // The device commands containing `text`.
    int commands_with(const std::string& text) const {
        return static_cast<int>(DeviceBotTest::commands_with(text).size());
    }

    std::unique_ptr<TalmyrBot> bot;
};

}  // namespace talmyr::testing_rally
