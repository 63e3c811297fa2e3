/*
 * Finds the DejaVu font files, loads each face at most once and draws or measures text with it.
 * draw_text and measure_text get their font object from face(), then hold one lock, shared by both
 * faces, while they use it. A missing font is no error here: drawing does nothing and measuring
 * gives zero, and available() tells a caller beforehand.
 */
#include "textrender.h"

#include <opencv2/freetype.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <memory>
#include <mutex>

namespace textrender {
namespace {

constexpr const char* kFontDirs[] = {
    "/usr/share/fonts/truetype/dejavu",
    "/usr/local/share/fonts/truetype/dejavu",
    "/usr/share/fonts/TTF",
};

struct Face {
    std::once_flag once;
    cv::Ptr<cv::freetype::FreeType2> ft;
};

std::mutex& render_mutex() {
    static std::mutex m;
    return m;
}

// Loaded on first use; null when the font file is missing or unreadable.
cv::freetype::FreeType2* face(bool bold) {
    static Face faces[2];
    Face& f = faces[bold ? 1 : 0];
    // The flag is also spent when no file is found or loading throws a cv::Exception, so a font
    // installed later is not noticed by a running process. f.ft is set only after loading
    // succeeded.
    std::call_once(f.once, [&] {
        std::string path = font_path(bold);
        if (path.empty()) return;
        try {
            auto ft = cv::freetype::createFreeType2();
            ft->loadFontData(path, 0);
            f.ft = ft;
        } catch (const cv::Exception&) {
        }
    });
    return f.ft.get();
}

}  // namespace

std::string font_path(bool bold) {
    const char* name = bold ? "DejaVuSans-Bold.ttf" : "DejaVuSans.ttf";
    for (const char* dir : kFontDirs) {
        std::filesystem::path p = std::filesystem::path(dir) / name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(p, ec)) return p.string();
    }
    return {};
}

bool available() { return face(false) != nullptr && face(true) != nullptr; }

void draw_text(cv::Mat& bgr, const std::string& utf8, cv::Point baseline_left, int pixel_height,
               cv::Scalar color, bool bold) {
    if (utf8.empty() || pixel_height < 1 || bgr.empty()) return;
    cv::freetype::FreeType2* ft = face(bold);
    if (!ft) return;
    std::lock_guard lock(render_mutex());
    // bottomLeftOrigin=true makes `org` the baseline's left end.
    ft->putText(bgr, utf8, baseline_left, pixel_height, color, -1, cv::LINE_AA, true);
}

cv::Size measure_text(const std::string& utf8, int pixel_height, bool bold, int* descent) {
    // Cleared before the early returns, so the caller reads a defined value even without a font.
    if (descent) *descent = 0;
    if (utf8.empty() || pixel_height < 1) return {0, 0};
    cv::freetype::FreeType2* ft = face(bold);
    if (!ft) return {0, 0};
    std::lock_guard lock(render_mutex());
    int base = 0;
    cv::Size s = ft->getTextSize(utf8, pixel_height, -1, &base);
    if (descent) *descent = base;
    return s;
}

}  // namespace textrender
