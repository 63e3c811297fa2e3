/*
 * Runs the settings reader and writer on real files in temporary folders and compares trees, key
 * order and exact bytes. Most read tests put a text at config.json through read_text, then look at
 * the returned tree, at the error, and at the folder for copies set aside. Write tests go the
 * other way, from a tree in memory to bytes, and several read the result back. The folder is the
 * state a test's steps share, so a second read in the same folder sees what the first left there.
 */
#include "settings/settings_file.h"

#include "support/temp_dir.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace talmyr;
using talmyr::testing::read_file;
using talmyr::testing::TempDir;

namespace {

// Event ids come first and boss ids after them. The default record's monster map follows this
// order, which is why its first key is cerberus and its last boss_23.
std::vector<std::string> all_monsters() {
    auto m = event_monster_ids();
    m.insert(m.end(), boss_monster_ids().begin(), boss_monster_ids().end());
    return m;
}

SettingsReadResult read_text(const TempDir& dir, const std::string& content) {
    dir.write("config.json", content);
    return read_settings_file((dir / "config.json").string(), all_monsters(), event_monster_ids());
}

// Keys come out in the order the object holds them, so comparing two such lists checks position as
// well as presence.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

std::vector<std::string> default_keys() { return keys_of(default_instance(all_monsters(), event_monster_ids())); }

// Directory iteration has no fixed order, so a caller that expects several copies must sort or
// compare them without regard to position.
std::vector<fs::path> broken_copies(const TempDir& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().starts_with("config.json.broken-")) out.push_back(e.path());
    return out;
}

}  // namespace

TEST(DefaultRecord, HoldsTheFortyFourKeysInTheirOrderWithOwnMaps) {
    Json d = default_instance(all_monsters(), event_monster_ids());
    std::vector<std::string> expected = {
        "adb_mode", "adb_engine", "adb_port", "restart_delay", "enable_rallies", "rally_check_interval",
        "stamina_refill_target", "enable_presets", "enable_eggs", "enable_champion", "enable_map_search",
        "enable_daily_activity", "claim_daily_quests", "claim_daily_mail", "alliance_donation", "shrine_tribute",
        "wheel_fortune", "patrol_keep", "bubble_mode", "bubble_lead_hours", "auto_off", "auto_off_hours", "auto_on",
        "auto_on_hours", "orientation", "adb_path_bluestacks", "adb_path_memu", "adb_path_ldplayer", "adb_path_nox",
        "adb_path_mumu", "adb_path_gameloop", "adb_path_other", "custom_adb_path", "monster_filters",
        "monster_filters_skip_lvl1", "monster_filters_skip_lvl2", "monster_filters_skip_lvl3",
        "monster_filters_skip_lvl4", "monster_filters_skip_lvl5", "monster_filters_skip_lvl6",
        "monster_filters_skip_lvl7", "monster_filters_skip_lvl8", "monster_filters_power_lvl1",
        "monster_filters_power_lvl2"};
    EXPECT_EQ(keys_of(d), expected);
    // The main filter map covers all the ids, events and bosses, while each skip map below holds
    // just 10 entries. The two named events without an entry show that a skip map is not simply
    // the event list.
    EXPECT_EQ(d["monster_filters"].size(), 35u);
    EXPECT_EQ(keys_of(d["monster_filters"]).front(), "cerberus");
    EXPECT_EQ(keys_of(d["monster_filters"]).back(), "boss_23");
    for (int n = 1; n <= 8; ++n) {
        const Json& skip = d["monster_filters_skip_lvl" + std::to_string(n)];
        EXPECT_EQ(skip.size(), 10u);
        EXPECT_FALSE(skip.contains("viking"));
        EXPECT_FALSE(skip.contains("garuda"));
        EXPECT_EQ(skip["pan"], false);
    }
    EXPECT_EQ(d["monster_filters_power_lvl2"]["cerberus"], "");
    EXPECT_EQ(d["adb_path_bluestacks"], R"(C:\Program Files\BlueStacks_nxt\HD-Adb.exe)");
    EXPECT_EQ(d["adb_path_memu"], "E:/Program Files/Microvirt/MEmu/adb.exe");
    // The custom path starts out equal to the BlueStacks path, so a change to that default has to
    // be made in both members.
    EXPECT_EQ(d["custom_adb_path"], d["adb_path_bluestacks"]);
}

TEST(ReadSettings, NoFileGivesTheFreshTreeSilently) {
    TempDir dir;
    // The folder is empty here, so this takes the path for a missing file: defaults without an
    // error, unlike the empty file in the next test, which counts as unusable.
    auto r = read_settings_file((dir / "config.json").string(), all_monsters(), event_monster_ids());
    EXPECT_FALSE(r.error);
    EXPECT_EQ(keys_of(r.settings), (std::vector<std::string>{"language", "current_instance", "instances"}));
    EXPECT_EQ(r.settings["language"], "en");
    EXPECT_EQ(r.settings["current_instance"], "Instance 1");
    EXPECT_EQ(keys_of(r.settings["instances"]), std::vector<std::string>{"Instance 1"});
    EXPECT_EQ(keys_of(r.settings["instances"]["Instance 1"]), default_keys());
    EXPECT_TRUE(broken_copies(dir).empty());
    EXPECT_FALSE(fs::exists(dir / "config.json"));  // reading writes nothing
}

// Every unusable file gives the fresh tree, an error, and a byte-exact copy
// beside it, so no account in it is lost to the next write.
TEST(ReadSettings, UnusableFilesGiveTheFreshTreeAndAreKeptAside) {
    // The cases fail at different stages: some are not JSON at all, others parse well but have the
    // wrong shape. In the fourth, account A is well formed, yet the text at B makes the whole file
    // unusable.
    const char* cases[] = {
        "",                                                     // empty file
        "[]",                                                   // not an object
        "{\"instances\": {\"A\": {}",                           // broken JSON
        "{\"instances\": {\"A\": {\"adb_port\": \"x\"}, \"B\": \"text\"}}",  // a record that is a text
        "{\"instances\": [1, 2]}",                              // instances not an object
        "{\"instances\": true}",
        "{\"language\": \"en\", \"x\": \"\xff\xfe\"}",          // not UTF-8
        "{\"a\": 1} trailing",
    };
    // A new folder for each case keeps the count of copies at one; a shared folder would gather
    // the copies of earlier cases.
    for (const char* content : cases) {
        TempDir dir;
        auto r = read_text(dir, content);
        ASSERT_TRUE(r.error) << content;
        EXPECT_FALSE(r.error->empty());
        // The whole tree is compared, so nothing from a partly usable file, such as account A of
        // the fourth case, may leak into the defaults.
        EXPECT_EQ(r.settings, fresh_settings(default_instance(all_monsters(), event_monster_ids()))) << content;
        auto copies = broken_copies(dir);
        ASSERT_EQ(copies.size(), 1u) << content;
        EXPECT_EQ(r.kept_copy, copies[0].string());
        EXPECT_EQ(read_file(copies[0]), content);
        EXPECT_EQ(read_file(dir / "config.json"), content);  // the original is untouched until a write
    }
}

TEST(ReadSettings, ARecordThatIsTextKeepsTheOtherAccountsInTheCopy) {
    TempDir dir;
    auto r = read_text(dir, R"({"instances": {"Main": {"adb_port": "127.0.0.1:5565"}, "Bad": "x"}})");
    ASSERT_TRUE(r.error);
    // The copy can be parsed because this file is valid JSON; it was refused for its shape alone.
    // The account Main can therefore be recovered from it.
    Json kept = Json::parse(read_file(r.kept_copy));
    EXPECT_EQ(kept["instances"]["Main"]["adb_port"], "127.0.0.1:5565");
}

TEST(ReadSettings, ASecondBrokenCopyDoesNotReplaceTheFirst) {
    TempDir dir;
    // The second call overwrites config.json, after which the first text exists only in its copy.
    // The two reads follow each other at once, so the copy's name must differ even for reads made
    // moments apart.
    read_text(dir, "{broken one");
    read_text(dir, "{broken two");
    auto copies = broken_copies(dir);
    ASSERT_EQ(copies.size(), 2u);
    std::vector<std::string> contents = {read_file(copies[0]), read_file(copies[1])};
    // Which copy is listed first is not defined, so the contents are sorted before the comparison.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"{broken one", "{broken two"}));
}

// What is not a regular file is neither read, copied nor moved: the path is
// refused, so no write can replace it.
TEST(ReadSettings, AFolderOrLinkAtThePathIsRefusedAndLeftAlone) {
    TempDir dir;
    dir.write("good.json", R"({"instances": {"Linked": {}}})");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "good.json", dir / "link");
    // This link has no target. A test for existence that follows links would report no file, and
    // the reader would then give silent defaults and leave the path open to a write.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    for (const char* name : {"folder", "link", "dangling"}) {
        auto r = read_settings_file((dir / name).string(), all_monsters(), event_monster_ids());
        ASSERT_TRUE(r.error) << name;
        // The error must name the path, so that the user can tell which entry to clear away.
        EXPECT_NE(r.error->find(name), std::string::npos) << *r.error;
        EXPECT_TRUE(r.path_refused) << name;
        EXPECT_EQ(r.settings["current_instance"], "Instance 1") << name;
        // Nothing was copied or renamed, so both paths stay empty; path_refused is what tells the
        // caller that the entry still stands in the way.
        EXPECT_TRUE(r.kept_copy.empty() && r.moved_to.empty()) << name;
    }
    auto folder = read_settings_file((dir / "folder").string(), all_monsters(), event_monster_ids());
    EXPECT_NE(folder.error->find("is a folder"), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_TRUE(broken_copies(dir).empty());
}

// Files no reader should choke on: each gives the fresh tree with a short,
// printable error, and its bytes are kept aside; none crashes the reader.
TEST(ReadSettings, HostileFilesAreRefusedWithAShortPrintableErrorAndKeptAside) {
    auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // The top object, instances and the record take three levels before the brackets begin, so 62
    // pairs make 65, one more than the bound.
    auto nested_in_settings = [](size_t levels) {
        return R"({"instances": {"A": {"x": )" + std::string(levels, '[') + std::string(levels, ']') + "}}}";
    };
    // The bad byte stands after 3 << 20 = 3,145,728 good ones, so an error that quoted the string
    // read so far would run to megabytes. The length check below catches that.
    std::string long_bad_string = "{\"instances\": \"" + std::string(3 << 20, 'a') + "\xff\"}";
    // The binary case passes its length, 11, because its first byte is NUL and the string would
    // otherwise be empty. The line break case has a raw newline inside a key, which could start a
    // false line in a log if the error repeated it unescaped.
    struct Case {
        const char* why;
        std::string content;
        const char* error_part;
    } cases[] = {
        {"100,000 levels", nested(100000), "nested deeper than 64 levels"},
        {"65 levels inside a record", nested_in_settings(62), "nested deeper than 64 levels"},
        {"a number beyond double range", R"({"instances": {"A": {"map_search_settle_delay": 1e400}}})",
         "number overflow"},
        {"a lone surrogate escape", R"({"instances": {"\ud800": {}}})", "surrogate"},
        {"binary", std::string("\x00\x01\x02\x89PNG\r\n\x1a\n", 11), "parse error"},
        {"a 3 MB string with a bad byte", long_bad_string, "ill-formed UTF-8"},
        {"a line break in a key", "{\"a\nERROR forged line\": 1, ", "parse error"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto r = read_text(dir, c.content);
        ASSERT_TRUE(r.error) << c.why;
        EXPECT_NE(r.error->find(c.error_part), std::string::npos) << c.why << ": " << *r.error;
        // The bound holds for every case, whatever the size of the input, so the message cannot
        // grow with the file.
        EXPECT_LE(r.error->size(), 600u) << c.why;
        EXPECT_EQ(r.error->find('\n'), std::string::npos) << c.why;
        // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and
        // fail the comparison although they are not control characters.
        for (unsigned char ch : *r.error) EXPECT_GE(ch, 0x20) << c.why;
        EXPECT_EQ(r.settings["current_instance"], "Instance 1") << c.why;
        // These are regular files that could be copied aside, so the path stays usable, unlike the
        // folder and the links above.
        EXPECT_FALSE(r.path_refused) << c.why;
        ASSERT_EQ(broken_copies(dir).size(), 1u) << c.why;
        // A plain comparison inside EXPECT_TRUE keeps a failure from printing both texts, which
        // run to megabytes in one case.
        EXPECT_TRUE(read_file(broken_copies(dir)[0]) == c.content) << c.why;
    }
}

TEST(ReadSettings, NestingUpToTheBoundIsReadAndWrittenBack) {
    TempDir dir;
    // The top level, instances, the record and "x" hold four levels; 60 more make 64.
    std::string content = R"({"instances": {"A": {"x": )" + std::string(61, '[') + std::string(61, ']') + "}}}";
    // The 61 brackets include the value of x itself: 3 + 61 = 64, exactly the bound. One more pair
    // would be refused, as the case with 62 shows.
    auto r = read_text(dir, content);
    ASSERT_FALSE(r.error) << *r.error;
    std::string error;
    ASSERT_TRUE(write_settings_file((dir / "out.json").string(), r.settings, &error)) << error;
    EXPECT_EQ(Json::parse(read_file(dir / "out.json")), r.settings);
    // A tree made deeper in memory is not written, and the file keeps its content.
    Json deep = r.settings;
    // The pointer walks down through the first elements to the innermost, empty array at level 64.
    // Putting an array inside it makes level 65. The change is made on a copy, so r.settings still
    // matches what out.json holds.
    Json* at = &deep["instances"]["A"]["x"];
    while (!at->empty()) at = &(*at)[0];
    *at = Json::array({Json::array()});
    // The writer keeps the same bound as the reader; without it, a tree could be saved that the
    // next read would refuse.
    EXPECT_FALSE(write_settings_file((dir / "out.json").string(), deep, &error));
    EXPECT_NE(error.find("deeper than 64"), std::string::npos) << error;
    EXPECT_EQ(Json::parse(read_file(dir / "out.json")), r.settings);
}

TEST(ReadSettings, AFileLargerThanTheCapIsRefusedUnreadAndKeptAside) {
    TempDir dir;
    // The padding alone is as long as the cap, and the text around it pushes the file over. The
    // JSON is valid, so size is the one reason to refuse it.
    std::string big = R"({"instances": {}, "pad": ")" + std::string(kMaxSettingsFileBytes, ' ') + "\"}";
    auto r = read_text(dir, big);
    ASSERT_TRUE(r.error);
    EXPECT_NE(r.error->find("is larger than"), std::string::npos) << *r.error;
    ASSERT_EQ(broken_copies(dir).size(), 1u);
    // The copy has the full size, so the cap limits what is parsed, not what is kept.
    EXPECT_EQ(fs::file_size(broken_copies(dir)[0]), big.size());
}

// An unprivileged user meets a settings file it may not read: the file is
// renamed aside where the folder allows it, else the path is refused; in
// neither case can a later write destroy it.
TEST(ReadSettings, AnUnreadableFileIsMovedAsideOrThePathRefused) {
    // The two passes differ in who may rename within the folder: first the unprivileged user owns
    // it, then it is open to all but sticky, where only the owner of the file or of the folder may
    // rename the file.
    for (bool sticky : {false, true}) {
        TempDir dir;
        // The file is written before its mode is set to 0, and its owner stays the user running
        // the test.
        dir.write("config.json", R"({"instances": {"Secret": {}}})");
        ::chmod((dir / "config.json").c_str(), 0);
        if (sticky) ::chmod(dir.path().c_str(), 01777);  // others' files cannot be renamed there
        else talmyr::testing::give_to_unprivileged(dir.path());
        const std::string path = (dir / "config.json").string();
        // The checks report through the returned number: 0 is a pass, and 1 to 4 tell which one
        // failed, with 3 for the sticky folder and 4 for the folder the user owns.
        auto status = talmyr::testing::run_unprivileged([&] {
            if (!talmyr::testing::running_as_root() && sticky) return 0;  // the sticky case needs another owner
            auto r = read_settings_file(path, all_monsters(), event_monster_ids());
            if (!r.error || r.error->find("Permission denied") == std::string::npos) return 1;
            if (r.settings["current_instance"] != "Instance 1") return 2;
            // In the sticky folder the file must still be at its path, with the path refused. In
            // the other case both are reversed: the file has gone to the new name and the path is
            // free for a write.
            if (sticky) return r.path_refused && r.moved_to.empty() && fs::exists(path) ? 0 : 3;
            return !r.path_refused && r.moved_to.starts_with(path + ".broken-") && !fs::exists(path) ? 0 : 4;
        });
        if (!status) GTEST_SKIP() << "no unprivileged user to run as";
        EXPECT_EQ(*status, 0) << (sticky ? "sticky folder" : "own folder");
        auto copies = broken_copies(dir);
        // Where the rename was impossible, no copy is expected either, since copying would need to
        // read the file. The original is then the one to hold the bytes.
        ASSERT_EQ(copies.size(), sticky ? 0u : 1u);
        fs::path kept = sticky ? dir / "config.json" : copies[0];
        EXPECT_EQ(read_file(kept), R"({"instances": {"Secret": {}}})");  // root reads it: the bytes are all there
    }
}

TEST(ReadSettings, EmptyObjectGetsInstancesThenCurrentInstanceAndNoLanguage) {
    TempDir dir;
    auto r = read_text(dir, "{}");
    EXPECT_FALSE(r.error);
    // The missing language is not filled in here, while a missing file gives en. Defaults for the
    // top level therefore depend on whether a file was there.
    EXPECT_EQ(keys_of(r.settings), (std::vector<std::string>{"instances", "current_instance"}));
    EXPECT_EQ(r.settings["current_instance"], "Instance 1");
    EXPECT_EQ(keys_of(r.settings["instances"]["Instance 1"]), default_keys());
}

TEST(ReadSettings, EmptyInstancesOfAnyKindAreReplacedWhereTheyStand) {
    // These values are the ones that count as empty, whatever their type. A value with content
    // that is not an object, such as true or [1, 2], makes the file unusable instead, as the
    // earlier table shows.
    for (const char* empty : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"}) {
        TempDir dir;
        auto r = read_text(dir, std::string(R"({"instances": )") + empty + R"(, "language": "de"})");
        ASSERT_FALSE(r.error) << empty;
        // The replaced member keeps its first place ahead of language, and the missing
        // current_instance is added at the end.
        EXPECT_EQ(keys_of(r.settings), (std::vector<std::string>{"instances", "language", "current_instance"}));
        EXPECT_EQ(keys_of(r.settings["instances"]), std::vector<std::string>{"Instance 1"});
        EXPECT_EQ(r.settings["language"], "de");
    }
}

TEST(ReadSettings, MissingKeysAreAddedAfterTheRecordsOwnKeysWrongTypesAndUnknownKeysStay) {
    TempDir dir;
    auto r = read_text(dir, R"({
        "language": 42,
        "current_instance": "B",
        "extra_top": {"keep": [1, 2]},
        "instances": {
            "A": {"adb_port": "127.0.0.1:5565"},
            "B": {"unknown_key": "kept", "enable_rallies": "yes", "monster_filters": {}, "orientation": 7}
        }
    })");
    ASSERT_FALSE(r.error);
    const Json& a = r.settings["instances"]["A"];
    // The expected order is the record's own key first, then the defaults in their order with that
    // key left out, so it is neither moved nor repeated.
    std::vector<std::string> expected_a = {"adb_port"};
    for (const auto& k : default_keys())
        if (k != "adb_port") expected_a.push_back(k);
    EXPECT_EQ(keys_of(a), expected_a);
    EXPECT_EQ(a["adb_port"], "127.0.0.1:5565");
    const Json& b = r.settings["instances"]["B"];
    EXPECT_EQ(keys_of(b).front(), "unknown_key");
    EXPECT_EQ(b["unknown_key"], "kept");
    EXPECT_EQ(b["enable_rallies"], "yes");            // present members are left as they are
    EXPECT_EQ(b["monster_filters"], Json::object());  // filling works on the record's keys only
    EXPECT_EQ(b["orientation"], 7);
    // Three of B's four keys are among the 44 defaults, so 41 are added: 4 + 41 = 45, the defaults
    // and unknown_key.
    EXPECT_EQ(b.size(), 44u + 1u);
    EXPECT_EQ(r.settings["language"], 42);  // the language is not tested by the read
    EXPECT_EQ(r.settings["current_instance"], "B");
    EXPECT_EQ(r.settings["extra_top"], Json::parse(R"({"keep": [1, 2]})"));
}

TEST(ReadSettings, EachRecordGetsMapsOfItsOwn) {
    TempDir dir;
    auto r = read_text(dir, R"({"instances": {"A": {}, "B": {}}})");
    Json& instances = r.settings["instances"];
    EXPECT_EQ(instances["A"]["monster_filters"], instances["B"]["monster_filters"]);
    // Changing A's map must leave B's as it was; records sharing one map would change together.
    instances["A"]["monster_filters"]["pan"] = false;
    EXPECT_EQ(instances["B"]["monster_filters"]["pan"], true);
}

TEST(ReadSettings, ACurrentInstanceThatNamesNoAccountBecomesTheFirstAccount) {
    // The last value shows that names are compared with case, since a is not A. The object with a
    // key A does not count as naming that account; the value must be a text.
    const char* values[] = {R"("C")", "3", "null", "[]", R"({"A": 1})", "true", R"("a")"};
    for (const char* value : values) {
        TempDir dir;
        auto r = read_text(dir, std::string(R"({"current_instance": )") + value + R"(, "instances": {"A": {}, "B": {}}})");
        ASSERT_FALSE(r.error) << value;
        EXPECT_EQ(r.settings["current_instance"], "A") << value;
        // The member keeps its place at the front, before instances, although its new value
        // depends on the accounts that follow it.
        EXPECT_EQ(keys_of(r.settings).front(), "current_instance");  // replaced where it stands
    }
    // With no accounts in the file, the default one is added first, and the current instance is
    // then taken from it.
    TempDir dir;
    auto r = read_text(dir, R"({"instances": {}})");
    EXPECT_EQ(r.settings["current_instance"], "Instance 1");
}

TEST(ReadSettings, NonAsciiAccountNamesAndAByteOrderMarkAreRead) {
    TempDir dir;
    // The three leading bytes are the UTF-8 byte order mark. The first name is written with JSON
    // escapes, including a surrogate pair, and the second as raw UTF-8; both must come back as
    // plain UTF-8 keys.
    auto r = read_text(dir, "\xef\xbb\xbf{\"instances\": {\"\\u00c9quipe \\ud83d\\ude00\": {}, \"\xe4\xb8\xad\": {}}}");
    ASSERT_FALSE(r.error);
    EXPECT_EQ(keys_of(r.settings["instances"]),
              (std::vector<std::string>{"\xc3\x89quipe \xf0\x9f\x98\x80", "\xe4\xb8\xad"}));
    EXPECT_EQ(r.settings["current_instance"], "\xc3\x89quipe \xf0\x9f\x98\x80");
}

TEST(ReadSettings, AnyLayoutAndLineEndIsAccepted) {
    TempDir dir;
    // This mixes CR LF, a tab, a blank before a colon and a line end after the closing brace, none
    // of which the writer would lay out this way.
    auto r = read_text(dir, "{\r\n\"instances\":{\"A\":{}},\r\n\t\"language\" : \"fr\"}\r\n");
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.settings["language"], "fr");
}

// The bytes on disk: four blanks of indent, insertion order, ASCII only,
// CR LF line ends, none after the closing brace.
TEST(WriteSettings, ExactBytesForATableOfTrees) {
    // Each expected text spells out its line ends, so a writer that emitted a bare LF or added a
    // final line end would fail. Empty objects stay on one line as {}, and 3.0 keeps its fraction
    // so that it reads back as a float.
    struct Case {
        Json tree;
        std::string bytes;
    } cases[] = {
        {Json::parse(R"({"language": "en", "current_instance": "A", "instances": {"A": {}}})"),
         "{\r\n    \"language\": \"en\",\r\n    \"current_instance\": \"A\",\r\n    \"instances\": {\r\n"
         "        \"A\": {}\r\n    }\r\n}"},
        {Json::parse(R"({"z": 1, "a": [true, null, 3.0, 0.5], "m": {"b": "", "a": "x/y"}})"),
         "{\r\n    \"z\": 1,\r\n    \"a\": [\r\n        true,\r\n        null,\r\n        3.0,\r\n        0.5\r\n"
         "    ],\r\n    \"m\": {\r\n        \"b\": \"\",\r\n        \"a\": \"x/y\"\r\n    }\r\n}"},
        {Json::parse("{\"instances\": {\"\xc3\x89lodie\": {\"p\": \"C:\\\\Bots\\\\adb.exe\", \"q\": \"say \\\"hi\\\"\"}}}"),
         "{\r\n    \"instances\": {\r\n        \"\\u00c9lodie\": {\r\n            \"p\": \"C:\\\\Bots\\\\adb.exe\",\r\n"
         "            \"q\": \"say \\\"hi\\\"\"\r\n        }\r\n    }\r\n}"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string error;
        ASSERT_TRUE(write_settings_file((dir / "config.json").string(), c.tree, &error)) << error;
        std::string bytes = read_file(dir / "config.json");
        EXPECT_EQ(bytes, c.bytes);
        for (unsigned char ch : bytes) EXPECT_LT(ch, 0x80);
        EXPECT_EQ(Json::parse(bytes), c.tree);
    }
}

TEST(WriteSettings, TheFreshTreeWritesTheDefaultRecordInItsOrder) {
    Json tree = fresh_settings(default_instance(all_monsters(), event_monster_ids()));
    // The bytes are built in memory without a file, which lets the layout be checked apart from
    // the writing.
    std::string bytes = settings_file_bytes(tree);
    EXPECT_TRUE(bytes.starts_with("{\r\n    \"language\": \"en\",\r\n    \"current_instance\": \"Instance 1\",\r\n"
                                  "    \"instances\": {\r\n        \"Instance 1\": {\r\n"
                                  "            \"adb_mode\": \"Manual\",\r\n"
                                  "            \"adb_engine\": \"BlueStacks\",\r\n"
                                  "            \"adb_port\": \"127.0.0.1:5555\",\r\n"
                                  "            \"restart_delay\": \"15\",\r\n"
                                  "            \"enable_rallies\": true,\r\n"
                                  "            \"rally_check_interval\": 5,\r\n"));
    // A backslash in the path is doubled once by JSON and again by the C++ literal, so four here
    // stand for one in the path.
    EXPECT_NE(bytes.find("\"adb_path_bluestacks\": \"C:\\\\Program Files\\\\BlueStacks_nxt\\\\HD-Adb.exe\""),
              std::string::npos);
    // The map's entries are indented by 16 blanks, four for each level: top object, instances,
    // record, map.
    EXPECT_NE(bytes.find("\"monster_filters_power_lvl2\": {\r\n                \"cerberus\": \"\",\r\n"),
              std::string::npos);
    // The closing braces step back from 8 blanks to 4 to none, and nothing follows the last one.
    EXPECT_TRUE(bytes.ends_with("\r\n        }\r\n    }\r\n}"));
}

namespace {

// A settings tree of `accounts` default accounts, and the bytes of one record.
Json many_accounts(size_t accounts) {
    Json defaults = default_instance(all_monsters(), event_monster_ids());
    Json tree = fresh_settings(defaults);
    Json& instances = tree["instances"];
    // Counting starts at 2 because the fresh tree already holds Instance 1. Each assignment copies
    // the defaults, so the records are independent.
    for (size_t n = 2; n <= accounts; ++n) instances["Instance " + std::to_string(n)] = defaults;
    return tree;
}

}  // namespace

// Each record is filled out to all its keys, so a few thousand accounts make
// a file of tens of megabytes: one the reader would refuse is never written,
// and the old file stays.
TEST(WriteSettings, NeverWritesAFileTheReaderWouldRefuse) {
    TempDir dir;
    const fs::path path = dir / "config.json";
    std::string error;
    ASSERT_TRUE(write_settings_file(path.string(), many_accounts(2), &error)) << error;
    const std::string before = read_file(path);
    // The difference between two accounts and one is the cost of one more record with its name,
    // comma and line end. The names have equal length, so no digit distorts it.
    const size_t record = settings_file_bytes(many_accounts(2)).size() - settings_file_bytes(many_accounts(1)).size();

    // The division rounds down, so one more record would already pass the limit, and the second
    // gives a margin. With a limit of 100 and records of 30, 100 / 30 + 2 = 5 records take 150.
    Json too_many = many_accounts(kMaxSettingsFileBytes / record + 2);
    // This confirms that the tree is really too large; otherwise the refusal below could have
    // another cause.
    ASSERT_GT(settings_file_bytes(too_many).size(), kMaxSettingsFileBytes);
    bool too_large = false;
    // The separate flag lets a caller tell this refusal from other failures without searching the
    // error text.
    EXPECT_FALSE(write_settings_file(path.string(), too_many, &error, &too_large));
    EXPECT_TRUE(too_large);
    EXPECT_NE(error.find("more than the " + std::to_string(kMaxSettingsFileBytes)), std::string::npos) << error;
    EXPECT_EQ(read_file(path), before);
    // The refused write must leave no partial or temporary file in the folder.
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "config.json");
}

// As many accounts as the limit allows go through a write and a read; the
// reader's time grows with the file, not with its square (bench/settings_bench
// holds the figures against the old reader).
TEST(WriteSettings, AFileOfAsManyAccountsAsTheLimitAllowsIsReadBack) {
    TempDir dir;
    const fs::path path = dir / "config.json";
    const size_t record = settings_file_bytes(many_accounts(2)).size() - settings_file_bytes(many_accounts(1)).size();
    // Eight spare bytes a record cover the growth of the names: Instance 10000 is four characters
    // longer than Instance 2. The account taken off leaves room for the outer members.
    const size_t accounts = kMaxSettingsFileBytes / (record + 8) - 1;  // longer names further on
    // This guards the size of the trial: if records grew or the limit shrank, the test would
    // otherwise go on with few accounts and prove little.
    ASSERT_GE(accounts, 9000u);
    Json tree = many_accounts(accounts);
    std::string error;
    ASSERT_TRUE(write_settings_file(path.string(), tree, &error)) << error;
    ASSERT_LE(fs::file_size(path), kMaxSettingsFileBytes);

    // The time is printed but not checked, so a slow machine cannot fail the test.
    auto start = std::chrono::steady_clock::now();
    auto r = read_settings_file(path.string(), all_monsters(), event_monster_ids());
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu accounts, %zu bytes: read in %.3f s\n", accounts, static_cast<size_t>(fs::file_size(path)),
                seconds);
    ASSERT_FALSE(r.error) << *r.error;
    // The records already hold all their keys, so the read must add nothing and give back the same
    // tree, order included.
    EXPECT_EQ(r.settings, tree);
}

// Ten thousand accounts as a user's file may hold them (records that lack
// keys): read and completed in linear time.
TEST(ReadSettings, TenThousandAccountsAreReadAndCompleted) {
    TempDir dir;
    std::string text = "{\"instances\": {";
    // A comma goes before each account but the first. The records are empty, so the reader has to
    // fill in all 44 keys ten thousand times.
    for (int n = 1; n <= 10000; ++n) text += (n > 1 ? ", \"Account " : "\"Account ") + std::to_string(n) + "\": {}";
    text += "}, \"current_instance\": \"Account 10000\"}";
    dir.write("config.json", text);
    auto start = std::chrono::steady_clock::now();
    auto r = read_settings_file((dir / "config.json").string(), all_monsters(), event_monster_ids());
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("10000 accounts of %zu bytes: read and completed in %.3f s\n", text.size(), seconds);
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_EQ(r.settings["instances"].size(), 10000u);
    // The current instance names the last account, so it is kept only if the lookup reaches the
    // end of the list; falling back to the first would give Account 1.
    EXPECT_EQ(r.settings["current_instance"], "Account 10000");
    EXPECT_EQ(keys_of(r.settings["instances"]["Account 5000"]), default_keys());
}
