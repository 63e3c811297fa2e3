#include "vision/template_matcher.h"

#include <fftw3.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "vision/scoring_pool.h"

namespace talmyr {

namespace {

using Complex = std::complex<float>;
static_assert(sizeof(Complex) == sizeof(fftwf_complex));

// ---------------------------------------------------------------- FFTW memory and plans

// Bytes of every FFTW array alive in the process.
std::atomic<size_t> g_fftw_bytes{0};

struct FftwFree {
    size_t bytes = 0;
    void operator()(void* p) const {
        g_fftw_bytes.fetch_sub(bytes, std::memory_order_relaxed);
        fftwf_free(p);
    }
};
template <class T>
using FftwArray = std::unique_ptr<T[], FftwFree>;

template <class T>
FftwArray<T> fftw_array(size_t n) {
    const size_t bytes = sizeof(T) * std::max<size_t>(n, 1);
    void* p = fftwf_malloc(bytes);
    if (!p) throw std::bad_alloc();
    g_fftw_bytes.fetch_add(bytes, std::memory_order_relaxed);
    return FftwArray<T>(static_cast<T*>(p), FftwFree{bytes});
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

// Rows go through FFTW in blocks of kBlockRows (it vectorises across them).
constexpr int kBlockRows = 16;

// A grid's column passes are planned quickly at first and measured (a few
// tenths of a second, once per process) when the grid has been used this
// often: a bot uses a few grids all day, a short test run never pays.
constexpr int kMeasureAfter = 64;

// The passes of one grid (rows x cols real values, rows x (cols/2 + 1)
// complex values). Every 2-D transform is done as its two passes by hand:
// FFTW's quick plans for whole 2-D transforms copy a lot, and by hand the
// row passes run only on the rows that matter (a template's own rows going
// forward, the score map's rows coming back).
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
    // Blocks start at multiples of kBlockRows rows, so they keep the
    // alignment of fftwf_malloc's arrays; single rows may not.
    p->block_forward = fftwf_plan_many_dft_r2c(1, &cols, kBlockRows, real.get(), nullptr, 1, cols,
                                               as_fftw(spectrum.get()), nullptr, 1, half, FFTW_ESTIMATE);
    p->block_inverse = fftwf_plan_many_dft_c2r(1, &cols, kBlockRows, as_fftw(spectrum.get()), nullptr, 1, half,
                                               real.get(), nullptr, 1, cols, FFTW_ESTIMATE);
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

// The spectrum of `image` (one 8-bit channel) minus `offset`, zero-padded
// to the grid: its rows forward, then every column. `block` is a work array
// of kBlockRows rows of the grid's width.
void channel_spectrum(const GridPlans& plans, const cv::Mat& image, float offset, int rows, int cols, float* block,
                      Complex* out) {
    const int half = cols / 2 + 1;
    std::memset(block, 0, sizeof(float) * cols * kBlockRows);
    for (int y0 = 0; y0 < image.rows; y0 += kBlockRows) {
        const int n = std::min(kBlockRows, image.rows - y0);
        for (int i = 0; i < n; ++i) {
            const uint8_t* src = image.ptr<uint8_t>(y0 + i);
            float* dst = block + size_t(i) * cols;
            for (int x = 0; x < image.cols; ++x) dst[x] = float(src[x]) - offset;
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

// How a screen is cut for templates of one size: tiles of rows x cols
// (grid sides), placed `step` apart so that every window lies wholly in one
// tile (overlap-save). Small templates use small tiles, so their spectra are
// small enough to keep; a large template gets one tile over the whole image.
struct Tiling {
    int rows = 0, cols = 0;            // the tile (a grid)
    int step_rows = 0, step_cols = 0;  // tile - template + 1
    int count_rows = 0, count_cols = 0;

    bool operator==(const Tiling& o) const {
        return rows == o.rows && cols == o.cols && step_rows == o.step_rows && step_cols == o.step_cols;
    }
    size_t spectrum_values() const { return size_t(rows) * (cols / 2 + 1); }
};

// A template's spectra on tiles of at most this size are kept between calls
// (see TemplateSpectraCache); larger ones are made afresh each time.
constexpr size_t kKeptSpectrumBytes = size_t{5} << 19;  // 2.5 MiB

size_t spectrum_bytes(int rows, int cols) { return 3 * size_t(rows) * (cols / 2 + 1) * sizeof(Complex); }

// The tiling of least estimated work per call (transform points times
// their logarithm over every tile; three more forward transforms when the
// template's spectra are too large to keep) for an h x w template on an
// H x W image.
Tiling choose_tiling(int H, int W, int h, int w) {
    auto sides = [](int d, int D) {
        std::vector<int> out = {grid_side(D)};
        for (int p = 32; p < grid_side(D); p *= 2)
            if (p >= 2 * d) out.push_back(p);
        return out;
    };
    const int out_rows = H - h + 1, out_cols = W - w + 1;
    Tiling best;
    double best_cost = 0;
    for (int tr : sides(h, H))
        for (int tc : sides(w, W)) {
            Tiling t;
            t.rows = tr;
            t.cols = tc;
            t.step_rows = std::min(tr - h + 1, out_rows);
            t.step_cols = std::min(tc - w + 1, out_cols);
            t.count_rows = (out_rows + t.step_rows - 1) / t.step_rows;
            t.count_cols = (out_cols + t.step_cols - 1) / t.step_cols;
            // One tile across a side (the tile spans the image there) is cut
            // the same for every template: templates of other sizes then
            // share the screen's tiles.
            if (TemplateMatcher::share_single_tiles && t.count_rows == 1) t.step_rows = tr;
            if (TemplateMatcher::share_single_tiles && t.count_cols == 1) t.step_cols = tc;
            const double points = double(tr) * tc, per_transform = points * std::log2(points);
            double cost = double(t.count_rows) * t.count_cols * (per_transform + 4 * points);
            if (spectrum_bytes(tr, tc) > kKeptSpectrumBytes) cost += 3 * per_transform;
            if (best.rows == 0 || cost < best_cost) {
                best = t;
                best_cost = cost;
            }
        }
    return best;
}

// A template's spectra on one tile, shared by every matcher of the process:
// the program matches the same few hundred templates all day.
struct TemplateSpectra {
    cv::Mat templ;  // a copy, compared byte for byte
    int rows = 0, cols = 0;
    FftwArray<Complex> spectra[3];  // per channel, minus the channel's mean
    size_t bytes() const { return spectrum_bytes(rows, cols) + mat_bytes(templ); }
};

// The process's kept template spectra. A pass asks for a few hundred
// templates' spectra in turn, far more than any budget holds, so plain
// least-recently-used order drops each just before it is asked for again.
// Spectra asked for again since they were made are favoured: they go only
// when no spectra asked for once are left to drop, and hold at most
// kFavouredShare of the budget (beyond it, their least recently used are
// treated as asked for once again). At 32 MB this makes as few spectra
// again as plain order at 64 MB (bench/README.md, Memory).
class TemplateSpectraCache {
public:
    static constexpr double kFavouredShare = 0.75;

    // The spectra of `templ` on a tile of rows x cols, made (with `block` as
    // work array) when not cached.
    std::shared_ptr<const TemplateSpectra> get(const cv::Mat& templ, const cv::Scalar& mean, int rows, int cols,
                                               float* block) {
        {
            std::lock_guard lock(mutex_);
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (it->spectra->rows == rows && it->spectra->cols == cols && same_pixels(it->spectra->templ, templ)) {
                    entries_.splice(entries_.begin(), entries_, it);
                    favour(entries_.front());
                    return entries_.front().spectra;
                }
            }
        }
        auto made = std::make_shared<TemplateSpectra>();
        made->templ = templ.clone();
        made->rows = rows;
        made->cols = cols;
        GridPlans& plans = plans_for(rows, cols);
        cv::Mat planes[3];
        cv::split(templ, planes);
        for (int c = 0; c < 3; ++c) {
            made->spectra[c] = fftw_array<Complex>(size_t(rows) * (cols / 2 + 1));
            channel_spectrum(plans, planes[c], static_cast<float>(mean[c]), rows, cols, block, made->spectra[c].get());
        }
        if (spectrum_bytes(rows, cols) > kKeptSpectrumBytes) return made;
        std::lock_guard lock(mutex_);
        ++made_;
        entries_.push_front({made, made->bytes(), false});
        bytes_ += entries_.front().bytes;
        drop_for_room();
        return made;
    }

    // Forgets every entry (those in use live on with their users).
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
        bytes_ = favoured_bytes_ = 0;
    }

    // `favour_asked_again` false: plain least-recently-used order (the
    // benchmark's earlier design).
    void set_budget(size_t bytes, bool favour_asked_again) {
        std::lock_guard lock(mutex_);
        budget_ = bytes;
        favour_asked_again_ = favour_asked_again;
        if (!favour_asked_again_) {
            for (Entry& e : entries_) e.favoured = false;
            favoured_bytes_ = 0;
        }
        drop_for_room();
    }

    TemplateMatcher::SpectraStats stats() const {
        std::lock_guard lock(mutex_);
        return {bytes_, entries_.size(), made_, dropped_};
    }

private:
    struct Entry {
        std::shared_ptr<const TemplateSpectra> spectra;
        size_t bytes = 0;
        bool favoured = false;  // asked for again since it was made
    };

    // Call with the lock held.
    void favour(Entry& e) {
        if (!favour_asked_again_ || e.favoured) return;
        e.favoured = true;
        favoured_bytes_ += e.bytes;
        const double cap = kFavouredShare * static_cast<double>(budget_);
        for (auto it = entries_.rbegin(); it != entries_.rend() && static_cast<double>(favoured_bytes_) > cap; ++it)
            if (it->favoured && &*it != &e) {
                it->favoured = false;
                favoured_bytes_ -= it->bytes;
            }
    }

    // The least recently used of those asked for once go until the rest fit,
    // then the favoured; the newest always stays. Call with the lock held.
    void drop_for_room() {
        while (entries_.size() > 1 && bytes_ > budget_) {
            auto victim = std::prev(entries_.end());
            for (auto it = victim; it != entries_.begin(); --it)
                if (!it->favoured) {
                    victim = it;
                    break;
                }
            bytes_ -= victim->bytes;
            if (victim->favoured) favoured_bytes_ -= victim->bytes;
            entries_.erase(victim);
            ++dropped_;
        }
    }

    mutable std::mutex mutex_;
    std::list<Entry> entries_;  // most recent first
    size_t bytes_ = 0, favoured_bytes_ = 0;
    size_t made_ = 0, dropped_ = 0;
    size_t budget_ = TemplateMatcher::kTemplateSpectraBytes;
    bool favour_asked_again_ = true;
};

TemplateSpectraCache& template_spectra() {
    static TemplateSpectraCache cache;
    return cache;
}

// product = sum over the channels of image * conj(templ), n values each.
void correlate_channels(const FftwArray<Complex>* image, const FftwArray<Complex>* templ, Complex* product,
                        size_t n) {
    // a * conj(b) summed over the channels, on plain floats so that the
    // compiler vectorises it (std::complex's product checks for NaN).
    const float* a0 = reinterpret_cast<const float*>(image[0].get());
    const float* a1 = reinterpret_cast<const float*>(image[1].get());
    const float* a2 = reinterpret_cast<const float*>(image[2].get());
    const float* b0 = reinterpret_cast<const float*>(templ[0].get());
    const float* b1 = reinterpret_cast<const float*>(templ[1].get());
    const float* b2 = reinterpret_cast<const float*>(templ[2].get());
    float* p = reinterpret_cast<float*>(product);
    for (size_t i = 0; i < 2 * n; i += 2) {
        p[i] = a0[i] * b0[i] + a0[i + 1] * b0[i + 1] + a1[i] * b1[i] + a1[i + 1] * b1[i + 1] + a2[i] * b2[i] +
               a2[i + 1] * b2[i + 1];
        p[i + 1] = a0[i + 1] * b0[i] - a0[i] * b0[i + 1] + a1[i + 1] * b1[i] - a1[i] * b1[i + 1] +
                   a2[i + 1] * b2[i] - a2[i] * b2[i + 1];
    }
}

}  // namespace

// ---------------------------------------------------------------- one cached screen

struct TemplateMatcher::Screen {
    cv::Mat pixels;     // a continuous copy of the image as given
    cv::Mat planes[3];  // its channels
    cv::Scalar mean;

    struct Tiles {
        Tiling tiling;
        std::vector<FftwArray<Complex>> spectra;  // per tile (row-major), per channel
    };
    std::vector<Tiles> tilings;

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

    // All but the score maps kept: pixels, planes, tiles, window statistics.
    size_t bytes_without_results() const {
        size_t n = 2 * mat_bytes(pixels);
        for (const auto& t : tilings) n += t.spectra.size() * t.tiling.spectrum_values() * sizeof(Complex);
        for (const auto& w : norms) n += mat_bytes(w.inverse_spread);
        return n;
    }
    size_t bytes() const {
        size_t n = bytes_without_results();
        for (const auto& r : results) n += mat_bytes(r.templ) + mat_bytes(r.scores);
        return n;
    }

    explicit Screen(const cv::Mat& image) : pixels(image.clone()), mean(cv::mean(pixels)) { cv::split(pixels, planes); }

    // The spectra of every tile of `tiling` (`block` is a work array of
    // kBlockRows rows of the tile's width). Any constant per channel drops
    // out against a template of zero mean; taking the mean out keeps the
    // transform's values small. Reads the screen only: several can be made
    // at once.
    Tiles make_tiles(const Tiling& tiling, float* block) const {
        Tiles made;
        made.tiling = tiling;
        GridPlans& plans = plans_for(tiling.rows, tiling.cols);
        for (int ty = 0; ty < tiling.count_rows; ++ty)
            for (int tx = 0; tx < tiling.count_cols; ++tx) {
                const int y0 = ty * tiling.step_rows, x0 = tx * tiling.step_cols;
                const cv::Rect part(x0, y0, std::min(tiling.cols, pixels.cols - x0),
                                    std::min(tiling.rows, pixels.rows - y0));
                for (int c = 0; c < 3; ++c) {
                    made.spectra.push_back(fftw_array<Complex>(tiling.spectrum_values()));
                    channel_spectrum(plans, planes[c](part), static_cast<float>(mean[c]), tiling.rows, tiling.cols,
                                     block, made.spectra.back().get());
                }
            }
        return made;
    }

    // The cached tiles of `tiling`, marked most recently used, or null.
    // Marking moves entries: pointers from earlier calls are stale.
    Tiles* cached_tiles(const Tiling& tiling) {
        for (auto it = tilings.begin(); it != tilings.end(); ++it)
            if (it->tiling == tiling) {
                // The most recently used last, the first to go first.
                std::rotate(it, it + 1, tilings.end());
                return &tilings.back();
            }
        return nullptr;
    }

    cv::Mat* cached_spread(int h, int w) {
        for (auto it = norms.begin(); it != norms.end(); ++it)
            if (it->h == h && it->w == w) {
                std::rotate(it, it + 1, norms.end());
                return &norms.back().inverse_spread;
            }
        return nullptr;
    }

    // For every window of h x w: 1 / sqrt(V), V being the window's summed
    // channel variance times its area, (area * sum of squares - sum^2) /
    // area, from exact integer sums; 0 for a flat window (V exactly 0),
    // which scores 0 as in OpenCV (whose window variance is 0 there to its
    // rounding).
    // Reads the screen only, like make_tiles.
    cv::Mat make_inverse_spread(int h, int w) const {
        const int out_rows = pixels.rows - h + 1, out_cols = pixels.cols - w + 1, cols = pixels.cols;
        const int64_t area = int64_t(h) * w;
        const float inverse_area = static_cast<float>(1.0 / double(area));
        cv::Mat out(out_rows, out_cols, CV_32F);
        // Column sums over the window's h rows, slid down row by row (per
        // channel, and of the squares over all channels: 32 bits hold h x
        // 3 x 255^2); per output row the window sums slide along them.
        std::vector<int32_t> col1(size_t(cols) * 3, 0), col2(size_t(cols), 0);
        int32_t* c1[3] = {col1.data(), col1.data() + cols, col1.data() + 2 * cols};
        auto add_row = [&](int y, int32_t sign) {
            const uint8_t* p[3] = {planes[0].ptr<uint8_t>(y), planes[1].ptr<uint8_t>(y), planes[2].ptr<uint8_t>(y)};
            for (int c = 0; c < 3; ++c)
                for (int x = 0; x < cols; ++x) c1[c][x] += sign * int32_t(p[c][x]);
            for (int x = 0; x < cols; ++x) {
                const int32_t b = p[0][x], g = p[1][x], r = p[2][x];
                col2[x] += sign * (b * b + g * g + r * r);
            }
        };
        for (int y = 0; y < h; ++y) add_row(y, 1);
        for (int y = 0; y < out_rows; ++y) {
            if (y > 0) {
                add_row(y - 1, -1);
                add_row(y + h - 1, 1);
            }
            int64_t s1[3] = {0, 0, 0}, s2 = 0;
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 3; ++c) s1[c] += c1[c][x];
                s2 += col2[x];
            }
            // The exact spread as a float (0 exactly when the window is
            // flat), then the reciprocal root in a loop that vectorises.
            float* dst = out.ptr<float>(y);
            for (int x = 0;; ++x) {
                dst[x] = static_cast<float>(area * s2 - s1[0] * s1[0] - s1[1] * s1[1] - s1[2] * s1[2]);
                if (x + 1 == out_cols) break;
                for (int c = 0; c < 3; ++c) s1[c] += c1[c][x + w] - c1[c][x];
                s2 += col2[x + w] - col2[x];
            }
            for (int x = 0; x < out_cols; ++x) {
                const float v = dst[x];
                const float r = 1.0f / std::sqrt(v * inverse_area);
                dst[x] = v > 0.0f ? r : 0.0f;
            }
        }
        return out;
    }
};

// ---------------------------------------------------------------- the matcher

namespace {

// Work arrays of one grid size, kept between calls (fresh arrays of this
// size would cost page faults on every call).
struct Scratch {
    int rows = 0, cols = 0;
    FftwArray<float> block;  // kBlockRows rows of the grid's width
    FftwArray<Complex> product;

    size_t bytes() const { return sizeof(float) * size_t(cols) * kBlockRows + sizeof(Complex) * size_t(rows) * (cols / 2 + 1); }

    Scratch(int r, int c) {
        const size_t n = size_t(r) * (c / 2 + 1);
        block = fftw_array<float>(size_t(c) * kBlockRows);
        product = fftw_array<Complex>(n);
        rows = r;
        cols = c;
    }
};

// Work arrays not in use, shared by every thread that scores: a thread takes
// one for a task and puts it back after, so the arrays kept follow how many
// tasks run at once, not how many threads ever scored. Kept up to
// its budget (TemplateMatcher::kWorkArrayBytes), the least recently returned
// dropped first.
class ScratchShelf {
public:
    std::unique_ptr<Scratch> take(int rows, int cols) {
        {
            std::lock_guard lock(mutex_);
            for (auto it = kept_.begin(); it != kept_.end(); ++it)
                if ((*it)->rows == rows && (*it)->cols == cols) {
                    auto s = std::move(*it);
                    kept_.erase(it);
                    bytes_ -= s->bytes();
                    return s;
                }
        }
        return std::make_unique<Scratch>(rows, cols);
    }

    void give(std::unique_ptr<Scratch> s) {
        std::lock_guard lock(mutex_);
        bytes_ += s->bytes();
        kept_.push_front(std::move(s));
        while (bytes_ > budget_ && !kept_.empty()) {
            bytes_ -= kept_.back()->bytes();
            kept_.pop_back();
        }
    }

    void clear() {
        std::lock_guard lock(mutex_);
        kept_.clear();
        bytes_ = 0;
    }

    void set_budget(size_t bytes) {
        std::lock_guard lock(mutex_);
        budget_ = bytes;
    }

private:
    size_t budget_ = TemplateMatcher::kWorkArrayBytes;
    std::mutex mutex_;
    std::list<std::unique_ptr<Scratch>> kept_;  // most recently returned first
    size_t bytes_ = 0;
};

ScratchShelf& scratch_shelf() {
    static ScratchShelf* shelf = new ScratchShelf;  // outlives threads still scoring at exit
    return *shelf;
}

// A work array of one grid size, borrowed from the shelf for one task.
class BorrowedScratch {
public:
    BorrowedScratch(int rows, int cols) : s_(scratch_shelf().take(rows, cols)) {}
    ~BorrowedScratch() { scratch_shelf().give(std::move(s_)); }
    BorrowedScratch(const BorrowedScratch&) = delete;
    BorrowedScratch& operator=(const BorrowedScratch&) = delete;
    Scratch* operator->() const { return s_.get(); }

private:
    std::unique_ptr<Scratch> s_;
};

// One template of a batch on one screen, from its first look in the cache
// to its score map.
struct Job {
    const cv::Mat* templ = nullptr;
    enum class Kind { cached, flat, opencv, fft } kind = Kind::fft;
    cv::Mat map;
    cv::Scalar mean;
    double spread = 0;
    Tiling tiling;
    const std::vector<FftwArray<Complex>>* tiles = nullptr;
    const cv::Mat* inverse_spread = nullptr;
    size_t twin_of = SIZE_MAX;  // a copy of an earlier template of the batch: that one's map
    bool has_twins = false;
    bool kept = true;  // the map stays with the screen's cache once used
};

// The score map of job's template by FFT, into job.map (already sized).
void correlate(const Job& job, int image_rows, int image_cols) {
    const cv::Mat& templ = *job.templ;
    const Tiling& tiling = job.tiling;
    const int h = templ.rows, w = templ.cols;
    const int out_rows = image_rows - h + 1, out_cols = image_cols - w + 1;
    const int rows = tiling.rows, cols = tiling.cols, half = cols / 2 + 1;
    GridPlans& plans = plans_for(rows, cols);
    const BorrowedScratch work(rows, cols);
    const auto spectra = template_spectra().get(templ, job.mean, rows, cols, work->block.get());
    const cv::Mat& inverse_spread = *job.inverse_spread;
    const float factor =
        static_cast<float>(1.0 / (double(rows) * cols) / (std::sqrt(job.spread) * std::sqrt(double(h) * w)));
    const size_t n = tiling.spectrum_values();
    note_use(plans);
    cv::Mat out = job.map;

    for (int ty = 0; ty < tiling.count_rows; ++ty)
        for (int tx = 0; tx < tiling.count_cols; ++tx) {
            // Correlation is the tile's spectrum times the conjugate of
            // the template's; the channels add up here, before one inverse.
            const size_t tile = size_t(ty) * tiling.count_cols + tx;
            correlate_channels(&(*job.tiles)[3 * tile], spectra->spectra, work->product.get(), n);
            fftwf_execute_dft(plans.columns_inverse.load(), as_fftw(work->product.get()), as_fftw(work->product.get()));

            // Back along the rows of this tile's part of the score map,
            // and OpenCV's normalisation, num / (sqrt(V) * template
            // norm), with its three outcomes: the quotient, +-1 when
            // rounding took it past 1 by less than 1/8, else 0 (flat
            // windows among them).
            const int y_base = ty * tiling.step_rows, x_base = tx * tiling.step_cols;
            const int part_rows = std::min(tiling.step_rows, out_rows - y_base);
            const int part_cols = std::min(tiling.step_cols, out_cols - x_base);
            for (int y0 = 0; y0 < part_rows; y0 += kBlockRows) {
                const int n_rows = std::min(kBlockRows, part_rows - y0);
                Complex* src = work->product.get() + size_t(y0) * half;
                if (y0 + kBlockRows <= rows)
                    fftwf_execute_dft_c2r(plans.block_inverse, as_fftw(src), work->block.get());
                else
                    for (int i = 0; i < n_rows; ++i)
                        fftwf_execute_dft_c2r(plans.row_inverse, as_fftw(src + size_t(i) * half),
                                              work->block.get() + size_t(i) * cols);
                for (int i = 0; i < n_rows; ++i) {
                    const float* num = work->block.get() + size_t(i) * cols;
                    const float* inv = inverse_spread.ptr<float>(y_base + y0 + i) + x_base;
                    float* dst = out.ptr<float>(y_base + y0 + i) + x_base;
                    for (int x = 0; x < part_cols; ++x) {
                        // Written as selects, so that the loop vectorises.
                        const float v = num[x] * factor * inv[x];
                        const float a = std::fabs(v);
                        const float past_one = a < 1.125f ? std::copysign(1.0f, v) : 0.0f;
                        dst[x] = a < 1.0f ? v : past_one;
                    }
                }
            }
        }
}

// Runs task(0..count-1) on the scoring pool, or here one after another.
void run_tasks(bool concurrent, size_t count, const std::function<void(size_t)>& task) {
    if (concurrent && count > 1) {
        ScoringPool::shared().run(count, task);
        return;
    }
    for (size_t i = 0; i < count; ++i) task(i);
}

}  // namespace

TemplateMatcher::TemplateMatcher() = default;
TemplateMatcher::~TemplateMatcher() = default;

void TemplateMatcher::clear_cache() {
    while (!screens_.empty()) drop_screen();
}

void TemplateMatcher::release_memory() {
    screens_.clear();
    std::lock_guard lock(spares_mutex_);
    spares_.clear();
    spare_bytes_ = 0;
}

void TemplateMatcher::release_shared_memory() {
    template_spectra().clear();
    scratch_shelf().clear();
}

size_t TemplateMatcher::fftw_bytes() { return g_fftw_bytes.load(std::memory_order_relaxed); }

void TemplateMatcher::set_work_array_budget(size_t bytes) { scratch_shelf().set_budget(bytes); }

void TemplateMatcher::set_template_spectra_budget(size_t bytes, bool favour_asked_again) {
    template_spectra().set_budget(bytes, favour_asked_again);
}

TemplateMatcher::SpectraStats TemplateMatcher::template_spectra_stats() { return template_spectra().stats(); }

// Score maps that nobody holds any more are kept for the next maps of their
// size: fresh memory of a screen's size costs a page fault per 4 KiB.
// Either way `map` is empty afterwards.
void TemplateMatcher::keep_spare(cv::Mat&& map) {
    std::lock_guard lock(spares_mutex_);
    if (!map.u || map.u->refcount != 1 || spare_bytes_ + mat_bytes(map) > kSpareBytes) {
        map.release();
        return;
    }
    spare_bytes_ += mat_bytes(map);
    spares_.push_back(std::move(map));
}

void TemplateMatcher::drop_screen() {
    for (auto& r : screens_.back()->results) keep_spare(std::move(r.scores));
    screens_.pop_back();
}

cv::Mat TemplateMatcher::new_map(int rows, int cols) {
    std::lock_guard lock(spares_mutex_);
    for (auto it = spares_.begin(); it != spares_.end(); ++it) {
        if (it->rows == rows && it->cols == cols) {
            cv::Mat m = std::move(*it);
            spares_.erase(it);
            spare_bytes_ -= mat_bytes(m);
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
    screens_.push_front(std::make_unique<Screen>(image));
    return *screens_.front();
}

size_t TemplateMatcher::cached_bytes() const {
    size_t n = 0;
    for (const auto& s : screens_) n += s->bytes();
    return n;
}

void TemplateMatcher::trim_cache(const Screen* keep) {
    auto total = [this] { return cached_bytes(); };
    while (screens_.size() > kCachedScreens || (screens_.size() > 1 && total() > cache_bytes)) {
        if (screens_.back().get() == keep) break;
        drop_screen();
    }
    // One screen with many templates: drop its oldest score maps, then the
    // tiles and window statistics of other template sizes.
    Screen* front = screens_.front().get();
    while (front->results.size() > 1 && total() > cache_bytes) {
        keep_spare(std::move(front->results.back().scores));
        front->results.pop_back();
    }
    while (front->tilings.size() > 1 && total() > cache_bytes) front->tilings.erase(front->tilings.begin());
    while (front->norms.size() > 1 && total() > cache_bytes) front->norms.erase(front->norms.begin());
}

cv::Mat TemplateMatcher::scores(const cv::Mat& image, const cv::Mat& templ) {
    cv::Mat out;
    score_each(image, {&templ}, [&](size_t, const cv::Mat& map) { out = map; }, false);
    return out;
}

void TemplateMatcher::score_each(const cv::Mat& image, const std::vector<const cv::Mat*>& templs,
                                 const std::function<void(size_t, const cv::Mat&)>& use, bool concurrent) {
    std::vector<Job> jobs(templs.size());
    const bool fft_image = engine == MatchEngine::fft && !image.empty() && image.type() == CV_8UC3 &&
                           image.total() <= kMaxPixels && image.rows <= kMaxRows;
    Screen* screen = nullptr;
    std::vector<Tiling> new_tilings;
    std::vector<std::pair<int, int>> new_spreads;
    for (size_t i = 0; i < templs.size(); ++i) {
        Job& job = jobs[i];
        const cv::Mat& templ = *templs[i];
        job.templ = &templ;
        const bool fits = fft_image && !templ.empty() && templ.type() == CV_8UC3 && image.rows >= templ.rows &&
                          image.cols >= templ.cols;
        if (!fits) {
            job.kind = Job::Kind::opencv;
            continue;
        }
        if (!screen) screen = &screen_for(image);
        // The same template twice in one batch is scored once: the copy
        // is handed the first one's map.
        for (size_t k = 0; k < i && job.twin_of == SIZE_MAX; ++k)
            if (jobs[k].kind != Job::Kind::opencv && jobs[k].twin_of == SIZE_MAX && same_pixels(*jobs[k].templ, templ)) {
                job.twin_of = k;
                job.kind = Job::Kind::cached;
                jobs[k].has_twins = true;
            }
        if (job.twin_of != SIZE_MAX) continue;
        for (auto it = screen->results.begin(); job.map.empty() && it != screen->results.end(); ++it)
            if (same_pixels(it->templ, templ)) {
                screen->results.splice(screen->results.begin(), screen->results, it);
                job.kind = Job::Kind::cached;
                job.map = it->scores;
            }
        if (job.kind == Job::Kind::cached) continue;

        // OpenCV's template norm and its test for a flat template, to the
        // bit: a template it takes as flat scores 1 everywhere.
        cv::Scalar t_sdv;
        cv::meanStdDev(templ, job.mean, t_sdv);
        job.spread = t_sdv[0] * t_sdv[0] + t_sdv[1] * t_sdv[1] + t_sdv[2] * t_sdv[2];
        if (job.spread < DBL_EPSILON) {
            job.kind = Job::Kind::flat;
            continue;
        }
        job.tiling = choose_tiling(image.rows, image.cols, templ.rows, templ.cols);
        if (!screen->cached_tiles(job.tiling) &&
            std::find(new_tilings.begin(), new_tilings.end(), job.tiling) == new_tilings.end())
            new_tilings.push_back(job.tiling);
        if (!screen->cached_spread(templ.rows, templ.cols) &&
            std::find(new_spreads.begin(), new_spreads.end(), std::make_pair(templ.rows, templ.cols)) ==
                new_spreads.end())
            new_spreads.emplace_back(templ.rows, templ.cols);
    }

    // The screen's tiles and window statistics that the batch lacks, made
    // side by side, then kept with the screen.
    if (!new_tilings.empty() || !new_spreads.empty()) {
        std::vector<Screen::Tiles> made_tiles(new_tilings.size());
        std::vector<cv::Mat> made_spreads(new_spreads.size());
        run_tasks(concurrent, new_tilings.size() + new_spreads.size(), [&](size_t k) {
            if (k < new_tilings.size()) {
                const Tiling& t = new_tilings[k];
                const BorrowedScratch work(t.rows, t.cols);
                made_tiles[k] = screen->make_tiles(t, work->block.get());
            } else {
                const auto [h, w] = new_spreads[k - new_tilings.size()];
                made_spreads[k - new_tilings.size()] = screen->make_inverse_spread(h, w);
            }
        });
        for (auto& t : made_tiles) screen->tilings.push_back(std::move(t));
        for (size_t k = 0; k < new_spreads.size(); ++k)
            screen->norms.push_back({new_spreads[k].first, new_spreads[k].second, std::move(made_spreads[k])});
    }
    // Pointed at only now: the lookups above and the additions move entries.
    for (Job& job : jobs)
        if (job.kind == Job::Kind::fft) {
            for (const auto& t : screen->tilings)
                if (t.tiling == job.tiling) job.tiles = &t.spectra;
            for (const auto& n : screen->norms)
                if (n.h == job.templ->rows && n.w == job.templ->cols) job.inverse_spread = &n.inverse_spread;
        }

    // The maps the screen's cache will keep: the newest that fit beside the
    // screen's pixels, tiles and statistics (trim_cache drops the oldest
    // first and always keeps the newest). The others are let go as soon as
    // they are used, so a batch of many templates holds about one map per
    // task running, not one per template.
    if (screen && !hold_every_map) {
        const size_t taken = screen->bytes_without_results();
        size_t room = cache_bytes > taken ? cache_bytes - taken : 0;
        bool newest = true;
        for (size_t i = jobs.size(); i-- > 0;) {
            Job& job = jobs[i];
            if (job.kind != Job::Kind::fft && job.kind != Job::Kind::flat) continue;
            const size_t bytes = mat_bytes(*job.templ) + sizeof(float) * size_t(image.rows - job.templ->rows + 1) *
                                                             size_t(image.cols - job.templ->cols + 1);
            job.kept = newest || bytes <= room;
            room = job.kept && bytes <= room ? room - bytes : 0;
            newest = false;
        }
    }

    auto make = [&](Job& job) {
        if (job.kind == Job::Kind::opencv) {
            cv::matchTemplate(image, *job.templ, job.map, cv::TM_CCOEFF_NORMED);
            return;
        }
        if (job.kind != Job::Kind::fft && job.kind != Job::Kind::flat) return;
        if (job.map.empty()) job.map = new_map(image.rows - job.templ->rows + 1, image.cols - job.templ->cols + 1);
        if (job.kind == Job::Kind::flat)
            job.map.setTo(1.0f);
        else
            correlate(job, image.rows, image.cols);
    };
    // A map used and not kept goes back for the next maps of its size (a
    // map with copies later in the batch waits for them).
    auto let_go = [&](Job& job) {
        if (job.kind == Job::Kind::opencv)
            job.map.release();
        else
            keep_spare(std::move(job.map));
    };
    auto map_of = [&](size_t i) -> const cv::Mat& {
        return jobs[i].twin_of != SIZE_MAX ? jobs[jobs[i].twin_of].map : jobs[i].map;
    };

    auto keep_results = [&] {
        if (!screen) return;
        for (size_t i = 0; i < jobs.size(); ++i)
            if ((jobs[i].kind == Job::Kind::fft || jobs[i].kind == Job::Kind::flat) && jobs[i].kept)
                screen->results.push_front({jobs[i].templ->clone(), jobs[i].map});
        trim_cache(screen);
    };

    if (hold_every_map) {
        // The design before: every map made, kept and trimmed, then used.
        run_tasks(concurrent, jobs.size(), [&](size_t i) { make(jobs[i]); });
        keep_results();
        run_tasks(concurrent, jobs.size(), [&](size_t i) { use(i, map_of(i)); });
        return;
    }

    // Each map used as soon as it is made. Here, in order; on the pool, the
    // maps to make first, then the cached ones and the copies.
    std::vector<size_t> first, second;
    for (size_t i = 0; i < jobs.size(); ++i)
        (concurrent && jobs[i].kind == Job::Kind::cached ? second : first).push_back(i);
    run_tasks(concurrent, first.size(), [&](size_t k) {
        Job& job = jobs[first[k]];
        make(job);
        use(first[k], map_of(first[k]));
        if (!job.kept && !job.has_twins) let_go(job);
    });
    run_tasks(concurrent, second.size(), [&](size_t k) { use(second[k], map_of(second[k])); });
    for (Job& job : jobs)
        if (job.has_twins && !job.kept) let_go(job);
    keep_results();
}

}  // namespace talmyr
