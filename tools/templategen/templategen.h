// Synthetic template images: one distinct PNG per template name of the
// manifest, so that template matching and OCR run for real in tests and in
// the demo without any of the game's own pictures.
#pragma once

#include <opencv2/core.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace templategen {

struct TemplateSpec {
    std::string name;
    int width = 0;
    int height = 0;
    std::string label;                      // text drawn on the image, may be empty
    std::string shows;                      // what the template stands for in the game
    std::vector<std::string> orientations;  // sets it belongs to ("portrait", "landscape")
};

// Reads the manifest (JSON: {"templates": [{"name", "size": [w, h], "label",
// "shows", "orientations"?}]}); orientations default to both. Throws
// std::runtime_error on malformed input, a duplicate name, a name that is not
// a plain file stem or a size outside 8..1280.
std::vector<TemplateSpec> parse_manifest(std::string_view json_text);
std::vector<TemplateSpec> load_manifest(const std::filesystem::path& path);

// The manifest of the source tree.
std::filesystem::path default_manifest_path();

// The image of one template: 8-bit BGR, width x height, the same for the
// same spec on every run: a coarse pattern of colour cells seeded by the
// name, with the label drawn on it in outlined text when it fits.
cv::Mat make_template(const TemplateSpec& spec);

// Writes <out_dir>/<name>.png for every spec of `orientation` (creating the
// folder). Returns how many files were written. Throws on a write failure.
size_t write_template_set(const std::vector<TemplateSpec>& specs, const std::string& orientation,
                          const std::filesystem::path& out_dir);

}  // namespace templategen
