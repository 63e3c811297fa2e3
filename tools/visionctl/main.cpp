// visionctl: runs one screen-vision operation on image files and prints its
// result the way the operation returns it.
//
//   visionctl [--templates DIR] [--seed N] match SCREEN.png NAME [THRESHOLD]
//   visionctl [--templates DIR] [--seed N] all SCREEN.png NAME [THRESHOLD]
//   visionctl [--templates DIR] ocr IMAGE.png [CONFIG]
//   visionctl [--templates DIR] words SCREEN.png KEYWORD...
//   visionctl [--templates DIR] golden IMAGE.png
//
// The result goes to standard output as the last line(s); the vision's log
// lines go to standard error. Exit status: 0 found, 1 not found (no point,
// empty list or text, false), 2 usage or input error.
#include "core/py_format.h"
#include "core/utf8.h"
#include "device/adb/wire.h"
#include "vision/image_limits.h"
#include "vision/vision.h"

#include <opencv2/imgcodecs.hpp>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../tool_main.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: visionctl [--templates DIR] [--seed N] match SCREEN.png NAME [THRESHOLD]\n"
                 "       visionctl [--templates DIR] [--seed N] all SCREEN.png NAME [THRESHOLD]\n"
                 "       visionctl [--templates DIR] ocr IMAGE.png [CONFIG]\n"
                 "       visionctl [--templates DIR] words SCREEN.png KEYWORD...\n"
                 "       visionctl [--templates DIR] golden IMAGE.png\n");
    return 2;
}

bool parse_double(const std::string& s, double& out) {
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && ptr == s.data() + s.size();
}

bool parse_u64(const std::string& s, uint64_t& out) {
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && ptr == s.data() + s.size();
}

std::string point_text(const cv::Point& p) {
    return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
}

}  // namespace

namespace {

int run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string templates = "templates/portrait";
    std::optional<uint64_t> seed;
    size_t i = 0;
    while (i < args.size() && args[i].rfind("--", 0) == 0) {
        if (args[i] == "--templates" && i + 1 < args.size()) {
            templates = args[i + 1];
        } else if (args[i] == "--seed" && i + 1 < args.size()) {
            uint64_t v = 0;
            if (!parse_u64(args[i + 1], v)) return usage();
            seed = v;
        } else {
            return usage();
        }
        i += 2;
    }
    if (i + 2 > args.size()) return usage();
    const std::string command = args[i], image_path = args[i + 1];
    std::vector<std::string> rest(args.begin() + i + 2, args.end());

    bool known = command == "match" || command == "all" || command == "ocr" || command == "words" || command == "golden";
    if (!known) return usage();
    if ((command == "match" || command == "all") && (rest.empty() || rest.size() > 2)) return usage();
    if ((command == "ocr" && rest.size() > 1) || (command == "golden" && !rest.empty())) return usage();
    if (command == "words" && rest.empty()) return usage();
    double threshold = 0.8;
    if ((command == "match" || command == "all") && rest.size() == 2 && !parse_double(rest[1], threshold)) return usage();

    // Every error, from reading the image to the result, is one line and exit status 2.
    try {
        cv::Mat image = talmyr::read_image_file(talmyr::utf8_to_path(image_path), cv::IMREAD_COLOR);
        if (image.empty()) {
            std::fprintf(stderr, "visionctl: cannot read image %s\n", talmyr::adb::printable(image_path).c_str());
            return 2;
        }

        talmyr::VisionEnvironment env = talmyr::VisionEnvironment::from_process();
        env.seed = seed;
        talmyr::Vision vision(templates, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
                              env);
        if (command == "match") {
            talmyr::MatchResult r = vision.find_template(image, rest[0], threshold);
            std::printf("(%s, %s)\n", r.point ? point_text(*r.point).c_str() : "None",
                        talmyr::py::float_repr(r.confidence).c_str());
            return r.point ? 0 : 1;
        }
        if (command == "all") {
            auto matches = vision.find_all_templates(image, rest[0], threshold);
            for (const auto& m : matches)
                std::printf("(%d, %d, %d, %d, %s)\n", m.tap_x, m.tap_y, m.left, m.top,
                            talmyr::py::float_repr(m.confidence).c_str());
            return matches.empty() ? 1 : 0;
        }
        if (command == "ocr") {
            std::string text = rest.empty() ? vision.read_text(image) : vision.read_text(image, rest[0]);
            std::printf("%s\n", text.c_str());
            return text.empty() ? 1 : 0;
        }
        if (command == "words") {
            auto p = vision.find_text_on_screen(image, rest);
            std::printf("%s\n", p ? point_text(*p).c_str() : "None");
            return p ? 0 : 1;
        }
        bool golden = vision.is_golden_button(image);
        std::printf("%s\n", golden ? "True" : "False");
        return golden ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "visionctl: %s\n", talmyr::adb::printable(e.what(), 300).c_str());
        return 2;
    } catch (...) {
        std::fprintf(stderr, "visionctl: unknown error\n");
        return 2;
    }
}

}  // namespace

int main(int argc, char** argv) {
    talmyr::Utf8Arguments args(argc, argv);
    return run_tool("visionctl", [&] { return run(args.argc(), args.argv()); });
}
