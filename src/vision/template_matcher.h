// The score map of the normalised correlation coefficient (OpenCV's
// TM_CCOEFF_NORMED) of a template over an image, in two engines:
//
// - `reference`: cv::matchTemplate itself;
// - `fft`: correlation through FFTW. The image is cut into overlapping tiles
//   sized for the template (overlap-save; one tile over the whole image for
//   a large template), the tiles' spectra are computed once and shared by
//   every template of that size matched on the same pixels, the three colour
//   channels are summed in the frequency domain before one inverse
//   transform per tile, templates' spectra are kept process-wide per tile
//   size, and window sums come from exact integer sums. The normalisation
//   and OpenCV's special values (flat template, flat windows, rounding past
//   +-1) follow OpenCV's own rules, so the map agrees with the reference to
//   float rounding: within 2e-5 of the exact score, where OpenCV itself,
//   correlating uncentred pixels in single precision, is off by up to about
//   5e-4 on windows of little contrast.
//
// A matcher keeps a small cache of the screens it was last given: their
// pixels (compared byte for byte on every call, so a changed or reused
// buffer is never mistaken for the cached one), their tiles' spectra, window
// statistics per template size and the score maps already computed. Asking
// again for the same template on the same pixels costs a comparison.
//
// One matcher belongs to one Vision and is called by one thread at a time
// (a batch of score_each may then run on several); FFTW's plans, the
// templates' spectra and the work arrays are shared by every
// matcher of the process.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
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

    // The maps of several templates on one image, as scores() gives each:
    // use(i, map) is called once per template, with templs[i]'s map, as soon
    // as that map is made; a map the cache does not keep is let go after its
    // call (unless `use` kept a reference), so a large batch holds a few maps
    // at a time, not one per template. With `concurrent` the maps are made
    // side by side on the process's scoring pool (ScoringPool::shared()) and
    // `use` is called from its threads, at the same time for different i, in
    // no fixed order; otherwise here, in order. Either way the maps are the
    // same. Throws what scores() throws, once every map has been dealt with.
    void score_each(const cv::Mat& image, const std::vector<const cv::Mat*>& templs,
                    const std::function<void(size_t, const cv::Mat&)>& use, bool concurrent);

    // Forgets every cached screen (benchmarks: a cold screen each run).
    void clear_cache();

    // Forgets every cached screen and the score maps kept for reuse: the
    // matcher holds nothing until it is used again (its bot has stopped).
    void release_memory();

    // Frees what every matcher of the process shares and may make again:
    // the templates' spectra and the work arrays not in use (no bot runs).
    static void release_shared_memory();

    // What FFTW's arrays hold now in the whole process (screens' tiles,
    // templates' spectra, work arrays, planning arrays), and what the kept
    // template spectra hold. FFTW allocates them aligned, which heap
    // profilers that follow malloc alone do not see.
    static size_t fftw_bytes();
    struct SpectraStats {
        size_t bytes = 0, entries = 0;
        size_t made = 0, dropped = 0;  // kept spectra made and dropped for room, since the start
    };
    static SpectraStats template_spectra_stats();

    // Bytes of template spectra kept for the whole process. The spectra of
    // every template on every tile size it meets would take several hundred
    // MB, so any budget drops and makes some again (about 0.65 ms each);
    // those asked for again since they were made are dropped last, which at
    // 32 MB makes as few again as dropping the least recently used did at
    // 64 MB. At 16 MB one bot makes about 5 % more of them per pass than at
    // 32, for 13 to 30 MB less resident at one bot and no more CPU per pass
    // (bench/README.md, Memory). `favour_asked_again` false: the least
    // recently used first (the benchmark's earlier design).
    static constexpr size_t kTemplateSpectraBytes = size_t{16} << 20;
    static void set_template_spectra_budget(size_t bytes, bool favour_asked_again = true);
    // Bytes of work arrays not in use kept for the next tasks, process-wide
    // (benchmarks try others).
    static constexpr size_t kWorkArrayBytes = size_t{24} << 20;
    static void set_work_array_budget(size_t bytes);

    // What the cache holds now.
    size_t cached_bytes() const;
    size_t cached_screens() const { return screens_.size(); }

    // Bytes the cache may hold before it drops its oldest screens, and the
    // most screens it keeps (plus up to kSpareBytes of score maps kept for
    // reuse). Every bot has a matcher of its own, so this is memory per
    // account: room for a 720 x 1280 screen with its tiles and a few score
    // maps (one such screen with one map is about 25 MB).
    static constexpr size_t kCacheBytes = size_t{32} << 20;
    size_t cache_bytes = kCacheBytes;  // this matcher's (benchmarks try others)
    static constexpr size_t kCachedScreens = 4;
    // The design before (benchmarks): every map of a batch made before the
    // first is used, and all of them held until the cache is trimmed.
    bool hold_every_map = false;
    // Templates whose tiles span the screen along a side share the screen's
    // tiles whatever their size along it; off (benchmarks, the design
    // before), every template size had tiles of its own. Process-wide.
    static inline bool share_single_tiles = true;
    // Larger images go to OpenCV: the exact window sums stay within their
    // integers (64 bits over a window, 32 over a column) and the transforms
    // within reason.
    static constexpr size_t kMaxPixels = size_t{4096} * 2048;
    static constexpr int kMaxRows = 8192;

private:
    struct Screen;
    Screen& screen_for(const cv::Mat& image);
    void trim_cache(const Screen* keep);

    void drop_screen();  // the oldest
    void keep_spare(cv::Mat&& map);
    cv::Mat new_map(int rows, int cols);

    static constexpr size_t kSpareBytes = size_t{8} << 20;
    std::mutex spares_mutex_;  // maps are made and let go on the scoring pool's threads
    std::vector<cv::Mat> spares_;
    size_t spare_bytes_ = 0;

    std::list<std::unique_ptr<Screen>> screens_;  // most recent first
};

}  // namespace talmyr
