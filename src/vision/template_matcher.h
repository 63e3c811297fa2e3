// The score map of the normalised correlation coefficient (OpenCV's
// TM_CCOEFF_NORMED) of a template over an image, in two engines:
//
// - `reference`: cv::matchTemplate itself;
// - `fft`: correlation through FFTW. The image's spectrum is computed once and
//   shared by every template matched on the same pixels, the three colour
//   channels are summed in the frequency domain before one inverse transform,
//   and window sums come from exact integral images. The normalisation and
//   OpenCV's special values (flat template, flat windows, rounding past +-1)
//   follow OpenCV's own rules, so the map agrees with the reference to float
//   rounding (about 1e-6 on game screens; OpenCV's own scores move by up to
//   1e-4 with the image's size).
//
// A matcher keeps a small cache of the screens it was last given: their
// pixels (compared byte for byte on every call, so a changed or reused
// buffer is never mistaken for the cached one), their spectra, window
// statistics per template size and the score maps already computed. Asking
// again for the same template on the same pixels costs a comparison.
//
// One matcher belongs to one Vision and is used by one thread at a time;
// FFTW's plans are shared by every matcher of the process.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <list>
#include <memory>
#include <vector>

namespace talmyr {

enum class MatchEngine { reference, fft };

class TemplateMatcher {
public:
    TemplateMatcher();
    ~TemplateMatcher();
    TemplateMatcher(const TemplateMatcher&) = delete;
    TemplateMatcher& operator=(const TemplateMatcher&) = delete;

    MatchEngine engine = MatchEngine::fft;

    // The (H - h + 1) x (W - w + 1) CV_32F map of `templ` over `image`, as
    // cv::matchTemplate(image, templ, TM_CCOEFF_NORMED) gives it. Images that
    // are not 8-bit BGR (or differ from the template in type) go to OpenCV,
    // which also raises its errors for them. The returned map may be shared
    // with the cache: read it, do not write it.
    cv::Mat scores(const cv::Mat& image, const cv::Mat& templ);

    // Forgets every cached screen (benchmarks: a cold screen each run).
    void clear_cache();

    // What the cache holds now.
    size_t cached_bytes() const;
    size_t cached_screens() const { return screens_.size(); }

    // Bytes the cache may hold before it drops its oldest screens, and the
    // most screens it keeps.
    static constexpr size_t kCacheBytes = size_t{64} << 20;
    static constexpr size_t kCachedScreens = 4;
    // Larger images go to OpenCV: the exact window sums stay within their
    // integers (64 bits over a window, 32 over a column) and the transforms
    // within reason.
    static constexpr size_t kMaxPixels = size_t{4096} * 2048;
    static constexpr int kMaxRows = 8192;

private:
    struct Screen;
    struct Scratch;
    Screen& screen_for(const cv::Mat& image);
    void trim_cache(const Screen* keep);

    Scratch& scratch_for(int rows, int cols);
    void drop_screen();  // the oldest
    void keep_spare(cv::Mat&& map);
    cv::Mat new_map(int rows, int cols);

    static constexpr size_t kSpareMaps = 8;
    std::vector<cv::Mat> spares_;

    std::list<std::unique_ptr<Scratch>> scratch_;  // work arrays per grid size, most recent first

    std::list<std::unique_ptr<Screen>> screens_;  // most recent first
};

}  // namespace talmyr
