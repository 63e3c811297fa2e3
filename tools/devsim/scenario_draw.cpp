// Drawing a scenario: screens, lists, canvases, overlays, the home screen
// and the test pattern, at device size.
#include "scenario.h"

#include "canvas_view.h"

#include "textrender.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace devsim {

namespace {

// Both edges are scaled and rounded, and the size is their difference, so boxes that touch in
// reference units still touch on the device. At a scale of 1.5, a box at x 1 with width 1 spans 2
// to 3, and its neighbour at x 2 starts at 3. A box that rounds away still gets one pixel.
cv::Rect scale_box(const Region& r, cv::Size device, cv::Size ref) {
    double sx = double(device.width) / ref.width, sy = double(device.height) / ref.height;
    int x0 = static_cast<int>(std::lround(r.x * sx)), y0 = static_cast<int>(std::lround(r.y * sy));
    int x1 = static_cast<int>(std::lround((r.x + r.w) * sx)), y1 = static_cast<int>(std::lround((r.y + r.h) * sy));
    return {x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0)};
}

// Copies `img` (BGR or BGRA) scaled into `dst` at `where`, clipped to dst.
void paste(cv::Mat& dst, const cv::Mat& img, cv::Rect where) {
    cv::Mat scaled;
    if (img.cols == where.width && img.rows == where.height) {
        scaled = img;
    } else {
        int interp = (where.width < img.cols) ? cv::INTER_AREA : cv::INTER_LINEAR;
        cv::resize(img, scaled, where.size(), 0, 0, interp);
    }
    cv::Rect clip = where & cv::Rect(0, 0, dst.cols, dst.rows);
    if (clip.empty()) return;
    // The crop starts as far into the scaled image as `where` hangs over the edge: with where.x at
    // -10 the first ten columns are skipped.
    cv::Mat src = scaled(cv::Rect(clip.x - where.x, clip.y - where.y, clip.width, clip.height));
    cv::Mat roi = dst(clip);
    if (src.channels() == 3) {
        src.copyTo(roi);
        return;
    }
    // Anything but three channels is read as four 8-bit ones with alpha last. The 127 rounds to
    // nearest: source 200 over 100 at alpha 128 gives 38427 / 255 = 150, while alpha 0 keeps the
    // old pixel and 255 takes the new one exactly.
    for (int y = 0; y < src.rows; ++y) {
        const auto* s = src.ptr<cv::Vec4b>(y);
        auto* d = roi.ptr<cv::Vec3b>(y);
        for (int x = 0; x < src.cols; ++x) {
            int a = s[x][3];
            for (int c = 0; c < 3; ++c) d[x][c] = static_cast<uchar>((s[x][c] * a + d[x][c] * (255 - a) + 127) / 255);
        }
    }
}

}  // namespace

// A square device counts as portrait.
cv::Size reference_for(cv::Size device) {
    return device.width > device.height ? cv::Size(1280, 720) : cv::Size(720, 1280);
}

// `shift_y` is in reference units and is added before scaling; `origin` is in device pixels and is
// taken off afterwards. A caller drawing into a cut-out of the device image passes the cut-out's
// corner as `origin`, so elements keep their whole-screen positions.
void draw_element(cv::Mat& dst, const Element& e, cv::Size device, cv::Size ref, int shift_y, cv::Point origin) {
    double sy = double(device.height) / ref.height;
    Region box = e.box;
    box.y += shift_y;
    switch (e.kind) {
        case Element::Kind::Image: {
            cv::Rect at = scale_box(box, device, ref);
            paste(dst, e.image, at - origin);
            break;
        }
        case Element::Kind::Rect:
            cv::rectangle(dst, scale_box(box, device, ref) - origin, e.color,
                          e.thickness < 0 ? cv::FILLED : std::max(1, static_cast<int>(std::lround(e.thickness * sy))));
            break;
        case Element::Kind::Text: {
            int px = std::max(1, static_cast<int>(std::lround(e.size * sy)));
            cv::Rect at = scale_box(Region{box.x, box.y, 0, 0}, device, ref);
            int x = at.x;
            // The width is measured at the scaled size, the one the text is drawn in. A centred
            // text 101 pixels wide moves left by 50; any value other than left or center aligns
            // right.
            if (e.align != "left") {
                int w = textrender::measure_text(e.text, px, e.bold).width;
                x -= e.align == "center" ? w / 2 : w;
            }
            textrender::draw_text(dst, e.text, cv::Point(x, at.y) - origin, px, e.color, e.bold);
            break;
        }
    }
}

cv::Mat render_screen(const Screen& screen, cv::Size device, const Vars& vars, int list_offset, cv::Point camera) {
    cv::Size ref = reference_for(device);
    cv::Mat out;
    if (screen.canvas) {
        // The view: a reference-size window on the canvas; what lies beyond
        // a small canvas's edge is its corner colour.
        const Canvas& c = *screen.canvas;
        cv::Mat view(ref, CV_8UC3, cv::Scalar(c.image.at<cv::Vec3b>(0, 0)));
        // With the camera at x 600 on a canvas 1000 wide and a view 720 wide, `have` is 400 wide
        // and lands at x 0 of the view; the other 320 columns keep the fill colour.
        cv::Rect have = cv::Rect(camera, ref) & cv::Rect(0, 0, c.image.cols, c.image.rows);
        if (!have.empty()) c.image(have).copyTo(view(have - camera));
        cv::resize(view, out, device, 0, 0, cv::INTER_LINEAR);
    } else if (!screen.background_image.empty()) {
        cv::resize(screen.background_image, out, device, 0, 0, cv::INTER_LINEAR);
    } else {
        out = cv::Mat(device, CV_8UC3, screen.background);
    }
    for (const Element& e : screen.elements) {
        if (!e.when.holds(vars)) continue;
        if (e.kind != Element::Kind::Text || e.text.find("${") == std::string::npos) {
            draw_element(out, e, device, ref, 0, {0, 0});
            continue;
        }
        Element shown = e;
        shown.text = expand_vars(e.text, vars);
        draw_element(out, shown, device, ref, 0, {0, 0});
    }
    if (screen.list) {
        const ScrollList& list = *screen.list;
        cv::Rect view = scale_box(list.region, device, ref) & cv::Rect(0, 0, device.width, device.height);
        if (!view.empty()) {
            // `roi` shares its pixels with `out`, so drawing into it changes the screen but stops
            // at the edge of the list's region. An element at y 80 in a list at y 200 scrolled by
            // 50 shows at reference y 230; x is not shifted.
            cv::Mat roi = out(view);
            int offset = std::clamp(list_offset, 0, list.max_offset());
            for (const Element& e : list.elements)
                if (e.when.holds(vars)) draw_element(roi, e, device, ref, list.region.y - offset, view.tl());
        }
    }
    return out;
}

void draw_overlay(cv::Mat& device_image, const Overlay& overlay, const Vars& vars) {
    cv::Size device = device_image.size();
    cv::Size ref = reference_for(device);
    for (const Element& e : overlay.elements)
        if (e.when.holds(vars)) draw_element(device_image, e, device, ref, 0, {0, 0});
}

cv::Mat render_home(cv::Size device) {
    cv::Mat out(device, CV_8UC3, cv::Scalar(90, 60, 30));
    double s = double(device.height) / reference_for(device).height;
    int px = std::max(8, static_cast<int>(std::lround(40 * s)));
    int w = textrender::measure_text("Home", px).width;
    textrender::draw_text(out, "Home", {(device.width - w) / 2, device.height / 3}, px, cv::Scalar(255, 255, 255));
    return out;
}

cv::Mat render_test_pattern(cv::Size device) {
    cv::Mat out(device, CV_8UC3);
    // Blue rises from 0 to 255 across the width and green down the height, while red repeats every
    // 256 steps of x + y. The divisor is kept at 1 or more for an image one pixel wide or high.
    for (int y = 0; y < out.rows; ++y) {
        auto* row = out.ptr<cv::Vec3b>(y);
        for (int x = 0; x < out.cols; ++x)
            row[x] = cv::Vec3b(static_cast<uchar>(x * 255 / std::max(1, out.cols - 1)),
                               static_cast<uchar>(y * 255 / std::max(1, out.rows - 1)), static_cast<uchar>((x + y) & 0xff));
    }
    double s = double(device.height) / reference_for(device).height;
    textrender::draw_text(out, "devsim", {static_cast<int>(20 * s), static_cast<int>(80 * s)},
                          std::max(8, static_cast<int>(std::lround(48 * s))), cv::Scalar(255, 255, 255), true);
    return out;
}

}  // namespace devsim
