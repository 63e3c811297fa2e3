// Time per get_screenshot() at 1080 x 1920 through Debian's adb server and the
// simulated emulator: raw screencap against PNG. The screen changes before
// every capture, so the emulator converts (raw) or encodes (PNG) each one
// afresh, as a device does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "device/adb_client.h"
#include "devsim.h"
#include "support/adb_fixture.h"

using namespace talmyr;

namespace {

// A busy screen (gradients, shapes, text) that compresses like a game's,
// shifted by `frame` so each capture is a new image.
cv::Mat game_like_screen(int frame) {
    cv::Mat m(1920, 1080, CV_8UC3);
    // The mask wraps each channel at 256, so the gradients repeat across the screen: with frame 0,
    // column 300 gives blue 300 & 0xFF = 44.
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>((x + frame) & 0xFF), static_cast<uchar>((y / 2) & 0xFF),
                                              static_cast<uchar>(((x ^ y) + frame * 3) & 0xFF));
    // The moduli keep all 40 boxes inside the image: the left edge is at most 899 and the box 120
    // wide, so it ends by 1019 of 1080; the lowest ends by 1859 of 1920. Colours stay within 21 to
    // 255.
    for (int i = 0; i < 40; ++i)
        cv::rectangle(m, cv::Rect((i * 97 + frame) % 900, (i * 151) % 1800, 120, 60),
                      cv::Scalar(i * 6, 255 - i * 6, 128), cv::FILLED);
    cv::putText(m, "Alliance War " + std::to_string(frame), cv::Point(60, 200), cv::FONT_HERSHEY_SIMPLEX, 3,
                cv::Scalar(255, 255, 255), 5);
    return m;
}

struct Figures {
    double median_ms = 0, mean_ms = 0;
    int failures = 0;
};

// Leaves the client set to `format`. `runs` must be at least 1, since the median indexes into the
// timings.
Figures measure(AdbClient& client, devsim::Emulator& emu, ScreenshotFormat format, int runs) {
    client.screenshot_format = format;
    std::vector<double> ms;
    Figures f;
    for (int i = 0; i < runs; ++i) {
        // Drawn and handed over before the timer starts, so rendering the picture is not timed.
        // PNG frames start at 1000, apart from the raw ones for up to 1000 runs.
        emu.set_screen_image(game_like_screen(i + (format == ScreenshotFormat::Png ? 1000 : 0)));
        auto t0 = std::chrono::steady_clock::now();
        cv::Mat img = client.get_screenshot();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        // A failed capture is counted, but its time stays in the median and mean.
        if (img.empty()) ++f.failures;
    }
    std::sort(ms.begin(), ms.end());
    // With an even count this is the upper of the two middle values: 30 runs give ms[15], the 16th
    // smallest.
    f.median_ms = ms[ms.size() / 2];
    for (double v : ms) f.mean_ms += v / static_cast<double>(ms.size());
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and so becomes 3 runs.
    int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
    std::string error;
    auto server = talmyr::testing::AdbServer::start(&error);
    if (!server) {
        std::fprintf(stderr, "adb server: %s\n", error.c_str());
        return 1;
    }
    devsim::Emulator emu;  // 1080 x 1920
    if (!emu.start(&error) || !server->connect(emu.serial(), &error) ||
        !server->wait_for_state(emu.serial(), "device", std::chrono::seconds(15))) {
        std::fprintf(stderr, "emulator: %s\n", error.c_str());
        return 1;
    }
    AdbClient client(emu.serial(), [](const std::string& m) { std::printf("  log: %s\n", m.c_str()); });
    if (!client.connect()) return 1;
    // Printed before the first measure(), which overwrites the format that connect() left.
    std::printf("connect picked: %s\n", client.screenshot_format == ScreenshotFormat::Raw ? "raw" : "PNG");

    measure(client, emu, ScreenshotFormat::Raw, 3);  // warm-up
    Figures raw = measure(client, emu, ScreenshotFormat::Raw, runs);
    Figures png = measure(client, emu, ScreenshotFormat::Png, runs);
    std::printf("get_screenshot, 1080 x 1920 device -> 720 x 1280, %d captures each\n", runs);
    std::printf("  raw screencap    median %7.2f ms   mean %7.2f ms   failures %d\n", raw.median_ms, raw.mean_ms,
                raw.failures);
    std::printf("  screencap -p     median %7.2f ms   mean %7.2f ms   failures %d\n", png.median_ms, png.mean_ms,
                png.failures);
    std::printf("  PNG / raw        %.2f x (median)   %.2f x (mean)\n", png.median_ms / raw.median_ms,
                png.mean_ms / raw.mean_ms);
    emu.stop();
    return 0;
}
