// What a canvas screen's view shows of itself: the view's distance from its
// start as scenario variables, so that a screen can draw a distance read-out
// and a "back to start" button only while the view is away, and texts that
// show a variable's value.
#pragma once

#include "scenario.h"

#include <string>

namespace devsim {

// `vars` with, for a screen that has a canvas, "view_away" ("yes" while the
// view's top-left is off its start, else not set) and "view_km" (the
// distance between the two, in canvas pixels over the canvas's px_per_km,
// with one decimal).
Vars with_view_vars(const Screen& screen, cv::Point camera, const Vars& vars);

// The text with every "${name}" replaced by the variable's value ("" when it
// is not set); anything else stays as it is.
std::string expand_vars(const std::string& text, const Vars& vars);

}  // namespace devsim
