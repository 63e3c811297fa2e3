// The bot harness of the tests: a log sink, services that keep a bot away
// from the PC (driven clock, recorded host calls, templates only from a given
// folder) and OfflineBotTest, the fixture for a bot without a device.
#pragma once

#include "controller/bot.h"
#include "support/recording_host_control.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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
    // Every one of `wanted` is a whole line, in this order (others may come between).
    ::testing::AssertionResult in_order(const std::vector<std::string>& wanted) const {
        return ordered(wanted, [](const std::string& line, const std::string& w) { return line == w; });
    }
    // Every entry of `wanted` begins a line, in this order (other lines may
    // come between).
    ::testing::AssertionResult starts_in_order(const std::vector<std::string>& wanted) const {
        return ordered(wanted, [](const std::string& line, const std::string& w) { return line.rfind(w, 0) == 0; });
    }
    std::string dump() const {
        std::string out;
        for (const auto& l : lines()) out += l + "\n";
        return out;
    }

private:
    template <typename Match>
    ::testing::AssertionResult ordered(const std::vector<std::string>& wanted, Match match) const {
        auto all = lines();
        size_t at = 0;
        for (const auto& w : wanted) {
            while (at < all.size() && !match(all[at], w)) ++at;
            if (at == all.size()) return ::testing::AssertionFailure() << "missing, or out of order: \"" << w << "\"";
            ++at;
        }
        return ::testing::AssertionSuccess();
    }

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

// Every task off (daily activity and map search are off by default): a
// running bot only passes its loop and idles, 30 s a pass.
inline BotSettings all_tasks_off() {
    BotSettings s;
    s.enable_rallies = false;
    s.enable_eggs = false;
    s.enable_champion = false;
    return s;
}

// Lets the bot's OCR read with the system's Tesseract language data.
inline void use_system_ocr_data(BotServices& services) {
    OcrLookupPaths ocr;
    ocr.data_folders = {"/usr/share/tesseract-ocr/5/tessdata"};
    services.vision_environment->ocr_paths = ocr;
}

}  // namespace talmyr::testing

namespace talmyr::testing {

// The synthetic template set generated into the build tree.
inline std::filesystem::path generated_templates() {
    return std::filesystem::path(TALMYR_BINARY_DIR) / "templates" / "portrait";
}

// Copies the generated images of `names` into `dir`, so a test decides what
// the bot's template store holds.
inline void copy_generated_templates(const std::vector<std::string>& names, const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    for (const auto& name : names) {
        std::filesystem::copy_file(generated_templates() / (name + ".png"), dir / (name + ".png"),
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

}  // namespace talmyr::testing

namespace talmyr::testing {

// A bot without a device: its own temp folder (the template root), a log
// sink, a fake clock made by make() and a recording host.
class OfflineBotTest : public ::testing::Test {
protected:
    // driven: the clock moves only when the bot sleeps (see FakeClock).
    std::unique_ptr<TalmyrBot> make(BotSettings settings = {}, bool driven = false, double epoch = 1.7e9) {
        clock = std::make_shared<FakeClock>(epoch, driven);
        settings.log_callback = sink.callback();
        auto bot = std::make_unique<TalmyrBot>(std::move(settings), bot_services());
        sink.clear();
        return bot;
    }

    // What make() gives the bot: the clock it made, the host, the templates below folder.
    virtual BotServices bot_services() const { return test_services(clock, host, folder.path()); }

    TempDir folder{"talmyr_bot"};
    LogSink sink;
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<RecordingHostControl> host = std::make_shared<RecordingHostControl>();
};

}  // namespace talmyr::testing
