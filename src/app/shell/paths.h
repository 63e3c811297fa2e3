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

// The data folder: the program folder when a new probe file
// ".write_test-<random>" can be created (exclusively), written and deleted
// there; otherwise the per-user folder, created with its parents, into which a
// regular file "config.json" of the program folder is copied once (never over
// anything there, never through a link). Returns the program folder when the
// per-user folder cannot be created. Logs "[SECURITY] ..." lines to the
// start-up log. Throws what per_user_data_folder throws.
std::string get_persistent_dir();

// The per-user folder, created with its parents; "" when it cannot be.
std::string make_per_user_data_folder();

// Chooses the settings file once at start, by the probe of get_persistent_dir:
// "config.json" in the program folder when that folder can be written and the
// name holds a regular file or nothing; otherwise (a read-only folder, or a
// folder, link or other non-file under the name) "config.json" in the
// per-user folder, after the migration. A per-user "config.json" written
// later than the program folder's (a save that found the program folder full)
// is chosen over it. Nothing is taken from the working directory. Logs each
// step to the start-up log; never fails. When a folder, link or other
// non-file under the name sends the settings elsewhere, `note` (when given)
// receives the line that says where and why; it is left alone otherwise.
std::string choose_settings_path(std::string* note = nullptr);

// Removes the temporary files that saves of `settings_path` cut short left
// beside it (remove_leftover_temporaries), with a start-up log line when any
// went or one could not be removed. Only while no other copy of the program
// runs: a temporary file may be the other copy's save in progress.
void remove_leftover_settings_files(const std::string& settings_path);

}  // namespace talmyr
