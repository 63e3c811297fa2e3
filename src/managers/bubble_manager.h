// The truce-bubble task of one bot. This first version holds its schedule;
// the task itself comes later.
#pragma once

#include <atomic>

namespace talmyr {

class TalmyrBot;

class BubbleManager {
public:
    // Stores the bot; reads none of its settings.
    explicit BubbleManager(TalmyrBot& bot);

    TalmyrBot& bot;
    // Epoch seconds of the next planned renewal; 0 until first known. The
    // window reads it from its own thread.
    std::atomic<double> next_bubble_renewal{0.0};
    double last_bubble_check = 0.0;

    // A bubble mode is chosen and the renewal is due. No side effects.
    bool is_ready() const;
    // One unit of work. Nothing to do yet.
    void process();
};

}  // namespace talmyr
