/*
 * Derives variables from the position of a canvas view and fills variables into texts. The view's
 * variables go into a copy, so the caller's own set stays unchanged. Texts are expanded in one
 * pass, and an inserted value is not expanded again.
 */
#include "canvas_view.h"

#include <cmath>
#include <cstdio>

namespace devsim {

Vars with_view_vars(const Screen& screen, cv::Point camera, const Vars& vars) {
    if (!screen.canvas) return vars;
    Vars out = vars;
    const Canvas& c = *screen.canvas;
    cv::Point off = camera - c.start;
    if (off.x == 0 && off.y == 0) {
        out.erase("view_away");
    } else {
        out["view_away"] = "yes";
    }
    char km[32];
    // An offset of 300 by 400 pixels is 500 pixels long; at 100 pixels per km it reads 5.0.
    std::snprintf(km, sizeof km, "%.1f", std::hypot(double(off.x), double(off.y)) / c.px_per_km);
    out["view_km"] = km;
    return out;
}

std::string expand_vars(const std::string& text, const Vars& vars) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t close = std::string::npos;
        if (text.compare(i, 2, "${") == 0) close = text.find('}', i + 2);
        if (close == std::string::npos) {
            out += text[i++];
            continue;
        }
        auto it = vars.find(text.substr(i + 2, close - i - 2));
        if (it != vars.end()) out += it->second;
        i = close + 1;
    }
    return out;
}

}  // namespace devsim
