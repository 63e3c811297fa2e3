// A HostControl for tests: records what the auto-off asked of the PC and ends
// nothing. Optionally fails ending chosen process images.
#pragma once

#include "core/host_control.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace talmyr::testing {

class RecordingHostControl : public HostControl {
public:
    std::string end_emulator_process(const std::string& image, int adb_port) override {
        std::lock_guard lock(mutex_);
        ended_.push_back({image, adb_port});
        auto it = failures_.find(image);
        return it == failures_.end() ? std::string() : it->second;
    }

    void request_exit(int exit_code) override {
        std::lock_guard lock(mutex_);
        exits_.push_back(exit_code);
    }

    // Ending `image` reports `error`.
    void fail_for(const std::string& image, const std::string& error) {
        std::lock_guard lock(mutex_);
        failures_[image] = error;
    }

    std::vector<std::pair<std::string, int>> ended() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    std::vector<int> exits() const {
        std::lock_guard lock(mutex_);
        return exits_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, int>> ended_;
    std::vector<int> exits_;
    std::map<std::string, std::string> failures_;
};

}  // namespace talmyr::testing
