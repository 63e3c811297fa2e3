// The way every log line reaches the window's log box: the box belongs to the
// UI thread, lines come from any thread. A line logged on another thread
// waits in one first-in, first-out queue and the UI thread is woken once to
// take what is waiting; a line logged on the UI thread first lets the waiting
// lines through, then goes itself. Lines stay whole and in the order of the
// calls. After detach() (the window is gone) lines are dropped.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talmyr {

class LogChannel {
public:
    using Sink = std::function<void(const std::vector<std::string>& lines)>;
    using Wake = std::function<void()>;

    // `ui_thread` is the thread that owns the box. `sink` appends lines to it
    // (UI thread only); `wake` asks the UI thread, from any thread, to call
    // drain() soon, and must not call back into the channel.
    LogChannel(std::thread::id ui_thread, Sink sink, Wake wake);

    // From any thread.
    void log(std::string line);
    // UI thread: hands every waiting line to the sink.
    void drain();
    // Drops the sink and the wake; later lines go nowhere.
    void detach();

    size_t waiting() const;

private:
    std::vector<std::string> take_waiting();

    const std::thread::id ui_thread_;
    mutable std::mutex mutex_;
    std::deque<std::string> queue_;
    bool wake_pending_ = false;
    bool attached_ = true;
    Sink sink_;
    Wake wake_;
};

}  // namespace talmyr
