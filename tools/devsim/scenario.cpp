// Reading a scenario from its JSON: every value checked and bounded, every
// template found, every transition's target known.
#include "scenario.h"
#include "canvas_view.h"

#include "textrender.h"
#include "war_list.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace devsim {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Turns a scenario's JSON into a Scenario with its images already decoded, and stops at the first
// problem with a message saying where it is. parse_scenario drives the work: it reads device size,
// template directory and variables, then the screens, then the war list and overlays, and last
// checks transition targets, since a transition may name a screen that comes later. One Context
// travels through the parse functions and holds the template index, the error text and the current
// place. A parser that descends sets `where` for its messages and must put the outer place back
// before it returns true.
struct Context {
    fs::path base_dir;
    fs::path templates_dir;
    // Keyed by file name without directory or extension, so two files with the same stem in
    // different subdirectories compete for one entry.
    std::map<std::string, fs::path> template_index;  // stem -> file, first in sorted walk
    bool indexed = false;
    std::string* error;
    std::string where;
    bool in_overlay = false;  // "hide" is an overlay's action only

    // Returns false so that a parser can report and leave in one statement, `return
    // ctx.fail(...)`. The place is put in front at the moment of failure, so `where` has to be
    // right before any check that can fail. A null `error` drops the message, but the parse still
    // fails.
    bool fail(const std::string& msg) {
        if (error) *error = where.empty() ? msg : where + ": " + msg;
        return false;
    }
};

// An absolute path ignores `base`. A relative one is joined as written, without checking that it
// exists; for images load_image does that.
fs::path resolve(const fs::path& base, const std::string& p) {
    fs::path path(p);
    return path.is_absolute() ? path : base / path;
}

// Walks the template directory at most once per parse, and only when a template is first looked up
// by its bare name.
void index_templates(Context& ctx) {
    if (ctx.indexed) return;
    // Set before the walk, so a missing or unreadable directory is not tried again for each
    // template. The index then stays empty and lookups end in "not found".
    ctx.indexed = true;
    std::error_code ec;
    if (ctx.templates_dir.empty() || !fs::is_directory(ctx.templates_dir, ec)) return;
    std::vector<fs::path> files;
    // The error_code forms keep file system errors from throwing. An error while opening or
    // advancing ends the walk, and the files found so far are still indexed.
    for (auto it = fs::recursive_directory_iterator(ctx.templates_dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().extension() == ".png") files.push_back(it->path());
    }
    // Directory order is unspecified, so the sort is what makes the choice between equal stems
    // repeatable. emplace keeps an existing entry: with a/ok.png and b/ok.png, "ok" means
    // a/ok.png.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) ctx.template_index.emplace(f.stem().string(), f);
}

// On success `out` holds 8-bit BGR or BGRA for colour and greyscale files alike, which turn_grey
// and parse_background build on. On failure `out` is not touched.
bool load_image(Context& ctx, const fs::path& path, cv::Mat* out) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return ctx.fail("no image file " + path.string());
    // IMREAD_UNCHANGED keeps the alpha channel, which the default mode would drop, and also keeps
    // 16-bit depth, hence the conversion below.
    cv::Mat img = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
    if (img.empty()) return ctx.fail("cannot read image " + path.string());
    // Scales 16-bit samples to 8 bits: 65535 / 257 = 255, so full white stays full white.
    if (img.depth() != CV_8U) img.convertTo(img, CV_8U, 1.0 / 257);
    if (img.channels() == 1) cv::cvtColor(img, img, cv::COLOR_GRAY2BGR);
    *out = img;
    return true;
}

// Mixes the colour channels `amount` (0..1) of the way towards their grey
// value, as a game draws a button or an item that is not available; alpha
// stays.
void turn_grey(cv::Mat& img, double amount) {
    // Needs at least three channels in BGR order. Only the first three are mixed; a fourth is
    // merged back as it was. With amount 0.5, a blue of 200 over a grey value of 100 becomes 150,
    // and amount 1 gives pure grey.
    std::vector<cv::Mat> channels;
    cv::split(img, channels);
    cv::Mat bgr, grey;
    cv::merge(std::vector<cv::Mat>(channels.begin(), channels.begin() + 3), bgr);
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    for (int c = 0; c < 3; ++c) cv::addWeighted(channels[c], 1.0 - amount, grey, amount, 0, channels[c]);
    cv::merge(channels, img);
}

// The file of template NAME: NAME.png anywhere below templates_dir (first in
// sorted order), or the path NAME.png relative to it when NAME has a "/".
bool template_path(Context& ctx, const std::string& name, fs::path* path) {
    if (ctx.templates_dir.empty()) return ctx.fail("template \"" + name + "\" used without templates_dir");
    // A name with a slash goes straight to its file and never touches the index, which is how to
    // reach a template whose stem is taken by an earlier file. Whether the file exists is left to
    // load_image.
    if (name.find('/') != std::string::npos) {
        *path = ctx.templates_dir / (name + ".png");
        return true;
    }
    index_templates(ctx);
    auto it = ctx.template_index.find(name);
    if (it == ctx.template_index.end())
        return ctx.fail("template \"" + name + "\" not found in " + ctx.templates_dir.string());
    *path = it->second;
    return true;
}

// An optional key that is absent leaves `*out` alone, so the caller's default survives. Fractions
// are rounded, halves away from zero: 10.5 gives 11 and -2.5 gives -3. Booleans and numeric
// strings are not numbers here and fail.
bool get_int(Context& ctx, const json& j, const char* key, int* out, bool required) {
    if (!j.contains(key)) return required ? ctx.fail(std::string("missing \"") + key + "\"") : true;
    const json& v = j.at(key);
    if (!v.is_number()) return ctx.fail(std::string("\"") + key + "\" must be a number");
    *out = static_cast<int>(std::lround(v.get<double>()));
    return true;
}

bool parse_region(Context& ctx, const json& j, Region* out) {
    if (!j.is_array() || j.size() != 4) return ctx.fail("a region is [x, y, width, height]");
    int v[4];
    for (size_t i = 0; i < 4; ++i) {
        if (!j[i].is_number()) return ctx.fail("a region is [x, y, width, height]");
        v[i] = static_cast<int>(std::lround(j[i].get<double>()));
    }
    // Zero is allowed for width and height. Position may be negative, so a region can begin
    // outside the screen.
    if (v[2] < 0 || v[3] < 0) return ctx.fail("a region cannot have a negative size");
    *out = Region{v[0], v[1], v[2], v[3]};
    return true;
}

// {"name": "value", ...} in the order given; values are texts.
bool parse_var_list(Context& ctx, const json& j, const char* what, VarList* out) {
    if (!j.is_object()) return ctx.fail(std::string("\"") + what + "\" is {\"name\": \"value\", ...}");
    for (const auto& [name, value] : j.items()) {
        if (!value.is_string()) return ctx.fail(std::string("\"") + what + "\" values are texts");
        out->emplace_back(name, value.get<std::string>());
    }
    return true;
}

// Without "when" the condition list stays empty, and a condition that names no variable has
// nothing that could fail.
bool parse_when(Context& ctx, const json& j, Condition* out) {
    return !j.contains("when") || parse_var_list(ctx, j["when"], "when", &out->equals);
}

// A transition is a screen name, or an object with "to" or "action" and "set".
bool parse_transition(Context& ctx, const json& j, Transition* out) {
    // The short form carries only a target. Tap and swipe rules check that they are objects before
    // they come here, so in practice it serves "back" and "after".
    if (j.is_string()) {
        out->to = j.get<std::string>();
        return true;
    }
    // Tap and swipe rules pass their whole object, so keys such as "region" or "direction" may be
    // present and are ignored. An object with none of "to", "action" and "set" is accepted as an
    // input that does nothing.
    if (!j.is_object()) return ctx.fail("a transition is a screen name or {\"to\": ...} / {\"action\": ...}");
    if (j.contains("set") && !parse_var_list(ctx, j["set"], "set", &out->set)) return false;
    if (j.contains("to")) {
        if (!j["to"].is_string()) return ctx.fail("\"to\" must be a screen name");
        out->to = j["to"].get<std::string>();
    }
    if (j.contains("action")) {
        if (!j["action"].is_string()) return ctx.fail("\"action\" must be text");
        out->action = j["action"].get<std::string>();
        // A new action has to be added here, or scenarios using it are refused at load. An empty
        // text is not in the list, so "action": "" is an error too.
        static const char* kActions[] = {"game_stop", "restart", "previous", "none", "hide", "recenter"};
        if (std::find(std::begin(kActions), std::end(kActions), out->action) == std::end(kActions))
            return ctx.fail("unknown action \"" + out->action + "\"");
        // Depends on in_overlay, which parse_screen and parse_overlay set before they read any
        // transition.
        if (out->action == "hide" && !ctx.in_overlay) return ctx.fail("only an overlay's input can \"hide\"");
    }
    // "recenter" is the one action that may be combined with a target screen.
    if (!out->to.empty() && !out->action.empty() && out->action != "recenter")
        return ctx.fail("a transition has \"to\" or \"action\", not both");
    return true;
}

// The first kind found wins: "template" or "image", then "text", then "rect". An element that has
// both "text" and "rect" is therefore a text, and its "rect" is not read.
bool parse_element(Context& ctx, const json& j, Element* e) {
    if (!j.is_object()) return ctx.fail("an element is an object");
    if (!parse_when(ctx, j, &e->when)) return false;
    if (j.contains("color") && !parse_color(j["color"], &e->color)) return ctx.fail("bad \"color\"");
    if (j.contains("template") || j.contains("image")) {
        e->kind = Element::Kind::Image;
        fs::path path;
        if (j.contains("template")) {
            if (!j["template"].is_string()) return ctx.fail("\"template\" must be a name");
            e->source = j["template"].get<std::string>();
            if (!template_path(ctx, e->source, &path)) return false;
        } else {
            if (!j["image"].is_string()) return ctx.fail("\"image\" must be a path");
            e->source = j["image"].get<std::string>();
            path = resolve(ctx.base_dir, e->source);
        }
        if (!load_image(ctx, path, &e->image)) return false;
        if (j.contains("grey")) {
            const json& g = j["grey"];
            // Booleans map to 1 and 0. Anything that is neither boolean nor number becomes -1,
            // which the range check below turns into the error.
            double amount = g.is_boolean() ? (g.get<bool>() ? 1.0 : 0.0) : g.is_number() ? g.get<double>() : -1.0;
            // Written as a negated range so that a NaN, for which both comparisons are false, is
            // refused as well.
            if (!(amount >= 0.0 && amount <= 1.0)) return ctx.fail("\"grey\" is true, false or 0 to 1");
            // Changes the pixels in place. load_image reads the file anew for each element, so the
            // same template used elsewhere keeps its colours.
            if (amount > 0) turn_grey(e->image, amount);
        }
        if (!get_int(ctx, j, "x", &e->box.x, true) || !get_int(ctx, j, "y", &e->box.y, true) ||
            !get_int(ctx, j, "w", &e->box.w, false) || !get_int(ctx, j, "h", &e->box.h, false))
            return false;
        // Each side falls back to the image's own size separately, without keeping proportions: a
        // 100 x 40 image given only "w": 50 gets a 50 x 40 box.
        if (e->box.w <= 0) e->box.w = e->image.cols;
        if (e->box.h <= 0) e->box.h = e->image.rows;
        return true;
    }
    if (j.contains("text")) {
        e->kind = Element::Kind::Text;
        if (!j["text"].is_string()) return ctx.fail("\"text\" must be text");
        e->text = j["text"].get<std::string>();
        // "size" is optional and keeps the Element default of 24 when absent, so the check below
        // only catches a value given as zero or less.
        if (!get_int(ctx, j, "x", &e->box.x, true) || !get_int(ctx, j, "y", &e->box.y, true) ||
            !get_int(ctx, j, "size", &e->size, false))
            return false;
        if (e->size < 1) return ctx.fail("text size must be positive");
        // Anything but a JSON true, including the text "true" or the number 1, leaves the text not
        // bold and raises no error.
        if (j.contains("bold")) e->bold = j["bold"].is_boolean() && j["bold"].get<bool>();
        if (j.contains("align")) {
            // A value that is not text becomes "", which matches none of the three names and so
            // ends in the same error.
            e->align = j["align"].is_string() ? j["align"].get<std::string>() : "";
            if (e->align != "left" && e->align != "center" && e->align != "right")
                return ctx.fail("\"align\" is left, center or right");
        }
        return true;
    }
    if (j.contains("rect")) {
        e->kind = Element::Kind::Rect;
        if (!parse_region(ctx, j["rect"], &e->box)) return false;
        // Without "thickness" the default of -1 stays, which means a filled rectangle.
        return get_int(ctx, j, "thickness", &e->thickness, false);
    }
    return ctx.fail("an element needs \"template\", \"image\", \"text\" or \"rect\"");
}

// `where` is the place of the enclosing part. It is restored only on success; after a failure
// ctx.where has already served the message and the whole parse ends.
bool parse_elements(Context& ctx, const std::string& where, const json& j, std::vector<Element>* out) {
    if (!j.is_array()) return ctx.fail("\"elements\" must be a list");
    size_t i = 0;
    for (const json& ej : j) {
        // Elements are counted from 0, so the third one in a screen called main is reported as
        // screen "main" element 2.
        ctx.where = where + " element " + std::to_string(i++);
        Element e;
        if (!parse_element(ctx, ej, &e)) return false;
        out->push_back(std::move(e));
    }
    ctx.where = where;
    return true;
}

// Rules are stored in list order, and that order has meaning: lookups take the first rule that
// covers the point and whose condition holds.
bool parse_taps(Context& ctx, const json& j, std::vector<TapRule>* out) {
    if (!j.is_array()) return ctx.fail("\"taps\" must be a list");
    for (const json& tj : j) {
        TapRule t;
        if (!tj.is_object()) return ctx.fail("a tap rule is an object");
        if (tj.contains("region")) {
            Region r;
            if (!parse_region(ctx, tj["region"], &r)) return false;
            // The optional is filled only when "region" was given, which keeps "anywhere" distinct
            // from an empty rectangle at the origin.
            t.region = r;
        }
        if (!parse_when(ctx, tj, &t.when) || !parse_transition(ctx, tj, &t.then)) return false;
        out->push_back(std::move(t));
    }
    return true;
}

bool parse_list(Context& ctx, const std::string& where, const json& j, ScrollList* out) {
    if (!j.is_object()) return ctx.fail("\"list\" is an object");
    if (!j.contains("region")) return ctx.fail("the list needs a \"region\"");
    if (!parse_region(ctx, j["region"], &out->region)) return false;
    // The default content height equals the region, which gives a list that cannot scroll. With a
    // region 600 high and "height": 1000 the offset runs from 0 to 400, and "start": "bottom"
    // begins at 400.
    out->height = out->region.h;
    if (!get_int(ctx, j, "height", &out->height, false)) return false;
    if (out->height < 0 || out->height > 100000) return ctx.fail("list height out of range");
    if (j.contains("start")) {
        std::string start = j["start"].is_string() ? j["start"].get<std::string>() : "";
        if (start != "top" && start != "bottom") return ctx.fail("list \"start\" is top or bottom");
        out->start_at_bottom = start == "bottom";
    }
    if (j.contains("elements") && !parse_elements(ctx, where + " list", j["elements"], &out->elements)) return false;
    // parse_elements has left the place ending in " list", so the caller's place is put back
    // before the taps are read.
    ctx.where = where;
    return !j.contains("taps") || parse_taps(ctx, j["taps"], &out->taps);
}

// "background": a colour or {"image": PATH}.
bool parse_background(Context& ctx, const json& j, cv::Scalar* colour, cv::Mat* image) {
    // With no "background" both outputs keep what the caller put there: black for a screen or a
    // canvas. When an image is given, the colour is left as it was.
    if (!j.contains("background")) return true;
    const json& bg = j["background"];
    if (bg.is_object() && bg.contains("image")) {
        if (!bg["image"].is_string()) return ctx.fail("background image must be a path");
        if (!load_image(ctx, resolve(ctx.base_dir, bg["image"].get<std::string>()), image)) return false;
        // A background has nothing beneath it to blend with, so alpha is dropped. Canvas drawing
        // also relies on a three-channel picture.
        if (image->channels() == 4) cv::cvtColor(*image, *image, cv::COLOR_BGRA2BGR);
        return true;
    }
    if (!parse_color(bg, colour)) return ctx.fail("background is a colour or {\"image\": path}");
    return true;
}

// Bounds the memory of one canvas, about 120 MB at three bytes a pixel. The side limit alone would
// let through 16384 x 16384, over 268 million pixels. At full width, a height of 2441 passes
// (39,993,344 pixels) and 2442 does not.
constexpr long kMaxCanvasPixels = 40L * 1000 * 1000;

bool parse_canvas(Context& ctx, const std::string& where, const json& j, Canvas* c) {
    ctx.where = where + " canvas";
    if (!j.is_object()) return ctx.fail("a canvas is an object");
    // The size must be known and bounded first, because the picture is allocated from it further
    // down.
    if (!get_int(ctx, j, "width", &c->width, true) || !get_int(ctx, j, "height", &c->height, true)) return false;
    if (c->width < 1 || c->height < 1 || c->width > 16384 || c->height > 16384 ||
        long(c->width) * c->height > kMaxCanvasPixels)
        return ctx.fail("canvas size out of range");
    cv::Scalar colour(0, 0, 0);
    cv::Mat image;
    if (!parse_background(ctx, j, &colour, &image)) return false;
    cv::Size size(c->width, c->height);
    // The picture is stretched to exactly the canvas size, whatever its own proportions, so canvas
    // coordinates do not depend on the file's resolution.
    if (!image.empty())
        cv::resize(image, c->image, size, 0, 0, cv::INTER_LINEAR);
    else
        c->image = cv::Mat(size, CV_8UC3, colour);
    std::vector<Element> elements;
    if (j.contains("elements") && !parse_elements(ctx, where + " canvas", j["elements"], &elements)) return false;
    // Drawn once: the canvas does not change while the scenario runs.
    for (const Element& e : elements) {
        // Elements are baked into the picture at load, so a condition on variables that change
        // later could not take effect.
        if (!e.when.equals.empty()) return ctx.fail("canvas elements cannot have \"when\"");
        // Passing the canvas size as both device and reference size makes the scale 1, so element
        // coordinates are canvas pixels. Elements are drawn in list order, later ones over earlier
        // ones.
        draw_element(c->image, e, size, size, 0, {0, 0});
    }
    if (j.contains("taps") && !parse_taps(ctx, j["taps"], &c->taps)) return false;
    if (j.contains("start")) {
        const json& st = j["start"];
        if (!st.is_array() || st.size() != 2 || !st[0].is_number() || !st[1].is_number())
            return ctx.fail("\"start\" is [x, y]");
        c->start = cv::Point(static_cast<int>(std::lround(st[0].get<double>())),
                             static_cast<int>(std::lround(st[1].get<double>())));
    }
    if (j.contains("px_per_km")) {
        const json& k = j["px_per_km"];
        if (!k.is_number() || !(k.get<double>() >= 1.0 && k.get<double>() <= 1e6)) return ctx.fail("\"px_per_km\" is 1 to 1e6");
        c->px_per_km = k.get<double>();
    }
    ctx.where = where;
    return true;
}

bool parse_swipes(Context& ctx, const json& j, std::vector<SwipeRule>* out) {
    if (!j.is_array()) return ctx.fail("\"swipes\" must be a list");
    for (const json& sj : j) {
        SwipeRule r;
        if (!sj.is_object()) return ctx.fail("a swipe rule is an object");
        if (sj.contains("direction")) {
            // A value that is not text becomes "" and is refused below. Without "direction" the
            // rule keeps its default "any".
            r.direction = sj["direction"].is_string() ? sj["direction"].get<std::string>() : "";
            static const char* kDirs[] = {"up", "down", "left", "right", "any"};
            if (std::find(std::begin(kDirs), std::end(kDirs), r.direction) == std::end(kDirs))
                return ctx.fail("swipe direction is up, down, left, right or any");
        }
        if (sj.contains("region")) {
            Region reg;
            if (!parse_region(ctx, sj["region"], &reg)) return false;
            r.from = reg;
        }
        if (!parse_when(ctx, sj, &r.when) || !parse_transition(ctx, sj, &r.then)) return false;
        out->push_back(std::move(r));
    }
    return true;
}

// The nested parsers put ctx.where back to this screen when they succeed, so the checks that
// follow them name the right place.
bool parse_screen(Context& ctx, const std::string& name, const json& j, Screen* s) {
    ctx.where = "screen \"" + name + "\"";
    ctx.in_overlay = false;
    s->name = name;
    if (!j.is_object()) return ctx.fail("a screen is an object");
    if (!parse_background(ctx, j, &s->background, &s->background_image)) return false;
    const std::string where = "screen \"" + name + "\"";
    if (j.contains("elements") && !parse_elements(ctx, where, j["elements"], &s->elements)) return false;
    if (j.contains("taps") && !parse_taps(ctx, j["taps"], &s->taps)) return false;
    if (j.contains("list")) {
        // The optional must hold a ScrollList before parse_list can fill it through the pointer.
        // Its presence afterwards is what marks the screen as having a list.
        s->list.emplace();
        if (!parse_list(ctx, where, j["list"], &*s->list)) return false;
    }
    if (j.contains("canvas")) {
        s->canvas.emplace();
        if (!parse_canvas(ctx, where, j["canvas"], &*s->canvas)) return false;
    }
    if (j.contains("swipes") && !parse_swipes(ctx, j["swipes"], &s->swipes)) return false;
    if (j.contains("back") && !parse_transition(ctx, j["back"], &s->back)) return false;
    if (!get_int(ctx, j, "after_ms", &s->after_ms, false)) return false;
    // "after" is read only when the delay is positive. With "after_ms" absent or zero, an "after"
    // entry is neither parsed nor checked.
    if (s->after_ms > 0) {
        if (!j.contains("after")) return ctx.fail("\"after_ms\" needs \"after\"");
        if (!parse_transition(ctx, j["after"], &s->after)) return false;
    }
    return true;
}

bool parse_overlay(Context& ctx, size_t index, const json& j, Overlay* o) {
    // Until the name is known the message can only give the position in the list, counted from 0.
    ctx.where = "overlay " + std::to_string(index);
    ctx.in_overlay = true;
    if (!j.is_object()) return ctx.fail("an overlay is an object");
    if (!j.contains("name") || !j["name"].is_string() || j["name"].get<std::string>().empty())
        return ctx.fail("an overlay needs a \"name\"");
    o->name = j["name"].get<std::string>();
    const std::string where = "overlay \"" + o->name + "\"";
    ctx.where = where;
    if (j.contains("elements") && !parse_elements(ctx, where, j["elements"], &o->elements)) return false;
    if (j.contains("taps") && !parse_taps(ctx, j["taps"], &o->taps)) return false;
    if (j.contains("swipes") && !parse_swipes(ctx, j["swipes"], &o->swipes)) return false;
    if (j.contains("back") && !parse_transition(ctx, j["back"], &o->back)) return false;
    for (const char* key : {"blocks_input", "clears_on_game_stop"}) {
        // Checked beforehand because json's value() throws when the key exists with another type,
        // while errors here are meant to come back as a message.
        if (j.contains(key) && !j[key].is_boolean()) return ctx.fail(std::string("\"") + key + "\" is true or false");
    }
    o->blocks_input = j.value("blocks_input", true);
    o->clears_on_game_stop = j.value("clears_on_game_stop", false);
    if (j.contains("until_screenshots")) {
        const json& n = j["until_screenshots"];
        // The range is tested on 64 bits before the value is narrowed to int. Otherwise 4294967297
        // could wrap to 1 and pass. A number written as 3.0 is refused too, since it is not an
        // integer to the JSON library.
        if (!n.is_number_integer() || n.get<int64_t>() < 1 || n.get<int64_t>() > 100000)
            return ctx.fail("\"until_screenshots\" is a whole number from 1 to 100000");
        o->until_screenshots = n.get<int>();
    }
    if (j.contains("follows")) {
        if (!j["follows"].is_string() || j["follows"].get<std::string>().empty())
            return ctx.fail("\"follows\" names another overlay");
        // Only stored here. Whether the named overlay exists can be told only once the whole list
        // is read, so parse_scenario checks it at the end.
        o->follows = j["follows"].get<std::string>();
    }
    if (j.contains("shown")) {
        const json& sh = j["shown"];
        const char* form = "\"shown\" is \"always\" or a list of [from_ms, until_ms or null]";
        if (sh.is_string() && sh.get<std::string>() == "always") {
            // One window from 0 with an open end. Without "shown", or with an empty list, there is
            // no window and scheduled_at never holds.
            o->shown.push_back({0, -1});
        } else if (sh.is_array()) {
            for (const json& w : sh) {
                if (!w.is_array() || w.size() != 2 || !w[0].is_number() || !(w[1].is_number() || w[1].is_null()))
                    return ctx.fail(form);
                Overlay::Window win;
                win.from_ms = static_cast<int>(std::lround(w[0].get<double>()));
                win.until_ms = w[1].is_null() ? -1 : static_cast<int>(std::lround(w[1].get<double>()));
                // The end is exclusive, so an end equal to the start would be an empty window and
                // is refused. [1000, 3000] covers 1000 up to just before 3000, and [1000, null]
                // has no end.
                if (win.from_ms < 0 || (win.until_ms >= 0 && win.until_ms <= win.from_ms))
                    return ctx.fail("a shown window needs 0 <= from_ms < until_ms");
                o->shown.push_back(win);
            }
        } else {
            return ctx.fail(form);
        }
    }
    // Keeps the permission to use "hide" from leaking into whatever is parsed next with the same
    // Context.
    ctx.in_overlay = false;
    return true;
}

// `where` names the screen or overlay for the message.
bool check_target(Context& ctx, const Scenario& sc, const std::string& where, const Transition& t) {
    // An empty target means the transition changes no screen, so there is nothing to look up.
    // Needs the complete screen map.
    if (t.to.empty() || sc.screens.count(t.to)) return true;
    ctx.where = where;
    return ctx.fail("leads to unknown screen \"" + t.to + "\"");
}

}  // namespace

bool parse_color(const json& j, cv::Scalar* out) {
    if (j.is_string()) {
        std::string s = j.get<std::string>();
        // Exactly six digits after the "#"; short forms such as "#fff" and forms with alpha are
        // refused.
        if (s.size() != 7 || s[0] != '#') return false;
        unsigned v = 0;
        for (size_t i = 1; i < 7; ++i) {
            char c = s[i];
            int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (d < 0) return false;
            // Builds 0xRRGGBB one digit at a time. For "#ff8000" v is 0xff8000, and taking the
            // lowest byte first gives the BGR scalar (0, 128, 255).
            v = v * 16 + static_cast<unsigned>(d);
        }
        *out = cv::Scalar((v & 0xff), (v >> 8) & 0xff, (v >> 16) & 0xff);
        return true;
    }
    if (j.is_array() && j.size() == 3) {
        int c[3];
        for (size_t i = 0; i < 3; ++i) {
            if (!j[i].is_number_integer()) return false;
            // The array is in r, g, b order and is reversed for OpenCV: [255, 128, 0] gives the
            // scalar (0, 128, 255).
            c[i] = j[i].get<int>();
            if (c[i] < 0 || c[i] > 255) return false;
        }
        *out = cv::Scalar(c[2], c[1], c[0]);
        return true;
    }
    return false;
}

bool parse_scenario(const json& j, const fs::path& base_dir, Scenario* out, std::string* error) {
    // Filled by position, so reordering the members of Context means changing this line too.
    // in_overlay takes its default.
    Context ctx{base_dir, {}, {}, false, error, {}};
    // Built aside and moved to `*out` only at the end, so a scenario that fails leaves the
    // caller's old one as it was.
    Scenario sc;
    if (!j.is_object()) return ctx.fail("a scenario is a JSON object");
    if (j.contains("device")) {
        const json& d = j["device"];
        if (!d.is_object()) return ctx.fail("\"device\" is {\"width\": W, \"height\": H}");
        // A "device" entry needs both sides. Without the entry both stay 0, which leaves the
        // emulator's size in force.
        if (!get_int(ctx, d, "width", &sc.width, true) || !get_int(ctx, d, "height", &sc.height, true)) return false;
        if (sc.width < 16 || sc.height < 16 || sc.width > 8192 || sc.height > 8192)
            return ctx.fail("device size out of range");
    }
    if (j.contains("templates_dir")) {
        if (!j["templates_dir"].is_string()) return ctx.fail("\"templates_dir\" must be a path");
        sc.templates_dir = resolve(base_dir, j["templates_dir"].get<std::string>());
        // Must be set before the screens are parsed, because their elements look up templates
        // through the Context.
        ctx.templates_dir = sc.templates_dir;
    }
    if (j.contains("vars")) {
        VarList initial;
        if (!parse_var_list(ctx, j["vars"], "vars", &initial)) return false;
        for (auto& [name, value] : initial)
            if (!value.empty()) sc.vars[name] = value;
    }
    if (!j.contains("screens") || !j["screens"].is_object() || j["screens"].empty())
        return ctx.fail("\"screens\" must name at least one screen");
    for (const auto& [name, sj] : j["screens"].items()) {
        Screen s;
        if (!parse_screen(ctx, name, sj, &s)) return false;
        sc.screens.emplace(name, std::move(s));
    }
    // The last screen's place would otherwise stand in front of messages about the scenario as a
    // whole.
    ctx.where.clear();
    if (j.contains("start_screen")) {
        if (!j["start_screen"].is_string()) return ctx.fail("\"start_screen\" must be a screen name");
        sc.start_screen = j["start_screen"].get<std::string>();
    } else {
        // A json object iterates in key order, not in the order of the file, so the default is the
        // alphabetically first screen: with "main" and "city" it is "city".
        sc.start_screen = j["screens"].begin().key();
    }
    if (!sc.screens.count(sc.start_screen)) return ctx.fail("start_screen \"" + sc.start_screen + "\" is not a screen");
    if (j.contains("launcher_screen")) {
        sc.launcher_screen = j["launcher_screen"].is_string() ? j["launcher_screen"].get<std::string>() : "";
        if (!sc.screens.count(sc.launcher_screen)) return ctx.fail("launcher_screen is not a screen");
    }
    if (j.contains("war_list")) {
        ctx.where = "war_list";
        // Lends the template lookup and image checks to the war list parser. Failures inside it
        // are written to the same `error`, with the "war_list" place in front.
        auto load = [&](const std::string& name, cv::Mat* img) {
            fs::path path;
            return template_path(ctx, name, &path) && load_image(ctx, path, img);
        };
        // Returns a pointer into sc.screens, or null for an unknown name. This is why the war list
        // is read after the screens; the map gets no further entries from here on.
        auto find = [&](const std::string& name) -> const Screen* {
            auto it = sc.screens.find(name);
            return it == sc.screens.end() ? nullptr : &it->second;
        };
        auto w = std::make_shared<WarList>();
        if (!parse_war_list(j["war_list"], load, find, w.get(), error)) return false;
        sc.war_list = std::move(w);
        ctx.where.clear();
    }
    if (j.contains("overlays")) {
        if (!j["overlays"].is_array()) return ctx.fail("\"overlays\" must be a list");
        for (size_t i = 0; i < j["overlays"].size(); ++i) {
            Overlay o;
            if (!parse_overlay(ctx, i, j["overlays"][i], &o)) return false;
            // Names must be unique because "follows" finds its overlay by name and would otherwise
            // be ambiguous.
            for (const Overlay& other : sc.overlays)
                if (other.name == o.name) return ctx.fail("two overlays are called \"" + o.name + "\"");
            sc.overlays.push_back(std::move(o));
        }
        ctx.where.clear();
    }
    // Runs after all screens are stored, so screens may lead to each other in either direction.
    for (const auto& [name, s] : sc.screens) {
        const std::string where = "screen \"" + name + "\"";
        for (const auto& t : s.taps)
            if (!check_target(ctx, sc, where, t.then)) return false;
        if (s.list)
            for (const auto& t : s.list->taps)
                if (!check_target(ctx, sc, where, t.then)) return false;
        if (s.canvas)
            for (const auto& t : s.canvas->taps)
                if (!check_target(ctx, sc, where + " canvas", t.then)) return false;
        for (const auto& r : s.swipes)
            if (!check_target(ctx, sc, where, r.then)) return false;
        if (!check_target(ctx, sc, where, s.back) || !check_target(ctx, sc, where, s.after)) return false;
    }
    for (const auto& o : sc.overlays) {
        const std::string where = "overlay \"" + o.name + "\"";
        if (!o.follows.empty()) {
            // A chain that comes back to itself would never show.
            std::string at = o.follows;
            // Follows the chain from overlay to overlay until one follows nothing. If C follows B
            // and B follows A, the walk from C visits B, then A, and stops.
            for (size_t steps = 0;; ++steps) {
                auto next = std::find_if(sc.overlays.begin(), sc.overlays.end(),
                                         [&](const Overlay& other) { return other.name == at; });
                // ctx.where is empty at this point, so the message carries the overlay's name
                // itself.
                if (next == sc.overlays.end())
                    return ctx.fail(where + " follows \"" + at + "\", which is no overlay");
                // The name test catches circles through this overlay, including one that follows
                // itself. The step limit catches a circle further along: if A follows B while B
                // and C follow each other, the walk from A never meets A again, but it cannot take
                // more steps than there are overlays without repeating.
                if (next->name == o.name || steps > sc.overlays.size())
                    return ctx.fail(where + " is in a circle of overlays that follow each other");
                if (next->follows.empty()) break;
                at = next->follows;
            }
        }
        for (const auto& t : o.taps)
            if (!check_target(ctx, sc, where, t.then)) return false;
        for (const auto& r : o.swipes)
            if (!check_target(ctx, sc, where, r.then)) return false;
        if (!check_target(ctx, sc, where, o.back)) return false;
    }
    *out = std::move(sc);
    return true;
}

}  // namespace devsim
