/*
 * Turns a JSON list of template names and sizes into PNG files. load_manifest reads the file and
 * hands its text to parse_manifest; write_template_set then picks the checked specs of one
 * orientation and has make_template paint each. An image takes all its randomness from one
 * generator seeded by a hash of the name, so the order of the draws is part of the result: adding,
 * dropping or moving a draw changes the pictures.
 */
#include "templategen.h"

#include "textrender.h"

#include "../tool_main.h"

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

namespace templategen {

namespace {

// Xors each byte in before multiplying, with unsigned wraparound on overflow. The result seeds the
// picture, so a change to either constant repaints the templates; std::hash would not do, as its
// values may differ between standard libraries.
uint64_t fnv1a(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// The name becomes a file name in write_template_set, so slashes, dots and spaces are refused. The
// lambda takes unsigned char because std::isalnum is undefined for the negative values a plain
// char can hold.
bool plain_stem(const std::string& name) {
    if (name.empty() || name.size() > 100) return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

// OpenCV keeps the hue of 8-bit images in 0..179, with the other two channels in 0..255, which is
// why callers pass byte() % 180.
cv::Scalar colour_from_hsv(double h, double s, double v) {
    cv::Mat hsv(1, 1, CV_8UC3, cv::Scalar(h, s, v)), bgr;
    cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
    cv::Vec3b c = bgr.at<cv::Vec3b>(0, 0);
    return cv::Scalar(c[0], c[1], c[2]);
}

}  // namespace

std::vector<TemplateSpec> parse_manifest(std::string_view json_text) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(json_text);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("manifest is not JSON: ") + e.what());
    }
    if (!doc.is_object() || !doc.contains("templates") || !doc["templates"].is_array())
        throw std::runtime_error("manifest has no \"templates\" list");
    std::vector<TemplateSpec> out;
    std::set<std::string> seen;
    for (const auto& e : doc["templates"]) {
        if (!e.is_object() || !e.contains("name") || !e["name"].is_string())
            throw std::runtime_error("manifest entry without a name");
        TemplateSpec spec;
        spec.name = e["name"].get<std::string>();
        if (!plain_stem(spec.name))
            throw std::runtime_error("bad template name '" + tool_quote(spec.name, 60) + "'");
        // Two entries of one name would write the same file, the second over the first.
        if (!seen.insert(spec.name).second) throw std::runtime_error("template '" + spec.name + "' listed twice");
        // A missing size becomes null and fails the array test below. value() returns a temporary,
        // which the const reference keeps alive.
        const auto& size = e.value("size", nlohmann::json());
        if (!size.is_array() || size.size() != 2 || !size[0].is_number_integer() || !size[1].is_number_integer())
            throw std::runtime_error("template '" + spec.name + "' needs a size [w, h]");
        // Read at full width and checked before narrowing: 4294967304 must not pass as 8.
        auto side = [](const nlohmann::json& v) -> int64_t {
            // The parser stores non-negative integers as unsigned. Values above 1048576 turn into
            // -1, which the w < 8 test rejects, so the cast cannot wrap.
            if (v.is_number_unsigned()) {
                uint64_t u = v.get<uint64_t>();
                return u > 1u << 20 ? -1 : static_cast<int64_t>(u);
            }
            return v.get<int64_t>();
        };
        int64_t w = side(size[0]), h = side(size[1]);
        if (w < 8 || h < 8 || w > 1280 || h > 1280)
            throw std::runtime_error("template '" + spec.name + "' has a size outside 8..1280");
        spec.width = static_cast<int>(w);
        spec.height = static_cast<int>(h);
        spec.label = e.value("label", std::string());
        spec.shows = e.value("shows", std::string());
        // An empty list is accepted and puts the template in no set, so it is not written; only a
        // missing key means both.
        if (e.contains("orientations")) {
            for (const auto& o : e["orientations"]) {
                std::string v = o.get<std::string>();
                if (v != "portrait" && v != "landscape")
                    throw std::runtime_error("template '" + spec.name + "' has an unknown orientation '" +
                                             tool_quote(v, 60) + "'");
                spec.orientations.push_back(v);
            }
        } else {
            spec.orientations = {"portrait", "landscape"};
        }
        out.push_back(std::move(spec));
    }
    return out;
}

std::vector<TemplateSpec> load_manifest(const std::filesystem::path& path) {
    // The real manifest has some 20 KB; anything far beyond is not one.
    constexpr std::uintmax_t kMaxManifestBytes = 4u << 20;
    std::error_code ec;
    std::uintmax_t bytes = std::filesystem::file_size(path, ec);
    // On failure file_size returns the largest possible value, so ec has to be tested first. A
    // missing file then gets its message from the open below.
    if (!ec && bytes > kMaxManifestBytes)
        throw std::runtime_error("manifest " + path.string() + " is larger than " + std::to_string(kMaxManifestBytes) +
                                 " bytes");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read manifest " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return parse_manifest(text.str());
}

std::filesystem::path default_manifest_path() {
    return std::filesystem::path(TEMPLATEGEN_SOURCE_DIR) / "templates" / "manifest.json";
}

cv::Mat make_template(const TemplateSpec& spec) {
    const int w = spec.width, h = spec.height;
    std::mt19937_64 rng(fnv1a(spec.name));
    // The standard fixes the output of mt19937_64 but not that of its distributions, so plain
    // remainders keep the draws equal across libraries.
    auto byte = [&] { return static_cast<int>(rng() % 256); };

    // Coarse cells survive the device's up- and down-scaling, and their
    // independent colours keep every template unlike every other.
    int cell = std::clamp(std::min(w, h) / 9, 4, 8);
    // Rounds up so that the cells cover the image. For 102 x 40 the cell is 4, giving 26 columns
    // or 104 pixels, and the crop below takes 2 off the right.
    cv::Mat cells((h + cell - 1) / cell, (w + cell - 1) / cell, CV_8UC3);
    for (int y = 0; y < cells.rows; ++y)
        for (int x = 0; x < cells.cols; ++x) {
            // Separate declarations fix the order of the three draws, which arguments of one call
            // would not.
            int b = byte(), g = byte(), r = byte();
            // No red-dominant cell: the rally list reads red pixels next to the
            // join button as the game's "late" mark, and a button is never red.
            // Keeping red at most 40 above green holds through any blending
            // of neighbouring cells when the screen is scaled (the mark needs 50).
            r = std::min(r, g + 40);
            cells.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(b), static_cast<uchar>(g), static_cast<uchar>(r));
        }
    cv::Mat img;
    cv::resize(cells, img, cv::Size(cells.cols * cell, cells.rows * cell), 0, 0, cv::INTER_NEAREST);
    img = img(cv::Rect(0, 0, w, h)).clone();

    // The cells are drawn from the generator first, so they are the same whether or not the fonts
    // are installed.
    if (!spec.label.empty() && textrender::available()) {
        // Outlined text straight on the cells: no plain area that captioned
        // templates would share. Size and place are seeded and captions are
        // unique, so the strokes of two templates never line up as a whole.
        int largest = std::min(26, h * 38 / 100);
        // Holds the fitting sizes, largest first. A height of 40 tries 15 down to 10; below 27 the
        // largest is under 10, so the label is left out without an error.
        std::vector<int> sizes;
        for (int px = largest; px >= 10; --px) {
            cv::Size text = textrender::measure_text(spec.label, px, true);
            if (text.width + 8 <= w) sizes.push_back(px);
        }
        if (!sizes.empty()) {
            // Picks among the four largest sizes that fit. With only two, the draws 0, 1, 2, 3
            // give the indexes 0, 1, 1, 1.
            int px = sizes[std::min<size_t>(sizes.size() - 1, rng() % 4)];
            int descent = 0;
            cv::Size text = textrender::measure_text(spec.label, px, true, &descent);
            // Margins of 4 leave room for the one-pixel outline: a text 70 wide on a width of 120
            // has slack 42, so x is 4..46. Only the width was tested above, so slack_y may be
            // negative, and y then stays at its smallest value.
            int slack_x = w - 8 - text.width, slack_y = h - 8 - text.height - descent;
            int x = 4 + (slack_x > 0 ? static_cast<int>(rng() % (slack_x + 1)) : 0);
            int y = 4 + text.height + (slack_y > 0 ? static_cast<int>(rng() % (slack_y + 1)) : 0);
            bool light = rng() % 2;
            cv::Scalar fill = light ? colour_from_hsv(byte() % 180, 30, 250) : colour_from_hsv(byte() % 180, 200, 25);
            cv::Scalar edge = light ? cv::Scalar(20, 20, 20) : cv::Scalar(245, 245, 245);
            // Eight copies shifted by one pixel form the outline. The fill has to come after them,
            // or they would cover it.
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dx || dy) textrender::draw_text(img, spec.label, cv::Point(x + dx, y + dy), px, edge, true);
            textrender::draw_text(img, spec.label, cv::Point(x, y), px, fill, true);
        }
    }
    return img;
}

size_t write_template_set(const std::vector<TemplateSpec>& specs, const std::string& orientation,
                          const std::filesystem::path& out_dir) {
    std::filesystem::create_directories(out_dir);
    size_t written = 0;
    for (const TemplateSpec& spec : specs) {
        if (std::find(spec.orientations.begin(), spec.orientations.end(), orientation) == spec.orientations.end())
            continue;
        std::filesystem::path file = out_dir / (spec.name + ".png");
        // The first failure ends the run and leaves the files already written in place.
        if (!cv::imwrite(file.string(), make_template(spec))) throw std::runtime_error("cannot write " + file.string());
        ++written;
    }
    return written;
}

}  // namespace templategen
