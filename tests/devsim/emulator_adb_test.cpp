// The simulated emulator as Debian's adb server and command line see it.
#include "support/adb_fixture.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>

namespace talmyr::testing {
namespace {

using namespace std::chrono_literals;

uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

class EmulatorAdbTest : public DeviceTest {};

TEST_F(EmulatorAdbTest, ServerListsTheEmulatorAsDevice) {
    ProcessResult r = server->adb({"devices"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(serial() + "\tdevice"), std::string::npos) << r.output;
    EXPECT_EQ(server->state(serial()), "device");
}

TEST_F(EmulatorAdbTest, RawScreencapHasHeaderAndRgbaRows) {
    ProcessResult r = adb_device({"exec-out", "screencap"});
    ASSERT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.output.size(), 16u + 1080u * 1920u * 4u);
    EXPECT_EQ(le32(r.output, 0), 1080u);
    EXPECT_EQ(le32(r.output, 4), 1920u);
    EXPECT_EQ(le32(r.output, 8), 1u);  // RGBA_8888

    cv::Mat expected = emu->render_current();
    cv::Mat rgba(1920, 1080, CV_8UC4, r.output.data() + 16);
    cv::Mat got;
    cv::cvtColor(rgba, got, cv::COLOR_RGBA2BGR);
    EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0);
}

TEST_F(EmulatorAdbTest, PngScreencapDecodesToTheSameImage) {
    ProcessResult raw = adb_device({"exec-out", "screencap"});
    ProcessResult png = adb_device({"exec-out", "screencap", "-p"});
    ASSERT_EQ(png.exit_code, 0);
    ASSERT_GT(png.output.size(), 8u);
    EXPECT_EQ(png.output.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    std::vector<uchar> buf(png.output.begin(), png.output.end());
    cv::Mat decoded = cv::imdecode(buf, cv::IMREAD_COLOR);
    ASSERT_EQ(decoded.cols, 1080);
    ASSERT_EQ(decoded.rows, 1920);
    ASSERT_EQ(raw.output.size(), 16u + 1080u * 1920u * 4u);
    cv::Mat rgba(1920, 1080, CV_8UC4, raw.output.data() + 16);
    cv::Mat from_raw;
    cv::cvtColor(rgba, from_raw, cv::COLOR_RGBA2BGR);
    EXPECT_EQ(cv::norm(decoded, from_raw, cv::NORM_INF), 0.0);
}

TEST_F(EmulatorAdbTest, ShellCommandsAreRecordedWithTheirService) {
    double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    ProcessResult r = adb_device({"shell", "input", "tap", "150", "300"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ASSERT_TRUE(emu->wait_for_command("input tap 150 300", 5s));
    auto cmds = emu->commands();
    auto it = std::find_if(cmds.begin(), cmds.end(), [](const devsim::RecordedCommand& c) {
        return c.command == "input tap 150 300";
    });
    ASSERT_NE(it, cmds.end());
    EXPECT_EQ(it->service, "shell");
    EXPECT_GE(it->time, before - 1);

    ProcessResult echo = adb_device({"shell", "echo", "hi"});
    EXPECT_EQ(echo.output, "hi\n");
    ProcessResult size = adb_device({"shell", "wm", "size"});
    EXPECT_EQ(size.output, "Physical size: 1080x1920\n");
    ProcessResult unknown = adb_device({"shell", "frobnicate", "1"});
    EXPECT_NE(unknown.output.find("frobnicate: not found"), std::string::npos) << unknown.output;
}

}  // namespace
}  // namespace talmyr::testing
