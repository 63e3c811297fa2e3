// AdbClient before any connect: fields as constructed, and every operation
// returns its empty result at once without logging or sleeping.
#include "device/adb_client.h"

#include <gtest/gtest.h>

using namespace talmyr;

// Pins the defaults that other code starts from. The raw size equals the portrait reference size,
// so taps before the first capture are sent unscaled.
TEST(AdbClientUnconnected, FieldsStartAsConstructed) {
    AdbClient c;
    EXPECT_EQ(c.serial, "127.0.0.1:5555");
    EXPECT_FALSE(c.device);
    EXPECT_FALSE(c.log_callback);
    EXPECT_EQ(c.adb_path, "");
    EXPECT_EQ(c.orientation, "portrait");
    EXPECT_EQ(c.last_w_raw, 720);
    EXPECT_EQ(c.last_h_raw, 1280);
    // Count, first and last entry together catch a path that was added, removed or moved to either
    // end.
    EXPECT_EQ(c.adb_path_candidates.size(), 10u);
    EXPECT_EQ(c.adb_path_candidates.front(), R"(C:\Program Files\BlueStacks_nxt\HD-Adb.exe)");
    EXPECT_EQ(c.adb_path_candidates.back(), R"(C:\Program Files\Tencent\MobileGamePC\vms\bin\adb.exe)");

    AdbClient d("emulator-5554", [](const std::string&) {}, "/opt/adb");
    EXPECT_EQ(d.serial, "emulator-5554");
    EXPECT_TRUE(d.log_callback);
    EXPECT_EQ(d.adb_path, "/opt/adb");
}

// The log and the clock are checked once at the end, so a line or a sleep from any of the calls
// would show.
TEST(AdbClientUnconnected, EveryOperationIsANoOpWithoutDevice) {
    std::vector<std::string> lines;
    auto clock = std::make_shared<FakeClock>();
    AdbClient c("127.0.0.1:5555", [&](const std::string& m) { lines.push_back(m); });
    c.clock = clock;
    c.orientation = "landscape";

    EXPECT_TRUE(c.get_screenshot().empty());
    c.tap(100, 200);
    // Passes its own delay and fourth argument, so a tap that slept before looking for a device
    // would be recorded.
    c.tap(0, 0, 2.0, 10);
    c.swipe(1, 2, 3, 4);
    c.swipe_left();
    c.swipe_right();
    c.swipe_up();
    c.swipe_down(1.0);
    EXPECT_EQ(c.run_cmd("shell input keyevent 4"), "");
    EXPECT_FALSE(c.is_game_running());
    // No value at all, as distinct from an empty name.
    EXPECT_FALSE(c.current_package());
    c.start_game();

    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(clock->sleep_calls(), 0);
    EXPECT_EQ(c.last_w_raw, 720);  // landscape does not change the starting raw size
    EXPECT_EQ(c.last_h_raw, 1280);
}
