// The window's widget kit: buttons, check boxes, option menus, a segmented
// tab bar, entries and panels in the program's dark look (fill colour, colour
// under the pointer, rounded corners), the binding of a control to the UI
// variable it shows, and packing helpers that lay widgets out top to bottom
// or side by side with outer padding.
#pragma once

#include "app/model/ui_var.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QBoxLayout;
class QGridLayout;
class QLayout;
class QHBoxLayout;
class QVBoxLayout;

namespace talmyr {

inline QString qs(const std::string& s) { return QString::fromStdString(s); }

// Runs a window handler; an error in it is reported on standard error (the
// error copy) and the window goes on, as with any event handler's error.
void run_guarded(const char* handler, const std::function<void()>& fn);

// Deletes every widget and nested layout that a layout holds.
void clear_layout(QLayout* layout);

// A button's text as it reads, with no character taken as a shortcut mark.
QString plain_button_text(const std::string& text);

// A font `pixels` high, bold or not, in `family` (the application font's family when empty).
QFont pixel_font(int pixels, bool bold = false, const QString& family = {});

// Room between a button's text and its side edges, so that no text touches them.
inline constexpr int kButtonTextRoom = 12;

// A push button with a fill colour and a colour under the pointer.
class CtkButton : public QPushButton {
public:
    CtkButton(const QString& text, QWidget* parent, const QString& fg_color, const QString& hover_color);
    void set_colors(const QString& fg_color, const QString& hover_color);
    void set_text_color(const QString& color);
    void set_corner_radius(int radius);
    // Room between the text and the side edges (kButtonTextRoom unless set).
    void set_text_room(int pixels);
    // Text at the left end instead of the centre.
    void set_anchor_west();
    QString fg_color() const { return fg_; }
    QString hover_color() const { return hover_; }

private:
    void restyle();
    QString fg_, hover_, text_color_ = "#DCE4EE";
    int radius_ = 6;
    int room_ = kButtonTextRoom;
    bool west_ = false;
};

// A check box drawn as a rounded square that fills with its colour when ticked.
class CtkCheckBox : public QCheckBox {
public:
    CtkCheckBox(const QString& text, QWidget* parent, const QString& fg_color, int box_size = 24);
    void set_fg_color(const QString& color);
    void set_hover_color(const QString& color) { hover_ = color; update(); }
    QString fg_color() const { return fg_; }
    int box_size() const { return box_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    QString fg_, hover_;
    int box_;
};

// An option menu: a button showing the chosen text, with a drop-down arrow
// part in the button colour; a click opens the list of values. It keeps any
// text it is given, also one that is not among the values, and ignores the
// mouse wheel (the page under it scrolls instead).
class OptionMenu : public QPushButton {
public:
    OptionMenu(QWidget* parent, const std::vector<std::string>& values, const QString& fg_color,
               const QString& button_color);
    void set_values(const std::vector<std::string>& values);
    const std::vector<std::string>& values() const { return values_; }
    // The narrowest it gets; a longer chosen text widens it.
    void set_width(int width);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    QString fg_color() const { return fg_; }
    QString button_color() const { return button_; }
    // Runs after a value was chosen (the shown text already is that value).
    std::function<void(const std::string&)> on_choice;
    // Chooses a value as a user's click in the list does.
    void choose(const std::string& value);

protected:
    void paintEvent(QPaintEvent*) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void open_list();
    std::vector<std::string> values_;
    QString fg_, button_;
    int width_ = 140;
};

// Widths for segments side by side in `total` pixels: even shares, except that
// one needing more than its share gets its need and the others share the rest.
// Needs that add up to more than `total` are given as they are.
std::vector<int> share_width(int total, const std::vector<int>& needs);

// The tab bar: one segment per title, the selected one highlighted. Segments
// are as wide as each other unless a title needs more; titles that the bar
// cannot hold at its font are drawn smaller, never cut.
class SegmentedButton : public QFrame {
public:
    SegmentedButton(QWidget* parent, const QFont& font, int height);
    void set_values(const std::vector<std::string>& values);
    void set_selected(const std::string& value);
    std::vector<std::string> values() const;
    std::string selected() const { return selected_; }
    QPushButton* segment(int i) const { return i >= 0 && i < static_cast<int>(buttons_.size()) ? buttons_[i] : nullptr; }
    // Runs when a segment is clicked, with its title.
    std::function<void(const std::string&)> on_click;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void restyle();
    void fit_titles();
    std::vector<QPushButton*> buttons_;
    std::string selected_;
    QFont font_;
};

// An entry that reports losing the keyboard focus and Return.
class Entry : public QLineEdit {
public:
    explicit Entry(QWidget* parent, int width, bool centred = false);
    std::function<void()> on_focus_out;
    std::function<void()> on_return;

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// A panel with a fill colour, rounded corners and an optional border.
QFrame* make_panel(QWidget* parent, const QString& name, const QString& fg_color, int corner_radius,
                   int border_width = 0, const QString& border_color = {});

// A plain-text label (outside text is never read as markup).
QLabel* make_label(QWidget* parent, const QString& name, const std::string& text, const QFont& font,
                   const QString& text_color = {});
void set_label_color(QLabel* label, const QString& color);
QString label_color(const QLabel* label);

// The traces that tie controls to their variables; clear() ends them all
// (before the variables or the controls go).
class Bindings {
public:
    ~Bindings() { clear(); }
    // The box shows the variable; a click writes it and then runs `command`.
    void bind(QCheckBox* box, BooleanVar& var, std::function<void()> command = {});
    // The entry shows the variable; every keystroke writes it.
    void bind(QLineEdit* entry, StringVar& var);
    // The menu shows the variable; a choice writes it and then runs `command`.
    void bind(OptionMenu* menu, StringVar& var, std::function<void(const std::string&)> command = {});
    void clear();

private:
    std::vector<std::function<void()>> removers_;
};

// Outer padding of a packed widget: left, right, top, bottom.
struct Pad {
    int left = 0, right = 0, top = 0, bottom = 0;
    static Pad xy(int x, int y) { return {x, x, y, y}; }
};

enum class Anchor { centre, west, east };

// Packs `w` into a top-to-bottom layout: stretched across (fill) or placed by
// its anchor, with its padding; `expand` gives it the spare height.
void pack_top(QVBoxLayout* layout, QWidget* w, Pad pad, bool fill_x, Anchor anchor = Anchor::centre,
              bool expand = false);

// Places `w` in a grid cell with its padding, at the cell's left (`west`) or
// stretched across it.
void grid_place(QGridLayout* grid, QWidget* w, int row, int column, Pad pad, bool west, int column_span = 1);

// A side-by-side row: widgets packed on the left go left to right, those packed
// on the right go right to left (the first one packed is the outermost).
class PackRow {
public:
    explicit PackRow(QWidget* owner);
    void left(QWidget* w, int pad_left = 0, int pad_right = 0, bool expand = false);
    void right(QWidget* w, int pad_left = 0, int pad_right = 0);
    QHBoxLayout* layout() const { return row_; }

private:
    QHBoxLayout* row_;
    int spacer_ = 0;  // index of the stretch between the two sides
};

// The line of each of `widths` side by side in `room` pixels, `gap` apart: a
// widget goes on the line of the one before while it fits there, else it
// begins the next line. A widget wider than the room has a line of its own.
std::vector<int> wrap_lines(const std::vector<int>& widths, int room, int gap);

// A layout of widgets side by side that wraps: a widget that no longer fits
// the width begins another line (wrap_lines), so a row stays inside a narrow
// page instead of widening it. It asks for the width of its widest widget
// only; its height follows the width it gets. Each widget has the width it
// asks for, centred on its line's height. Margins: the layout's contents margins.
class WrapLayout : public QLayout {
public:
    // `gap`: room between widgets on a line; `line_gap`: between lines;
    // `centred`: each line centred in the width, else at the left.
    WrapLayout(QWidget* owner, int gap, int line_gap, bool centred = false);
    ~WrapLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items in `rect` (when `place`); returns the height used.
    int arrange(const QRect& rect, bool place) const;
    std::vector<QLayoutItem*> items_;
    int gap_, line_gap_;
    bool centred_;
};

}  // namespace talmyr
