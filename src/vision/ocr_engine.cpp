#include "vision/ocr_engine.h"

#include "core/utf8.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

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

// A registry value may hold its folder in quotes.
fs::path unquoted(const fs::path& p) {
    const fs::path::string_type& s = p.native();
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return fs::path(s.substr(1, s.size() - 2));
    return p;
}

// A folder as one spelling: no trailing separator, no "." or "..".
fs::path tidy_folder(const fs::path& p) {
    fs::path n = p.lexically_normal();
    if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
    return n;
}

// An environment variable as a folder; empty when unset.
fs::path environment_folder(const char* name) { return utf8_to_path(environment_text(name)); }

#ifdef _WIN32
// Longer than any folder Windows can name.
constexpr size_t kMaxRegistryText = 32767;

// One text value under a registry key, in the 64-bit view; empty when absent
// or not text.
fs::path registry_text(HKEY root, const wchar_t* key, const wchar_t* name) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &opened) != ERROR_SUCCESS) return {};
    std::wstring value(kMaxRegistryText + 1, L'\0');
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    LONG rc = RegQueryValueExW(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes);
    RegCloseKey(opened);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
    value.resize(std::min<size_t>(bytes / sizeof(wchar_t), kMaxRegistryText));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return fs::path(value);
}
#endif

}  // namespace

std::vector<fs::path> engine_install_places(const InstallPlaceHints& hints) {
    std::vector<fs::path> places;
    auto add = [&](const fs::path& folder) {
        if (folder.empty()) return;
        fs::path tidy = tidy_folder(folder);
        if (std::find(places.begin(), places.end(), tidy) == places.end()) places.push_back(tidy);
    };
    add(hints.requested);
    for (const fs::path& folder : hints.registry_folders) add(unquoted(folder));
    for (const fs::path& uninstaller : hints.uninstallers) add(unquoted(uninstaller).parent_path());
    if (!hints.program_files.empty()) add(unquoted(hints.program_files) / "Tesseract-OCR");
    if (!hints.local_app_data.empty()) add(unquoted(hints.local_app_data) / "Programs" / "Tesseract-OCR");
    return places;
}

InstallPlaceHints install_place_hints_here(const fs::path& requested) {
    InstallPlaceHints hints;
    hints.requested = requested;
#ifdef _WIN32
    // What the published setup program writes (Software\Tesseract-OCR and its
    // Uninstall key, HKLM), and the user's key where a setup wrote that.
    const wchar_t* own_key = L"SOFTWARE\\Tesseract-OCR";
    const wchar_t* uninstall_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tesseract-OCR";
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        for (const wchar_t* name : {L"InstallDir", L"Path"})
            if (fs::path folder = registry_text(root, own_key, name); !folder.empty())
                hints.registry_folders.push_back(folder);
        if (fs::path uninstaller = registry_text(root, uninstall_key, L"UninstallString"); !uninstaller.empty())
            hints.uninstallers.push_back(uninstaller);
    }
#endif
    hints.program_files = environment_folder("ProgramFiles");
    hints.local_app_data = environment_folder("LOCALAPPDATA");
    return hints;
}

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
    // Where a setup program installs, as the set-up run looks there: an
    // engine it left outside the engine folder is found at the next start.
    paths.install_places = engine_install_places(install_place_hints_here({}));
#ifdef _WIN32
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
    for (const fs::path& place : paths.install_places)
        if (auto hit = installation_in(place, OcrEngineSource::install_place)) return hit;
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
