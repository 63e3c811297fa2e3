// The device state without a socket: requests served as the transport hands
// them over, on a driven clock.
#include "device_state.h"

#include "core/clock.h"

#include <gtest/gtest.h>

#include <cstring>

namespace devsim {
namespace {

class DeviceStateTest : public ::testing::Test {
protected:
    DeviceStateTest() {
        EmulatorOptions o;
        o.width = 720;
        o.height = 1280;
        o.clock = clock;
        device = std::make_shared<DeviceState>(o);
        Scenario sc;
        std::string error;
        const nlohmann::json j = {
            {"start_screen", "city"},
            {"screens",
             {{"city", {{"background", "#203040"}, {"taps", {{{"region", {600, 1100, 100, 100}}, {"to", "world"}}}}}},
              {"world", {{"background", "#304020"}, {"after_ms", 5000}, {"after", "city"}}}}}};
        EXPECT_TRUE(parse_scenario(j, std::filesystem::current_path(), &sc, &error)) << error;
        device->load(std::move(sc));
    }
    std::string screen() {
        std::lock_guard lock(device->mu);
        device->advance_locked();
        return device->screen;
    }

    std::shared_ptr<talmyr::FakeClock> clock = std::make_shared<talmyr::FakeClock>(1.8e9, true);
    std::shared_ptr<DeviceState> device;
};

TEST_F(DeviceStateTest, ARequestIsRecordedAndAppliedInOneStep) {
    std::vector<RecordedCommand> heard;
    device->listener = [&](const RecordedCommand& rc) { heard.push_back(rc); };
    auto reply = device->serve("shell", "input tap 650 1150", clock->now());
    EXPECT_EQ(*reply.out, "");
    EXPECT_EQ(reply.after, DeviceState::After::Nothing);
    EXPECT_EQ(screen(), "world");
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].command, "input tap 650 1150");
    EXPECT_EQ(device->commands().size(), 1u);
    // The world's timer runs on the given clock.
    clock->advance(5.0);
    EXPECT_EQ(screen(), "city");
}

// A game that closes itself 3 s into its loading screen does so at every
// start, by either launch command: each start enters the screen afresh.
TEST_F(DeviceStateTest, ATimedGameStopOnTheStartScreenClosesTheGameAtEveryStart) {
    Scenario sc;
    std::string error;
    const nlohmann::json j = {
        {"start_screen", "loading"},
        {"screens",
         {{"loading", {{"background", "#101820"}, {"after_ms", 3000}, {"after", {{"action", "game_stop"}}}}},
          {"city", {{"background", "#203040"}}}}}};
    ASSERT_TRUE(parse_scenario(j, std::filesystem::current_path(), &sc, &error)) << error;
    device->load(std::move(sc));
    auto in_front = [&] {
        std::lock_guard lock(device->mu);
        device->advance_locked();
        return device->game_in_front_locked();
    };
    const char* const launches[] = {"monkey -p com.zorvindel.talmyr -c android.intent.category.LAUNCHER 1",
                                    "am start -n com.zorvindel.talmyr/.MainActivity",
                                    "monkey -p com.zorvindel.talmyr -c android.intent.category.LAUNCHER 1"};
    clock->advance(3.0);
    ASSERT_FALSE(in_front()) << "closed 3 s after the scenario's own start";
    for (const char* launch : launches) {
        clock->advance(20.0);  // however long it lay closed
        device->serve("shell", launch, clock->now());
        EXPECT_TRUE(in_front()) << launch;
        EXPECT_EQ(screen(), "loading") << launch;
        clock->advance(2.9);
        EXPECT_TRUE(in_front()) << launch;
        clock->advance(0.1);
        EXPECT_FALSE(in_front()) << launch;
    }
}

TEST_F(DeviceStateTest, ScreencapSendsTheRenderedScreenWithItsHeader) {
    auto reply = device->serve("exec", "screencap", clock->now());
    ASSERT_EQ(reply.out->size(), 16u + 720u * 1280u * 4u);
    uint32_t w = 0, h = 0;
    std::memcpy(&w, reply.out->data(), 4);
    std::memcpy(&h, reply.out->data() + 4, 4);
    EXPECT_EQ(w, 720u);
    EXPECT_EQ(h, 1280u);
    // The background #203040 in RGBA.
    const unsigned char* px = reinterpret_cast<const unsigned char*>(reply.out->data()) + 16;
    EXPECT_EQ(px[0], 0x20);
    EXPECT_EQ(px[1], 0x30);
    EXPECT_EQ(px[2], 0x40);
}

TEST_F(DeviceStateTest, FaultsAndPowerAreToldToTheTransport) {
    {
        std::lock_guard lock(device->mu);
        device->stalls["screencap"] = 700;
        device->drop_next.push_back("exec:wm");
    }
    EXPECT_EQ(device->serve("exec", "screencap -p", clock->now()).stall_ms, 700);
    EXPECT_TRUE(device->serve("exec", "wm size", clock->now()).drop_mid);
    EXPECT_FALSE(device->serve("exec", "wm size", clock->now()).drop_mid) << "only the next one";
    EXPECT_FALSE(device->refuses_connections());
    EXPECT_EQ(device->serve("reboot", "", clock->now()).after, DeviceState::After::DropAll);
    EXPECT_FALSE(device->refuses_connections());
    EXPECT_EQ(device->serve("shell", "reboot -p", clock->now()).after, DeviceState::After::PowerOff);
    EXPECT_TRUE(device->refuses_connections());
}

// A device without the game: nothing starts it, and monkey answers as it
// does for a package with nothing to launch, its arguments echoed first.
TEST(DeviceStateGame, AGameThatIsNotInstalledCannotBeStarted) {
    EmulatorOptions o;
    o.game_installed = false;
    o.clock = std::make_shared<talmyr::FakeClock>(1.8e9, true);
    DeviceState device(o);
    EXPECT_FALSE(device.game_running);
    EXPECT_EQ(device.foreground, o.launcher_package);
    const auto monkey = device.serve("shell", "monkey -p com.zorvindel.talmyr -c android.intent.category.LAUNCHER 1", 0);
    EXPECT_EQ(*monkey.out,
              "  bash arg: -p\n"
              "  bash arg: com.zorvindel.talmyr\n"
              "  bash arg: -c\n"
              "  bash arg: android.intent.category.LAUNCHER\n"
              "  bash arg: 1\n"
              "args: [-p, com.zorvindel.talmyr, -c, android.intent.category.LAUNCHER, 1]\n"
              " arg: \"-p\"\n"
              " arg: \"com.zorvindel.talmyr\"\n"
              " arg: \"-c\"\n"
              " arg: \"android.intent.category.LAUNCHER\"\n"
              " arg: \"1\"\n"
              "data=\"com.zorvindel.talmyr\"\n"
              "data=\"android.intent.category.LAUNCHER\"\n"
              "** No activities found to run, monkey aborted.\n");
    EXPECT_EQ(*device.serve("shell", "am start -n com.zorvindel.talmyr/.MainActivity", 0).out,
              "Error: Activity not started, unable to resolve Intent\n");
    EXPECT_FALSE(device.game_running);
    EXPECT_EQ(device.foreground, o.launcher_package);
    EXPECT_EQ(device.serve("shell", "pm list packages", 0).out->find("com.zorvindel.talmyr"), std::string::npos);

    // Installed, the same launch starts it.
    o.game_installed = true;
    o.game_running = false;
    DeviceState with_game(o);
    EXPECT_EQ(with_game.serve("shell", "monkey -p com.zorvindel.talmyr -c android.intent.category.LAUNCHER 1", 0)
                  .out->find("No activities"),
              std::string::npos);
    EXPECT_TRUE(with_game.game_running);
    EXPECT_EQ(with_game.foreground, "com.zorvindel.talmyr");
    EXPECT_NE(with_game.serve("shell", "pm list packages", 0).out->find("package:com.zorvindel.talmyr\n"),
              std::string::npos);
}

// The session's events wait for the bot: a notice lasts a number of the
// bot's screenshots however slowly they come, a crash is armed only once that
// notice is over, and the record tells what the bot did to each.
TEST(DeviceStateSession, OverlaysLastTheBotsLooksAndTheRecordSaysHowTheyWent) {
    EmulatorOptions o;
    o.width = 720;
    o.height = 1280;
    auto clock = std::make_shared<talmyr::FakeClock>(1.8e9, true);
    o.clock = clock;
    DeviceState device(o);
    Scenario sc;
    std::string error;
    const nlohmann::json j = nlohmann::json::parse(R"({
      "start_screen": "war",
      "screens": {"war": {"background": "#203040", "list": {"region": [0, 100, 720, 1000], "height": 3000}}},
      "overlays": [
        {"name": "advert", "shown": [[1000, null]], "blocks_input": false,
         "elements": [{"rect": [600, 900, 60, 60], "color": "#ff0000"}],
         "taps": [{"region": [600, 900, 60, 60], "action": "hide"}]},
        {"name": "offline", "shown": [[2000, null]], "until_screenshots": 3, "clears_on_game_stop": true,
         "blocks_input": false, "elements": [{"rect": [0, 0, 720, 80], "color": "#101010"}]},
        {"name": "crash", "follows": "offline", "shown": [[5000, null]], "blocks_input": false,
         "clears_on_game_stop": true, "swipes": [{"direction": "up", "action": "game_stop"}]}
      ]})");
    ASSERT_TRUE(parse_scenario(j, std::filesystem::current_path(), &sc, &error)) << error;
    device.load(std::move(sc));
    auto shot = [&] { device.serve("exec", "screencap", clock->now()); };
    auto visible = [&](const char* name) {
        std::lock_guard lock(device.mu);
        for (size_t i : device.visible_overlays_locked())
            if (device.scenario->overlays[i].name == name) return true;
        return false;
    };
    auto events = [&] {
        std::vector<std::string> out;
        for (const auto& c : device.commands())
            if (c.service == "event") out.push_back(c.command);
        return out;
    };

    clock->advance(2.5);
    shot();
    // However long the bot takes between its looks, the notice stays for three.
    clock->advance(600);
    shot();
    EXPECT_TRUE(visible("offline"));
    device.serve("shell", "am force-stop com.zorvindel.talmyr", clock->now());
    EXPECT_FALSE(visible("offline")) << "cleared by the game's stop";
    device.serve("shell", "monkey -p com.zorvindel.talmyr -c android.intent.category.LAUNCHER 1", clock->now());

    // A fresh one: the game stop above hid the notice for good, and so armed the crash.
    device.load([&] {
        Scenario again;
        EXPECT_TRUE(parse_scenario(j, std::filesystem::current_path(), &again, &error)) << error;
        return again;
    }());
    device.serve("shell", "input swipe 360 900 360 300 300", clock->now());
    EXPECT_TRUE(device.game_running) << "no crash before the notice has come and gone";
    clock->advance(2.5);
    // A bot that works on through the notice keeps it there: an input starts the count again.
    shot();
    shot();
    device.serve("shell", "input keyevent 4", clock->now());
    for (int n = 1; n <= 3; ++n) {
        EXPECT_TRUE(visible("offline")) << "screenshot " << n << " in a row";
        shot();
        if (n < 3) clock->advance(10);
    }
    EXPECT_FALSE(visible("offline")) << "gone after its third screenshot in a row";
    // A tap beside the advert's close region passes to the game; one on it closes it.
    device.serve("shell", "input tap 500 950", clock->now());
    EXPECT_TRUE(visible("advert"));
    device.serve("shell", "input tap 630 930", clock->now());
    EXPECT_FALSE(visible("advert"));

    // The crash is armed 5 s after the notice went, not before.
    device.serve("shell", "input swipe 360 900 360 300 300", clock->now());
    EXPECT_TRUE(device.game_running);
    clock->advance(5);
    shot();
    device.serve("shell", "input swipe 360 900 360 300 300", clock->now());
    EXPECT_FALSE(device.game_running);
    device.serve("shell", "am start -n com.zorvindel.talmyr/.MainActivity", clock->now());
    EXPECT_TRUE(device.game_running);

    const std::vector<std::string> want = {
        // The first scenario: the notice cleared by the game's stop.
        "overlay offline shown",
        "overlay advert shown",
        "game stopped by force stop",
        "overlay offline hidden by game stop",
        "game started by launch",
        // The second.
        "overlay offline shown",
        "overlay advert shown",
        "overlay offline hidden after 3 screenshots in a row",
        "overlay advert hidden by tap",
        "overlay crash shown",
        "game stopped by swipe",
        "overlay crash hidden by game stop",
        "game started by launch",
    };
    EXPECT_EQ(events(), want);
}

}  // namespace
}  // namespace devsim
