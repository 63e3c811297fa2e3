#include "vision/template_matcher.h"

#include <fftw3.h>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace talmyr {

namespace {

using Complex = std::complex<float>;
static_assert(sizeof(Complex) == sizeof(fftwf_complex));

// ---------------------------------------------------------------- FFTW memory and plans

struct FftwFree {
    void operator()(void* p) const { fftwf_free(p); }
};
template <class T>
using FftwArray = std::unique_ptr<T[], FftwFree>;

template <class T>
FftwArray<T> fftw_array(size_t n) {
    void* p = fftwf_malloc(sizeof(T) * std::max<size_t>(n, 1));
    if (!p) throw std::bad_alloc();
    return FftwArray<T>(static_cast<T*>(p));
}

fftwf_complex* as_fftw(Complex* p) { return reinterpret_cast<fftwf_complex*>(p); }

// Grid sides are the smallest multiples of 8 at or above the image's whose
// only prime factors are 2, 3, 5 and 7: FFTW is fast on them (faster on 480
// than on 450), and bands of slightly different heights share one grid.
bool smooth(int n) {
    for (int p : {2, 3, 5, 7})
        while (n % p == 0) n /= p;
    return n == 1;
}

int grid_side(int n) {
    int g = std::max(8, (n + 7) / 8 * 8);
    while (!smooth(g)) g += 8;
    return g;
}

// The passes of one grid (rows x cols real values, rows x (cols/2 + 1)
// complex values). Every 2-D transform is done as its two passes by hand:
// FFTW's quick plans for whole 2-D transforms copy a lot, and by hand the
// row passes run only on the rows that matter (a template's own rows going
// forward, the score map's rows coming back).
// Rows go through FFTW in blocks of kBlockRows (it vectorises across them).
constexpr int kBlockRows = 16;

// A grid's column passes are planned quickly at first and measured (about
// a second for a full screen, once per process) when the grid has been used
// this often: a bot uses a few grids all day, a short test run never pays.
constexpr int kMeasureAfter = 64;

struct GridPlans {
    int rows = 0, cols = 0;
    fftwf_plan row_forward = nullptr;     // one real row -> one complex row
    fftwf_plan row_inverse = nullptr;     // one complex row -> one real row (destroys its input)
    fftwf_plan block_forward = nullptr;   // kBlockRows real rows -> complex rows
    fftwf_plan block_inverse = nullptr;   // kBlockRows complex rows -> real rows (destroys its input)
    std::atomic<fftwf_plan> columns_forward{nullptr};  // every column of a spectrum, in place
    std::atomic<fftwf_plan> columns_inverse{nullptr};
    std::atomic<int> uses{0};
};

std::mutex& planner_mutex() {
    static std::mutex m;
    return m;
}

// Both column passes of a grid, planned with `flags` on arrays of its own
// (measuring overwrites them). Call with the planner's lock held.
void plan_columns(GridPlans& p, unsigned flags) {
    const int half = p.cols / 2 + 1;
    auto spectrum = fftw_array<Complex>(size_t(p.rows) * half);
    int n = p.rows;
    fftwf_plan plans[2];
    for (int i = 0; i < 2; ++i) {
        plans[i] = fftwf_plan_many_dft(1, &n, half, as_fftw(spectrum.get()), nullptr, half, 1,
                                       as_fftw(spectrum.get()), nullptr, half, 1,
                                       i == 0 ? FFTW_FORWARD : FFTW_BACKWARD, flags);
        if (!plans[i]) throw std::runtime_error("FFTW could not plan a transform");
    }
    // Plans that were replaced stay alive: another matcher may be running one.
    p.columns_forward.store(plans[0]);
    p.columns_inverse.store(plans[1]);
}

// Plans live as long as the process (a handful of grid sizes in practice).
// FFTW's planner is not thread-safe; executing a plan on new arrays is.
GridPlans& plans_for(int rows, int cols) {
    static std::map<std::pair<int, int>, std::unique_ptr<GridPlans>> plans;
    std::lock_guard lock(planner_mutex());
    auto it = plans.find({rows, cols});
    if (it != plans.end()) return *it->second;
    const int half = cols / 2 + 1;
    auto real = fftw_array<float>(size_t(kBlockRows) * cols);
    auto spectrum = fftw_array<Complex>(size_t(kBlockRows) * half);
    const unsigned flags = FFTW_ESTIMATE | FFTW_UNALIGNED;
    auto p = std::make_unique<GridPlans>();
    p->rows = rows;
    p->cols = cols;
    p->row_forward = fftwf_plan_dft_r2c_1d(cols, real.get(), as_fftw(spectrum.get()), flags);
    p->row_inverse = fftwf_plan_dft_c2r_1d(cols, as_fftw(spectrum.get()), real.get(), flags);
    p->block_forward = fftwf_plan_many_dft_r2c(1, &cols, kBlockRows, real.get(), nullptr, 1, cols,
                                               as_fftw(spectrum.get()), nullptr, 1, half, flags);
    p->block_inverse = fftwf_plan_many_dft_c2r(1, &cols, kBlockRows, as_fftw(spectrum.get()), nullptr, 1, half,
                                               real.get(), nullptr, 1, cols, flags);
    if (!p->row_forward || !p->row_inverse || !p->block_forward || !p->block_inverse)
        throw std::runtime_error("FFTW could not plan a transform");
    plan_columns(*p, FFTW_ESTIMATE);
    return *plans.emplace(std::make_pair(rows, cols), std::move(p)).first->second;
}

// Counts one use of the grid's plans, measuring its column passes at the
// kMeasureAfter-th.
void note_use(GridPlans& p) {
    if (p.uses.fetch_add(1) + 1 != kMeasureAfter) return;
    std::lock_guard lock(planner_mutex());
    plan_columns(p, FFTW_MEASURE);
}

// The spectrum of one channel of `image` minus `offset`, zero-padded to the
// grid: its rows forward, then every column. `block` is a work array of
// kBlockRows rows of the grid's width.
void channel_spectrum(const GridPlans& plans, const cv::Mat& image, int channel, float offset, int rows, int cols,
                      float* block, Complex* out) {
    const int half = cols / 2 + 1;
    std::memset(block, 0, sizeof(float) * cols * kBlockRows);
    for (int y0 = 0; y0 < image.rows; y0 += kBlockRows) {
        const int n = std::min(kBlockRows, image.rows - y0);
        for (int i = 0; i < n; ++i) {
            const uint8_t* src = image.ptr<uint8_t>(y0 + i) + channel;
            float* dst = block + size_t(i) * cols;
            for (int x = 0; x < image.cols; ++x) dst[x] = float(src[3 * x]) - offset;
        }
        if (n == kBlockRows)
            fftwf_execute_dft_r2c(plans.block_forward, block, as_fftw(out + size_t(y0) * half));
        else
            for (int i = 0; i < n; ++i)
                fftwf_execute_dft_r2c(plans.row_forward, block + size_t(i) * cols,
                                      as_fftw(out + size_t(y0 + i) * half));
    }
    std::memset(static_cast<void*>(out + size_t(image.rows) * half), 0,
                sizeof(Complex) * size_t(rows - image.rows) * half);
    fftwf_execute_dft(plans.columns_forward.load(), as_fftw(out), as_fftw(out));
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    const size_t row_bytes = a.cols * a.elemSize();
    for (int y = 0; y < a.rows; ++y)
        if (std::memcmp(a.ptr(y), b.ptr(y), row_bytes) != 0) return false;
    return true;
}

size_t mat_bytes(const cv::Mat& m) { return m.total() * m.elemSize(); }

}  // namespace

// ---------------------------------------------------------------- one cached screen

struct TemplateMatcher::Screen {
    cv::Mat pixels;  // a continuous copy of the image as given
    int grid_rows = 0, grid_cols = 0;
    FftwArray<Complex> spectra[3];  // per channel, of the pixels minus the channel's mean

    struct WindowNorms {
        int h, w;
        cv::Mat inverse_spread;  // CV_32F, see inverse_spread()
    };
    std::vector<WindowNorms> norms;

    struct Result {
        cv::Mat templ;   // a copy, compared byte for byte
        cv::Mat scores;
    };
    std::list<Result> results;  // most recent first

    size_t spectrum_values() const { return size_t(grid_rows) * (grid_cols / 2 + 1); }

    size_t bytes() const {
        size_t n = mat_bytes(pixels) + 3 * spectrum_values() * sizeof(Complex);
        for (const auto& w : norms) n += mat_bytes(w.inverse_spread);
        for (const auto& r : results) n += mat_bytes(r.templ) + mat_bytes(r.scores);
        return n;
    }

    // `block` is a work array of kBlockRows rows of the grid's width.
    Screen(const cv::Mat& image, int rows, int cols, float* block) {
        pixels = image.clone();
        grid_rows = rows;
        grid_cols = cols;
        GridPlans& plans = plans_for(grid_rows, grid_cols);
        note_use(plans);
        const cv::Scalar mean = cv::mean(pixels);
        for (int c = 0; c < 3; ++c) {
            // Any constant per channel drops out against a template of zero
            // mean; taking the mean out keeps the transform's values small.
            spectra[c] = fftw_array<Complex>(spectrum_values());
            channel_spectrum(plans, pixels, c, static_cast<float>(mean[c]), rows, cols, block, spectra[c].get());
        }
    }

    // For every window of h x w: 1 / sqrt(V), V being the window's summed
    // channel variance times its area, (area * sum of squares - sum^2) /
    // area, from exact integer sums; 0 for a flat window (V exactly 0),
    // which scores 0 as in OpenCV (whose window variance is 0 there to its
    // rounding).
    const cv::Mat& inverse_spread(int h, int w) {
        for (const auto& n : norms)
            if (n.h == h && n.w == w) return n.inverse_spread;
        const int out_rows = pixels.rows - h + 1, out_cols = pixels.cols - w + 1, cols = pixels.cols;
        const int64_t area = int64_t(h) * w;
        cv::Mat out(out_rows, out_cols, CV_32F);
        // Column sums over the window's h rows, slid down row by row; per
        // output row the window sums slide along them.
        std::vector<int64_t> col1(size_t(cols) * 3, 0), col2(size_t(cols) * 3, 0);
        auto add_row = [&](int y, int sign) {
            const uint8_t* src = pixels.ptr<uint8_t>(y);
            for (int i = 0; i < cols * 3; ++i) {
                const int64_t v = src[i];
                col1[i] += sign * v;
                col2[i] += sign * v * v;
            }
        };
        for (int y = 0; y < h; ++y) add_row(y, 1);
        for (int y = 0; y < out_rows; ++y) {
            if (y > 0) {
                add_row(y - 1, -1);
                add_row(y + h - 1, 1);
            }
            int64_t s1[3] = {0, 0, 0}, s2[3] = {0, 0, 0};
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    s1[c] += col1[x * 3 + c];
                    s2[c] += col2[x * 3 + c];
                }
            float* dst = out.ptr<float>(y);
            for (int x = 0;; ++x) {
                int64_t spread = 0;
                for (int c = 0; c < 3; ++c) spread += area * s2[c] - s1[c] * s1[c];
                dst[x] = spread <= 0 ? 0.0f : 1.0f / std::sqrt(static_cast<float>(double(spread) / double(area)));
                if (x + 1 == out_cols) break;
                for (int c = 0; c < 3; ++c) {
                    s1[c] += col1[(x + w) * 3 + c] - col1[x * 3 + c];
                    s2[c] += col2[(x + w) * 3 + c] - col2[x * 3 + c];
                }
            }
        }
        norms.push_back({h, w, out});
        return norms.back().inverse_spread;
    }
};

// ---------------------------------------------------------------- the matcher

// Work arrays of one grid size, kept between calls (fresh arrays of this
// size would cost page faults on every call).
struct TemplateMatcher::Scratch {
    int rows = 0, cols = 0;
    FftwArray<float> block;  // kBlockRows rows of the grid's width
    FftwArray<Complex> spectra[3], product;

    Scratch(int r, int c) {
        const size_t n = size_t(r) * (c / 2 + 1);
        block = fftw_array<float>(size_t(c) * kBlockRows);
        for (auto& s : spectra) s = fftw_array<Complex>(n);
        product = fftw_array<Complex>(n);
        rows = r;
        cols = c;
    }
};


TemplateMatcher::TemplateMatcher() = default;
TemplateMatcher::~TemplateMatcher() = default;

void TemplateMatcher::clear_cache() {
    while (!screens_.empty()) drop_screen();
}

// Score maps that nobody holds any more are kept for the next maps of their
// size: fresh memory of a screen's size costs a page fault per 4 KiB.
void TemplateMatcher::keep_spare(cv::Mat&& map) {
    if (map.u && map.u->refcount == 1 && spares_.size() < kSpareMaps) spares_.push_back(std::move(map));
}

void TemplateMatcher::drop_screen() {
    for (auto& r : screens_.back()->results) keep_spare(std::move(r.scores));
    screens_.pop_back();
}

cv::Mat TemplateMatcher::new_map(int rows, int cols) {
    for (auto it = spares_.begin(); it != spares_.end(); ++it) {
        if (it->rows == rows && it->cols == cols) {
            cv::Mat m = std::move(*it);
            spares_.erase(it);
            return m;
        }
    }
    return cv::Mat(rows, cols, CV_32F);
}

TemplateMatcher::Screen& TemplateMatcher::screen_for(const cv::Mat& image) {
    for (auto it = screens_.begin(); it != screens_.end(); ++it) {
        if (same_pixels((*it)->pixels, image)) {
            screens_.splice(screens_.begin(), screens_, it);
            return *screens_.front();
        }
    }
    const int rows = grid_side(image.rows), cols = grid_side(image.cols);
    screens_.push_front(std::make_unique<Screen>(image, rows, cols, scratch_for(rows, cols).block.get()));
    return *screens_.front();
}

size_t TemplateMatcher::cached_bytes() const {
    size_t n = 0;
    for (const auto& s : screens_) n += s->bytes();
    return n;
}

void TemplateMatcher::trim_cache(const Screen* keep) {
    auto total = [this] { return cached_bytes(); };
    while (screens_.size() > kCachedScreens || (screens_.size() > 1 && total() > kCacheBytes)) {
        if (screens_.back().get() == keep) break;
        drop_screen();
    }
    // One screen with many templates: drop its oldest score maps.
    Screen* front = screens_.front().get();
    while (front->results.size() > 1 && total() > kCacheBytes) {
        keep_spare(std::move(front->results.back().scores));
        front->results.pop_back();
    }
}

TemplateMatcher::Scratch& TemplateMatcher::scratch_for(int rows, int cols) {
    for (auto it = scratch_.begin(); it != scratch_.end(); ++it) {
        if ((*it)->rows == rows && (*it)->cols == cols) {
            scratch_.splice(scratch_.begin(), scratch_, it);
            return *scratch_.front();
        }
    }
    // A screen and a band or two of it are in use at once.
    if (scratch_.size() >= 3) scratch_.pop_back();
    scratch_.push_front(std::make_unique<Scratch>(rows, cols));
    return *scratch_.front();
}

cv::Mat TemplateMatcher::scores(const cv::Mat& image, const cv::Mat& templ) {
    const bool fits = !image.empty() && !templ.empty() && image.rows >= templ.rows && image.cols >= templ.cols &&
                      image.total() <= kMaxPixels;
    if (engine == MatchEngine::reference || !fits || image.type() != CV_8UC3 || templ.type() != CV_8UC3) {
        cv::Mat out;
        cv::matchTemplate(image, templ, out, cv::TM_CCOEFF_NORMED);
        return out;
    }

    Screen& screen = screen_for(image);
    for (auto it = screen.results.begin(); it != screen.results.end(); ++it) {
        if (same_pixels(it->templ, templ)) {
            screen.results.splice(screen.results.begin(), screen.results, it);
            return it->scores;
        }
    }

    const int h = templ.rows, w = templ.cols;
    const int out_rows = image.rows - h + 1, out_cols = image.cols - w + 1;
    cv::Mat out = new_map(out_rows, out_cols);

    // OpenCV's template norm and its test for a flat template, to the bit:
    // a template it takes as flat scores 1 everywhere.
    cv::Scalar t_mean, t_sdv;
    cv::meanStdDev(templ, t_mean, t_sdv);
    const double t_spread = t_sdv[0] * t_sdv[0] + t_sdv[1] * t_sdv[1] + t_sdv[2] * t_sdv[2];
    if (t_spread < DBL_EPSILON) {
        out.setTo(1.0f);
    } else {
        const int rows = screen.grid_rows, cols = screen.grid_cols, half = cols / 2 + 1;
        GridPlans& plans = plans_for(rows, cols);
        note_use(plans);
        const size_t n = screen.spectrum_values();
        Scratch& work = scratch_for(rows, cols);
        // The template's channels minus their means, in the grid's corner.
        for (int c = 0; c < 3; ++c)
            channel_spectrum(plans, templ, c, static_cast<float>(t_mean[c]), rows, cols, work.block.get(),
                             work.spectra[c].get());
        // Correlation is the image's spectrum times the conjugate of the
        // template's; the channels add up here, before one inverse.
        correlate_channels(screen, work, n);
        fftwf_execute_dft(plans.columns_inverse.load(), as_fftw(work.product.get()), as_fftw(work.product.get()));

        // Back along the score map's rows, and OpenCV's normalisation, num /
        // (sqrt(V) * template norm), with its three outcomes: the quotient,
        // +-1 when rounding took it past 1 by less than 1/8, else 0 (flat
        // windows among them).
        const cv::Mat& inverse_spread = screen.inverse_spread(h, w);
        const float factor =
            static_cast<float>(1.0 / (double(rows) * cols) / (std::sqrt(t_spread) * std::sqrt(double(h) * w)));
        for (int y0 = 0; y0 < out_rows; y0 += kBlockRows) {
            const int n_rows = std::min(kBlockRows, out_rows - y0);
            Complex* src = work.product.get() + size_t(y0) * half;
            if (y0 + kBlockRows <= rows)
                fftwf_execute_dft_c2r(plans.block_inverse, as_fftw(src), work.block.get());
            else
                for (int i = 0; i < n_rows; ++i)
                    fftwf_execute_dft_c2r(plans.row_inverse, as_fftw(src + size_t(i) * half),
                                          work.block.get() + size_t(i) * cols);
            for (int i = 0; i < n_rows; ++i) {
                const float* num = work.block.get() + size_t(i) * cols;
                const float* inv = inverse_spread.ptr<float>(y0 + i);
                float* dst = out.ptr<float>(y0 + i);
                for (int x = 0; x < out_cols; ++x) {
                    // Written as selects, so that the loop vectorises.
                    const float v = num[x] * factor * inv[x];
                    const float a = std::fabs(v);
                    const float past_one = a < 1.125f ? std::copysign(1.0f, v) : 0.0f;
                    dst[x] = a < 1.0f ? v : past_one;
                }
            }
        }
    }

    screen.results.push_front({templ.clone(), out});
    trim_cache(&screen);
    return out;
}

void TemplateMatcher::correlate_channels(const Screen& screen, Scratch& work, size_t n) {
    // a * conj(b) summed over the channels, on plain floats so that the
    // compiler vectorises it (std::complex's product checks for NaN).
    const float* a0 = reinterpret_cast<const float*>(screen.spectra[0].get());
    const float* a1 = reinterpret_cast<const float*>(screen.spectra[1].get());
    const float* a2 = reinterpret_cast<const float*>(screen.spectra[2].get());
    const float* b0 = reinterpret_cast<const float*>(work.spectra[0].get());
    const float* b1 = reinterpret_cast<const float*>(work.spectra[1].get());
    const float* b2 = reinterpret_cast<const float*>(work.spectra[2].get());
    float* p = reinterpret_cast<float*>(work.product.get());
    for (size_t i = 0; i < 2 * n; i += 2) {
        p[i] = a0[i] * b0[i] + a0[i + 1] * b0[i + 1] + a1[i] * b1[i] + a1[i + 1] * b1[i + 1] + a2[i] * b2[i] +
               a2[i + 1] * b2[i + 1];
        p[i + 1] = a0[i + 1] * b0[i] - a0[i] * b0[i + 1] + a1[i + 1] * b1[i] - a1[i] * b1[i + 1] +
                   a2[i + 1] * b2[i] - a2[i] * b2[i + 1];
    }
}

}  // namespace talmyr
