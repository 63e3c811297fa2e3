// Helpers for bot tests: a log sink and services that
// keep a bot away from the PC (driven clock, recorded host calls, templates
// only from a given folder).
#pragma once

#include "controller/bot.h"
#include "support/recording_host_control.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>


namespace talmyr::testing {

class LogSink {
public:
    std::function<void(const std::string&)> callback() {
        return [this](const std::string& line) {
            // TALMYR_TEST_LOG=1 shows the lines as they come, for debugging.
            static const bool echo = std::getenv("TALMYR_TEST_LOG") != nullptr;
            if (echo) std::fprintf(stderr, "[log] %s\n", line.c_str());
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
            changed_.notify_all();
        };
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    // Index of the first line that contains `text` at or after `from`, or -1.
    int find(const std::string& text, int from = 0) const {
        std::lock_guard lock(mutex_);
        for (size_t i = static_cast<size_t>(std::max(from, 0)); i < lines_.size(); ++i) {
            if (lines_[i].find(text) != std::string::npos) return static_cast<int>(i);
        }
        return -1;
    }
    bool has(const std::string& text) const { return find(text) >= 0; }
    int count(const std::string& text) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                              [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    // Waits (real time) until a line contains `text`.
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return std::any_of(lines_.begin(), lines_.end(),
                               [&](const std::string& l) { return l.find(text) != std::string::npos; });
        });
    }
    std::string dump() const {
        std::string out;
        for (const auto& l : lines()) out += l + "\n";
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// Services for a bot under test: the given clock and host, templates read only
// from `templates_root`/<orientation>, a fixed seed.
inline BotServices test_services(std::shared_ptr<Clock> clock, std::shared_ptr<HostControl> host,
                                 const std::filesystem::path& templates_root, uint64_t seed = 1234) {
    BotServices s;
    s.clock = std::move(clock);
    s.host = std::move(host);
    s.seed = seed;
    s.templates_root = templates_root.string();
    VisionEnvironment env;
    env.working_folder = templates_root;
    env.component_folder = templates_root;
    env.bot_dir = templates_root;
    s.vision_environment = env;
    return s;
}

}  // namespace talmyr::testing

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <functional>

namespace talmyr::testing {

// Writes `dir`/`name`.png: a w x h picture of coloured 6-pixel blocks drawn
// from the name, so every name looks different and still matches after the
// device's scaling.
inline std::filesystem::path write_block_template(const std::filesystem::path& dir, const std::string& name,
                                                  int w = 90, int h = 60) {
    std::filesystem::create_directories(dir);
    cv::Mat img(h, w, CV_8UC3);
    RandomEngine rng(std::hash<std::string>{}(name));
    for (int y = 0; y < h; y += 6) {
        for (int x = 0; x < w; x += 6) {
            cv::Scalar colour(double(uniform_int(rng, 0, 255)), double(uniform_int(rng, 0, 255)),
                              double(uniform_int(rng, 0, 255)));
            cv::rectangle(img, cv::Rect(x, y, std::min(6, w - x), std::min(6, h - y)), colour, cv::FILLED);
        }
    }
    auto path = dir / (name + ".png");
    cv::imwrite(path.string(), img);
    return path;
}

}  // namespace talmyr::testing
