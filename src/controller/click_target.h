// The two ways a verified tap names what to tap and what to expect: a
// template name or a point, and one template name or a list of them.
#pragma once

#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include <opencv2/core.hpp>

namespace talmyr {

// A template to find on a fresh screenshot, or a reference-screen point.
using ClickTarget = std::variant<std::string, cv::Point>;

// One template name or several; a single name stands for a list of one, and
// an empty list for none.
struct TemplateNames {
    std::vector<std::string> names;

    TemplateNames() = default;
    TemplateNames(const char* name) : names{name} {}
    TemplateNames(std::string name) : names{std::move(name)} {}
    TemplateNames(std::vector<std::string> list) : names(std::move(list)) {}
    TemplateNames(std::initializer_list<std::string> list) : names(list) {}
};

}  // namespace talmyr
