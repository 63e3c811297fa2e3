// AdbClient when the link breaks under it, through Debian's real adb server
// and the simulated emulator: the server killed, the device stalling, the
// emulator gone and back on its port. Every failed request is an AdbError
// that says the device went away, and the paced reconnect brings the link
// back for the requests after it.
#include "device/adb_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/adb_fixture.h"

using namespace talmyr;
using namespace std::chrono_literals;
using talmyr::testing::DeviceTest;

namespace {

// Time moves only when told; sleeps are skipped.
class StepClock : public Clock {
public:
    double t = 0;
    double now() override { return 1.7e9 + t; }
    double monotonic() override { return t; }
    void sleep(double) override {}
};

class AdbClientRecoveryTest : public DeviceTest {
protected:
    std::unique_ptr<AdbClient> connected() {
        auto c = std::make_unique<AdbClient>(serial(), [this](const std::string& m) { lines.push_back(m); });
        c->adb_path_candidates = {};
        c->clock = clock;
        c->rng.seed(1);
        EXPECT_TRUE(c->connect()) << ::testing::PrintToString(lines);
        lines.clear();
        return c;
    }

    // Taps until one goes through, the reconnect pace (5 s) passing between
    // tries; the number of failed taps before it, or -1 when none went
    // through within `limit`.
    int taps_until_through(AdbClient& c, std::chrono::seconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        for (int failed = 0; std::chrono::steady_clock::now() < until; ++failed) {
            try {
                c.tap(10, 10, 0, 0);
                return failed;
            } catch (const adb::AdbError& e) {
                EXPECT_TRUE(e.device_gone()) << e.what();
            }
            clock->t += 5.1;
            std::this_thread::sleep_for(200ms);
        }
        return -1;
    }

    int reconnect_lines() const {
        int n = 0;
        for (const auto& l : lines) n += l == "Reconnecting to " + serial() + "...";
        return n;
    }

    std::vector<std::string> lines;
    std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();
};

}  // namespace

TEST_F(AdbClientRecoveryTest, KilledServerIsStartedAgainAndTheDeviceConnectedAgain) {
    auto c = connected();
    // What every fault below must be told from: a request that goes through.
    c->tap(10, 10, 0, 0);
    for (const char* request : {"tap", "swipe", "screenshot"}) {
        lines.clear();
        adb::HostClient(server->port()).kill_server();
        // The server answers before it closes its port and exits.
        ASSERT_TRUE(server->wait_until_gone(60s)) << request;
        std::string r = request;
        if (r == "screenshot") {
            EXPECT_TRUE(c->get_screenshot().empty()) << r;
        } else {
            EXPECT_THROW(r == "tap" ? c->tap(10, 10, 0, 0) : c->swipe(10, 10, 10, 600, 0.1), adb::AdbError) << r;
        }
        EXPECT_EQ(reconnect_lines(), 1) << r << ::testing::PrintToString(lines);
        EXPECT_GE(taps_until_through(*c, 30s), 0) << r << ::testing::PrintToString(lines);
        EXPECT_EQ(server->state(serial()), "device") << r;
        clock->t += 5.1;
    }
}

TEST_F(AdbClientRecoveryTest, StallingDeviceIsALostDeviceWithinTheTimeOut) {
    auto c = connected();
    c->timeouts.command = Millis(400);
    emu->stall_service("input", 3000);
    auto t0 = std::chrono::steady_clock::now();
    try {
        c->tap(10, 10, 0, 0);
        ADD_FAILURE() << "the stalled tap went through";
    } catch (const adb::AdbError& e) {
        EXPECT_TRUE(e.device_gone()) << e.what();
        EXPECT_STREQ(e.kind(), "AdbTimeout");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_EQ(reconnect_lines(), 1);
    emu->stall_service("input", 0);
    clock->t += 5.1;
    EXPECT_GE(taps_until_through(*c, 30s), 0) << ::testing::PrintToString(lines);
}

TEST_F(AdbClientRecoveryTest, EmulatorBackOnItsPortIsUsedAgain) {
    auto c = connected();
    emu->stop();
    std::this_thread::sleep_for(500ms);
    EXPECT_THROW(c->tap(10, 10, 0, 0), adb::AdbError);
    std::string error;
    ASSERT_TRUE(emu->start(&error)) << error;
    clock->t += 5.1;
    size_t before = emu->commands().size();
    int failed = taps_until_through(*c, 40s);
    EXPECT_GE(failed, 0) << ::testing::PrintToString(lines);
    // The server forgets the stale connection and takes the new emulator
    // at once, rather than at its own slow retry pace.
    EXPECT_LE(failed, 3);
    EXPECT_GT(emu->commands().size(), before);
}

