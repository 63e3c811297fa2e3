// The template store: template name (PNG file stem) to decoded BGR image, in
// the order the names were first inserted. Callers collect families of names
// by prefix ("close_ad", "keep_building", ...) and act on them in that order,
// so a sorted map would change the bot's behaviour.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace talmyr {

class TemplateStore {
public:
    // True when `name` has an image.
    bool contains(const std::string& name) const;

    // The image stored under `name`, or nullptr.
    const cv::Mat* find(const std::string& name) const;

    // Stores `image` under `name`. A name already present keeps its place in
    // the order and gets the new image.
    void insert_or_replace(const std::string& name, cv::Mat image);

    // Every name, in first-insertion order.
    const std::vector<std::string>& names() const { return order_; }

    // The names that begin with `prefix` (exact case), in first-insertion order.
    std::vector<std::string> names_with_prefix(std::string_view prefix) const;

    // Marks `name` as flat or not: a flat template is (almost) one colour all
    // over, so it scores 1 at every position of any screen and its match
    // says nothing.
    void set_flat(const std::string& name, bool flat) {
        if (flat) flat_.insert(name);
        else flat_.erase(name);
    }
    bool is_flat(const std::string& name) const { return flat_.count(name) != 0; }
    // The names marked flat.
    size_t flat_count() const { return flat_.size(); }

    size_t size() const { return order_.size(); }
    bool empty() const { return order_.empty(); }

private:
    std::vector<std::string> order_;
    std::unordered_map<std::string, cv::Mat> images_;
    std::unordered_set<std::string> flat_;
};

}  // namespace talmyr
