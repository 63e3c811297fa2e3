/*
 * Turns a scenario's "war_list" object into a WarList and plays its rallies against a clock.
 * parse_war_list builds a new list with every rally pending; from then on advance is what moves
 * rallies through their states, using the per-rally live_ entries and the on-screen order in
 * listed_. The queries for rows, height, elements and picture key read listed_ as the last advance
 * left it, so advance has to run for a moment before the picture of that moment is taken. A tap on
 * a join button sets selected_, a later tap on the march button uses it up, and what happens is
 * appended to the caller's event vector.
 */
#include "war_list.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "template_names.h"

namespace devsim {
using nlohmann::json;

namespace {

// The list is one dark panel with thin card outlines, as in the game.
const cv::Scalar kListBg(62, 54, 48);
const cv::Scalar kCardEdge(96, 88, 80);
const cv::Scalar kText(235, 235, 235);
const cv::Scalar kTimerBar(20, 20, 20);
// OpenCV's channel order is blue, green, red, so the large last value is what makes this red.
const cv::Scalar kLateRed(20, 20, 230);
const cv::Scalar kPlate(70, 70, 70);

// Card parts relative to the join button's top-left corner (x, y).
constexpr int kCardAbove = 320;     // card top: y - 320
constexpr int kCardBelow = 20;      // card bottom: 20 px below the button
constexpr int kHeaderAbove = 310;   // header strip at (20, y - 310)
constexpr int kPortraitGap = 12;    // portrait at x 60, 12 px under the header strip
constexpr int kLineX = 260, kFirstLineAbove = 235, kLineStep = 40, kLineSize = 26;
// Offsets to the left of the button: with join_left 540 the bar spans x 100 to 520, ending 20 px
// before the button, and its text starts at x 280.
constexpr int kTimerBarLeft = 440, kTimerBarWidth = 420, kTimerTextLeft = 260, kTimerSize = 24;

Element image_at(const cv::Mat& img, int x, int y) {
    Element e;
    e.kind = Element::Kind::Image;
    e.image = img;
    e.box = Region{x, y, img.cols, img.rows};
    return e;
}

// A thickness of -1 is OpenCV's value for a filled shape; the card edge passes 2 to get an
// outline.
Element rect_at(Region r, cv::Scalar color, int thickness = -1) {
    Element e;
    e.kind = Element::Kind::Rect;
    e.box = r;
    e.color = color;
    e.thickness = thickness;
    return e;
}

// The box carries only the position; its width and height stay 0.
Element text_at(const std::string& text, int x, int y, int size, bool bold) {
    Element e;
    e.kind = Element::Kind::Text;
    e.text = text;
    e.box = Region{x, y, 0, 0};
    e.size = size;
    e.color = kText;
    e.bold = bold;
    return e;
}

// Returns false so that callers can report and leave in one statement; `error` may be null.
bool fail(std::string* error, const std::string& msg) {
    if (error) *error = "war_list: " + msg;
    return false;
}

// A missing key counts as success and leaves `*out` alone, so the caller's default stands.
// Fractions are accepted and rounded: 2.5 becomes 3. `where` names the rally in the message, or is
// empty for a key of the list itself.
bool read_int(const json& j, const char* key, int* out, std::string* error, const std::string& where) {
    if (!j.contains(key)) return true;
    if (!j[key].is_number()) return fail(error, where + "\"" + key + "\" must be a number");
    *out = static_cast<int>(std::lround(j[key].get<double>()));
    return true;
}

bool read_region(const json& j, Region* out) {
    if (!j.is_array() || j.size() != 4) return false;
    int v[4];
    for (size_t i = 0; i < 4; ++i) {
        if (!j[i].is_number()) return false;
        v[i] = static_cast<int>(std::lround(j[i].get<double>()));
    }
    // Checked after rounding, so a width of 0.4, which becomes 0, is refused too.
    if (v[2] <= 0 || v[3] <= 0) return false;
    *out = Region{v[0], v[1], v[2], v[3]};
    return true;
}

}  // namespace

// Negative input shows as 00:00:00. Two digits are a minimum width, not a limit: 360000 seconds
// gives "100:00:00", which parse_timer would refuse because its parts have at most two digits.
std::string format_timer(int seconds) {
    seconds = std::max(0, seconds);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return buf;
}

std::optional<int> parse_timer(const std::string& text) {
    std::vector<int> parts;
    size_t i = 0;
    // `<=` lets a trailing colon give one more, empty part: "05:" reaches i = 3, its size, and is
    // refused there instead of passing as "05".
    while (i <= text.size()) {
        size_t colon = text.find(':', i);
        std::string part = text.substr(i, colon == std::string::npos ? std::string::npos : colon - i);
        int v = 0;
        auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
        if (part.empty() || part.size() > 2 || ec != std::errc() || p != part.data() + part.size() || v < 0)
            return std::nullopt;
        parts.push_back(v);
        if (colon == std::string::npos) break;
        i = colon + 1;
    }
    // Only the parts after the first are held below 60, so "90:00" is valid and gives 5400
    // seconds, the same as "1:30:00".
    if (parts.size() == 2 && parts[1] < 60) return parts[0] * 60 + parts[1];
    if (parts.size() == 3 && parts[1] < 60 && parts[2] < 60) return parts[0] * 3600 + parts[1] * 60 + parts[2];
    return std::nullopt;
}

// The pointer goes into `rallies` and holds only while that vector is left unchanged.
const WarRally* WarList::find(int id) const {
    for (const auto& r : rallies)
        if (r.id == id) return &r;
    return nullptr;
}

int WarList::content_height() const {
    if (listed_.empty()) return 0;
    int n = static_cast<int>(listed_.size());
    // Measured from the top of the content to the last row's button, then its card's lower edge
    // and the padding. Three rows with the default layout and a button 60 px high: 330 + 800 + 60
    // + 20 + 40 = 1250.
    return layout.first_join + (n - 1) * layout.row_height + join_image.rows + kCardBelow + layout.bottom_pad;
}

void WarList::advance(double t_ms, std::vector<WarEvent>* events) {
    for (const auto& r : rallies) {
        Live& l = live_[r.id];
        // Only pending rallies are listed, so one that has left never comes back. live_ entries
        // are created here on first use, as pending.
        if (l.state == State::Pending && t_ms >= r.appears_ms) {
            l.state = State::Listed;
            listed_.push_back(r.id);
            events->push_back({double(r.appears_ms), "appear " + std::to_string(r.id)});
        }
    }
    for (auto it = listed_.begin(); it != listed_.end();) {
        // Used without a null check: ids in listed_ come from `rallies`, so a rally must not be
        // removed from there while it is listed.
        const WarRally* r = find(*it);
        Live& l = live_[*it];
        std::string why;
        double when = 0;
        // A march counts only if its leave time is no later than the launch. A rally appearing at
        // 5000 with a 90 s timer launches at 95000; with a leave delay of 2000, a march at 92000
        // leaves as joined at 94000, but one at 94000 would leave at 96000 and so goes as launched
        // at 95000.
        double launch_ms = r->appears_ms + 1000.0 * r->timer_s;
        if (l.march_ms >= 0 && t_ms >= l.march_ms + leave_after_march_ms &&
            l.march_ms + leave_after_march_ms <= launch_ms) {
            l.state = State::Joined;
            why = "joined";
            when = l.march_ms + leave_after_march_ms;
        } else if (t_ms >= launch_ms) {
            l.state = State::Launched;
            why = "launched";
            when = launch_ms;
        }
        if (why.empty()) {
            ++it;
            continue;
        }
        // Stamped with the moment the rally was due to leave, not with `t_ms`, so a late call
        // still reports the right time. The id has to be read before the erase below invalidates
        // the iterator.
        events->push_back({when, "leave " + std::to_string(*it) + " " + why});
        // Without this, a march tap after the rally had gone would still be credited to it.
        if (selected_ == *it) selected_.reset();
        it = listed_.erase(it);
    }
}

std::vector<WarRow> WarList::visible_rows(int offset) const {
    std::vector<WarRow> out;
    const Region& reg = layout.region;
    for (size_t i = 0; i < listed_.size(); ++i) {
        // Content to screen: with the region at y 180, offset 0 and the default layout, the first
        // two buttons are at 510 and 910; scrolling down by 100 moves them to 410 and 810.
        int top = reg.y + layout.first_join + static_cast<int>(i) * layout.row_height - offset;
        // Any part of the button inside the region shows.
        if (top + join_image.rows <= reg.y || top >= reg.y + reg.h) continue;
        out.push_back({listed_[i], layout.join_left, top});
    }
    return out;
}

std::optional<int> WarList::timer_left(int id, double t_ms) const {
    auto it = live_.find(id);
    const WarRally* r = find(id);
    if (!r || it == live_.end() || it->second.state != State::Listed) return std::nullopt;
    double elapsed = std::max(0.0, t_ms - r->appears_ms);
    // Whole elapsed seconds are dropped, so the full timer shows for the first second: 1999 ms
    // into a 90 s timer gives 89.
    return std::max(0, r->timer_s - static_cast<int>(elapsed / 1000));
}

std::string WarList::state(int id) const {
    if (!find(id)) return "";
    auto it = live_.find(id);
    // A rally that advance has not met yet has no live_ entry and counts as pending; unknown ids
    // were already turned away above.
    State s = it == live_.end() ? State::Pending : it->second.state;
    switch (s) {
        case State::Pending: return "pending";
        case State::Listed: return "listed";
        case State::Joined: return "joined";
        case State::Launched: return "launched";
    }
    return "";
}

std::vector<Element> WarList::elements(double t_ms) const {
    const int bw = join_image.cols, bh = join_image.rows;
    std::vector<Element> els;
    for (size_t i = 0; i < listed_.size(); ++i) {
        const WarRally* r = find(listed_[i]);
        // Content coordinates, without region or offset, unlike the screen positions from
        // visible_rows.
        int y = layout.first_join + static_cast<int>(i) * layout.row_height, x = layout.join_left;
        els.push_back(rect_at({10, y - kCardAbove, 700, kCardAbove + bh + kCardBelow}, kCardEdge, 2));
        if (r->header && !header_image.empty()) els.push_back(image_at(header_image, 20, y - kHeaderAbove));
        if (!r->portrait_image.empty())
            els.push_back(image_at(r->portrait_image, 60, y - kHeaderAbove + header_image.rows + kPortraitGap));
        for (size_t k = 0; k < r->lines.size(); ++k)
            els.push_back(
                text_at(r->lines[k], kLineX, y - kFirstLineAbove + static_cast<int>(k) * kLineStep, kLineSize, false));
        els.push_back(rect_at({x - kTimerBarLeft, y + 8, kTimerBarWidth, bh - 16}, kTimerBar));
        els.push_back(text_at(format_timer(timer_left(r->id, t_ms).value_or(0)), x - kTimerTextLeft, y + bh / 2 + 9,
                              kTimerSize, true));
        els.push_back(image_at(join_image, x, y));
        // The strip from 15 px under the middle of the button, where the game
        // marks a late rally: a plain plate on the button (its synthetic
        // colours there are arbitrary), and below the button red for a late
        // rally, the plate otherwise. The button looks the same either way.
        const int strip_top = y + bh / 2 + 15, strip_bottom = strip_top + 23;
        if (strip_top < y + bh) els.push_back(rect_at({x + 20, strip_top, bw - 50, y + bh - strip_top}, kPlate));
        // With a button 60 px high the strip runs from y + 45 to y + 68: the first 15 px lie on
        // the button as plate, and the 8 px from y + 60 on carry the mark.
        const int below = std::max(strip_top, y + bh);
        els.push_back(rect_at({x + 20, below, bw - 50, strip_bottom - below}, r->late ? kLateRed : kPlate));
    }
    return els;
}

std::optional<Transition> WarList::tap(const std::string& on_screen, double x, double y, int offset, double t_ms,
                                       std::vector<WarEvent>* events) {
    // The region test comes first, so the part of a button scrolled out of the region can't be
    // tapped. A tap inside the region ends here even when it hits no button.
    if (on_screen == screen && layout.region.contains(x, y)) {
        for (const WarRow& row : visible_rows(offset)) {
            Region button{row.join_left, row.join_top, join_image.cols, join_image.rows};
            if (!button.contains(x, y)) continue;
            selected_ = row.id;
            events->push_back({t_ms, "join " + std::to_string(row.id)});
            Transition t;
            t.to = join_to;
            return t;
        }
        return std::nullopt;
    }
    if (on_screen == march_screen && march_region.contains(x, y)) {
        // The march time is only noted here; advance decides when the rally leaves. Clearing the
        // selection makes a second tap a "march 0", which can't be mistaken for a rally because
        // ids are positive.
        if (selected_) {
            live_[*selected_].march_ms = t_ms;
            events->push_back({t_ms, "march " + std::to_string(*selected_)});
            selected_.reset();
        } else {
            events->push_back({t_ms, "march 0"});
        }
        // Run at once so that a rally with a leave delay of 0 is gone with the tap itself.
        advance(t_ms, events);
    }
    return std::nullopt;
}

void WarList::viewed(int offset, double t_ms, std::vector<WarEvent>* events) {
    std::string v = "view " + std::to_string(offset);
    for (const WarRow& row : visible_rows(offset)) v += " " + std::to_string(row.id) + ":" + std::to_string(row.join_top);
    // The text starts with "view", so it never equals the initial empty last_view_ and the first
    // view is always reported.
    if (v == last_view_) return;
    last_view_ = v;
    events->push_back({t_ms, v});
}

// One " id/seconds" pair per listed rally, in row order. The scroll offset is not part of it.
std::string WarList::picture_key(double t_ms) const {
    std::string k;
    for (int id : listed_) k += " " + std::to_string(id) + "/" + std::to_string(timer_left(id, t_ms).value_or(0));
    return k;
}

bool parse_war_list(const json& j, const std::function<bool(const std::string&, cv::Mat*)>& load_template,
                    const std::function<const Screen*(const std::string&)>& find_screen, WarList* out,
                    std::string* error) {
    if (!j.is_object()) return fail(error, "must be an object");
    // Filled locally and moved to `*out` only at the end, so a failed parse leaves the caller's
    // list as it was.
    WarList w;
    auto text = [&](const char* key, std::string* v, bool required) {
        if (!j.contains(key)) return !required || fail(error, std::string("missing \"") + key + "\"");
        if (!j[key].is_string()) return fail(error, std::string("\"") + key + "\" must be text");
        *v = j[key].get<std::string>();
        return true;
    };
    if (!text("screen", &w.screen, true) || !text("join_to", &w.join_to, true)) return false;
    for (const std::string* s : {&w.screen, &w.join_to})
        if (!find_screen(*s)) return fail(error, "no screen \"" + *s + "\"");
    const Screen* on = find_screen(w.screen);
    // `on` can't be null here, as the loop above has looked up the same name.
    if (!on->list) return fail(error, "screen \"" + w.screen + "\" needs a \"list\" for the rows");
    w.layout.region = on->list->region;
    if (!read_int(j, "row_height", &w.layout.row_height, error, "") ||
        !read_int(j, "first_join", &w.layout.first_join, error, "") ||
        !read_int(j, "join_left", &w.layout.join_left, error, "") ||
        !read_int(j, "leave_after_march_ms", &w.leave_after_march_ms, error, ""))
        return false;
    if (w.layout.row_height < 100) return fail(error, "\"row_height\" must be at least 100");
    if (j.contains("march")) {
        const json& m = j["march"];
        if (!m.is_object() || !m.contains("screen") || !m["screen"].is_string() || !m.contains("region") ||
            !read_region(m["region"], &w.march_region))
            return fail(error, "\"march\" is {\"screen\": NAME, \"region\": [x, y, width, height]}");
        w.march_screen = m["screen"].get<std::string>();
        if (!find_screen(w.march_screen)) return fail(error, "no screen \"" + w.march_screen + "\"");
    }
    std::string join_name = tpl::join_btn, header_name = tpl::rally_header;
    if (!text("join_template", &join_name, false) || !text("header_template", &header_name, false)) return false;
    // No fail() here: load_template writes its own message.
    if (!load_template(join_name, &w.join_image) || !load_template(header_name, &w.header_image)) return false;
    if (!j.contains("rallies") || !j["rallies"].is_array()) return fail(error, "\"rallies\" must be a list");
    std::set<int> ids;
    for (const json& rj : j["rallies"]) {
        WarRally r;
        if (!rj.is_object() || !rj.contains("id") || !rj["id"].is_number_integer())
            return fail(error, "every rally needs a whole-number \"id\"");
        r.id = rj["id"].get<int>();
        std::string where = "rally " + std::to_string(r.id) + ": ";
        // The insert doubles as the duplicate check. Ids key live_ and the events, so two rallies
        // sharing one would share their state.
        if (r.id <= 0 || !ids.insert(r.id).second) return fail(error, where + "ids are positive and unique");
        if (rj.contains("portrait")) {
            if (!rj["portrait"].is_string()) return fail(error, where + "\"portrait\" must be a template name");
            r.portrait = rj["portrait"].get<std::string>();
            if (!load_template(r.portrait, &r.portrait_image)) return false;
        }
        if (rj.contains("lines")) {
            if (!rj["lines"].is_array()) return fail(error, where + "\"lines\" must be a list of texts");
            for (const json& l : rj["lines"]) {
                if (!l.is_string()) return fail(error, where + "\"lines\" must be a list of texts");
                r.lines.push_back(l.get<std::string>());
            }
        }
        if (!rj.contains("timer") || !rj["timer"].is_string()) return fail(error, where + "missing \"timer\"");
        auto timer = parse_timer(rj["timer"].get<std::string>());
        if (!timer) return fail(error, where + "\"timer\" is HH:MM:SS or MM:SS");
        r.timer_s = *timer;
        if (!read_int(rj, "at_ms", &r.appears_ms, error, where)) return false;
        // The two flags treat a non-boolean value differently: `late` needs a literal true, while
        // `header` stays on unless it is a literal false.
        if (rj.contains("late")) r.late = rj["late"].is_boolean() && rj["late"].get<bool>();
        if (rj.contains("header")) r.header = !rj["header"].is_boolean() || rj["header"].get<bool>();
        if (rj.contains("expect")) {
            if (!rj["expect"].is_object()) return fail(error, where + "\"expect\" maps settings names to texts");
            r.expect = rj["expect"];
        }
        w.rallies.push_back(std::move(r));
    }
    // advance lists rallies in this order; the stable sort keeps those with the same at_ms in the
    // order the scenario gives them.
    std::stable_sort(w.rallies.begin(), w.rallies.end(),
                     [](const WarRally& a, const WarRally& b) { return a.appears_ms < b.appears_ms; });
    *out = std::move(w);
    return true;
}

}  // namespace devsim
