// The world-map search task of one bot. This first version holds its
// schedule; the search itself comes later.
#pragma once

namespace talmyr {

class TalmyrBot;

class MapSearchManager {
public:
    // Stores the bot; reads none of its settings.
    explicit MapSearchManager(TalmyrBot& bot);

    TalmyrBot& bot;
    double next_search_time = 0.0;  // epoch seconds; 0 = due at once

    // Map search is on and due. No side effects.
    bool is_ready() const;
    // One sweep. Nothing to do yet.
    void process();
};

}  // namespace talmyr
