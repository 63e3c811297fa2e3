// The output folder of scripts/demo-run, scripts/window-demo,
// scripts/check-windows-window and scripts/check-windows-paths (--out): a run
// replaces only a folder an earlier run made (its marker file inside, an empty
// one, or one of the places in the build folder that the scripts write to by
// default) and refuses any other with one line, leaving it as it was: a
// user's folder inside the build folder too.
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace talmyr::testing;
namespace fs = std::filesystem;

namespace {

// 1ull << 30 is 1073741824, the memory bound handed to each child run in these tests, next to the
// time limit below.
constexpr unsigned long long kMemory = 1ull << 30;
constexpr auto kTime = std::chrono::seconds(60);
constexpr const char* kMarker = ".talmyr-script-output";

const std::string kScripts = std::string(TALMYR_SOURCE_DIR) + "/scripts/";

// claim_out_dir of scripts/sim-common.sh on `dir`, with `build` as the build folder.
BoundedRun claim(const fs::path& dir, const fs::path& build) {
    // With bash -c the first argument after the command text becomes $0, so the sourced script is
    // $0, the folder $1 and the build folder $2. Passing the paths as arguments keeps spaces or
    // quotes in them from being read as shell code. The exit status is that of claim_out_dir.
    return run_bounded({"/bin/bash", "-c", ". \"$0\" && claim_out_dir \"$1\" \"$2\"", kScripts + "sim-common.sh",
                        dir.string(), build.string()},
                       kMemory, kTime);
}

// The names directly inside `dir`, not those further down. Names with a leading dot are listed
// too, which is how the marker shows up. The iterator throws if the folder does not exist, so
// tests that might have lost it check is_directory first.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting makes the result comparable with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Lines of `text`, the last without its newline.
size_t line_count(const std::string& text) {
    size_t n = 0;
    // The comparison adds 1 for a newline and 0 for anything else.
    for (char c : text) n += c == '\n';
    // "a\n" counts 1, "a\nb" counts 2 and an empty text counts 0.
    return n + (!text.empty() && text.back() != '\n');
}

}  // namespace

TEST(ScriptOutFolder, RefusesEveryFolderTheScriptsDidNotMake) {
    TempDir tmp("talmyr_out_folder");
    const fs::path build = tmp / "build";
    // This file makes `build` count as a build folder. Without it the rows below it would repeat
    // the "nobuild" case and no longer show that a user's folder is refused even inside a real
    // build folder.
    tmp.write("build/CMakeCache.txt", "");
    tmp.write("user/thesis.odt", "a user's file");
    tmp.write("hidden/.keep", "");
    tmp.write("nobuild/old/devsim.log", "");  // "inside" a folder without CMakeCache.txt
    tmp.write("a_file", "a user's file");
    tmp.write("build/notes/thesis.odt", "a user's file in the build folder");
    tmp.write("build/demo/notes.txt", "a user's file beside the demo's folders");
    // build/demo/demo is a default place that a run may replace, but that permission must not
    // reach the folders below it.
    tmp.write("build/demo/demo/mine/thesis.odt", "a user's folder inside a default one");
    tmp.write("build/e2e/x/y/thesis.odt", "a user's folder below the test runs' place");
    fs::create_directory_symlink(tmp / "user", tmp / "link");
    struct Row {
        const char* why;
        fs::path dir;
        fs::path build;
        std::string says;
    };
    // The link row expects the reason for a link although the folder behind it also holds a user's
    // file, so the link itself has to be noticed before its contents are judged. The build folder
    // is refused like any folder with foreign files, even though it is the parent of the default
    // places.
    const std::vector<Row> rows = {
        {"a folder holding a user's file", tmp / "user", build, "holds files this script did not make"},
        {"a folder holding only a hidden file", tmp / "hidden", build, "holds files this script did not make"},
        {"a link to a user's folder", tmp / "link", build, "it is a link"},
        {"a file", tmp / "a_file", build, "it is a file"},
        {"the build folder itself", build, build, "holds files this script did not make"},
        {"inside a folder that is not a build", tmp / "nobuild/old", tmp / "nobuild", "holds files"},
        {"a user's folder in the build folder", build / "notes", build, "holds files this script did not make"},
        {"the folder that holds the demo's default folders", build / "demo", build, "holds files"},
        {"a user's folder inside a default folder", build / "demo/demo/mine", build, "holds files"},
        {"a user's folder two down in the test runs' place", build / "e2e/x/y", build, "holds files"},
    };
    for (const Row& row : rows) {
        BoundedRun r = claim(row.dir, row.build);
        ASSERT_TRUE(r.exit_code) << row.why;
        // The function's own refusal status is 1; the scripts that call it end with 2, as the last
        // test checks.
        EXPECT_EQ(*r.exit_code, 1) << row.why;
        // Exactly one line: a further complaint from the shell or from a tool would fail here.
        EXPECT_EQ(line_count(r.err), 1u) << row.why << "\n" << r.err;
        // The message repeats the path as it was given, so for the link it names the link and not
        // its target.
        EXPECT_NE(r.err.find("Not replacing " + row.dir.string() + ": "), std::string::npos) << row.why << "\n" << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << row.why << "\n" << r.err;
    }
    // Checked after all the rows, so damage done by any of the refused claims shows up here.
    EXPECT_EQ(read_file(tmp / "user/thesis.odt"), "a user's file");
    EXPECT_EQ(read_file(tmp / "link/thesis.odt"), "a user's file");
    // Reading through the link would also succeed if it had been replaced by a real folder with a
    // copy of the file, so its kind is checked separately.
    EXPECT_TRUE(fs::is_symlink(tmp / "link"));
    EXPECT_EQ(read_file(tmp / "a_file"), "a user's file");
    EXPECT_TRUE(fs::exists(tmp / "hidden/.keep"));
    EXPECT_TRUE(fs::exists(build / "CMakeCache.txt"));
    EXPECT_TRUE(fs::exists(tmp / "nobuild/old/devsim.log"));
    EXPECT_EQ(read_file(build / "notes/thesis.odt"), "a user's file in the build folder");
    EXPECT_EQ(read_file(build / "demo/notes.txt"), "a user's file beside the demo's folders");
    EXPECT_EQ(read_file(build / "demo/demo/mine/thesis.odt"), "a user's folder inside a default one");
    EXPECT_EQ(read_file(build / "e2e/x/y/thesis.odt"), "a user's folder below the test runs' place");
}

TEST(ScriptOutFolder, ReplacesItsOwnFolderAndMakesAFreshOne) {
    TempDir tmp("talmyr_out_folder");
    const fs::path build = tmp / "build";
    tmp.write("build/CMakeCache.txt", "");
    // An empty marker is enough: its presence decides, not its content.
    tmp.write(std::string("own/") + kMarker, "");
    tmp.write("own/bot.log", "the last run's log");
    // A file in a subfolder, so that clearing only the top level would leave "program" behind and
    // fail the listing.
    tmp.write("own/program/config.json", "{}");
    fs::create_directories(tmp / "empty");
    tmp.write(std::string("build/mine/") + kMarker, "");
    tmp.write("build/mine/bot.log", "the last run's log");
    fs::create_directories(build / "empty");
    // The default places, as runs from before the marker left them.
    const std::vector<std::string> defaults = {"demo/demo",      "demo/strict-windows", "window-demo",
                                               "windows-window", "windows-paths",       "faults/link",
                                               "e2e/strict",     "e2e/window-demo",     "e2e/faults/screencap"};
    // These folders hold a file and no marker, which gets build/notes refused in the test above;
    // only their place allows them to be replaced. Depth alone does not decide:
    // e2e/faults/screencap is accepted here while e2e/x/y is refused there.
    for (const std::string& d : defaults) tmp.write("build/" + d + "/bot.log", "a run from before the marker");
    struct Row {
        std::string why;
        fs::path dir;
    };
    std::vector<Row> rows = {
        {"an earlier run's folder", tmp / "own"},
        {"an empty folder", tmp / "empty"},
        {"a new folder, parents and all", tmp / "new/deeper"},
        {"an earlier run's folder inside the build folder", build / "mine"},
        {"an empty folder inside the build folder", build / "empty"},
    };
    // Adds the nine default places to the five rows above, each expected to be claimed in the same
    // way.
    for (const std::string& d : defaults) rows.push_back({"the default place " + d + " of an older run", build / d});
    for (const Row& row : rows) {
        BoundedRun r = claim(row.dir, build);
        ASSERT_TRUE(r.exit_code) << row.why;
        EXPECT_EQ(*r.exit_code, 0) << row.why << "\n" << r.err;
        // A successful claim prints nothing on the error stream.
        EXPECT_EQ(r.err, "") << row.why;
        // The old contents are gone and the marker is in place, also in folders that were empty or
        // did not exist. That marker is what lets a later run claim the folder again.
        EXPECT_EQ(entries(row.dir), std::vector<std::string>{kMarker}) << row.why;
    }
    // Its own again: the next run replaces it too.
    tmp.write("own/bot.log", "this run's log");
    // The first row already claimed this folder, so the marker relied on here is the one the claim
    // left, not the one the test wrote.
    BoundedRun again = claim(tmp / "own", build);
    ASSERT_TRUE(again.exit_code);
    EXPECT_EQ(*again.exit_code, 0) << again.err;
    EXPECT_EQ(entries(tmp / "own"), std::vector<std::string>{kMarker});
}

// Each script refuses before it starts anything, and replaces its own folder.
TEST(ScriptOutFolder, TheScriptsRefuseAUsersFolderAndReplaceTheirOwn) {
    TempDir tmp("talmyr_out_folder");
    // A build without the programs: the scripts stop at what is missing, after the folder.
    const fs::path build = tmp / "build";
    tmp.write("build/CMakeCache.txt", "");
    struct Script {
        std::string name;
        std::vector<std::string> args;
        std::string default_out;  // in the build folder
    };
    // window-demo gets no --build argument, so it depends on the BUILD_DIR variable set below to
    // find this build folder and its default place in it.
    const std::vector<Script> scripts = {
        {"demo-run", {"--build", build.string()}, "demo/demo"},
        {"window-demo", {"--no-build"}, "window-demo"},
        {"check-windows-window", {"--build", build.string(), "--runs", "2"}, "windows-window"},
        {"check-windows-paths", {"--build", build.string()}, "windows-paths"},
    };
    ChildOptions options;
    options.env["BUILD_DIR"] = build.string();
    options.env["TALMYR_WINDOW_DEMO_HEADLESS"] = "1";
    for (const Script& s : scripts) {
        std::vector<std::string> argv = {kScripts + s.name};
        argv.insert(argv.end(), s.args.begin(), s.args.end());
        // Works on a copy, so `argv` stays without --out for the runs that use the default folder.
        const auto with_out = [&](const fs::path& out) {
            std::vector<std::string> v = argv;
            v.insert(v.end(), {"--out", out.string()});
            return v;
        };
        // A user's folder, outside the build folder and inside it.
        for (const fs::path& user : {tmp / "user", build / "notes"}) {
            // tmp.write takes a path relative to the temporary folder: build / "notes" turns into
            // build/notes/thesis.odt. The file is written anew for each script.
            tmp.write((fs::relative(user, tmp.path()) / "thesis.odt").string(), "a user's file");
            BoundedRun r = run_bounded(with_out(user), kMemory, kTime, options);
            ASSERT_TRUE(r.exit_code) << s.name;
            EXPECT_EQ(*r.exit_code, 2) << s.name << " " << user << "\n" << r.err;
            EXPECT_NE(r.err.find("Not replacing " + user.string() + ": it holds files"), std::string::npos)
                << s.name << "\n" << r.err;
            // Stops here if the folder has been removed, since listing it would throw.
            ASSERT_TRUE(fs::is_directory(user)) << s.name;
            EXPECT_EQ(entries(user), std::vector<std::string>{"thesis.odt"}) << s.name << " " << user;
        }

        // Its own folder: one an earlier run marked, and its default one as a
        // run from before the marker left it, then as a run now leaves it.
        tmp.write(std::string("own/") + kMarker, "");
        tmp.write("own/bot.log", "the last run's log");
        tmp.write("build/" + s.default_out + "/bot.log", "a run from before the marker");
        // The order counts: the first default run finds an unmarked folder with a log, the second
        // finds the folder as the first left it, holding only the marker.
        const std::vector<std::pair<std::vector<std::string>, fs::path>> own = {
            {with_out(tmp / "own"), tmp / "own"},
            {argv, build / s.default_out},
            {argv, build / s.default_out},
        };
        for (const auto& [args, dir] : own) {
            BoundedRun r = run_bounded(args, kMemory, kTime, options);
            ASSERT_TRUE(r.exit_code) << s.name;
            // The complaint about the missing programs shows that the script got past the folder
            // check; a refused folder would have stopped it earlier.
            EXPECT_NE(r.err.find("Missing " + build.string()), std::string::npos) << s.name << " " << dir << "\n"
                                                                                   << r.err;
            ASSERT_TRUE(fs::is_directory(dir)) << s.name;
            // The script stopped right after claiming the folder, so the marker is all it
            // contains.
            EXPECT_EQ(entries(dir), std::vector<std::string>{kMarker}) << s.name << " " << dir;
        }
    }
}
