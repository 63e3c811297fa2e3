/*
 * Builds the window's controls on Qt widgets and lays them out. Buttons, entries, panels and
 * labels get their look from style sheets, while CtkCheckBox and OptionMenu paint themselves from
 * stored colours. A user's action goes from a widget signal to a callback or, through Bindings,
 * into a UI variable; a trace on that variable carries changes back to the widget. SegmentedButton
 * and WrapLayout leave their arithmetic to the plain functions share_width and wrap_lines, which
 * need no widget. The packing helpers express padding as nested rows with margins, and
 * clear_layout takes such nests apart again.
 */
#include "app/ctk_widgets.h"

#include "app/shell/crash_report.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>
#include <QStyleOptionButton>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>

namespace talmyr {

namespace {

const QColor kText("#DCE4EE");
const QColor kCheckBorder("#949A9F");
constexpr int kControlHeight = 28;  // buttons, menus and entries without a height of their own
// Room between a tab title and its segment's side edges.
constexpr int kSegmentTextRoom = 10;
// The smallest text a tab title shrinks to when the bar cannot hold the titles.
constexpr int kSegmentMinPixels = 10;

// Counts up from 1 for the life of the process, so unnamed panels become panel_1, panel_2 and so
// on. The number is never reused, even after a panel is deleted.
int next_panel_id() {
    static int id = 0;
    return ++id;
}

}  // namespace

void run_guarded(const char* handler, const std::function<void()>& fn) {
    try {
        fn();
    } catch (...) {
        // Has to run inside the catch block, because std::current_exception() gives the caught
        // error only while it is being handled. Catching everything here keeps an exception from
        // passing into Qt's event loop, which is not built to carry one.
        std::string report = describe_exception(std::current_exception());
        std::fprintf(stderr, "Error in window handler %s: %s\n", handler, report.c_str());
        std::fflush(stderr);
    }
}

void clear_layout(QLayout* layout) {
    // takeAt(0) gives null once the layout is empty, which ends the loop. The item has already
    // left the layout when its widget is deleted. For a nested layout, item and inner are the same
    // object, so it is emptied first and then freed by the delete of item.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) delete w;
        if (QLayout* inner = item->layout()) clear_layout(inner);
        delete item;
    }
}

// Qt reads a single & in button and menu text as the mark of a shortcut letter and a double one as
// a plain &. "Save & exit" is therefore passed on as "Save && exit" and shows as "Save & exit".
QString plain_button_text(const std::string& text) { return qs(text).replace("&", "&&"); }

QFont pixel_font(int pixels, bool bold, const QString& family) {
    QFont f = family.isEmpty() ? QFont() : QFont(family);
    // Sizing in pixels matters beyond the look: SegmentedButton::fit_titles counts down from
    // pixelSize(), which Qt reports as -1 for a font sized in points.
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// --- CtkButton ---------------------------------------------------------------

CtkButton::CtkButton(const QString& text, QWidget* parent, const QString& fg_color, const QString& hover_color)
    : QPushButton(text, parent), fg_(fg_color), hover_(hover_color) {
    setFixedHeight(kControlHeight);
    setCursor(Qt::PointingHandCursor);
    restyle();
}

void CtkButton::set_colors(const QString& fg_color, const QString& hover_color) {
    fg_ = fg_color;
    hover_ = hover_color;
    restyle();
}

void CtkButton::set_text_color(const QString& color) {
    text_color_ = color;
    restyle();
}

void CtkButton::set_corner_radius(int radius) {
    radius_ = radius;
    restyle();
}

void CtkButton::set_text_room(int pixels) {
    room_ = pixels;
    restyle();
}

void CtkButton::set_anchor_west() {
    west_ = true;
    restyle();
}

// Rebuilds the whole style sheet from the fields, since setStyleSheet replaces the previous one; a
// setter that changed a field without calling this would have no visible effect. The arguments
// follow the placeholder numbers, not their positions in the text: the first arg call fills %1 to
// %3 together, and each later call fills the lowest number left, so radius is %4, alignment %5 and
// side padding %6.
void CtkButton::restyle() {
    const QString bg = fg_ == "transparent" ? "transparent" : fg_;
    setStyleSheet(QString("QPushButton { background-color: %1; color: %3; border: none; border-radius: %4px;"
                          " padding: 0px %6px; %5 }"
                          "QPushButton:hover { background-color: %2; }"
                          "QPushButton:disabled { color: #9E9E9E; }")
                      .arg(bg, hover_, text_color_)
                      .arg(radius_)
                      .arg(west_ ? "text-align: left;" : "")
                      .arg(room_));
}

// --- CtkCheckBox -------------------------------------------------------------

CtkCheckBox::CtkCheckBox(const QString& text, QWidget* parent, const QString& fg_color, int box_size)
    : QCheckBox(text, parent), fg_(fg_color), box_(box_size) {
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the box when the pointer enters or leaves; paintEvent picks colours by
    // underMouse() and would otherwise show a stale state.
    setAttribute(Qt::WA_Hover);
}

void CtkCheckBox::set_fg_color(const QString& color) {
    fg_ = color;
    update();
}

QSize CtkCheckBox::sizeHint() const {
    // The 6 pixels are the gap between box and text and must match the text offset in paintEvent.
    // A 24 pixel box with text 50 pixels wide asks for 24 + 56 + 2 = 82.
    const int text_w = text().isEmpty() ? 0 : 6 + fontMetrics().horizontalAdvance(text());
    return {box_ + text_w + 2, std::max(box_, fontMetrics().height()) + 2};
}

void CtkCheckBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal border = box_ >= 20 ? 3.0 : 2.0;
    // A pen paints half its width on either side of the path, so the square is inset by half the
    // border. For a box of 24 the border is 3, the path runs from x = 2 to 23, and the painted
    // edge from 0.5 to 24.5.
    const QRectF box(border / 2 + 0.5, (height() - box_) / 2.0 + border / 2, box_ - border, box_ - border);
    const qreal radius = box_ / 4.0;
    // The fill changes under the pointer only if a hover colour was set. The unticked border below
    // brightens regardless, as it needs no such colour.
    const bool hover = underMouse() && !hover_.isEmpty();
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(hover ? hover_ : fg_));
        // No pen is used for the fill, so the square grows by half a border on each side to cover
        // the same outer area as the unticked outline. The box thus keeps its size when ticked.
        p.drawRoundedRect(box.adjusted(-border / 2, -border / 2, border / 2, border / 2), radius, radius);
        QPen tick(Qt::white, std::max(1.5, box_ / 9.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(tick);
        p.setBrush(Qt::NoBrush);
        const QPointF pts[] = {{box.left() + box.width() * 0.22, box.top() + box.height() * 0.52},
                               {box.left() + box.width() * 0.43, box.top() + box.height() * 0.72},
                               {box.left() + box.width() * 0.78, box.top() + box.height() * 0.30}};
        p.drawPolyline(pts, 3);
    } else {
        p.setPen(QPen(underMouse() ? kText : kCheckBorder, border));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, radius, radius);
    }
    if (!text().isEmpty()) {
        p.setPen(isEnabled() ? kText : QColor("#6B6B6B"));
        p.setFont(font());
        QRect text_rect(box_ + 6, 0, width() - box_ - 6, height());
        p.drawText(text_rect, Qt::AlignVCenter | Qt::AlignLeft, text());
    }
}

// --- OptionMenu --------------------------------------------------------------

OptionMenu::OptionMenu(QWidget* parent, const std::vector<std::string>& values, const QString& fg_color,
                       const QString& button_color)
    : QPushButton(parent), values_(values), fg_(fg_color), button_(button_color) {
    setFixedHeight(kControlHeight);
    // With a fixed policy the layout gives the menu exactly its sizeHint, so the width follows the
    // chosen text and set_width.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    if (!values_.empty()) setText(qs(values_.front()));
    connect(this, &QPushButton::clicked, this, [this] { open_list(); });
}

// Replaces only the list offered on the next click. The shown text stays, even if the new list
// lacks it, and on_choice does not run.
void OptionMenu::set_values(const std::vector<std::string>& values) { values_ = values; }

void OptionMenu::set_width(int width) {
    width_ = width;
    updateGeometry();
}

QSize OptionMenu::sizeHint() const {
    // At least the given width; wider when the chosen text needs it.
    const int needed = 8 + fontMetrics().horizontalAdvance(text()) + 10 + height();
    return {std::max(width_, needed), height()};
}

// The text changes before the callback runs, so a handler that reads the menu sees the new choice.
// The value is not checked against the list.
void OptionMenu::choose(const std::string& value) {
    setText(qs(value));
    if (on_choice) on_choice(value);
}

void OptionMenu::open_list() {
    QMenu menu(this);
    menu.setStyleSheet(QString("QMenu { background-color: %1; color: #DCE4EE; border: 1px solid %2; }"
                               "QMenu::item { padding: 5px 18px; }"
                               "QMenu::item:selected { background-color: %2; }")
                           .arg(fg_, button_));
    menu.setFont(font());
    menu.setMinimumWidth(width());
    // Each action carries its index, because the action's text has its & doubled and equal values
    // could not be told apart by text.
    for (size_t i = 0; i < values_.size(); ++i) menu.addAction(plain_button_text(values_[i]))->setData(int(i));
    // Opens at the button's lower left corner and runs its own event loop until the list closes;
    // the result is null when the user dismisses it without choosing.
    QAction* chosen = menu.exec(mapToGlobal(QPoint(0, height())));
    if (!chosen) return;
    const int i = chosen->data().toInt();
    // Other events are handled while the list is open, so set_values may have put in a shorter
    // list; the index is checked against the list as it is now.
    if (i >= 0 && i < static_cast<int>(values_.size())) choose(values_[i]);
}

void OptionMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = 6;
    const qreal arrow_w = height();
    QPainterPath whole;
    whole.addRoundedRect(r, radius, radius);
    p.setPen(Qt::NoPen);
    p.fillPath(whole, QColor(fg_));
    QPainterPath arrow_part;
    arrow_part.addRect(QRectF(r.right() - arrow_w, r.top(), arrow_w, r.height()));
    // Cutting the arrow's rectangle with the rounded outline keeps the right corners round. Under
    // the pointer the arrow part takes the main fill colour and blends into the rest.
    p.fillPath(whole.intersected(arrow_part), QColor(underMouse() ? fg_ : button_));
    const QPointF c(r.right() - arrow_w / 2, r.center().y());
    const QPointF tri[] = {{c.x() - 4.5, c.y() - 2.0}, {c.x() + 4.5, c.y() - 2.0}, {c.x(), c.y() + 3.0}};
    p.setBrush(isEnabled() ? kText : QColor("#6B6B6B"));
    p.drawPolygon(tri, 3);
    p.setPen(isEnabled() ? kText : QColor("#6B6B6B"));
    p.setFont(font());
    QRectF text_rect = r.adjusted(8, 0, -arrow_w - 4, 0);
    p.drawText(text_rect, Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(text(), Qt::ElideRight, static_cast<int>(text_rect.width())));
}

void OptionMenu::wheelEvent(QWheelEvent* event) { event->ignore(); }

// --- SegmentedButton ---------------------------------------------------------

SegmentedButton::SegmentedButton(QWidget* parent, const QFont& font, int height) : QFrame(parent), font_(font) {
    // The style sheet below selects by this name, so the two must change together.
    setObjectName("menu_btn");
    setFixedHeight(height);
    setStyleSheet("#menu_btn { background-color: #4A4D50; border-radius: 6px; }");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(3, 3, 3, 3);
    row->setSpacing(3);
}

// Works in passes. For a total of 100 and needs 50, 10, 10, 10 the first share is 25, so the 50 is
// granted and 50 pixels remain for three. The next share is 16, which covers the others, and the
// passes stop. The result is 50, 17, 17, 16.
std::vector<int> share_width(int total, const std::vector<int>& needs) {
    const size_t n = needs.size();
    std::vector<bool> given(n, false);
    int rest = total;
    size_t open = n;
    // A title that needs more than an even share of what is left gets its need,
    // until every remaining one fits its share.
    for (bool changed = true; changed && open > 0;) {
        changed = false;
        // The share stays fixed during a pass while rest and open change, so the outcome of a pass
        // does not depend on the order of the needs. Each repeated pass has granted at least one
        // need, so the loop ends.
        const int share = rest / static_cast<int>(open);
        for (size_t i = 0; i < n; ++i)
            if (!given[i] && needs[i] > share) {
                given[i] = true;
                rest -= needs[i];
                --open;
                changed = true;
            }
    }
    std::vector<int> widths = needs;
    // Either there were no segments or each one was granted its need; returning here also avoids
    // dividing by zero below.
    if (open == 0) return widths;
    const int share = rest / static_cast<int>(open);
    // The division drops up to open - 1 pixels; the first ungranted segments get one extra each,
    // so that the widths add up to the total.
    int left_over = rest - share * static_cast<int>(open);
    for (size_t i = 0; i < n; ++i)
        if (!given[i]) widths[i] = share + (left_over-- > 0 ? 1 : 0);
    return widths;
}

void SegmentedButton::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    fit_titles();
}

void SegmentedButton::fit_titles() {
    if (buttons_.empty()) return;
    auto* row = static_cast<QHBoxLayout*>(layout());
    const QMargins m = row->contentsMargins();
    const int n = static_cast<int>(buttons_.size());
    // Only what the segments themselves can use: a bar 300 wide with four tabs, margins of 3 and
    // spacing of 3 leaves 300 - 6 - 9 = 285.
    const int room = width() - m.left() - m.right() - row->spacing() * (n - 1);
    // Starts from the font given at construction rather than the one now on the buttons, so titles
    // grow back when the bar widens or the titles get shorter.
    QFont font = font_;
    std::vector<int> needs;
    // Refills needs as a side effect of summing it. The loop below measures again after each step
    // down, so needs matches the final font when share_width reads it.
    auto measure = [&] {
        const QFontMetrics fm(font);
        needs.clear();
        int sum = 0;
        for (auto* b : buttons_) sum += needs.emplace_back(fm.horizontalAdvance(b->text()) + 2 * kSegmentTextRoom);
        return sum;
    };
    // Titles too long for the bar get a smaller text rather than being cut.
    while (measure() > room && font.pixelSize() > kSegmentMinPixels) font.setPixelSize(font.pixelSize() - 1);
    const std::vector<int> widths = share_width(room, needs);
    for (int i = 0; i < n; ++i) {
        if (buttons_[i]->font() != font) buttons_[i]->setFont(font);
        // The widths act as stretch factors. When the titles fit they add up to the room, so
        // dividing the room in proportion gives each segment its computed pixels.
        row->setStretch(i, std::max(1, widths[i]));
    }
}

void SegmentedButton::set_values(const std::vector<std::string>& values) {
    // With an unchanged count the buttons are kept and only renamed. Their click handlers stay
    // valid because they read the title at the time of the click. restyle has to follow, since the
    // highlight depends on the titles.
    if (values.size() == buttons_.size()) {
        for (size_t i = 0; i < values.size(); ++i) buttons_[i]->setText(qs(values[i]));
        restyle();
        fit_titles();
        return;
    }
    auto* row = static_cast<QHBoxLayout*>(layout());
    for (auto* b : buttons_) delete b;
    buttons_.clear();
    for (const auto& v : values) {
        auto* b = new QPushButton(qs(v), this);
        b->setFont(font_);
        b->setCursor(Qt::PointingHandCursor);
        // The bar shares its width out by stretch (fit_titles), whatever the titles' own sizes.
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
        b->setMinimumWidth(1);
        connect(b, &QPushButton::clicked, this, [this, b] {
            std::string title = b->text().toStdString();
            // Selects before calling out, so selected() already gives the new title inside
            // on_click. Calling set_selected from code moves the highlight without running
            // on_click.
            set_selected(title);
            if (on_click) on_click(title);
        });
        row->addWidget(b, 1);
        buttons_.push_back(b);
    }
    restyle();
    fit_titles();
}

void SegmentedButton::set_selected(const std::string& value) {
    selected_ = value;
    restyle();
}

std::vector<std::string> SegmentedButton::values() const {
    std::vector<std::string> out;
    for (auto* b : buttons_) out.push_back(b->text().toStdString());
    return out;
}

void SegmentedButton::restyle() {
    for (auto* b : buttons_) {
        // The highlight goes by title, not position. A selection that matches no title highlights
        // nothing, but it is remembered and shows once set_values brings that title; equal titles
        // light up together.
        const bool on = b->text().toStdString() == selected_;
        b->setStyleSheet(QString("QPushButton { background-color: %1; color: #DCE4EE; border: none; border-radius: 5px; }"
                                 "QPushButton:hover { background-color: %2; }")
                             .arg(on ? "#1F6AA5" : "#4A4D50", on ? "#144870" : "#696969"));
    }
}

// --- Entry -------------------------------------------------------------------

Entry::Entry(QWidget* parent, int width, bool centred) : QLineEdit(parent) {
    setFixedSize(width, kControlHeight);
    if (centred) setAlignment(Qt::AlignCenter);
    setStyleSheet("QLineEdit { background-color: #343638; color: #DCE4EE; border: 2px solid #565B5E;"
                  " border-radius: 6px; padding: 0px 4px; }"
                  "QLineEdit:disabled { color: #6B6B6B; border-color: #3E4244; }");
}

void Entry::focusOutEvent(QFocusEvent* event) {
    // The base class finishes its own focus handling before the callback, which may then read or
    // change the entry. Qt also sends this event when the whole window loses activation.
    QLineEdit::focusOutEvent(event);
    if (on_focus_out) on_focus_out();
}

void Entry::keyPressEvent(QKeyEvent* event) {
    QLineEdit::keyPressEvent(event);
    // Key_Return is the main key and Key_Enter the one on the keypad. The line edit has already
    // processed the key by this point.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && on_return) on_return();
}

// --- Panels and labels -------------------------------------------------------

QFrame* make_panel(QWidget* parent, const QString& name, const QString& fg_color, int corner_radius, int border_width,
                   const QString& border_color) {
    auto* f = new QFrame(parent);
    // Style sheets also reach child widgets, so the rule below names this one frame; without a
    // name of its own, a panel's fill and border could show up on panels nested in it.
    f->setObjectName(name.isEmpty() ? QString("panel_%1").arg(next_panel_id()) : name);
    QString border = border_width > 0 ? QString("border: %1px solid %2;").arg(border_width).arg(border_color)
                                      : QString("border: none;");
    f->setStyleSheet(QString("QFrame#%1 { background-color: %2; border-radius: %3px; %4 }")
                         .arg(f->objectName(), fg_color)
                         .arg(corner_radius)
                         .arg(border));
    f->setProperty("fg_color", fg_color);
    return f;
}

QLabel* make_label(QWidget* parent, const QString& name, const std::string& text, const QFont& font,
                   const QString& text_color) {
    auto* l = new QLabel(parent);
    if (!name.isEmpty()) l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setText(qs(text));
    set_label_color(l, text_color.isEmpty() ? QString("#DCE4EE") : text_color);
    return l;
}

void set_label_color(QLabel* label, const QString& color) {
    label->setProperty("text_color", color);
    label->setStyleSheet(QString("QLabel { color: %1; background: transparent; }").arg(color));
}

// Gives an empty string for a label that was never coloured through set_label_color, because the
// property is then unset.
QString label_color(const QLabel* label) { return label->property("text_color").toString(); }

// --- Bindings ----------------------------------------------------------------

void Bindings::bind(QCheckBox* box, BooleanVar& var, std::function<void()> command) {
    box->setChecked(var.get());
    // Listens to clicked, not toggled: clicked is not emitted by setChecked, so the trace below
    // can update the box without writing the variable back or running the command. The variable is
    // held by reference and must outlive the box's use. The box as context ends the connection
    // when it is deleted.
    QObject::connect(box, &QCheckBox::clicked, box, [&var, command](bool checked) {
        var.set(checked);
        if (command) command();
    });
    // The guard turns null when the box is deleted, so a trace that is still registered then does
    // nothing.
    QPointer<QCheckBox> guard(box);
    int id = var.trace_add([guard, &var] {
        if (guard && guard->isChecked() != var.get()) guard->setChecked(var.get());
    });
    removers_.push_back([&var, id] { var.trace_remove(id); });
}

void Bindings::bind(QLineEdit* entry, StringVar& var) {
    entry->setText(qs(var.get()));
    // textEdited is emitted for the user's edits and not for setText, which keeps the trace from
    // feeding back into the variable.
    QObject::connect(entry, &QLineEdit::textEdited, entry,
                     [&var](const QString& text) { var.set(text.toStdString()); });
    QPointer<QLineEdit> guard(entry);
    int id = var.trace_add([guard, &var] {
        // When the trace runs for the user's own keystroke the texts are already equal and setText
        // is skipped; calling it would move the cursor to the end in the middle of typing.
        if (guard && guard->text().toStdString() != var.get()) guard->setText(qs(var.get()));
    });
    removers_.push_back([&var, id] { var.trace_remove(id); });
}

void Bindings::bind(OptionMenu* menu, StringVar& var, std::function<void(const std::string&)> command) {
    menu->setText(qs(var.get()));
    // Takes over the menu's single on_choice slot, replacing an earlier handler or binding. The
    // variable is written first, so the command can rely on it.
    menu->on_choice = [&var, command](const std::string& value) {
        var.set(value);
        if (command) command(value);
    };
    QPointer<OptionMenu> guard(menu);
    int id = var.trace_add([guard, &var] {
        if (guard) guard->setText(qs(var.get()));
    });
    removers_.push_back([&var, id] { var.trace_remove(id); });
}

void Bindings::clear() {
    // Ends only the direction from variable to control. The click, edit and choice handlers stay
    // with the control and go on writing the variable. Emptying the list makes a second call, such
    // as the one from the destructor, harmless.
    for (auto& remove : removers_) remove();
    removers_.clear();
}

// --- Packing -----------------------------------------------------------------

void pack_top(QVBoxLayout* layout, QWidget* w, Pad pad, bool fill_x, Anchor anchor, bool expand) {
    // Box layouts have no padding per widget, so each widget gets a row of its own whose margins
    // are the padding. The outer layout takes ownership of that row.
    auto* row = new QHBoxLayout();
    row->setContentsMargins(pad.left, pad.top, pad.right, pad.bottom);
    row->setSpacing(0);
    if (fill_x) {
        row->addWidget(w, 1);
    } else {
        // Aligned, the widget keeps the width it asks for.
        const Qt::Alignment align = anchor == Anchor::west ? Qt::AlignLeft : anchor == Anchor::east ? Qt::AlignRight : Qt::AlignHCenter;
        row->addWidget(w, 1, align);
    }
    layout->addLayout(row, expand ? 1 : 0);
}

void grid_place(QGridLayout* grid, QWidget* w, int row, int column, Pad pad, bool west, int column_span) {
    auto* cell = new QHBoxLayout();
    cell->setContentsMargins(pad.left, pad.top, pad.right, pad.bottom);
    cell->setSpacing(0);
    cell->addWidget(w, west ? 0 : 1);
    // The stretch after the widget takes up the cell's spare width and so holds the widget at the
    // left.
    if (west) cell->addStretch(1);
    grid->addLayout(cell, row, column, 1, column_span);
}

PackRow::PackRow(QWidget* owner) : row_(new QHBoxLayout(owner)) {
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    // This stretch is item 0 and pushes the two sides apart. spacer_ must always be its index, as
    // both left and right insert relative to it.
    row_->addStretch(1);
}

void PackRow::left(QWidget* w, int pad_left, int pad_right, bool expand) {
    // Each insertion goes in front of the stretch and moves it one place on, hence the increment
    // every time. For the first widget with padding 8 and 4, the items take places 0, 1 and 2 and
    // spacer_ ends at 3.
    if (pad_left) row_->insertSpacing(spacer_++, pad_left);
    row_->insertWidget(spacer_++, w, expand ? 1 : 0);
    if (pad_right) row_->insertSpacing(spacer_++, pad_right);
    // A widget that takes the spare width leaves none to the spacer.
    if (expand) row_->setStretch(spacer_, 0);
}

void PackRow::right(QWidget* w, int pad_left, int pad_right) {
    // All parts go in at the same place just after the stretch, so they are inserted in reverse:
    // each one pushes the earlier ones outwards, leaving left padding, widget, right padding. The
    // stretch itself does not move, so spacer_ stays.
    const int at = spacer_ + 1;
    if (pad_right) row_->insertSpacing(at, pad_right);
    row_->insertWidget(at, w, 0);
    if (pad_left) row_->insertSpacing(at, pad_left);
}

// --- Wrapping rows -------------------------------------------------------------

std::vector<int> wrap_lines(const std::vector<int>& widths, int room, int gap) {
    std::vector<int> lines;
    lines.reserve(widths.size());
    int line = 0, used = 0;
    for (size_t i = 0; i < widths.size(); ++i) {
        if (i > 0 && used + gap + widths[i] > room) {
            ++line;
            used = 0;
        } else if (i > 0) {
            used += gap;
        }
        used += widths[i];
        lines.push_back(line);
    }
    return lines;
}

WrapLayout::WrapLayout(QWidget* owner, int gap, int line_gap, bool centred)
    : QLayout(owner), gap_(gap), line_gap_(line_gap), centred_(centred) {
    setContentsMargins(0, 0, 0, 0);
}

WrapLayout::~WrapLayout() {
    // The layout owns its items but not the widgets in them, which belong to their parent widget.
    for (QLayoutItem* item : items_) delete item;
}

void WrapLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* WrapLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<size_t>(index)] : nullptr;
}

QLayoutItem* WrapLayout::takeAt(int index) {
    // Null past the end is what Qt and clear_layout rely on to stop. A returned item belongs to
    // the caller.
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

// A dry run of the same code that places the widgets, so the height reported for a width matches
// the height later used.
int WrapLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize WrapLayout::minimumSize() const {
    QSize widest;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) widest = widest.expandedTo(item->sizeHint());
    const QMargins m = contentsMargins();
    return widest + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize WrapLayout::sizeHint() const {
    // All on one line.
    int width = 0, height = 0, shown = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        width += hint.width() + (shown++ ? gap_ : 0);
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void WrapLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int WrapLayout::arrange(const QRect& rect, bool place) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    std::vector<QLayoutItem*> shown;
    std::vector<int> widths;
    // Hidden widgets count as empty and take neither room nor a gap. shown, widths and lines share
    // one index from here on.
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) {
            shown.push_back(item);
            widths.push_back(item->sizeHint().width());
        }
    const std::vector<int> lines = wrap_lines(widths, area.width(), gap_);
    int top = area.top();
    for (size_t first = 0; first < shown.size();) {
        size_t end = first;
        int line_width = 0, line_height = 0;
        for (; end < shown.size() && lines[end] == lines[first]; ++end) {
            line_width += widths[end] + (end > first ? gap_ : 0);
            line_height = std::max(line_height, shown[end]->sizeHint().height());
        }
        if (place) {
            // The floor of 0 keeps a widget wider than the area at the left edge instead of
            // starting it outside.
            int x = area.left() + (centred_ ? std::max(0, (area.width() - line_width) / 2) : 0);
            for (size_t i = first; i < end; ++i) {
                const int h = shown[i]->sizeHint().height();
                shown[i]->setGeometry(QRect(x, top + (line_height - h) / 2, widths[i], h));
                x += widths[i] + gap_;
            }
        }
        top += line_height + (end < shown.size() ? line_gap_ : 0);
        first = end;
    }
    // The margins were taken off to get the area and are added back for the full height. Two lines
    // of 28 with a line gap of 6 and no margins give 62.
    return top - area.top() + m.top() + m.bottom();
}

}  // namespace talmyr
