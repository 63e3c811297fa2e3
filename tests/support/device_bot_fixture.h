// A bot on the simulated emulator through a private adb server, both on one
// free-running fake clock: every wait of the bot moves the device's time as
// well, so a 25-minute wait takes no real time. Templates are synthetic
// block patterns written for the test; scenarios place them by name.
#pragma once

#include "support/bot_harness.h"
#include "support/adb_fixture.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <functional>

namespace talmyr::testing {

// Matching one template costs a good tenth of a second, so each test gives
// its bot only the templates it needs; the emulator draws from the whole
// generated set.
class DeviceBotTest : public DeviceTest {
protected:
    // The templates of the next bot's store.
    void templates(const std::vector<std::string>& names) {
        std::filesystem::remove_all(root.path() / "portrait");
        copy_generated_templates(names, root.path() / "portrait");
    }

    devsim::EmulatorOptions emulator_options() const override {
        devsim::EmulatorOptions o = DeviceTest::emulator_options();
        o.width = device.width;
        o.height = device.height;
        o.clock = clock;
        return o;
    }

    // Loads a scenario drawn from the generated template set.
    void load(nlohmann::json scenario) {
        scenario["templates_dir"] = generated_templates().string();
        std::string err;
        ASSERT_TRUE(emu->load_scenario(scenario, &err)) << err;
    }

    // What the next bot is given: the test's clock and host, the templates of
    // templates(), the private adb server.
    virtual BotServices bot_services() const {
        BotServices services = test_services(clock, host, root.path());
        services.adb_server_port = server->port();
        return services;
    }

    // A bot for the emulator (or for `serial`, when given), its log going to
    // `sink` (and to `on_line`). connected: connect it now and mark it
    // running, for calling its operations directly; otherwise start() does both.
    std::unique_ptr<TalmyrBot> make_bot(BotSettings settings = {}, bool connected = true,
                                        const std::string& serial = {}) {
        settings.adb_serial = serial.empty() ? emu->serial() : serial;
        settings.log_callback = [this](const std::string& line) {
            sink.callback()(line);
            if (on_line) on_line(line);
        };
        auto bot = std::make_unique<TalmyrBot>(std::move(settings), bot_services());
        if (connected) {
            EXPECT_TRUE(bot->adb.connect());
            bot->running = true;
        }
        sink.clear();
        emu->clear_commands();
        return bot;
    }

    // The recorded device commands holding `text`, in order.
    std::vector<devsim::RecordedCommand> commands_with(const std::string& text) const {
        std::vector<devsim::RecordedCommand> out;
        for (const auto& c : emu->commands())
            if (c.command.find(text) != std::string::npos) out.push_back(c);
        return out;
    }
    // Lines in the order they were logged, each found after the one before.
    void expect_in_order(const std::vector<std::string>& texts) {
        int from = 0;
        for (const auto& t : texts) {
            int at = sink.find(t, from);
            ASSERT_GE(at, 0) << "missing after line " << from << ": " << t << "\n" << sink.dump();
            from = at + 1;
        }
    }

    // The recorded taps that landed inside `box` (reference pixels).
    int taps_inside(const cv::Rect& box) const {
        int n = 0;
        for (const auto& c : commands_with("input tap ")) {
            int x = 0, y = 0;
            if (std::sscanf(c.command.c_str(), "input tap %d %d", &x, &y) != 2) continue;
            const cv::Point reference(x * 720 / device.width, y * 1280 / device.height);
            if (box.contains(reference)) ++n;
        }
        return n;
    }

    // Seconds of fake time since the clock was made.
    double elapsed() { return clock->monotonic(); }

    cv::Size device{720, 1280};
    TempDir root{"talmyr_loop"};
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1.8e9);
    std::shared_ptr<RecordingHostControl> host = std::make_shared<RecordingHostControl>();
    LogSink sink;
    std::function<void(const std::string&)> on_line;
};

// Element and tap-rule pieces for scenarios: template `name` with its
// top-left corner at (x, y), and the region it covers there.
inline nlohmann::json at(const std::string& name, int x, int y) { return {{"template", name}, {"x", x}, {"y", y}}; }
inline nlohmann::json region_of(const std::string& name, int x, int y) {
    cv::Mat image = cv::imread((generated_templates() / (name + ".png")).string());
    return nlohmann::json::array({x, y, image.cols, image.rows});
}

// The city with its War tab button at (20, 1150), whose taps do `war_taps`,
// and the War tab: its header and back button, whose tap and the Back key
// lead home.
inline nlohmann::json city_and_war_tab(nlohmann::json war_taps) {
    using nlohmann::json;
    return {{"start_screen", "city"},
            {"screens",
             {{"city",
               {{"background", "#203040"},
                {"elements",
                 json::array({at("city_view_to_world_map_btn", 560, 1150), at("alliance_war_shortcut_btn", 20, 1150)})},
                {"taps", std::move(war_taps)}}},
              {"war",
               {{"background", "#402020"},
                {"elements", json::array({at("alliance_war_header", 312, 20), at("back_btn", 20, 20)})},
                {"taps", json::array({{{"region", region_of("back_btn", 20, 20)}, {"to", "city"}}})},
                {"back", "city"}}}}}};
}

}  // namespace talmyr::testing
