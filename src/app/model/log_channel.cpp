#include "app/model/log_channel.h"

namespace talmyr {

LogChannel::LogChannel(std::thread::id ui_thread, Sink sink, Wake wake)
    : ui_thread_(ui_thread), sink_(std::move(sink)), wake_(std::move(wake)) {}

void LogChannel::log(std::string line) {
    if (std::this_thread::get_id() == ui_thread_) {
        std::vector<std::string> lines = take_waiting();
        lines.push_back(std::move(line));
        // The sink runs on this thread only, so it needs no lock; detach()
        // runs here too and cannot come in between.
        if (attached_ && sink_) sink_(lines);
        return;
    }
    std::lock_guard lock(mutex_);
    if (!attached_) return;
    queue_.push_back(std::move(line));
    if (!wake_pending_) {
        wake_pending_ = true;
        // Under the lock, so detach() cannot remove the window in between.
        if (wake_) wake_();
    }
}

std::vector<std::string> LogChannel::take_waiting() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    wake_pending_ = false;
    return lines;
}

void LogChannel::drain() {
    std::vector<std::string> lines = take_waiting();
    if (!lines.empty() && attached_ && sink_) sink_(lines);
}

void LogChannel::detach() {
    std::lock_guard lock(mutex_);
    attached_ = false;
    queue_.clear();
    sink_ = nullptr;
    wake_ = nullptr;
}

size_t LogChannel::waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

}  // namespace talmyr
