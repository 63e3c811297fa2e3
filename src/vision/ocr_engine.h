// Where the OCR engine lives and the process-wide engine path.
//
// The engine is Tesseract, run in process. An "engine" found by the lookup is
// a Tesseract installation whose tessdata folder holds eng.traineddata, or a
// bare tessdata folder of the system. The engine path names what was found:
// the installation's program, or the data folder itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talmyr {

// What a Tesseract setup program leaves behind about where it installed. The
// published one is an NSIS installer with multi-user support, which picks its
// own folder (the one an earlier installation recorded, Program Files, or the
// user's own programs folder) and may not honour the folder it is given.
struct InstallPlaceHints {
    std::filesystem::path requested;                      // the folder the setup program was given
    std::vector<std::filesystem::path> registry_folders;  // InstallDir and Path under Software\Tesseract-OCR
    std::vector<std::filesystem::path> uninstallers;      // UninstallString: <folder>\tesseract-uninstall.exe
    std::filesystem::path program_files;                  // %ProgramFiles%
    std::filesystem::path local_app_data;                 // %LOCALAPPDATA%
};

// The folders a setup may have installed the engine in, in this order: the
// requested one, the registry's folders, the uninstallers' folders,
// <program_files>/Tesseract-OCR, <local_app_data>/Programs/Tesseract-OCR.
// Empty values are skipped, quotes around a value dropped, each folder named
// once.
std::vector<std::filesystem::path> engine_install_places(const InstallPlaceHints& hints);

// The hints of this machine: the registry (64-bit view, the machine's entry
// before the user's) on Windows, and %ProgramFiles% and %LOCALAPPDATA%
// wherever they are set.
InstallPlaceHints install_place_hints_here(const std::filesystem::path& requested);

// Places the lookup searches, in order. Tests point them at their own folders.
struct OcrLookupPaths {
    std::filesystem::path engine_folder;                // <bot_dir>/tesseract_engine
    std::vector<std::filesystem::path> install_places;  // where a setup installs (engine_install_places)
    std::vector<std::filesystem::path> search_path;     // the PATH folders
    std::vector<std::filesystem::path> data_folders; // TESSDATA_PREFIX, the distribution's tessdata

    // The lookup places of this process for a program folder `bot_dir`.
    static OcrLookupPaths from_environment(const std::filesystem::path& bot_dir);
};

enum class OcrEngineSource { bundled, install_place, search_path, data_folder };

struct OcrEngineHit {
    OcrEngineSource source;
    std::string engine_path;   // program path, or the tessdata folder for data_folder (UTF-8 text)
    std::string tessdata;      // folder holding eng.traineddata (UTF-8 text)
};

// The engine program's file name on this platform ("tesseract.exe" or "tesseract").
const char* tesseract_program_name();

// First hit of: the bundled engine folder, the install places, a
// `tesseract` program on the search path, then the data folders. An
// installation counts only when its program exists and its tessdata holds
// eng.traineddata. Touches only the file system.
std::optional<OcrEngineHit> locate_tesseract(const OcrLookupPaths& paths);

// The installation in `folder` when the lookup would accept it: its program
// exists and folder/tessdata holds eng.traineddata.
std::optional<OcrEngineHit> engine_installation_in(const std::filesystem::path& folder);

// The tessdata folder that belongs to an engine path (a program's
// <folder>/tessdata, or the path itself when it is a folder), both UTF-8 text.
std::string tessdata_for_engine_path(const std::string& engine_path);

// The process-wide engine path, read and replaced whole under one lock.
// Empty until an engine is found or installed.
std::string tesseract_cmd();
void set_tesseract_cmd(const std::string& path);

}  // namespace talmyr
