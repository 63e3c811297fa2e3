/*
 * Keeps the images in a hash map for look-up and their names in a separate list, since the map has
 * no order of its own.
 */
#include "vision/template_store.h"

namespace talmyr {

bool TemplateStore::contains(const std::string& name) const {
    return images_.count(name) != 0;
}

const cv::Mat* TemplateStore::find(const std::string& name) const {
    auto it = images_.find(name);
    return it == images_.end() ? nullptr : &it->second;
}

void TemplateStore::insert_or_replace(const std::string& name, cv::Mat image) {
    auto [it, inserted] = images_.insert_or_assign(name, std::move(image));
    // Only a new key is appended, so `order_` holds each name in `images_` exactly once.
    if (inserted) order_.push_back(name);
}

std::vector<std::string> TemplateStore::names_with_prefix(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& name : order_)
        if (std::string_view(name).substr(0, prefix.size()) == prefix) out.push_back(name);
    return out;
}

}  // namespace talmyr
