#include "vision/template_matcher.h"

#include <fftw3.h>
#include <opencv2/imgproc.hpp>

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

// Grid sides are rounded up to multiples of 8 whose only prime factors are
// 2, 3, 5 and 7: FFTW is fast on them, and bands of slightly different
// heights share one set of plans.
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

// The four transforms of one grid (rows x cols real values, rows x
// (cols/2 + 1) complex values): the whole 2-D forward and inverse, and the
// two passes of a forward transform done by hand, so that a template that
// fills only a corner of the grid needs its row pass only on its own rows.
struct GridPlans {
    fftwf_plan forward = nullptr;   // real grid -> spectrum, out of place
    fftwf_plan inverse = nullptr;   // spectrum -> real grid, out of place, destroys its input
    fftwf_plan row = nullptr;       // one real row -> one complex row, any alignment
    fftwf_plan columns = nullptr;   // every column of a spectrum, in place
};

std::mutex& planner_mutex() {
    static std::mutex m;
    return m;
}

// Plans live as long as the process (a handful of grid sizes in practice).
// FFTW's planner is not thread-safe; executing a plan on new arrays is.
const GridPlans& plans_for(int rows, int cols) {
    static std::map<std::pair<int, int>, GridPlans> plans;
    std::lock_guard lock(planner_mutex());
    auto it = plans.find({rows, cols});
    if (it != plans.end()) return it->second;
    const int half = cols / 2 + 1;
    auto real = fftw_array<float>(size_t(rows) * cols);
    auto spectrum = fftw_array<Complex>(size_t(rows) * half);
    // Measuring would take seconds per grid on first use; the estimate is
    // within a small factor and costs nothing.
    const unsigned flags = FFTW_ESTIMATE;
    GridPlans p;
    p.forward = fftwf_plan_dft_r2c_2d(rows, cols, real.get(), as_fftw(spectrum.get()), flags);
    p.inverse = fftwf_plan_dft_c2r_2d(rows, cols, as_fftw(spectrum.get()), real.get(), flags);
    p.row = fftwf_plan_dft_r2c_1d(cols, real.get(), as_fftw(spectrum.get()), flags | FFTW_UNALIGNED);
    int n = rows;
    p.columns = fftwf_plan_many_dft(1, &n, half, as_fftw(spectrum.get()), nullptr, half, 1, as_fftw(spectrum.get()),
                                    nullptr, half, 1, FFTW_FORWARD, flags);
    if (!p.forward || !p.inverse || !p.row || !p.columns) throw std::runtime_error("FFTW could not plan a transform");
    return plans.emplace(std::make_pair(rows, cols), p).first->second;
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

    // `real` is a work array of the grid's size.
    Screen(const cv::Mat& image, int rows, int cols, float* real) {
        pixels = image.clone();
        grid_rows = rows;
        grid_cols = cols;
        const GridPlans& plans = plans_for(grid_rows, grid_cols);
        std::memset(real, 0, sizeof(float) * grid_rows * grid_cols);
        const cv::Scalar mean = cv::mean(pixels);
        for (int c = 0; c < 3; ++c) {
            // Any constant per channel drops out against a template of zero
            // mean; taking the mean out keeps the transform's values small.
            const float offset = static_cast<float>(mean[c]);
            for (int y = 0; y < pixels.rows; ++y) {
                const uint8_t* src = pixels.ptr<uint8_t>(y) + c;
                float* dst = real + size_t(y) * grid_cols;
                for (int x = 0; x < pixels.cols; ++x) dst[x] = float(src[3 * x]) - offset;
            }
            spectra[c] = fftw_array<Complex>(spectrum_values());
            fftwf_execute_dft_r2c(plans.forward, real, as_fftw(spectra[c].get()));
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
    FftwArray<float> real, row;
    FftwArray<Complex> spectra[3], product;

    Scratch(int r, int c) {
        const size_t n = size_t(r) * (c / 2 + 1);
        real = fftw_array<float>(size_t(r) * c);
        row = fftw_array<float>(c);
        for (auto& s : spectra) s = fftw_array<Complex>(n);
        product = fftw_array<Complex>(n);
        rows = r;
        cols = c;
    }
};


TemplateMatcher::TemplateMatcher() = default;
TemplateMatcher::~TemplateMatcher() = default;

void TemplateMatcher::clear_cache() { screens_.clear(); }

TemplateMatcher::Screen& TemplateMatcher::screen_for(const cv::Mat& image) {
    for (auto it = screens_.begin(); it != screens_.end(); ++it) {
        if (same_pixels((*it)->pixels, image)) {
            screens_.splice(screens_.begin(), screens_, it);
            return *screens_.front();
        }
    }
    const int rows = grid_side(image.rows), cols = grid_side(image.cols);
    screens_.push_front(std::make_unique<Screen>(image, rows, cols, scratch_for(rows, cols).real.get()));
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
        screens_.pop_back();
    }
    // One screen with many templates: drop its oldest score maps.
    Screen* front = screens_.front().get();
    while (front->results.size() > 1 && total() > kCacheBytes) front->results.pop_back();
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
    cv::Mat out(out_rows, out_cols, CV_32F);

    // OpenCV's template norm and its test for a flat template, to the bit:
    // a template it takes as flat scores 1 everywhere.
    cv::Scalar t_mean, t_sdv;
    cv::meanStdDev(templ, t_mean, t_sdv);
    const double t_spread = t_sdv[0] * t_sdv[0] + t_sdv[1] * t_sdv[1] + t_sdv[2] * t_sdv[2];
    if (t_spread < DBL_EPSILON) {
        out.setTo(1.0f);
    } else {
        const int rows = screen.grid_rows, cols = screen.grid_cols, half = cols / 2 + 1;
        const GridPlans& plans = plans_for(rows, cols);
        const size_t n = screen.spectrum_values();
        Scratch& work = scratch_for(rows, cols);
        std::memset(work.row.get(), 0, sizeof(float) * cols);

        for (int c = 0; c < 3; ++c) {
            // The template's channel minus its mean, in the grid's corner:
            // rows transformed one by one, the rest of the grid is zero.
            Complex* spectrum = work.spectra[c].get();
            const float offset = static_cast<float>(t_mean[c]);
            for (int y = 0; y < h; ++y) {
                const uint8_t* src = templ.ptr<uint8_t>(y) + c;
                for (int x = 0; x < w; ++x) work.row[x] = float(src[3 * x]) - offset;
                fftwf_execute_dft_r2c(plans.row, work.row.get(), as_fftw(spectrum + size_t(y) * half));
            }
            std::memset(static_cast<void*>(spectrum + size_t(h) * half), 0, sizeof(Complex) * (n - size_t(h) * half));
            fftwf_execute_dft(plans.columns, as_fftw(spectrum), as_fftw(spectrum));
        }
        // Correlation is the image's spectrum times the conjugate of the
        // template's; the channels add up here, before one inverse.
        correlate_channels(screen, work, n);
        fftwf_execute_dft_c2r(plans.inverse, as_fftw(work.product.get()), work.real.get());

        // OpenCV's normalisation, num / (sqrt(V) * template norm), and its
        // three outcomes: the quotient, +-1 when rounding took it past 1 by
        // less than 1/8, else 0 (flat windows among them).
        const cv::Mat& inverse_spread = screen.inverse_spread(h, w);
        const float factor =
            static_cast<float>(1.0 / (double(rows) * cols) / (std::sqrt(t_spread) * std::sqrt(double(h) * w)));
        for (int y = 0; y < out_rows; ++y) {
            const float* num = work.real.get() + size_t(y) * cols;
            const float* inv = inverse_spread.ptr<float>(y);
            float* dst = out.ptr<float>(y);
            for (int x = 0; x < out_cols; ++x) {
                const float v = num[x] * factor * inv[x];
                const float a = std::fabs(v);
                dst[x] = a < 1.0f ? v : a < 1.125f ? (v > 0 ? 1.0f : -1.0f) : 0.0f;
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
