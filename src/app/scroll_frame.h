// DoubleScrollableFrame: a page whose content can be larger than the window
// and scrolls both ways, with a bar on the right and one at the bottom, the
// wheel (vertical) and Shift+wheel (sideways). The content area never shrinks
// below the minimum size given at construction.
#pragma once

#include "app/model/scroll_geometry.h"

#include <QFrame>

class QScrollBar;
class QVBoxLayout;

namespace talmyr {

class DoubleScrollableFrame : public QFrame {
public:
    DoubleScrollableFrame(QWidget* master, int min_width = 950, int min_height = 750);
    ~DoubleScrollableFrame() override;

    QWidget* canvas = nullptr;          // the visible part
    QScrollBar* v_scrollbar = nullptr;  // right, full height
    QScrollBar* h_scrollbar = nullptr;  // bottom, up to the vertical bar
    QWidget* scroll_content = nullptr;  // what callers fill, top to bottom
    QVBoxLayout* content_layout = nullptr;

    // Schedules a size and scroll-range update 5 ms later (one per call).
    void update_scroll_region();
    // Sizes the content area (see scroll_target) and sets the scroll ranges.
    // Content whose rows wrap (a layout with a height for its width) asks
    // for its narrowest width, so it takes the canvas's width down to that
    // (or the minimum) and the height it needs there.
    void do_update();
    // Scrolls by whole units (a tenth of the visible length each).
    void scroll_units(Qt::Orientation orientation, int units);

    // The frame the wheel serves while the pointer is over its canvas; null
    // when the pointer is over none.
    static DoubleScrollableFrame* wheel_owner();
    int update_runs() const { return update_runs_; }
    // Updates scheduled and not yet run: what a wait for the page's final
    // size waits out (the timer cannot be seen from outside).
    int pending_updates() const { return pending_updates_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void bind_mousewheel();
    void unbind_mousewheel();
    bool on_mousewheel(QWheelEvent* event);
    void place_content();

    QObject* wheel_filter_ = nullptr;
    int min_width_, min_height_;
    int update_runs_ = 0;
    int pending_updates_ = 0;
    WheelSteps vertical_steps_, horizontal_steps_;
};

}  // namespace talmyr
