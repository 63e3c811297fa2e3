// An answer remembered for one screenshot, so that a question asked again of
// the same image is not worked out again.
#pragma once

#include <utility>

#include <opencv2/core.hpp>

namespace talmyr {

// "The same image" is the same pixel buffer: the memo holds a reference to
// it, so the buffer cannot be freed and reused by a later capture, and the
// bot never writes into a screenshot after taking it. An empty image is never
// remembered.
template <class T>
class ScreenMemo {
public:
    // Off, nothing is found: every question is worked out afresh (the
    // benchmarks' reference path).
    bool enabled = true;

    // The answer remembered for `screen`, or null.
    const T* find(const cv::Mat& screen) const {
        if (!enabled || screen.empty() || screen.data != screen_.data || screen.size() != screen_.size() ||
            screen.type() != screen_.type() || screen.step[0] != screen_.step[0])
            return nullptr;
        return &value_;
    }

    // Remembers `value` for `screen` (forgetting the one before) and returns it.
    const T& remember(const cv::Mat& screen, T value) {
        screen_ = screen.empty() ? cv::Mat() : screen;
        value_ = std::move(value);
        return value_;
    }

    // Lets go of the screenshot and the answer.
    void forget() {
        screen_ = cv::Mat();
        value_ = T{};
    }

private:
    cv::Mat screen_;
    T value_{};
};

}  // namespace talmyr
