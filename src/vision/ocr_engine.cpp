#include "vision/ocr_engine.h"

#include "core/utf8.h"

#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace talmyr {

namespace {

std::mutex& engine_path_mutex() {
    static std::mutex m;
    return m;
}

std::string& engine_path_value() {
    static std::string value;
    return value;
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool has_english(const fs::path& tessdata) {
    return is_file(tessdata / "eng.traineddata");
}

// An installation: the program in `folder` and English in folder/tessdata.
std::optional<OcrEngineHit> installation_in(const fs::path& folder, OcrEngineSource source) {
    if (folder.empty()) return std::nullopt;
    fs::path program = folder / tesseract_program_name();
    if (!is_file(program) || !has_english(folder / "tessdata")) return std::nullopt;
    return OcrEngineHit{source, path_to_utf8(program), path_to_utf8(folder / "tessdata")};
}

}  // namespace

std::optional<OcrEngineHit> engine_installation_in(const fs::path& folder) {
    return installation_in(folder, OcrEngineSource::bundled);
}

const char* tesseract_program_name() {
#ifdef _WIN32
    return "tesseract.exe";
#else
    return "tesseract";
#endif
}

OcrLookupPaths OcrLookupPaths::from_environment(const fs::path& bot_dir) {
    OcrLookupPaths paths;
    paths.engine_folder = bot_dir / "tesseract_engine";
#ifdef _WIN32
    paths.standard_install = "C:\\Program Files\\Tesseract-OCR";
    const char separator = ';';
#else
    const char separator = ':';
#endif
    // The UTF-8 text of each entry, so a folder outside the ANSI code page is still found.
    if (const std::string all = environment_text("PATH"); !all.empty()) {
        size_t start = 0;
        while (start <= all.size()) {
            size_t end = all.find(separator, start);
            if (end == std::string::npos) end = all.size();
            if (end > start) paths.search_path.push_back(utf8_to_path(all.substr(start, end - start)));
            start = end + 1;
        }
    }
    if (const std::string prefix = environment_text("TESSDATA_PREFIX"); !prefix.empty())
        paths.data_folders.push_back(utf8_to_path(prefix));
#ifndef _WIN32
    paths.data_folders.emplace_back("/usr/share/tesseract-ocr/5/tessdata");
#endif
    return paths;
}

std::optional<OcrEngineHit> locate_tesseract(const OcrLookupPaths& paths) {
    if (auto hit = installation_in(paths.engine_folder, OcrEngineSource::bundled)) return hit;
    if (auto hit = installation_in(paths.standard_install, OcrEngineSource::standard_install)) return hit;
    for (const fs::path& dir : paths.search_path) {
        if (!is_file(dir / tesseract_program_name())) continue;
        // The first program on the path decides, as a shell would pick it.
        if (auto hit = installation_in(dir, OcrEngineSource::search_path)) {
            std::error_code ec;
            fs::path absolute = fs::absolute(utf8_to_path(hit->engine_path), ec);
            if (!ec) hit->engine_path = path_to_utf8(absolute.lexically_normal());
            return hit;
        }
        break;
    }
    for (const fs::path& data : paths.data_folders) {
        // TESSDATA_PREFIX names the tessdata folder itself, or (older habit) its parent.
        for (const fs::path& candidate : {data, data / "tessdata"}) {
            if (has_english(candidate))
                return OcrEngineHit{OcrEngineSource::data_folder, path_to_utf8(candidate), path_to_utf8(candidate)};
        }
    }
    return std::nullopt;
}

std::string tessdata_for_engine_path(const std::string& engine_path) {
    std::error_code ec;
    const fs::path p = utf8_to_path(engine_path);
    if (fs::is_directory(p, ec)) return path_to_utf8(p);
    return path_to_utf8(p.parent_path() / "tessdata");
}

std::string tesseract_cmd() {
    std::lock_guard lock(engine_path_mutex());
    return engine_path_value();
}

void set_tesseract_cmd(const std::string& path) {
    std::lock_guard lock(engine_path_mutex());
    engine_path_value() = path;
}

}  // namespace talmyr
