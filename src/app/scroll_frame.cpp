/*
 * Shows a content widget through a smaller canvas, with two scroll bars and the mouse wheel to
 * move it. Resize and layout events reach eventFilter, which schedules do_update; that sizes the
 * content, sets the bar ranges and lets place_content shift the content by the bar values. Enter
 * and Leave events on the canvas decide which frame is recorded as the wheel's owner, and the
 * owner's filter is the one installed on the application. Wheel events then become bar movements,
 * and so end in place_content too.
 */
#include "app/scroll_frame.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <functional>

namespace talmyr {

namespace {

// One frame at a time serves the wheel: the one whose canvas the pointer
// entered last, until the pointer leaves it.
QPointer<DoubleScrollableFrame> g_wheel_owner;

constexpr int kUpdateDelayMs = 5;

// The application-wide filter of the frame that holds the wheel.
class WheelFilter : public QObject {
public:
    // The callback captures the frame, and the frame is also this object's parent, so the filter
    // is deleted along with the frame it calls.
    WheelFilter(QObject* parent, std::function<bool(QWheelEvent*)> on_wheel)
        : QObject(parent), on_wheel_(std::move(on_wheel)) {}
    // Qt sends a turn of the wheel to the native window object first and then to the widget under
    // the pointer. The first is no widget and is let through; stopping it there would keep the
    // event from reaching a widget at all.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Taken once, at the widget it was sent to, so no parent sees it again.
        if (event->type() == QEvent::Wheel && watched->isWidgetType()) return on_wheel_(static_cast<QWheelEvent*>(event));
        return false;
    }

private:
    std::function<bool(QWheelEvent*)> on_wheel_;
};

const char* kScrollBarStyle =
    "QScrollBar { background: transparent; border: none; margin: 0px; }"
    "QScrollBar:vertical { width: 16px; } QScrollBar:horizontal { height: 16px; }"
    "QScrollBar::handle { background: #565B5E; border-radius: 6px; margin: 3px; }"
    "QScrollBar::handle:hover { background: #7A848D; }"
    "QScrollBar::handle:vertical { min-height: 24px; } QScrollBar::handle:horizontal { min-width: 24px; }"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background: none; }";

}  // namespace

DoubleScrollableFrame::DoubleScrollableFrame(QWidget* master, int min_width, int min_height)
    : QFrame(master), min_width_(min_width), min_height_(min_height) {
    setStyleSheet("");
    canvas = new QWidget(this);
    canvas->setObjectName("canvas");
    canvas->setAttribute(Qt::WA_StyledBackground);
    // The #canvas selector keeps the colour from cascading to the content and its children.
    canvas->setStyleSheet("#canvas { background-color: #0F0F0F; }");
    v_scrollbar = new QScrollBar(Qt::Vertical, this);
    h_scrollbar = new QScrollBar(Qt::Horizontal, this);
    for (QScrollBar* bar : {v_scrollbar, h_scrollbar}) {
        bar->setStyleSheet(kScrollBarStyle);
        bar->setRange(0, 0);
        // Dragging a bar, scroll_units and a range that cuts the value down all end in
        // valueChanged, so the content follows the bars whatever moved them.
        connect(bar, &QScrollBar::valueChanged, this, [this] { place_content(); });
    }

    // The vertical bar takes the whole height; the horizontal one ends where it begins.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addWidget(canvas, 0, 0);
    grid->addWidget(v_scrollbar, 0, 1, 2, 1);
    grid->addWidget(h_scrollbar, 1, 0);

    // The content is a child of the canvas but in no layout of it, so it can be moved to negative
    // positions, and the canvas clips what sticks out.
    scroll_content = new QWidget(canvas);
    scroll_content->setObjectName("scroll_content");
    content_layout = new QVBoxLayout(scroll_content);
    content_layout->setContentsMargins(0, 0, 0, 0);
    content_layout->setSpacing(0);
    // The layout arranges the children but leaves the size of scroll_content to do_update.
    content_layout->setSizeConstraint(QLayout::SetNoConstraint);
    scroll_content->move(0, 0);
    scroll_content->resize(min_width_, min_height_);

    canvas->installEventFilter(this);
    scroll_content->installEventFilter(this);
    // The filter is only created here; bind_mousewheel installs it when the pointer enters the
    // canvas.
    wheel_filter_ = new WheelFilter(this, [this](QWheelEvent* e) { return on_mousewheel(e); });
}

DoubleScrollableFrame::~DoubleScrollableFrame() {
    // Qt clears a QPointer in the base class destructor, which runs later, so the comparison still
    // works here. wheel_filter_ also still exists and can be taken off the application.
    if (g_wheel_owner == this) unbind_mousewheel();
}

DoubleScrollableFrame* DoubleScrollableFrame::wheel_owner() { return g_wheel_owner.data(); }

// Each call starts its own timer, so three calls within the delay give three runs, and
// pending_updates_ goes from 3 back to 0. With the frame as the timer's context, a destroyed frame
// gets no call.
void DoubleScrollableFrame::update_scroll_region() {
    QPointer<DoubleScrollableFrame> self(this);
    ++pending_updates_;
    QTimer::singleShot(kUpdateDelayMs, this, [self] {
        if (!self) return;
        // Lowered before the run, because do_update may resize the content, and that Resize event
        // schedules a further update which has to stay counted.
        --self->pending_updates_;
        self->do_update();
    });
}

void DoubleScrollableFrame::do_update() {
    if (!canvas || !scroll_content) return;
    ++update_runs_;
    const Size2 minimum{min_width_, min_height_}, visible{canvas->width(), canvas->height()};
    Size2 target;
    if (content_layout->hasHeightForWidth()) {
        // Rows that wrap need only their widest part's width; their height
        // follows the width they get.
        const int narrowest = content_layout->minimumSize().width();
        // Two passes, since the height of wrapping rows depends on the final width. The first
        // passes a height of 0 and uses only the resulting width; the second adds the height
        // needed at that width.
        const int width = scroll_target(minimum, visible, {narrowest, 0}).width;
        target = scroll_target(minimum, visible, {narrowest, content_layout->heightForWidth(width)});
    } else {
        const QSize requested = content_layout->sizeHint();
        target = scroll_target(minimum, visible, {requested.width(), requested.height()});
    }
    // A size that already fits is left alone, so the cycle of Resize event, update and resize ends
    // once the target settles.
    if (scroll_content->width() != target.width || scroll_content->height() != target.height)
        scroll_content->resize(target.width, target.height);
    // The scroll region is the content area; what the canvas shows of it is the page.
    v_scrollbar->setRange(0, std::max(0, target.height - canvas->height()));
    // At least 1, so a canvas that has no height yet still gives a usable page step.
    v_scrollbar->setPageStep(std::max(1, canvas->height()));
    v_scrollbar->setSingleStep(unit_pixels(canvas->height()));
    // Content 1200 wide on a canvas 800 wide gives a range of 0 to 400. Content that fits gives 0
    // to 0, which also brings the bar's value back to 0.
    h_scrollbar->setRange(0, std::max(0, target.width - canvas->width()));
    h_scrollbar->setPageStep(std::max(1, canvas->width()));
    h_scrollbar->setSingleStep(unit_pixels(canvas->width()));
    // A new range changes the value, and so emits valueChanged, only when the old value falls
    // outside it; this call covers the other cases.
    place_content();
}

// Bar values of 120 and 300 put the content's corner at (-120, -300), so the canvas shows it from
// that point on.
void DoubleScrollableFrame::place_content() { scroll_content->move(-h_scrollbar->value(), -v_scrollbar->value()); }

void DoubleScrollableFrame::scroll_units(Qt::Orientation orientation, int units) {
    QScrollBar* bar = orientation == Qt::Vertical ? v_scrollbar : h_scrollbar;
    const int visible = orientation == Qt::Vertical ? canvas->height() : canvas->width();
    // The bar limits the value to its range, so units past either end stop at that end.
    bar->setValue(bar->value() + units * unit_pixels(visible));
}

void DoubleScrollableFrame::bind_mousewheel() {
    if (g_wheel_owner == this) return;
    // An Enter can come while another frame is still recorded; its filter has to go first, or two
    // frames would handle the same wheel event.
    if (g_wheel_owner) g_wheel_owner->unbind_mousewheel();
    g_wheel_owner = this;
    vertical_steps_.reset();
    horizontal_steps_.reset();
    qApp->installEventFilter(wheel_filter_);
}

void DoubleScrollableFrame::unbind_mousewheel() {
    // The filter removed is that of the recorded owner; with no owner there is nothing to remove.
    if (DoubleScrollableFrame* owner = g_wheel_owner.data()) qApp->removeEventFilter(owner->wheel_filter_);
    g_wheel_owner = nullptr;
}

bool DoubleScrollableFrame::on_mousewheel(QWheelEvent* event) {
    // An open drop-down list keeps its own wheel.
    if (QApplication::activePopupWidget()) return false;
    const QPoint angle = event->angleDelta();
    // Shift with an angle of (0, -120) scrolls sideways by a delta of -120; a tilted wheel giving
    // (120, 0) goes sideways without Shift. The vertical angle wins when both are set.
    const bool horizontal = (event->modifiers() & Qt::ShiftModifier) || (angle.y() == 0 && angle.x() != 0);
    const int delta = angle.y() != 0 ? angle.y() : angle.x();
    WheelSteps& steps = horizontal ? horizontal_steps_ : vertical_steps_;
    if (int units = steps.units(delta)) scroll_units(horizontal ? Qt::Horizontal : Qt::Vertical, units);
    // Consumed even when the delta gave no unit or the bar is at its end, so the widget under the
    // pointer does not act on it as well.
    return true;
}

bool DoubleScrollableFrame::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Resize:
            // A canvas resize changes the visible size; a content resize can change the height its
            // rows need.
            if (watched == canvas || watched == scroll_content) update_scroll_region();
            break;
        case QEvent::LayoutRequest:
            // The content asks for another size (a panel opened or closed).
            if (watched == scroll_content) update_scroll_region();
            break;
        case QEvent::Enter:
            // Moving from the canvas onto a widget inside the content sends the canvas no Leave,
            // since Qt counts a child's area as part of its parent. The wheel therefore stays
            // bound over the whole page.
            if (watched == canvas) bind_mousewheel();
            break;
        case QEvent::Leave:
            if (watched == canvas) unbind_mousewheel();
            break;
        default:
            break;
    }
    // The events are only observed here, so the watched widgets still handle them as usual.
    return QFrame::eventFilter(watched, event);
}

}  // namespace talmyr
