// The player's README.txt of the Windows zip (scripts/windows-readme): the
// template names the rally job looks up come from the bot's table of which
// job needs which template, checked against the rally job's sources, and the
// manifest, the README lists every one with CR LF line ends, and its
// first-run steps quote only texts the window shows.
#include "core/subprocess.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace talmyr;
using talmyr::testing::TempDir;
using talmyr::testing::read_file;

namespace {

const std::string kScript = std::string(TALMYR_SOURCE_DIR) + "/scripts/windows-readme";

ProcessResult readme(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kScript};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions o;
    o.merge_stderr = true;
    return run_process(argv, o);
}

// The names `rally-templates` prints for a tree (the first column).
std::vector<std::string> rally_names(const std::string& root) {
    ProcessResult r = readme({"rally-templates", "--root", root});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::vector<std::string> names;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) names.push_back(line.substr(0, line.find(".png\t")));
    return names;
}

// A small source tree: a manifest, the bot's table of which job needs which
// template, the bot's loop, the rally job, another job, the window and the
// README's text.
struct ReadmeTree {
    TempDir dir{"talmyr_readme"};

    ReadmeTree() {
        dir.write("templates/manifest.json", R"({"templates": [
            {"name": "game_header", "shows": "header of a game screen"},
            {"name": "join_btn", "shows": "join button"},
            {"name": "keep_building_1", "shows": "keep, style 1"},
            {"name": "keep_building_2", "shows": "keep, style 2"},
            {"name": "keep_heart", "shows": "the heart by the keep"},
            {"name": "100_stamina", "shows": "stamina item"},
            {"name": "monster_pan", "shows": "portrait of Pan"},
            {"name": "monster_boss_1", "shows": "portrait of boss 1"},
            {"name": "egg_gen", "shows": "an egg"}]})");
        dir.write("src/controller/template_needs.cpp", R"(const std::vector<TemplateNeeds>& template_needs() {
    static const std::vector<TemplateNeeds> table = {
        {ChoreId::rallies, "rallies: the join button, the stamina", {tpl::join_btn, tpl::n100_stamina}, {"monster_"}},
        {std::nullopt, "the bot itself: \"City View\"", {tpl::game_header}, {tpl::family::keep_building}},
        {ChoreId::eggs, "eggs", {tpl::egg_gen}, {}},
    };
    return table;
})");
        dir.write("src/controller/bot.cpp",
                  "find(tpl::game_header); names_with_prefix(tpl::family::keep_building);\n"
                  "log(\"a \\\"quoted\\\" line: tpl::keep_heart\"); // a \"comment\" on tpl::egg_gen");
        dir.write("src/controller/keep_finder.cpp", "find(tpl::keep_heart);");
        dir.write("src/managers/rally_manager.cpp",
                  "click(tpl::join_btn); use(tpl::n100_stamina); names_with_prefix(\"monster_\");");
        dir.write("src/managers/egg_manager.cpp", "find(tpl::egg_gen);");
        dir.write("src/app/main.cpp", "button(\"START BOT\"); label(\"ADB Port:\");");
        text("Title\n=====\n\nFirst run: joining rallies\n--------------------------\n\n"
             "1. Type the address into \"ADB Port:\".\n2. Press \"START BOT\" (see \"Images\").\n\n\n"
             "Images\n------\n\n@RALLY_TEMPLATES@\n");
    }
    void text(const std::string& content) { dir.write("scripts/windows-readme.txt", content); }
    std::string root() const { return dir.path().string(); }
    std::string out() const { return (dir / "README.txt").string(); }
    ProcessResult write() const { return readme({"write", "--root", root(), out()}); }
    ProcessResult check() const { return readme({"check", "--root", root(), out()}); }
    std::string fault(const std::string& what) const { return "windows-readme: " + out() + what + "\n"; }
};

}  // namespace

// The rally job of this tree: the bot's loop and the rally files, by
// constant, by family and by prefix, never another job's names.
TEST(WindowsReadme, TheRallyJobsNamesComeFromItsSources) {
    ReadmeTree t;
    EXPECT_EQ(rally_names(t.root()), (std::vector<std::string>{"game_header", "join_btn", "keep_building_1",
                                                              "keep_building_2", "100_stamina", "monster_pan",
                                                              "monster_boss_1"}));
    ASSERT_EQ(t.write().exit_code, 0);
    const std::string text = read_file(t.out());
    EXPECT_NE(text.find("  100_stamina.png      stamina item\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("@RALLY_TEMPLATES@"), std::string::npos);
    ProcessResult r = t.check();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, "");
}

// What the rally job's sources look up must be a name of the manifest, and
// one of the bot's table's rows for the rallies or the bot itself: a stale
// constant, or a look-up the table leaves out (it would be missing from the
// README and from the start's line of missing files alike), stops the README
// instead of leaving a name out.
TEST(WindowsReadme, WhatTheRallyCodeLooksUpMustBeInTheManifestAndTheTable) {
    const std::string not_in_table =
        ", which src/controller/template_needs.cpp lists neither for the rallies nor for the bot itself";
    struct Case {
        const char* code;
        std::string fault;  // empty: the README is written
        const char* why;
    } cases[] = {
        {"find(tpl::gone_btn);", "tpl::gone_btn is no name of the manifest", "a stale constant"},
        {"names_with_prefix(tpl::family::gone);", "tpl::family::gone numbers no name of the manifest",
         "a stale family"},
        {"names_with_prefix(\"gone_\");", "the prefix \"gone_\" begins no name of the manifest", "a stale prefix"},
        {"click(tpl::keep_heart);", "the rally job looks up keep_heart" + not_in_table, "a name the table misses"},
        {"find(tpl::egg_gen);", "the rally job looks up egg_gen" + not_in_table, "another job's row does not count"},
        {"log(\"tpl::keep_heart\"); // names_with_prefix(\"keep_\")", "",
         "text in a string or a comment is no look-up"},
    };
    for (const Case& c : cases) {
        ReadmeTree t;
        t.dir.write("src/managers/rally_manager.cpp", c.code);
        ProcessResult r = t.write();
        if (c.fault.empty()) {
            EXPECT_EQ(r.exit_code, 0) << c.why << ": " << r.output;
        } else {
            EXPECT_EQ(r.exit_code, 2) << c.why;
            EXPECT_EQ(r.output, "windows-readme: src/managers/rally_manager.cpp: " + c.fault + "\n") << c.why;
        }
    }
}

TEST(WindowsReadme, TheCheckRefusesAReadmeThatFallsShort) {
    struct Case {
        const char* what;
        std::string readme;  // README.txt as checked
        std::string fault;   // after the file's path
    };
    const std::string steps = "First run: joining rallies\r\n--------------------------\r\n\r\n"
                              "1. Press \"START BOT\".\r\n\r\n";
    std::string names;
    for (const char* n : {"game_header", "join_btn", "keep_building_1", "keep_building_2", "100_stamina",
                          "monster_pan", "monster_boss_1"})
        names += std::string("  ") + n + ".png\r\n";
    std::string missing = names;
    missing.erase(missing.find("  join_btn.png"), std::string("  join_btn.png\r\n").size());
    std::string longer = names;
    longer.replace(longer.find("100_stamina"), 0, "x");
    const Case cases[] = {
        {"a rally name missing", steps + missing, ": the rally job's template join_btn.png is not listed"},
        {"a name only inside a longer one", steps + longer,
         ": the rally job's template 100_stamina.png is not listed"},
        {"a line ended by LF alone", steps + names + "last\n", ":13: the line does not end in CR LF"},
        {"the last line without its end", steps + names + "last", ":13: the line does not end in CR LF"},
        {"a button the window does not have", "First run: joining rallies\r\n---\r\n\r\n1. Press \"RUN\".\r\n" + names,
         ": the first-run steps quote \"RUN\", which the window does not show"},
        {"no first-run steps", names, ": no section 'First run: joining rallies'"},
    };
    for (const Case& c : cases) {
        ReadmeTree t;
        t.dir.write("README.txt", c.readme);
        ProcessResult r = t.check();
        EXPECT_EQ(r.exit_code, 1) << c.what << ": " << r.output;
        EXPECT_EQ(r.output, t.fault(c.fault)) << c.what;
    }
}

// The shipped README: the rally job's names of this tree, each listed, the
// first-run steps naming the window's own texts, CR LF throughout. A few
// names the rally job certainly uses, and a few only other jobs use.
TEST(WindowsReadme, TheShippedReadmeListsTheRallyJobsNames) {
    TempDir dir{"talmyr_readme"};
    const std::string out = (dir / "README.txt").string();
    ProcessResult r = readme({"write", out});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    r = readme({"check", out});
    EXPECT_EQ(r.exit_code, 0) << r.output;

    const std::vector<std::string> listed = rally_names(TALMYR_SOURCE_DIR);
    const std::set<std::string> names(listed.begin(), listed.end());
    struct Row {
        const char* name;
        bool rally;
        const char* why;
    } rows[] = {
        {"join_btn", true, "the rally manager taps it"},
        {"alliance_war_header", true, "the war tab's marker"},
        {"100_stamina_detecting", true, "stamina refill; its constant begins with n"},
        {"preset_icon_1", true, "a preset slot, looked up by family"},
        {"keep_building_2", true, "the City View test of the bot's loop, by family"},
        {"monster_boss_23", true, "a portrait, looked up by prefix"},
        {"empty_general_slot", true, "the start's warning names it"},
        {"egg_gen_1", false, "the eggs' job"},
        {"truce_use_btn", false, "the truce bubble's job"},
        {"map_b1", false, "the map search's job"},
        {"champion_greet_btn", false, "the champion's job"},
    };
    for (const Row& row : rows) EXPECT_EQ(names.count(row.name), row.rally ? 1u : 0u) << row.name << ": " << row.why;
    const std::string text = read_file(out);
    for (const char* step : {"\"START BOT\"", "\"ADB Port:\"", "\"Enable Rallies\"", "\"Monster Filters\"",
                             "\"Add Account\""})
        EXPECT_NE(text.find(step), std::string::npos) << step;
}
