// The program folder, its settings, its start-up log and the per-user folder
// when their paths hold letters outside ASCII (a user named Jörg, a folder
// named in Chinese): each is found, read and written where its name says.
// On Windows a narrow path is read in the ANSI code page, so these run in the
// Windows suite under wine too.
#include "app/shell/paths.h"
#include "app/shell/startup_log.h"
#include "core/atomic_file.h"
#include "core/monsters.h"
#include "core/utf8.h"
#include "settings/settings_file.h"

#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;
using talmyr::testing::ScopedEnv;
using talmyr::testing::TempDir;

namespace talmyr {
namespace {

// Folder names a player meets: Latin letters beyond ASCII, CJK with a space,
// Cyrillic, and a letter beyond the Basic Multilingual Plane (a UTF-16 pair).
const char* const kFolderNames[] = {
    "J\xc3\xb6rg/TalmyrBot",
    "\xe7\x8e\xa9\xe5\xae\xb6 J\xc3\xb6rg/TalmyrBot",
    "\xd0\x98\xd0\xb3\xd1\x80\xd0\xb0",
    "\xf0\x9f\x8e\xae play",
};

// The names of the entries of `folder`, as UTF-8 text, read through the file
// system's own listing (not through the names the program made).
std::set<std::string> entries_of(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(utf8_to_path(folder), ec), end; !ec && it != end; it.increment(ec))
        names.insert(path_to_utf8(it->path().filename()));
    return names;
}

// A config.json of two accounts, as a player brings it.
const char kTwoAccounts[] = R"({"current_instance": "Main", "instances": {"Main": {"adb_port": "127.0.0.1:5565"},)"
                            R"( "Farm": {"adb_port": "127.0.0.1:5575"}}})";

// The window's start in a program folder of each name: the folder is the one
// named, its config.json (two accounts) is the settings file and is read,
// and the start-up log and the output copies' names are in it.
TEST(ProgramFolderPaths, NonAsciiProgramFolderHoldsSettingsAndLogs) {
    for (const char* name : kFolderNames) {
        TempDir tmp;
        const std::string folder = utf8_path_join(path_to_utf8(tmp.path()), name);
        std::error_code ec;
        ASSERT_TRUE(fs::create_directories(utf8_to_path(folder), ec)) << name;
        std::string error;
        ASSERT_TRUE(write_file_atomically(utf8_path_join(folder, "config.json"), kTwoAccounts, &error)) << error;
        ScopedEnv program("TALMYR_PROGRAM_DIR", folder);

        EXPECT_EQ(program_folder(), path_to_utf8(utf8_to_path(folder).lexically_normal())) << name;
        const std::string settings = choose_settings_path();
        EXPECT_EQ(settings, utf8_path_join(program_folder(), "config.json")) << name;
        SettingsReadResult read = read_settings_file(settings, boss_monster_ids(), event_monster_ids());
        EXPECT_FALSE(read.error) << name << ": " << read.error.value_or("");
        EXPECT_EQ(read.settings["instances"].size(), 2u) << name;
        EXPECT_EQ(get_persistent_dir(), program_folder()) << name;

        const DiagnosticPaths paths = diagnostic_paths_in(program_folder());
        EXPECT_EQ(paths.stdout_log_file, utf8_path_join(program_folder(), "Tobrenix_Talmyr_Bot.out.txt")) << name;
        EXPECT_EQ(paths.stderr_log_file, utf8_path_join(program_folder(), "Tobrenix_Talmyr_Bot.err.txt")) << name;
        set_diagnostic_paths(paths);
        write_startup_log("Resolving configuration paths...");
        set_diagnostic_paths({});
        EXPECT_EQ(entries_of(folder), (std::set<std::string>{"config.json", "startup_log.txt"})) << name;
    }
}

// The per-user folder inside a LOCALAPPDATA (Windows) or XDG_DATA_HOME
// (elsewhere) whose path holds a user name outside ASCII: the folder is named
// and made there.
TEST(ProgramFolderPaths, PerUserFolderUnderANonAsciiUserName) {
#ifdef _WIN32
    const char* const root_variable = "LOCALAPPDATA";
#else
    const char* const root_variable = "XDG_DATA_HOME";
#endif
    for (const char* name : kFolderNames) {
        TempDir tmp;
        const std::string root = utf8_path_join(path_to_utf8(tmp.path()), name);
        ScopedEnv data(root_variable, root);
        EXPECT_EQ(per_user_data_folder(), utf8_path_join(root, "TalmyrRallyBot")) << name;
        EXPECT_EQ(make_per_user_data_folder(), per_user_data_folder()) << name;
        EXPECT_EQ(entry_at(per_user_data_folder()), Entry::Folder) << name;
        EXPECT_EQ(entries_of(root), std::set<std::string>{"TalmyrRallyBot"}) << name;
    }
}

}  // namespace
}  // namespace talmyr
