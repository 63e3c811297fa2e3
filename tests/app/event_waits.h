// Waits on the window's event loop for what a check needs, bounded
// generously. A starved test process runs its events late, so no wait here
// takes a stretch of time without events for "done".
#pragma once

#include "app/scroll_frame.h"

#include <QApplication>
#include <QFrame>
#include <QWidget>

#include <chrono>
#include <functional>
#include <thread>
#include <tuple>

namespace talmyr::testing {

// Runs the event loop until `done` holds; false when it still does not after `limit`.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The size updates of the scroll frames at or below `root` (below every
// window when null): how many frames, how many updates ran, how many wait.
inline std::tuple<int, long, int> scroll_updates(const QWidget* root) {
    int frames = 0, pending = 0;
    long runs = 0;
    auto add = [&](const QWidget* w) {
        if (auto* f = dynamic_cast<const DoubleScrollableFrame*>(w)) {
            ++frames;
            runs += f->update_runs();
            pending += f->pending_updates();
        }
    };
    auto add_tree = [&](const QWidget* top) {
        add(top);
        for (const QFrame* f : top->findChildren<QFrame*>()) add(f);
    };
    if (root) {
        add_tree(root);
    } else {
        for (const QWidget* top : QApplication::topLevelWidgets()) add_tree(top);
    }
    return {frames, runs, pending};
}

// Runs the event loop until the posted events are delivered and the scroll
// frames' size updates have all run, with the updates those set off in turn
// (a resized content area, a layout that asks again): two passes in a row
// that neither schedule nor run one. False when updates still go on after
// `limit`.
inline bool until_settled(const QWidget* root = nullptr,
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (int calm = 0; calm < 2;) {
        if (std::chrono::steady_clock::now() > until) return false;
        const auto before = scroll_updates(root);
        QApplication::processEvents();
        QApplication::sendPostedEvents();
        const auto after = scroll_updates(root);
        if (std::get<2>(before) == 0 && after == before) {
            ++calm;
        } else {
            calm = 0;
            // An update waits on its timer: leave the processor to others meanwhile.
            if (std::get<2>(after) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

}  // namespace talmyr::testing
