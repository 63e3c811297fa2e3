// Which job needs which template, and the start's line that names the files a
// set lacks: the switched-on jobs' names first, at most 30 of them.
#include "controller/template_needs.h"

#include "template_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace talmyr;

namespace {

// The manifest as owned strings, in the manifest's own order. That order matters: names needed by
// no switched-on job are expected back in it.
const std::vector<std::string> kAll(tpl::all.begin(), tpl::all.end());

// Every chore switched on but those in `off`.
std::function<bool(ChoreId)> all_on_but(std::set<ChoreId> off) {
    // The set is captured by value, so the returned predicate stays valid after the parameter is
    // gone. A chore absent from `off` counts as switched on, so an empty set switches everything
    // on.
    return [off](ChoreId id) { return off.count(id) == 0; };
}

// The names in `missing` have no file; the rest have one.
std::function<bool(const std::string&)> without(std::set<std::string> missing) {
    // The predicate answers "does this name have a file", so a name in the set gives false and the
    // lookup treats it as missing.
    return [missing](const std::string& name) { return missing.count(name) == 0; };
}

}  // namespace

// A name no row needs would never count as needed by the jobs switched on,
// however central it is; a family that matches nothing is a misspelt prefix.
TEST(TemplateNeeds, EveryNameIsNeededBySomeJobAndEveryFamilyMatchesAName) {
    for (const std::string& name : kAll) {
        bool needed = false;
        // A name counts as needed as soon as one row takes it, whether that row lists it or covers
        // it by a prefix.
        for (const TemplateNeeds& row : template_needs()) needed = needed || needs(row, name);
        EXPECT_TRUE(needed) << name << " is in the manifest but no job of the table needs it";
    }
    for (const TemplateNeeds& row : template_needs())
        for (std::string_view prefix : row.prefixes) {
            // The check runs the other way round here: each prefix has to match at least one
            // manifest name, so a typing slip in a row shows up even when every name is covered
            // elsewhere.
            bool matches = false;
            for (const std::string& name : kAll) matches = matches || name.starts_with(prefix);
            EXPECT_TRUE(matches) << row.what << ": no template begins with " << prefix;
        }
}

TEST(TemplateNeeds, MissingNamesComeSwitchedOnJobsFirst) {
    // Passed as `off`, so these are the chores switched off; the rallies are left on and their
    // names should lead.
    const std::set<ChoreId> only_rallies = {ChoreId::bubbles, ChoreId::champion, ChoreId::eggs,
                                            ChoreId::daily_activity, ChoreId::map_search};
    struct Case {
        const char* why;
        std::set<std::string> missing;
        std::set<ChoreId> off;
        std::vector<std::string> names;
        // How many names at the front of `names` a switched-on job needs. In the second case
        // alliance_war_header, join_btn and close_ad_x make 3, and truce_use_btn and map_b1 follow
        // as not needed now.
        size_t needed_now;
    } cases[] = {
        {"a whole set: nothing to name", {}, {}, {}, 0},
        {"the rallies' names lead, then the bot's own, then the switched-off jobs' in the manifest's order",
         {"map_b1", "truce_use_btn", "close_ad_x", "join_btn", "alliance_war_header"},
         only_rallies,
         {"alliance_war_header", "join_btn", "close_ad_x", "truce_use_btn", "map_b1"},
         3},
        {"a monster portrait is the rallies' (their filter)", {"monster_ymir", "egg_gen_2"}, only_rallies,
         {"monster_ymir", "egg_gen_2"}, 1},
        {"a family member follows its job", {"preset_icon_3", "keep_building_2", "egg_gen_2"}, {},
         {"preset_icon_3", "keep_building_2", "egg_gen_2"}, 3},
        {"rallies off: the War tab's own names wait behind the bot's, the header is the bot's too",
         {"war_uncheck_btn", "alliance_war_header", "shrine_tab"},
         {ChoreId::rallies, ChoreId::daily_activity},
         {"alliance_war_header", "shrine_tab", "war_uncheck_btn"},
         1},
        {"a name needed by two jobs counts once, by the first switched on", {"event_center_btn"},
         {ChoreId::bubbles},
         {"event_center_btn"},
         1},
    };
    for (const Case& c : cases) {
        // The whole manifest goes in each time; only the two predicates differ. In the last case
        // bubbles is off, yet event_center_btn still counts as 1 because another job that is on
        // needs it too.
        const MissingTemplates m = missing_templates(kAll, without(c.missing), all_on_but(c.off));
        EXPECT_EQ(m.names, c.names) << c.why;
        EXPECT_EQ(m.needed_now, c.needed_now) << c.why;
    }
}

TEST(TemplateNeeds, TheLineNamesAtMostThirtyAndSaysWhatTheJobsNeed) {
    // Forty names is ten over the limit of thirty, so the last case reaches the "… and 10 more."
    // ending.
    std::vector<std::string> forty;
    for (int i = 1; i <= 40; ++i) forty.push_back("t" + std::to_string(i));
    std::string first_thirty;
    // The separator goes before each name but the first, giving "t1.png, t2.png" up to "t30.png"
    // with no comma at the end.
    for (int i = 1; i <= 30; ++i) first_thirty += (i > 1 ? ", t" : "t") + std::to_string(i) + ".png";
    struct Case {
        const char* why;
        // The names and how many of them, from the front, are needed. The wording depends on how
        // the two compare: with two names, 2 gives "all needed" and 0 gives "none needed", while 2
        // of three gives "the first 2 are needed". A single name has singular wording of its own.
        MissingTemplates missing;
        std::string line;
    } cases[] = {
        {"none missing: no line", {{}, 0}, ""},
        {"one, needed", {{"alliance_war_header"}, 1},
         "⚠️ 1 template the bot looks for has no file in /t/portrait, and a job switched on needs it: "
         "alliance_war_header.png."},
        {"one, not needed", {{"map_b1"}, 0},
         "⚠️ 1 template the bot looks for has no file in /t/portrait (no job switched on needs it): map_b1.png."},
        {"all needed", {{"a", "b"}, 2},
         "⚠️ 2 templates the bot looks for have no file in /t/portrait, all needed by the jobs switched on: a.png, "
         "b.png."},
        {"none needed", {{"a", "b"}, 0},
         "⚠️ 2 templates the bot looks for have no file in /t/portrait (none needed by the jobs switched on): a.png, "
         "b.png."},
        {"some needed", {{"a", "b", "c"}, 2},
         "⚠️ 3 templates the bot looks for have no file in /t/portrait; the first 2 are needed by the jobs switched "
         "on: a.png, b.png, c.png."},
        {"past thirty the rest is counted", {forty, 40},
         "⚠️ 40 templates the bot looks for have no file in /t/portrait, all needed by the jobs switched on: " +
             first_thirty + " … and 10 more."},
    };
    // The folder is expected word for word in each line that is not empty.
    for (const Case& c : cases) EXPECT_EQ(missing_templates_line(c.missing, "/t/portrait"), c.line) << c.why;
}
