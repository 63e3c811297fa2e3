#include "vision/tesseract_session.h"

#include "core/utf8.h"
#include "vision/image_limits.h"

#include <allheaders.h>
#include <tesseract/baseapi.h>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include <climits>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace talmyr {

struct TesseractSession::Impl {
    tesseract::TessBaseAPI api;
};

namespace {

// Tesseract parallelises its recognisers with OpenMP. Each bot already reads
// on its own thread, and on a busy machine OpenMP's spinning worker teams make
// one small read take seconds instead of milliseconds, so the engine runs
// serially. The setting belongs to the calling thread (a new thread starts
// with OpenMP's default), so it is made on every read.
void run_engine_serially() {
#if defined(_OPENMP)
    omp_set_max_active_levels(0);
#endif
}

// Far more than any English language data (Tesseract's largest is some 25 MB).
constexpr size_t kMaxLanguageDataBytes = 256u << 20;
static_assert(kMaxLanguageDataBytes <= size_t(INT_MAX), "Tesseract takes the size as an int");

// The whole of <tessdata>/eng.traineddata; nullopt when it cannot be read or
// is larger than kMaxLanguageDataBytes.
std::optional<std::string> read_language_data(const std::string& tessdata) {
    std::FILE* f = open_path(utf8_to_path(tessdata) / "eng.traineddata", "rb");
    if (!f) return std::nullopt;
    std::string data;
    char buf[1 << 16];
    size_t n = 0;
    while (data.size() <= kMaxLanguageDataBytes && (n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    const bool ok = !std::ferror(f) && data.size() <= kMaxLanguageDataBytes && !data.empty();
    std::fclose(f);
    return ok ? std::optional<std::string>(std::move(data)) : std::nullopt;
}

// Reads of this program running on this thread.
thread_local int own_reads = 0;

void leptonica_line(const char* text) {
    if (own_reads > 0 && text) std::fputs(text, stderr);
}

}  // namespace

void keep_leptonica_to_own_reads() {
    static std::once_flag once;
    std::call_once(once, [] { leptSetStderrHandler(leptonica_line); });
}

LeptonicaReadScope::LeptonicaReadScope() {
    ++own_reads;
}

LeptonicaReadScope::~LeptonicaReadScope() {
    --own_reads;
}

TesseractSession::TesseractSession(const std::string& tessdata) : tessdata_(tessdata), impl_(std::make_unique<Impl>()) {
    keep_leptonica_to_own_reads();
    // The language data is handed over in memory: Tesseract opens files by
    // narrow names, which on Windows cannot name a folder outside the ANSI
    // code page, and from memory it opens none.
    const std::optional<std::string> data = read_language_data(tessdata);
    if (!data ||
        impl_->api.Init(data->data(), static_cast<int>(data->size()), "eng", tesseract::OEM_DEFAULT, nullptr, 0,
                        nullptr, nullptr, false, nullptr) != 0)
        throw std::runtime_error("could not start Tesseract with the language data in '" + tessdata + "'");
    // The engine's chatter ("Estimating resolution as ...") is no result of ours.
#ifdef _WIN32
    impl_->api.SetVariable("debug_file", "NUL");
#else
    impl_->api.SetVariable("debug_file", "/dev/null");
#endif
}

TesseractSession::~TesseractSession() {
    impl_->api.End();
}

std::string TesseractSession::text(const cv::Mat& grey, const OcrOptions& options, int default_psm) {
    return run(grey, options, default_psm, false);
}

std::string TesseractSession::tsv(const cv::Mat& grey, const OcrOptions& options, int default_psm) {
    return run(grey, options, default_psm, true);
}

std::string TesseractSession::run(const cv::Mat& grey, const OcrOptions& options, int default_psm, bool want_tsv) {
    if (grey.empty() || grey.type() != CV_8UC1) throw std::runtime_error("OCR needs a non-empty 8-bit grey image");
    // Tesseract fails inside on larger images; refuse them here.
    if (std::string problem = ocr_size_problem(grey.cols, grey.rows); !problem.empty())
        throw std::runtime_error(problem);
    tesseract::TessBaseAPI& api = impl_->api;
    run_engine_serially();
    LeptonicaReadScope own_read;

    // Remember what each variable was, so the next call starts clean.
    std::vector<std::pair<std::string, std::string>> saved;
    struct Restore {
        tesseract::TessBaseAPI& api;
        std::vector<std::pair<std::string, std::string>>& saved;
        ~Restore() {
            for (auto it = saved.rbegin(); it != saved.rend(); ++it) api.SetVariable(it->first.c_str(), it->second.c_str());
            api.Clear();
        }
    } restore{api, saved};

    for (const auto& [name, value] : options.variables) {
        std::string old;
        if (!api.GetVariableAsString(name.c_str(), &old)) continue;  // unknown: the program only warns, too
        saved.emplace_back(name, old);
        api.SetVariable(name.c_str(), value.c_str());
    }
    api.SetPageSegMode(static_cast<tesseract::PageSegMode>(options.psm.value_or(default_psm)));

    cv::Mat pixels = grey.isContinuous() ? grey : grey.clone();
    api.SetImage(pixels.data, pixels.cols, pixels.rows, 1, static_cast<int>(pixels.step));
    if (api.Recognize(nullptr) != 0) throw std::runtime_error("Tesseract could not recognise the image");
    char* out = want_tsv ? api.GetTSVText(0) : api.GetUTF8Text();
    if (!out) throw std::runtime_error("Tesseract returned no result");
    std::string result(out);
    delete[] out;
    return result;
}

}  // namespace talmyr
