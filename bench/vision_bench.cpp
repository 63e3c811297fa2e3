// Screen vision costs: find_template on a full reference screen for three
// template sizes, and read_text on a crop through the in-process engine
// against the tesseract program run as a child process on the same image.
#include "core/subprocess.h"
#include "support/temp_dir.h"
#include "textrender.h"
#include "vision/vision.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace talmyr;

namespace {

// The median shrugs off a single slow call while the mean takes it in, so a wide gap between the
// two means the timings were uneven.
struct Figures {
    double median_ms = 0;
    double mean_ms = 0;
};

// Runs call once untimed and then the given number of times, so 30 calls means 31 runs. The count
// must be at least 1, because the median and the mean both need a sample.
Figures time_calls(int calls, const std::function<void()>& call) {
    call();  // warm-up: caches, lazy engine start
    std::vector<double> ms;
    for (int i = 0; i < calls; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        call();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    Figures f;
    // With an even count this is the upper of the two middle values: for 30 samples it is index
    // 15, the 16th smallest.
    f.median_ms = ms[ms.size() / 2];
    for (double v : ms) f.mean_ms += v;
    f.mean_ms /= ms.size();
    return f;
}

// Random colour blocks of 6 x 6 pixels, the same for the same seed. The small grid is rounded up
// and the enlarged image cut back: a height of 1280 gives 214 rows, 1284 pixels, cropped to 1280.
cv::Mat noise(int w, int h, unsigned seed) {
    cv::Mat small((h + 5) / 6, (w + 5) / 6, CV_8UC3), img;
    cv::RNG rng(seed);
    rng.fill(small, cv::RNG::UNIFORM, 0, 256);
    cv::resize(small, img, cv::Size(small.cols * 6, small.rows * 6), 0, 0, cv::INTER_NEAREST);
    // The clone gives the result its own memory instead of a view into the larger enlarged image.
    return img(cv::Rect(0, 0, w, h)).clone();
}

}  // namespace

int main() {
    // Declared before vision, so the folder that env points to is removed only after vision has
    // been destroyed.
    talmyr::testing::TempDir tmp;
    VisionEnvironment env;
    env.working_folder = env.component_folder = env.bot_dir = tmp.path();
    env.seed = 1;
    Vision vision("templates/portrait", [](const std::string&) {}, env);

    std::printf("find_template on a 720 x 1280 BGR screen, a fresh screen each call (median and mean of 30 calls)\n");
    cv::Mat screen = noise(720, 1280, 7);
    for (cv::Size size : {cv::Size(40, 20), cv::Size(120, 60), cv::Size(300, 150)}) {
        // The width doubles as the seed: 40, 120 and 300 give patterns different from each other
        // and from the screen's seed 7.
        cv::Mat t = noise(size.width, size.height, size.width);
        // Pasting the template into the screen guarantees an exact match. Each larger one covers
        // the last at the same corner, and the largest ends at x 500, y 750, still inside the
        // screen.
        t.copyTo(screen(cv::Rect(200, 600, size.width, size.height)));
        std::string name = "t" + std::to_string(size.width);
        vision.templates.insert_or_replace(name, t);
        Figures f = time_calls(30, [&] {
            // The same screen is searched every time, so without this the later calls could reuse
            // work cached by the first.
            vision.matcher.clear_cache();
            vision.find_template(screen, name);
        });
        std::printf("  %3d x %3d: %7.2f ms per call (mean %.2f)\n", size.width, size.height, f.median_ms, f.mean_ms);
    }

    cv::Mat crop(60, 300, CV_8UC3, cv::Scalar(235, 235, 235));
    textrender::draw_text(crop, "Rally 12:34 Lv.5", cv::Point(12, 42), 28, cv::Scalar(20, 20, 20));
    // The child process gets what read_text gives the engine: the crop twice
    // the size and grey, written to a PNG first, as a wrapper of the program must.
    cv::Mat big, grey;
    // Enlarging to 600 x 120 and the grey conversion happen once, outside the timing; only the PNG
    // write is charged to the child process.
    cv::resize(crop, big, cv::Size(), 2.0, 2.0, cv::INTER_CUBIC);
    cv::cvtColor(big, grey, cv::COLOR_BGR2GRAY);
    std::string png = (tmp / "crop.png").string();

    // Tesseract's page segmentation modes: 7 takes the image as one line of text, 11 looks for
    // scattered text in no set order.
    for (const char* psm : {"7", "11"}) {
        std::string config = std::string("--psm ") + psm;
        std::string in_text, cli_text;
        Figures in_process = time_calls(20, [&] { in_text = vision.read_text(crop, config); });
        Figures cli = time_calls(20, [&] {
            cv::imwrite(png, grey);
            ProcessOptions options;
            options.timeout = std::chrono::seconds(30);
            cli_text = run_process({"tesseract", png, "stdout", "--psm", psm}, options).output;
        });
        while (!cli_text.empty() && (cli_text.back() == '\n' || cli_text.back() == '\f')) cli_text.pop_back();
        std::printf("read_text on a 300 x 60 crop, %s (median of 20 calls)\n", config.c_str());
        std::printf("  in process:           %7.2f ms per call (mean %.2f), read '%s'\n", in_process.median_ms,
                    in_process.mean_ms, in_text.c_str());
        std::printf("  tesseract program:    %7.2f ms per call (mean %.2f), read '%s'\n", cli.median_ms, cli.mean_ms,
                    cli_text.c_str());
        // Above 1 the in-process engine is the faster one: 120 ms against 40 ms prints 3.0.
        std::printf("  program / in process: %7.1f x\n", cli.median_ms / in_process.median_ms);
    }
    return 0;
}
