// Small helpers for the vision tests: a private folder tree, PNG files and a
// Vision built on that tree instead of the running program's folders.
#pragma once

#include "support/temp_dir.h"
#include "vision/vision.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace talmyr::testing_vision {

namespace fs = std::filesystem;

using talmyr::testing::TempDir;

// A w x h image whose pixels follow `seed`: structured enough to match only itself.
inline cv::Mat pattern_image(int w, int h, unsigned seed) {
    cv::Mat img(h, w, CV_8UC3);
    std::mt19937 gen(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.at<cv::Vec3b>(y, x) = cv::Vec3b(gen() & 255, gen() & 255, gen() & 255);
    return img;
}

// Encoded here and written through the path itself: cv::imwrite takes a
// narrow name, which on Windows cannot hold a folder named outside the ANSI
// code page.
inline void write_png(const fs::path& path, const cv::Mat& img) {
    fs::create_directories(path.parent_path());
    std::vector<uchar> png;
    ASSERT_TRUE(cv::imencode(".png", img, png)) << path;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Folders of a Vision that knows nothing of the running program.
inline VisionEnvironment environment_in(const fs::path& root, uint64_t seed = 1) {
    VisionEnvironment env;
    env.working_folder = root / "work";
    env.component_folder = root / "component";
    env.bot_dir = root / "component";
    env.seed = seed;
    return env;
}

// Lines a Vision sends to its log callback.
struct LogLines {
    std::vector<std::string> lines;
    LogCallback callback() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
    bool contains(const std::string& needle) const {
        for (const auto& l : lines)
            if (l.find(needle) != std::string::npos) return true;
        return false;
    }
};

// The lines a block of code writes to standard output.
template <class F>
std::vector<std::string> stdout_lines(F&& body) {
    ::testing::internal::CaptureStdout();
    body();
    std::string out = ::testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace talmyr::testing_vision
