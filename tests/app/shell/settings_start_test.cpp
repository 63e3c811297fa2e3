// The window's start without the window, against hostile settings files: the
// path choice, the read, the variables and the first write, run as an
// unprivileged user so that read-only folders and unreadable files are real.
#include "app/model/app_core.h"
#include "app/shell/paths.h"
#include "app/shell/startup_log.h"
#include "app/shell/translations.h"
#include "settings/settings_file.h"

#include "support/startup_log_reader.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace talmyr;
using talmyr::testing::give_to_unprivileged;
using talmyr::testing::read_file;
using talmyr::testing::run_unprivileged;
using talmyr::testing::startup_log_entries;
using talmyr::testing::TempDir;

namespace {

// AppCore as App builds it, with the lines it prints kept.
class StartCore : public AppCore {
public:
    StartCore() : AppCore(TRANSLATIONS) {}
    std::vector<std::string> printed;

protected:
    void print_line(const std::string& line) override { printed.push_back(line); }
    std::string persistent_dir() override { return get_persistent_dir(); }
    std::string per_user_settings_dir() override { return make_per_user_data_folder(); }
};

// One start in an unprivileged child, in the order of App's construction;
// what it saw is written to `report` as JSON.
bool start_once(const fs::path& report) {
    // The lambda's memory is lost with the child, so its results come back through the report file
    // and the exit status. The path choice comes before the read, and the read before the
    // language, variables and account that are taken from it.
    auto status = run_unprivileged([&] {
        StartCore core;
        core.settings_path = choose_settings_path();
        core.settings = core.load_settings();
        // A missing language becomes "en", but a value of the wrong type is not filtered here; one
        // row plants an object there.
        core.set_language(core.settings.contains("language") ? core.settings["language"] : Json("en"));
        core.setup_vars();
        core.load_instance_settings(core.current_instance, false);  // the first write of a run
        Json out = {{"shown", core.current_instance}, {"printed", core.printed}, {"path", core.settings_path}};
        // The unnamed stream closes at the end of the statement, so the report is complete before
        // the child ends.
        std::ofstream(report) << out.dump();
        return 0;
    });
    return status.has_value() && *status == 0;
}

// Its account name and port are what the test looks for to tell that the user's earlier settings
// were read and kept.
const char* const kGood = R"({"language": "en", "current_instance": "Good", "instances": {"Good": {"adb_port": "127.0.0.1:5601"}}})";

struct Row {
    const char* why;
    // Plants the hostile thing; `prog` is the program folder, `home` the per-user folder's parent.
    std::function<void(const TempDir& dir, const fs::path& prog)> plant;
    bool prog_writable;   // the program folder belongs to the unprivileged user
    bool good_per_user;   // the user's earlier good settings are in the per-user file
    // "Instance 1" is expected where the hostile file gives no usable settings and there is no
    // per-user file, "Good" where the per-user file is used, and otherwise an account of the
    // planted file.
    const char* shown;    // the account the start shows
    const char* line;     // part of the one line that says what happened; "" when all is well
    bool kept_aside;      // the hostile file's bytes are in a "config.json.broken-..." beside it
};

void put(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    // Binary mode keeps the bytes as given. The stream closes with the statement, so a chmod that
    // follows acts on a finished file.
    std::ofstream(p, std::ios::binary) << content;
}

// deep(3) is "[[[]]]": well-formed JSON, so it can be refused for its depth alone.
std::string deep(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The content planted as config.json in the program folder, for rows that plant a file.
std::map<std::string, std::string>& planted() {
    // Filled while the rows are being built and read when they run; hostile_bytes in the test
    // comes from here.
    static std::map<std::string, std::string> m;
    return m;
}

auto file_row(const char* why, std::string content) {
    planted()[why] = content;
    // Captures just the pointer, so why must be a string literal, and it must equal the row's own
    // why, because the test looks the content up again under that name.
    return [why](const TempDir&, const fs::path& prog) { put(prog / "config.json", planted()[why]); };
}

}  // namespace

TEST(HostileSettings, EveryStartGoesOnWithOneClearLineAndTheGoodSettingsSurvive) {
    if (!talmyr::testing::running_as_root())
        GTEST_SKIP() << "the table plays the user as \"nobody\" against files of another owner, which needs root";
    // 250u << 20 is 262,144,000 spaces, well over the 67,108,864 bytes named in the expected line,
    // while the JSON itself is valid. The row's lambda refers to this string, so it has to outlive
    // the rows.
    const std::string big = R"({"instances": {"Big": {}}, "pad": ")" + std::string(250u << 20, ' ') + "\"}";
    // Unusable content is moved aside and the start goes on with "Instance 1". A folder, link or
    // pipe in the file's place is left there and the per-user file is used. A file that parses but
    // has wrong types inside a record is accepted with no message. The binary row gives its
    // length, 16, because its text holds null characters at which a plain literal would end.
    const Row rows[] = {
        {"empty file", file_row("empty file", ""), true, false, "Instance 1", "Error loading settings: ", true},
        {"binary", file_row("binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)), true, false, "Instance 1",
         "Error loading settings: ", true},
        {"byte-order mark", file_row("byte-order mark", "\xef\xbb\xbf{\"instances\": {\"Bom\": {}}}"), true, false,
         "Bom", "", false},
        {"top level a list", file_row("top level a list", "[{\"instances\": {}}]"), true, false, "Instance 1",
         "does not hold a JSON object", true},
        {"instances a list", file_row("instances a list", R"({"instances": [{"A": {}}]})"), true, false,
         "Instance 1", "'instances' is not a JSON object", true},
        {"a record that is a number", file_row("a record that is a number", R"({"instances": {"A": {}, "B": 7}})"),
         true, false, "Instance 1", "the record of account 'B' is not a JSON object", true},
        {"wrong types inside a record",
         file_row("wrong types inside a record",
                  R"({"current_instance": ["W"], "language": {"x": 1}, "instances": {"W": {"enable_rallies": "yes",
                  "rally_check_interval": [], "stamina_refill_target": "many", "monster_filters": 7,
                  "map_search_targets": "all", "bubble_lead_hours": null, "adb_port": 5555,
                  "map_search_settle_delay": "slow", "monster_filters_skip_lvl3": [true]}}})"),
         true, false, "W", "", false},
        {"100,000 levels", file_row("100,000 levels", deep(100000)), true, false, "Instance 1",
         "nested deeper than 64 levels", true},
        {"10,000 levels in a record",
         file_row("10,000 levels in a record", R"({"instances": {"A": {"x": )" + deep(10000) + "}}}"), true, false,
         "Instance 1", "nested deeper than 64 levels", true},
        {"a number beyond double range",
         file_row("a number beyond double range", R"({"instances": {"A": {"map_search_settle_delay": 1e400}}})"),
         true, false, "Instance 1", "number overflow parsing '1e400'", true},
        {"a lone surrogate", file_row("a lone surrogate", R"({"instances": {"A\ud800": {}}})"), true, false,
         "Instance 1", "surrogate U+D800..U+DBFF", true},
        {"a 250 MB valid file", [&](const TempDir&, const fs::path& prog) { put(prog / "config.json", big); }, true,
         false, "Instance 1", "is larger than 67108864 bytes", true},
        {"an unreadable file",
         [](const TempDir&, const fs::path& prog) {
             // Mode 0 denies reading even to the file's owner, but a rename needs rights on the
             // folder, which the user owns here, so the file can be moved aside unread.
             put(prog / "config.json", kGood);
             ::chmod((prog / "config.json").c_str(), 0);
         },
         true, false, "Instance 1", "The unreadable settings file was moved aside to ", true},
        {"an unreadable file that cannot be moved",
         [](const TempDir&, const fs::path& prog) {
             // The sticky bit in 01777 lets the user create files in this folder but rename just
             // his own. The file is root's, so moving it aside fails and the per-user file takes
             // over.
             put(prog / "config.json", kGood);
             ::chmod((prog / "config.json").c_str(), 0);
             ::chmod(prog.c_str(), 01777);  // others' files cannot be renamed there
         },
         false, true, "Good", "is left as it is; settings are read from and saved to ", false},
        {"a folder named config.json",
         [](const TempDir&, const fs::path& prog) { fs::create_directories(prog / "config.json" / "sub"); }, true,
         true, "Good", "config.json in the program folder is a folder", false},
        {"a link to a folder",
         [](const TempDir& dir, const fs::path& prog) {
             fs::create_directories(dir / "other");
             fs::create_directory_symlink(dir / "other", prog / "config.json");
         },
         true, true, "Good", "is a symbolic link, which is not followed", false},
        {"a link to a file",
         [](const TempDir& dir, const fs::path& prog) {
             put(dir / "other" / "notes.txt", "the user's notes");
             fs::create_symlink(dir / "other" / "notes.txt", prog / "config.json");
         },
         true, true, "Good", "is a symbolic link, which is not followed", false},
        {"a dangling link",
         [](const TempDir& dir, const fs::path& prog) {
             fs::create_symlink(dir / "other" / "gone.json", prog / "config.json");
         },
         true, true, "Good", "is a symbolic link, which is not followed", false},
        {"a pipe", [](const TempDir&, const fs::path& prog) { ::mkfifo((prog / "config.json").c_str(), 0666); },
         true, true, "Good", "is not a regular file", false},
        {"a read-only program folder", [](const TempDir&, const fs::path&) {}, false, true, "Good",
         "The program folder cannot be written", false},
        {"a read-only program folder with a stale file",
         [](const TempDir&, const fs::path& prog) {
             // The two accounts have different names, so showing "Good" proves the per-user file
             // was preferred to this one.
             put(prog / "config.json", R"({"instances": {"Stale": {}}})");
         },
         false, true, "Good", "The program folder cannot be written", false},
        {"a read-only program folder with a stale file and no per-user file",
         [](const TempDir&, const fs::path& prog) {
             put(prog / "config.json", R"({"instances": {"Stale": {}}})");
         },
         false, false, "Stale", "The program folder cannot be written", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        TempDir dir;
        const fs::path prog = dir / "prog";
        const fs::path per_user = dir / "data" / "TalmyrRallyBot" / "config.json";
        fs::create_directories(prog);
        fs::create_directories(dir / "log");
        fs::create_directories(dir / "data");
        if (row.good_per_user) put(per_user, kGood);
        row.plant(dir, prog);
        // symlink_status describes a link itself, not its target, so a link replaced by a file
        // would be noticed below.
        const fs::file_status before = fs::symlink_status(prog / "config.json");
        // Looked up with count first, because operator[] would add the name and the later count
        // would then take the row for one of file_row's.
        const std::string hostile_bytes = planted().count(row.why) ? planted()[row.why] : std::string();
        // Set up as root, then handed over: the child needs log for its report and start-up log,
        // and data for the per-user folder.
        give_to_unprivileged(dir.path());
        give_to_unprivileged(dir / "log");
        give_to_unprivileged(dir / "data");
        if (row.good_per_user) {
            give_to_unprivileged(per_user.parent_path());
            give_to_unprivileged(per_user);
        }
        if (row.prog_writable) give_to_unprivileged(prog);  // else root's, and read-only for the user
        setenv("TALMYR_PROGRAM_DIR", prog.c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        set_diagnostic_paths(diagnostic_paths_in((dir / "log").string()));

        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            fs::remove(dir / "log" / "startup_log.txt");
            fs::path report = dir / "log" / "report.json";
            if (!start_once(report)) GTEST_SKIP() << "no unprivileged user to run as";
            Json seen = Json::parse(read_file(report));
            EXPECT_EQ(seen["shown"], row.shown);
            std::vector<std::string> lines = seen["printed"].get<std::vector<std::string>>();
            for (const auto& e : startup_log_entries(dir / "log" / "startup_log.txt")) lines.push_back(e);
            std::string all;
            for (const auto& l : lines) {
                // Keeps a message from quoting the hostile content at length or spreading over
                // several lines.
                EXPECT_LE(l.size(), 1000u) << l.substr(0, 200);
                EXPECT_EQ(l.find('\n'), std::string::npos) << l;
                all += l + "\n";
            }
            // The first run says what happened; a second run meets what the first left.
            if (run == 1 && *row.line) { EXPECT_NE(all.find(row.line), std::string::npos) << all; }
            // Looks at the printed lines alone, as the start-up log may hold ordinary entries.
            if (!*row.line) { EXPECT_TRUE(seen["printed"].empty()) << all; }

            // The user's earlier good settings are still where the next start reads them.
            if (row.good_per_user) {
                EXPECT_EQ(seen["path"], per_user.string());
                Json now = Json::parse(read_file(per_user));
                // Compares a value and not the bytes, because the start may write this file anew.
                EXPECT_EQ(now["instances"]["Good"]["adb_port"], "127.0.0.1:5601");
            }
        }
        // The hostile thing itself: kept aside byte for byte, or left as it was.
        std::vector<fs::path> aside;
        // Searched after both runs, so a single match also shows that the second run moved nothing
        // more aside.
        for (const auto& e : fs::directory_iterator(prog))
            if (e.path().filename().string().starts_with("config.json.broken-")) aside.push_back(e.path());
        if (row.kept_aside) {
            ASSERT_EQ(aside.size(), 1u);
            // The count covers the empty file, whose bytes are an empty string. EXPECT_TRUE with
            // == keeps a failure from printing the whole content.
            if (!hostile_bytes.empty() || planted().count(row.why))
                EXPECT_TRUE(read_file(aside[0]) == hostile_bytes);
            else if (std::string(row.why) == "a 250 MB valid file")
                EXPECT_EQ(fs::file_size(aside[0]), big.size());
            else
                EXPECT_EQ(read_file(aside[0]), kGood);  // read back as root
        } else {
            EXPECT_TRUE(aside.empty());
            // Just the type is compared, since an accepted file may be rewritten by the start.
            if (fs::exists(before)) { EXPECT_EQ(fs::symlink_status(prog / "config.json").type(), before.type()); }
        }
        if (fs::exists(dir / "other" / "notes.txt")) { EXPECT_EQ(read_file(dir / "other" / "notes.txt"), "the user's notes"); }
        EXPECT_FALSE(fs::exists(dir / "other" / "gone.json"));
        if (std::string(row.why) == "an unreadable file that cannot be moved") {
            EXPECT_EQ(read_file(prog / "config.json"), kGood);
        }
        // The prefix matches both rows with a stale file; neither may have it changed, whichever
        // file was read.
        if (std::string(row.why).starts_with("a read-only program folder with a stale file")) {
            EXPECT_EQ(read_file(prog / "config.json"), R"({"instances": {"Stale": {}}})");
        }
        ::chmod(prog.c_str(), 0755);
    }
    // Later tests in this process must not resolve their folders under this test's paths.
    unsetenv("TALMYR_PROGRAM_DIR");
    unsetenv("XDG_DATA_HOME");
}
