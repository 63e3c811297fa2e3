// Where the program's files are: the program folder (log folder, resources,
// settings), the per-user data folder used when the program folder cannot be
// written, and the choice of the settings file.
//
// The environment variable TALMYR_PROGRAM_DIR, when set, names the program
// folder instead of the executable's folder (tests and portable set-ups use it).
// The per-user data folder is "TalmyrRallyBot" inside LOCALAPPDATA (Windows;
// the home folder when that is unset or empty) or inside XDG_DATA_HOME
// (elsewhere; ~/.local/share when unset or empty, as XDG asks).
#pragma once

#include <string>

namespace talmyr {

// Full path of the running executable ("" when it cannot be found).
std::string executable_path();

// The program folder, absolute: TALMYR_PROGRAM_DIR, else the folder that holds
// the executable, else the working directory.
std::string program_folder();

// Absolute path for a resource name: the program folder's entry when something
// exists there, else the working directory's entry when something exists
// there, else the program folder's entry. Never fails, creates nothing.
std::string resource_path(const std::string& relative_path);

// The per-user data folder (not created). Throws std::runtime_error when no
// home folder is known.
std::string per_user_data_folder();

// The data folder: the program folder when a probe file ".write_test" can be
// created, written and deleted there; otherwise the per-user folder, created
// with its parents, into which an existing "config.json" of the program folder
// is copied once (never over an existing copy). Returns the program folder
// when the per-user folder cannot be created. Logs "[SECURITY] ..." lines to
// the start-up log. Throws what per_user_data_folder throws.
std::string get_persistent_dir();

// Chooses the settings file at start: "config.json" in the program folder when
// it exists; else a template found by resource_path is copied there, or, when
// that copy fails, into the data folder of get_persistent_dir (kept when one is
// there already). Logs each step to the start-up log; never fails.
std::string choose_settings_path();

}  // namespace talmyr
