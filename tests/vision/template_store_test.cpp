/*
 * Follows template pictures from disk into a bot's Vision: which folder is chosen, in what order
 * its tree is read, which files are kept under which names, and what is said on stdout and through
 * the log callback. The path functions and the bare store are called directly. The Vision cases
 * build a small tree in a temp folder, construct a Vision over it and read back its store and its
 * messages. Names and messages are mostly compared as exact sequences, so a change in walk order
 * or in the order of reports shows up here. Visions of one unchanged folder share decoded pixels,
 * which the last cases rely on.
 */
#include "core/utf8.h"
#include "vision/template_paths.h"
#include "vision/template_store.h"
#include "vision/vision.h"
#include "vision_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace talmyr;
using namespace talmyr::testing_vision;

namespace {

// Normalises by text alone, without asking the file system, so it also works for folders that do
// not exist. The result is the platform's narrow string; the test with non-ASCII folder names
// compares through path_to_utf8 instead.
std::string norm(const fs::path& p) {
    return p.lexically_normal().string();
}

// A small template of its own: `value` with a brighter left half (a template
// of one colour is flat and gets a warning of its own).
cv::Mat striped(int w, int h, int value) {
    // cv::Mat takes rows before columns, hence h before w. The bright part is w / 2 columns, at
    // least one: a width of 5 gives 2 bright columns and 3 dark ones. A width of 1 would be bright
    // all over and so flat again, and a value above 155 would saturate at 255 and shrink the
    // contrast.
    cv::Mat m(h, w, CV_8UC3, cv::Scalar(value, value, value));
    m.colRange(0, std::max(1, w / 2)).setTo(cv::Scalar(value + 100, value + 100, value + 100));
    return m;
}

// The flat counterpart of striped: no variance at all, for the cases that expect the is_flat mark
// and its warning.
cv::Mat one_colour(int w, int h, int value) {
    return cv::Mat(h, w, CV_8UC3, cv::Scalar(value, value, value));
}

}  // namespace

TEST(TemplateStore, KeepsFirstInsertionOrderAndReplacesInPlace) {
    TemplateStore store;
    store.insert_or_replace("close_b", striped(2, 2, 1));
    store.insert_or_replace("keep_building_1", striped(2, 2, 2));
    store.insert_or_replace("close_a", striped(2, 2, 3));
    // The second close_b has another size, so the width read back below tells which picture the
    // store holds. Its place in the order must stay that of the first insertion, ahead of
    // keep_building_1.
    store.insert_or_replace("close_b", striped(3, 3, 4));
    EXPECT_EQ(store.names(), (std::vector<std::string>{"close_b", "keep_building_1", "close_a"}));
    EXPECT_EQ(store.names_with_prefix("close"), (std::vector<std::string>{"close_b", "close_a"}));
    // The prefix is matched with regard to case: "Close" finds nothing although two names start
    // with "close".
    EXPECT_EQ(store.names_with_prefix("Close"), std::vector<std::string>{});
    // ASSERT rather than EXPECT, because the next line dereferences the pointer; find gives null
    // for an unknown name.
    ASSERT_NE(store.find("close_b"), nullptr);
    EXPECT_EQ(store.find("close_b")->cols, 3);
    EXPECT_EQ(store.find("missing"), nullptr);
    EXPECT_TRUE(store.contains("close_a"));
    EXPECT_EQ(store.size(), 3u);
}

// Pins the raw candidate list, duplicates included. The launch and working folders are each joined
// with the whole path and then with templates/<last name>; for templates/portrait the two are
// equal, so each shows up twice.
TEST(TemplatesDir, CandidatesComeInTheFixedOrder) {
    fs::path t = fs::path("templates") / "portrait";
    auto with_launch = templates_dir_candidates(t, fs::path("/l"), "/w", "/c");
    std::vector<fs::path> expected = {
        "/l/templates/portrait", "/l/templates/portrait", "/w/templates/portrait", "/w/templates/portrait",
        "/c/templates/portrait", "/c/../templates/portrait", "/c/engine_data/templates/portrait",
        "/c/engine/templates/portrait", "/c/_internal/templates/portrait", "templates/portrait",
        "templates/portrait", "engine_data/templates/portrait", "engine/templates/portrait",
        "_internal/templates/portrait"};
    EXPECT_EQ(with_launch, expected);

    // Without a launch folder its two candidates drop out, 14 becoming 12. With assets/landscape
    // the two kinds of join differ, which makes the templates/<name> entries visible: index 1
    // below the working folder and index 8 as a relative path.
    auto other_name = templates_dir_candidates(fs::path("assets") / "landscape", std::nullopt, "/w", "/c");
    ASSERT_EQ(other_name.size(), 12u);
    EXPECT_EQ(other_name[0], fs::path("/w/assets/landscape"));
    EXPECT_EQ(other_name[1], fs::path("/w/templates/landscape"));
    EXPECT_EQ(other_name[8], fs::path("templates/landscape"));

    // An absolute folder wins every join that takes it whole; only the three
    // templates/<name> candidates differ.
    auto absolute = templates_dir_candidates("/abs/portrait", fs::path("/l"), "/w", "/c");
    // Joining a path with an absolute one yields the absolute one. Of the 14 candidates the
    // launch, working folder and relative forms of templates/portrait keep their own value, which
    // leaves 11.
    EXPECT_EQ(std::count(absolute.begin(), absolute.end(), fs::path("/abs/portrait")), 11);
}

// The search order is the candidate list made absolute, normalised and stripped of repeats, the
// first occurrence keeping its place. The 14 candidates shrink to 9 here: the first four all
// become /w/templates/portrait, /c/../templates/portrait becomes /templates/portrait, and two
// relative ones fall on the first entry again.
TEST(TemplatesDir, TheSearchOrderNamesEachFolderOnceAndAbsolute) {
    const fs::path t = fs::path("templates") / "portrait";
    // Launch and working folder the same: their candidates meet, and the
    // relative ones land in the working folder too.
    std::vector<fs::path> expected = {"/w/templates/portrait", "/c/templates/portrait", "/templates/portrait",
                                      "/c/engine_data/templates/portrait", "/c/engine/templates/portrait",
                                      "/c/_internal/templates/portrait", "/w/engine_data/templates/portrait",
                                      "/w/engine/templates/portrait", "/w/_internal/templates/portrait"};
    EXPECT_EQ(templates_dir_search_order(t, fs::path("/w"), "/w", "/c"), expected);
    EXPECT_EQ(searched_folders_line({"/w/templates/portrait", "/c/templates/portrait"}),
              "Folders searched for templates, in this order: '/w/templates/portrait', '/c/templates/portrait'");
    // Paths are put between quotes as they are; a quote or a space inside one is not escaped.
    EXPECT_EQ(searched_folders_line({"/a b/it's"}), "Folders searched for templates, in this order: '/a b/it's'");
}

TEST(TemplatesDir, AbsoluteNormalRemovesDotsAndTrailingSeparators) {
    // A relative path is taken from the base folder given as the second argument, not from the
    // folder the process runs in.
    EXPECT_EQ(absolute_normal("a/./b/../c/", "/w"), fs::path("/w/a/c"));
    // Plain lexical normalisation would leave "/x/" here, so the trailing separator has to be
    // taken off as a separate step. The root on the next line must survive that step, or it would
    // become an empty path.
    EXPECT_EQ(absolute_normal("/x/y/..", "/w"), fs::path("/x"));
    EXPECT_EQ(absolute_normal("/", "/w"), fs::path("/"));
}

// The choice has three stages: the first candidate with a .png entry directly inside it, else the
// first candidate that exists, else the component folder joined with the path. The table has cases
// for each stage and for the order between candidates.
TEST(TemplatesDir, ResolutionPicksTheFirstFolderThatHoldsPngFiles) {
    const fs::path T = fs::path("templates") / "portrait";
    struct Case {
        const char* what;
        // Creation order has no meaning for the result; the resolver's candidate order decides.
        std::vector<std::string> files;  // relative to the temp root; "dir/" makes a folder only
        // False passes no launch folder at all, which is different from passing one that does not
        // exist.
        bool with_launch;
        fs::path t;
        std::string expected;  // relative to the temp root
    };
    // In the _internal case the relative candidate is expected below the work folder handed to the
    // resolver. Nothing here changes the process's current folder, so the resolver must use its
    // argument and not the current folder.
    std::vector<Case> cases = {
        {"launch folder before working folder",
         {"launch/templates/portrait/a.png", "work/templates/portrait/a.png"}, true, T, "launch/templates/portrait"},
        {"an empty folder does not hold templates",
         {"launch/templates/portrait/", "work/templates/portrait/a.png"}, true, T, "work/templates/portrait"},
        {"images only in subfolders: chosen as the first existing folder",
         {"launch/templates/portrait/sub/a.png"}, true, T, "launch/templates/portrait"},
        {"images only in subfolders lose to a later folder with direct images",
         {"launch/templates/portrait/sub/a.png", "component/templates/portrait/b.png"}, true, T,
         "component/templates/portrait"},
        {"an upper-case .PNG counts",
         {"work/templates/portrait/x.PNG", "component/templates/portrait/b.png"}, false, T, "work/templates/portrait"},
        {"a .png folder name counts like a file",
         {"work/templates/portrait/dir.png/", "component/templates/portrait/b.png"}, false, T,
         "work/templates/portrait"},
        {"the component folder's parent",
         {"templates/portrait/a.png"}, false, T, "templates/portrait"},
        {"engine_data below the component folder",
         {"component/engine_data/templates/portrait/a.png"}, false, T, "component/engine_data/templates/portrait"},
        {"another folder name still tries templates/<name>",
         {"launch/templates/portrait/a.png"}, true, fs::path("assets") / "portrait", "launch/templates/portrait"},
        {"candidates relative to the working folder come last",
         {"work/_internal/templates/portrait/a.png"}, false, T, "work/_internal/templates/portrait"},
        {"nothing exists: component folder joined with the path", {}, true, T, "component/templates/portrait"},
    };
    // Each case gets a fresh temp root, since a folder left over from an earlier case could win
    // the search.
    for (const Case& c : cases) {
        TempDir tmp;
        for (const std::string& f : c.files) {
            // The trailing slash is the table's mark for a bare folder. It is what lets "dir.png/"
            // stand for a folder with a picture's name.
            if (f.back() == '/')
                fs::create_directories(tmp / f);
            else
                write_png(tmp / f, striped(4, 4, 9));
        }
        // The component folder's parent is the temp root itself in these cases.
        std::optional<fs::path> launch;
        if (c.with_launch) launch = tmp / "launch";
        std::string got = resolve_templates_dir(c.t, launch, tmp / "work", tmp / "component");
        EXPECT_EQ(got, norm(tmp / c.expected)) << c.what;
    }
}

// A folder with images also waits at the usual place below the working folder. The absolute path
// still wins, because joining it with the working folder gives the absolute path itself, ahead of
// any templates/<name> candidate.
TEST(TemplatesDir, AbsolutePathIsUsedAsItIs) {
    TempDir tmp;
    write_png(tmp / "elsewhere/portrait/a.png", striped(4, 4, 9));
    write_png(tmp / "work/templates/portrait/b.png", striped(4, 4, 9));
    EXPECT_EQ(resolve_templates_dir(tmp / "elsewhere/portrait", std::nullopt, tmp / "work", tmp / "component"),
              norm(tmp / "elsewhere/portrait"));
}

// The files are written out of order on purpose, so a sorted result cannot come from creation
// order. A folder's own files come first, then each subfolder with everything below it: m, m/sub,
// z. The walk does not filter by type, so note.txt is listed, and a missing root gives an empty
// list.
TEST(TemplatesDir, WalkIsTopDownInSortedOrder) {
    TempDir tmp;
    for (const char* f : {"b.png", "a.png", "z/c.png", "m/sub/e.png", "m/d.png", "m/a.png", "note.txt"})
        write_bytes(tmp / f, "x");
    auto walked = walk_tree(tmp.path());
    ASSERT_EQ(walked.size(), 4u);
    EXPECT_EQ(walked[0].folder, tmp.path());
    EXPECT_EQ(walked[0].files, (std::vector<std::string>{"a.png", "b.png", "note.txt"}));
    EXPECT_EQ(walked[1].folder, tmp / "m");
    EXPECT_EQ(walked[1].files, (std::vector<std::string>{"a.png", "d.png"}));
    EXPECT_EQ(walked[2].folder, tmp / "m/sub");
    EXPECT_EQ(walked[3].folder, tmp / "z");
    EXPECT_TRUE(walk_tree(tmp / "missing").empty());
}

// A template's name is its file name without folder or extension, so m/a.png and a.png compete for
// "a". The walk reaches the subfolder later, so its picture replaces the root one while "a" keeps
// its first place: a, b, then d from m, e from m/sub and c from z.
TEST(VisionStore, LoadsTheTreeInWalkOrderWithSubfolderImagesReplacingRootOnes) {
    TempDir tmp;
    fs::path dir = tmp / "work/templates/portrait";
    write_png(dir / "b.png", striped(5, 5, 10));
    write_png(dir / "a.png", striped(5, 5, 20));
    write_png(dir / "z/c.png", striped(5, 5, 30));
    write_png(dir / "m/a.png", striped(7, 6, 40));
    write_png(dir / "m/d.png", striped(5, 5, 50));
    write_png(dir / "m/sub/e.png", striped(5, 5, 60));
    LogLines log;
    std::vector<std::string> out;
    std::unique_ptr<Vision> v;
    // The Vision is constructed inside the capture, because its loading lines are printed during
    // construction. It is held by a pointer so that it outlives the lambda.
    out = stdout_lines([&] { v = std::make_unique<Vision>("templates/portrait", log.callback(), environment_in(tmp.path())); });

    EXPECT_EQ(v->templates_dir, norm(dir));
    EXPECT_EQ(v->templates.names(), (std::vector<std::string>{"a", "b", "d", "e", "c"}));
    const cv::Mat* a = v->templates.find("a");
    ASSERT_NE(a, nullptr);
    // The subfolder's picture is 7x6 and the root's 5x5, so the size shows which one was kept.
    EXPECT_EQ(a->cols, 7);
    EXPECT_EQ(a->rows, 6);
    EXPECT_EQ(a->type(), CV_8UC3);
    ASSERT_FALSE(log.lines.empty());
    // The resolved path is the first line given to the callback, ahead of any line about single
    // files. Other cases count on this when they start comparing at index 1.
    EXPECT_EQ(log.lines[0], "Resolved templates path to: '" + norm(dir) + "'");
    ASSERT_GE(out.size(), 1u);
    EXPECT_EQ(out[0], "Loading templates strictly from " + norm(dir) + "...");
    EXPECT_EQ(v->bot_dir, norm(tmp / "component"));
}

TEST(VisionStore, AFolderNamedOutsideAsciiLoadsLikeAnyOther) {
    // Cyrillic and CJK in the program folder and in a subfolder and file name.
    TempDir tmp;
    // The names go through utf8_to_path: a narrow literal would be read in the ANSI code page on Windows.
    fs::path root = tmp.path() / utf8_to_path("программа_日本");
    fs::path dir = root / "work/templates/portrait";
    write_png(dir / "back_btn.png", striped(5, 5, 10));
    write_png(dir / utf8_to_path("кнопки/ボタン.png"), striped(6, 5, 20));
    std::unique_ptr<Vision> v;
    stdout_lines([&] { v = std::make_unique<Vision>("templates/portrait", nullptr, environment_in(root)); });
    // templates_dir holds UTF-8, so the expected value is converted with path_to_utf8; string()
    // would use the narrow code page on Windows.
    EXPECT_EQ(v->templates_dir, path_to_utf8(dir.lexically_normal()));
    // Names are UTF-8 as well and are looked up with UTF-8 text, whatever encoding the file system
    // uses.
    EXPECT_EQ(v->templates.names(), (std::vector<std::string>{"back_btn", "ボタン"}));
    ASSERT_NE(v->templates.find("ボタン"), nullptr);
    EXPECT_EQ(v->templates.find("ボタン")->cols, 6);
}

TEST(VisionStore, SkipsFilesThatAreNotPngOrEmptyOrBroken) {
    TempDir tmp;
    fs::path dir = tmp / "work/templates/portrait";
    write_png(dir / "good.png", striped(5, 5, 10));
    write_png(dir / "monster_x.png", striped(5, 5, 10));  // keeps the fill-in quiet
    write_png(dir / "photo.jpg", striped(5, 5, 10));
    cv::imwrite((dir / "upper.PNG").string(), striped(5, 5, 10));
    write_bytes(dir / "empty.png", "");
    // A correct PNG signature followed by rubbish, so the file passes for a PNG by its start and
    // fails only when read further. The escape \x89 ends at P because P is no hex digit.
    write_bytes(dir / "broken.png", "\x89PNG\r\n\x1a\nnot really");
    write_bytes(dir / "readme.txt", "hello");
    // A PNG with an alpha channel loses it.
    cv::Mat rgba(4, 4, CV_8UC4, cv::Scalar(1, 2, 3, 128));
    // The left half is made brighter so that the picture is not flat; otherwise it would add a
    // warning and change the figures below.
    rgba.colRange(0, 2).setTo(cv::Scalar(101, 102, 103, 128));
    write_png(dir / "alpha.png", rgba);

    LogLines log;
    std::unique_ptr<Vision> v;
    auto out = stdout_lines([&] { v = std::make_unique<Vision>("templates/portrait", log.callback(), environment_in(tmp.path())); });
    // ".PNG" is a template file too (Windows tools often write it).
    EXPECT_EQ(v->templates.names(), (std::vector<std::string>{"alpha", "good", "monster_x", "upper"}));
    EXPECT_EQ(v->templates.find("alpha")->type(), CV_8UC3);
    // Only the empty file gets a stdout line. The broken one is reported through the log callback
    // alone, so the two channels do not carry the same set of messages.
    EXPECT_EQ(out, (std::vector<std::string>{
                       "Loading templates strictly from " + norm(dir) + "...",
                       "Warning: Template 'empty.png' in " + norm(dir) + " is empty (0 bytes). Skipping.",
                   }));
    // The log names the two that cannot be used; the other files are no templates.
    ASSERT_GE(log.lines.size(), 4u);
    // Index 0 is the resolved path, so the range covers the two file lines and the summary. The
    // four loaded are alpha, good, monster_x and upper; photo.jpg and readme.txt count in neither
    // figure.
    EXPECT_EQ(std::vector<std::string>(log.lines.begin() + 1, log.lines.begin() + 4),
              (std::vector<std::string>{
                  "⚠️ Template 'broken.png' in " + norm(dir) +
                      " cannot be used: it cannot be read as a PNG picture (the file ends before the picture does).",
                  "⚠️ Template 'empty.png' in " + norm(dir) + " cannot be used: it is empty (0 bytes).",
                  "⚠️ 4 templates loaded from " + norm(dir) + "; 2 could not be used: broken.png, empty.png.",
              }));
}

// Every template file that cannot be used is named in the log with its
// reason, by every Vision that loads the folder, and one line sums up.
TEST(VisionStore, EachFileThatCannotBeUsedIsNamedInTheLogWithItsReason) {
    // Ten template files, each good or bad in its own way, plus one text file that must go
    // unmentioned. The sort puts capitals before small letters, so CUT.PNG and Upper.PNG come
    // ahead of back_btn.png, both in the log and among the names.
    TempDir tmp;
    fs::path dir = tmp / "work/templates/portrait";
    std::vector<uchar> png;
    ASSERT_TRUE(cv::imencode(".png", striped(40, 30, 60), png));
    // Half of a real PNG: the header is intact and the pixel data stops early. The stripes and the
    // 40x30 size matter little, only that the cut falls inside the file.
    const std::string whole(png.begin(), png.end()), half = whole.substr(0, whole.size() / 2);
    write_bytes(dir / "CUT.PNG", half);
    write_png(dir / "Upper.PNG", striped(6, 5, 10));
    // The reason is taken from the content, not from the extension: a GIF signature under a .png
    // name is called a GIF picture.
    write_bytes(dir / "back_btn.png", "GIF89a\x02\x00\x02\x00\x80\x00\x00");
    write_png(dir / "close_ad_x.png", one_colour(12, 12, 90));
    write_bytes(dir / "empty.png", "");
    write_png(dir / "good.png", striped(5, 5, 20));
    write_bytes(dir / "join_btn.png", half);
    write_png(dir / "monster_x.png", striped(5, 5, 30));  // keeps the fill-in quiet
    write_bytes(dir / "notes.png", "remember the milk");
    // One pixel wider than the 720 of a portrait screen, the smallest width that must be refused.
    write_png(dir / "wide.png", striped(721, 10, 10));
    write_bytes(dir / "readme.txt", "not a template");

    const std::string in = " in " + norm(dir) + " cannot be used: ";
    const std::string cut = "it cannot be read as a PNG picture (the file ends before the picture does).";
    const std::vector<std::string> expected = {
        "⚠️ Template 'CUT.PNG'" + in + cut,
        "⚠️ Template 'back_btn.png'" + in + "it cannot be read as a PNG picture (it is a GIF picture).",
        "⚠️ Template 'close_ad_x.png'" + in +
            "it is one flat colour, so it matches anywhere (popups are never closed by it).",
        "⚠️ Template 'empty.png'" + in + "it is empty (0 bytes).",
        "⚠️ Template 'join_btn.png'" + in + cut,
        "⚠️ Template 'notes.png'" + in + "it cannot be read as a PNG picture (it is not a picture file).",
        "⚠️ Template 'wide.png'" + in + "it is 721x10, larger than the 720x1280 screen.",
        "⚠️ 3 templates loaded from " + norm(dir) +
            "; 7 could not be used: CUT.PNG, back_btn.png, close_ad_x.png, empty.png, join_btn.png, notes.png, wide.png.",
    };
    // The second Vision shares the first one's decoded store and still tells.
    for (int bot = 1; bot <= 2; ++bot) {
        SCOPED_TRACE(bot);
        LogLines log;
        std::unique_ptr<Vision> v;
        std::string err;
        stdout_lines([&] {
            ::testing::internal::CaptureStderr();
            // The constructor runs with stderr captured too, since a cut PNG could make libpng
            // print its own message there. The check further down wants the reason in the log and
            // nothing from libpng on stderr.
            v = std::make_unique<Vision>("templates/portrait", log.callback(), environment_in(tmp.path()));
            err = ::testing::internal::GetCapturedStderr();
        });
        // Four names are in the store while the summary says three loaded: the flat close_ad_x is
        // kept but counted among the seven that could not be used.
        EXPECT_EQ(v->templates.names(), (std::vector<std::string>{"Upper", "close_ad_x", "good", "monster_x"}));
        // Must be strictly greater: the comparison that follows starts at index 1 and spans all
        // eight expected lines, so at least nine have to be there.
        ASSERT_GT(log.lines.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(log.lines.begin() + 1, log.lines.begin() + 1 + expected.size()), expected);
        EXPECT_EQ(err.find("libpng"), std::string::npos) << err;
        EXPECT_EQ(v->unusable_templates.size(), 7u);
    }

    // A ".PNG" file that changes is loaded anew by the next Vision.
    write_png(dir / "Upper.PNG", striped(8, 7, 10));
    // The time stamp is pushed five seconds ahead so that the change is noticed even if the
    // rewrite falls within the file system's time resolution.
    fs::last_write_time(dir / "Upper.PNG", fs::last_write_time(dir / "Upper.PNG") + std::chrono::seconds(5));
    std::unique_ptr<Vision> v;
    stdout_lines([&] { v = std::make_unique<Vision>("templates/portrait", nullptr, environment_in(tmp.path())); });
    EXPECT_EQ(v->templates.find("Upper")->cols, 8);
}

// The fill-in's files are named too, each once though a portrait set
// without monsters is walked twice; a whole set gets the summary alone.
TEST(VisionStore, FillInFilesThatCannotBeUsedAreNamedOnce) {
    // The cut file does not load, so the store has no monster and the fill-in walks the same
    // portrait folder again. It then meets monster_cut.png a second time, and the report must not
    // be repeated.
    TempDir tmp;
    fs::path dir = tmp / "work/templates/portrait";
    write_png(dir / "a.png", striped(5, 5, 10));
    write_bytes(dir / "monster_cut.png", "\x89PNG\r\n");
    LogLines log;
    stdout_lines([&] { Vision v("templates/portrait", log.callback(), environment_in(tmp.path())); });
    ASSERT_GE(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[1], "⚠️ Template 'monster_cut.png' in " + norm(dir) +
                                " cannot be used: it cannot be read as a PNG picture (the file ends before the picture does).");
    // Right after the single file line comes the summary; a second line for the same file would
    // push it to index 3. The word is "template" for a count of one.
    EXPECT_EQ(log.lines[2], "⚠️ 1 template loaded from " + norm(dir) + "; 1 could not be used: monster_cut.png.");

    fs::remove(dir / "monster_cut.png");
    LogLines whole;
    stdout_lines([&] { Vision v("templates/portrait", whole.callback(), environment_in(tmp.path())); });
    ASSERT_GE(whole.lines.size(), 2u);
    // With nothing refused, the summary loses both its warning sign and its second figure, even
    // though the fill-in ran again.
    EXPECT_EQ(whole.lines[1], "1 template loaded from " + norm(dir) + ".");
}

// Each template file counts once in the summary: as loaded, or as one that
// could not be used. A flat one stays in the store (popup closing skips its
// taps) and counts among the second, as its own line says.
TEST(VisionStore, TheSummarysTwoFiguresAddUpToTheFiles) {
    struct Case {
        const char* why;
        std::string folder;  // templates path passed to Vision
        // File names are distinct within a case and each file is expected to be looked at, so the
        // number of entries is the sum the two figures must reach.
        std::vector<std::pair<std::string, cv::Mat>> pngs;  // relative to work/templates; empty Mat: 0 bytes
        std::string summary;  // <dir>: the resolved folder
    };
    // Copies of a cv::Mat share their pixels. Every table entry made from flat therefore has the
    // same data pointer, which the last loop uses to recognise it.
    const cv::Mat fine = striped(5, 5, 10), flat = one_colour(12, 12, 90), empty;
    const Case cases[] = {
        {"one flat file among good ones", "templates/portrait",
         {{"portrait/a.png", fine}, {"portrait/close_ad_x.png", flat}, {"portrait/monster_x.png", fine}},
         "⚠️ 2 templates loaded from <dir>; 1 could not be used: close_ad_x.png."},
        {"only flat files", "templates/portrait",
         {{"portrait/close_ad_x.png", flat}, {"portrait/monster_x.png", flat}},
         "⚠️ 0 templates loaded from <dir>; 2 could not be used: close_ad_x.png, monster_x.png."},
        {"flat, empty and good files, some in a subfolder", "templates/portrait",
         {{"portrait/a.png", fine}, {"portrait/deep/b.png", fine}, {"portrait/deep/flat.png", flat},
          {"portrait/empty.png", empty}, {"portrait/monster_x.png", fine}},
         "⚠️ 3 templates loaded from <dir>; 2 could not be used: empty.png, flat.png."},
        {"a flat monster portrait taken by the landscape set from the portrait set", "templates/landscape",
         {{"landscape/a.png", fine}, {"portrait/monster_x.png", flat}, {"portrait/monster_y.png", fine}},
         "⚠️ 2 templates loaded from <dir>; 1 could not be used: monster_x.png."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir tmp;
        for (const auto& [file, image] : c.pngs) {
            if (image.empty())
                write_bytes(tmp / "work/templates" / file, "");
            else
                write_png(tmp / "work/templates" / file, image);
        }
        LogLines log;
        std::unique_ptr<Vision> v;
        stdout_lines([&] { v = std::make_unique<Vision>(c.folder, log.callback(), environment_in(tmp.path())); });
        std::string summary = c.summary;
        // The folder is known only after the temp root exists and the path is resolved, so the
        // placeholder, five characters long, is filled in here.
        summary.replace(summary.find("<dir>"), 5, v->templates_dir);
        // The summary is searched by its text because its index varies: each file that cannot be
        // used adds a line before it.
        auto line = std::find_if(log.lines.begin(), log.lines.end(),
                                 [](const std::string& l) { return l.find(" loaded from ") != std::string::npos; });
        ASSERT_NE(line, log.lines.end());
        EXPECT_EQ(*line, summary);
        // The two figures, read back from the line, make the files.
        ASSERT_NE(line->find("; "), std::string::npos) << *line;
        // Relies on the warning sign and a space standing before the first figure. For "⚠️ 3
        // templates loaded from ...; 2 could not be used" the text after the first space starts
        // with 3 and the text after "; " with 2, and stoul stops at the first non-digit. Each case
        // has a refused file, so the sign and the "; " are there.
        const size_t loaded = std::stoul(line->substr(line->find(' ') + 1));
        const size_t unusable = std::stoul(line->substr(line->find("; ") + 2));
        EXPECT_EQ(loaded + unusable, c.pngs.size());
        // Flat ones are kept all the same.
        for (const auto& [file, image] : c.pngs) {
            const std::string name = fs::path(file).stem().string();
            // An empty Mat has a null data pointer and is not mistaken for the flat one.
            if (image.data == flat.data) {
                EXPECT_TRUE(v->templates.contains(name)) << name;
                EXPECT_TRUE(v->templates.is_flat(name)) << name;
            }
        }
    }
}

// Pictures that exist in both sets have different sizes, 5 in landscape and 9 in portrait, so the
// width tells where a template came from. Only names starting with monster_ are taken over, and
// only if the landscape set has none of that name.
TEST(VisionStore, LandscapeFillsInOnlyTheMonstersItLacks) {
    TempDir tmp;
    fs::path land = tmp / "work/templates/landscape";
    fs::path port = tmp / "work/templates/portrait";
    write_png(land / "join_btn.png", striped(5, 5, 1));
    write_png(land / "monster_ymir.png", striped(5, 5, 2));
    write_png(port / "monster_ymir.png", striped(9, 9, 3));
    write_png(port / "deep/monster_golem.png", striped(5, 5, 4));
    write_png(port / "monster_cerberus.png", striped(5, 5, 5));
    write_png(port / "join_btn.png", striped(9, 9, 6));
    write_bytes(port / "monster_empty.png", "");
    write_bytes(port / "monster_broken.png", "junk");

    LogLines log;
    std::unique_ptr<Vision> v;
    auto out = stdout_lines([&] { v = std::make_unique<Vision>("templates/landscape", log.callback(), environment_in(tmp.path())); });
    // The landscape templates come first, then the fill-in in its own walk order: monster_cerberus
    // lies in the portrait root and so precedes monster_golem from deep.
    EXPECT_EQ(v->templates.names(),
              (std::vector<std::string>{"join_btn", "monster_ymir", "monster_cerberus", "monster_golem"}));
    EXPECT_EQ(v->templates.find("monster_ymir")->cols, 5);  // the landscape one stays
    EXPECT_EQ(v->templates.find("join_btn")->cols, 5);
    // The empty file met during the fill-in gets no stdout warning, unlike an empty file in the
    // main folder; it is named in the log only.
    EXPECT_EQ(out, (std::vector<std::string>{
                       "Loading templates strictly from " + norm(land) + "...",
                       "Loading monster fallback templates from " + norm(port) + "...",
                   }));
    ASSERT_GE(log.lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(log.lines.begin() + 1, log.lines.begin() + 4),
              (std::vector<std::string>{
                  "⚠️ Template 'monster_broken.png' in " + norm(port) +
                      " cannot be used: it cannot be read as a PNG picture (it is not a picture file).",
                  "⚠️ Template 'monster_empty.png' in " + norm(port) + " cannot be used: it is empty (0 bytes).",
                  "⚠️ 4 templates loaded from " + norm(land) + "; 2 could not be used: monster_broken.png, monster_empty.png.",
              }));
}

// Shows when the second walk happens and where it goes. A portrait set is walked again only if it
// has no monsters. The capital Landscape is not turned into portrait, so the same folder is read
// twice and monster_hydra in sets/portrait stays out.
TEST(VisionStore, FillInCases) {
    struct Case {
        const char* what;
        std::string folder;             // templates path passed to Vision
        std::vector<std::string> pngs;  // relative to work/
        std::vector<std::string> names;
        std::vector<std::string> out;   // stdout with <root> for the work folder
    };
    std::vector<Case> cases = {
        {"a portrait set without monsters walks itself again",
         "templates/portrait", {"templates/portrait/a.png"}, {"a"},
         {"Loading templates strictly from <root>/templates/portrait...",
          "Loading monster fallback templates from <root>/templates/portrait..."}},
        {"a portrait set with monsters runs no fill-in",
         "templates/portrait", {"templates/portrait/monster_pan.png"}, {"monster_pan"},
         {"Loading templates strictly from <root>/templates/portrait..."}},
        {"a capital Landscape runs the fill-in on the same folder",
         "sets/Landscape", {"sets/Landscape/monster_pan.png", "sets/portrait/monster_hydra.png"}, {"monster_pan"},
         {"Loading templates strictly from <root>/sets/Landscape...",
          "Loading monster fallback templates from <root>/sets/Landscape..."}},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        for (const auto& f : c.pngs) write_png(tmp / "work" / f, striped(5, 5, 7));
        LogLines log;
        std::unique_ptr<Vision> v;
        auto out = stdout_lines([&] { v = std::make_unique<Vision>(c.folder, log.callback(), environment_in(tmp.path())); });
        EXPECT_EQ(v->templates.names(), c.names) << c.what;
        std::vector<std::string> expected;
        for (const std::string& line : c.out) {
            // "<root>/rel/path..." stands for the work folder's path as the platform writes it.
            const size_t at = line.find("<root>/"), dots = line.rfind("...");
            // Cuts the relative path out between the 7 characters of "<root>/" and the closing
            // dots. For the first line of the first case, at is 32 and dots is 57, which leaves
            // the 18 characters of templates/portrait. Going through norm gives the separators of
            // the platform.
            expected.push_back(line.substr(0, at) + norm(tmp / "work" / line.substr(at + 7, dots - at - 7)) + "...");
        }
        EXPECT_EQ(out, expected) << c.what;
    }
}

// With no landscape folder anywhere, the path falls back to component/templates/landscape, which
// does not exist. The main load then prints no line, yet the fill-in still derives the portrait
// folder from that path and takes its monsters, leaving join_btn behind.
TEST(VisionStore, NoLandscapeFolderLeavesOnlyThePortraitMonsters) {
    TempDir tmp;
    fs::path port = tmp / "component/templates/portrait";
    write_png(port / "monster_witch.png", striped(5, 5, 1));
    write_png(port / "join_btn.png", striped(5, 5, 1));
    LogLines log;
    std::unique_ptr<Vision> v;
    auto out = stdout_lines([&] { v = std::make_unique<Vision>("templates/landscape", log.callback(), environment_in(tmp.path())); });
    // Compared without norm: the fallback path is expected exactly as the join produced it.
    EXPECT_EQ(v->templates_dir, (tmp / "component" / "templates/landscape").string());
    EXPECT_EQ(v->templates.names(), std::vector<std::string>{"monster_witch"});
    // The fallback folder is the resolved one with its last word changed, separators as they came.
    EXPECT_EQ(out, std::vector<std::string>{"Loading monster fallback templates from " +
                                            (tmp / "component" / "templates/portrait").string() + "..."});
    EXPECT_EQ(log.lines[0], "Resolved templates path to: '" + (tmp / "component" / "templates/landscape").string() + "'");
}

TEST(VisionStore, WithoutCallbackTheResolutionIsNotReported) {
    TempDir tmp;
    write_png(tmp / "work/templates/portrait/monster_pan.png", striped(5, 5, 1));
    VisionEnvironment env = environment_in(tmp.path());
    OcrLookupPaths ocr;  // the engine line would otherwise come out here too
    ocr.data_folders = {"/usr/share/tesseract-ocr/5/tessdata"};
    env.ocr_paths = ocr;
    auto out = stdout_lines([&] { Vision v("templates/portrait", nullptr, env); });
    // Two lines are the whole output: the folder being loaded and the OCR engine. The resolved
    // path goes only to a callback and is not printed in its place. The single template is a
    // monster, so no fill-in line appears either.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "Loading templates strictly from " + norm(tmp / "work/templates/portrait") + "...");
    EXPECT_EQ(out[1].rfind("Using System Tesseract Engine", 0), 0u) << out[1];
}

TEST(VisionStore, VisionsOfOneFolderShareOneDecodedCopyUntilTheFolderChanges) {
    TempDir tmp;
    fs::path land = tmp / "work/templates/landscape";
    fs::path port = tmp / "work/templates/portrait";
    write_png(land / "join_btn.png", striped(5, 5, 1));
    write_png(port / "monster_golem.png", striped(6, 6, 2));
    write_png(port / "join_btn.png", striped(9, 9, 3));
    // Builds one bot and, if asked, hands back what it printed. Each call looks at the folders as
    // they are at that moment, which is how the changes made further down are picked up.
    auto make = [&](const std::string& folder, std::vector<std::string>* out = nullptr) {
        std::unique_ptr<Vision> v;
        auto lines = stdout_lines([&] { v = std::make_unique<Vision>(folder, nullptr, environment_in(tmp.path())); });
        if (out) *out = lines;
        return v;
    };
    std::vector<std::string> first_out, second_out;
    auto a = make("templates/landscape", &first_out);
    auto b = make("templates/landscape", &second_out);
    // One set of pixels for both bots, the fill-in from portrait included;
    // each bot still reports what it loads.
    for (const char* name : {"join_btn", "monster_golem"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(a->templates.find(name), nullptr);
        // Equal data pointers prove that the pixels are shared; equal sizes or contents would also
        // hold for two separate decodes.
        EXPECT_EQ(a->templates.find(name)->data, b->templates.find(name)->data);
    }
    // Sharing must not silence the second bot: the loading lines are the same whether or not the
    // pixels were already decoded.
    EXPECT_EQ(second_out, first_out);
    // The other orientation is a store of its own.
    auto p = make("templates/portrait");
    EXPECT_NE(p->templates.find("join_btn")->data, a->templates.find("join_btn")->data);
    EXPECT_EQ(p->templates.find("join_btn")->cols, 9);

    // A file replaced, one added, one removed: the next bot loads anew; the
    // bots already running keep the images they had.
    fs::remove(port / "monster_golem.png");
    write_png(port / "monster_witch.png", striped(7, 7, 4));
    write_png(land / "join_btn.png", striped(8, 8, 5));
    // Moves the time stamp clearly past the old one, so that the replaced file counts as changed
    // on file systems with coarse times.
    fs::last_write_time(land / "join_btn.png", fs::last_write_time(land / "join_btn.png") + std::chrono::seconds(5));
    auto c = make("templates/landscape");
    EXPECT_EQ(c->templates.names(), (std::vector<std::string>{"join_btn", "monster_witch"}));
    EXPECT_EQ(c->templates.find("join_btn")->cols, 8);
    // A reload makes a new store instead of writing into the old one. Bots a and b keep their
    // pixels and their names, including monster_golem, whose file is gone by now.
    EXPECT_NE(c->templates.find("join_btn")->data, a->templates.find("join_btn")->data);
    EXPECT_EQ(a->templates.find("join_btn")->cols, 5);
    EXPECT_EQ(b->templates.names(), (std::vector<std::string>{"join_btn", "monster_golem"}));

    // A bot's own additions stay its own.
    a->templates.insert_or_replace("extra", striped(3, 3, 6));
    EXPECT_FALSE(make("templates/landscape")->templates.contains("extra"));
}

// A template of (almost) one colour scores 1 everywhere: it is kept and
// scores as before, with one warning line naming it and the mark that keeps
// the popup check from tapping it. A template larger than its orientation's
// screen can never match and is not kept.
TEST(VisionStore, FlatTemplatesAreMarkedAndTemplatesLargerThanTheScreenSkipped) {
    for (const std::string orientation : {"portrait", "landscape"}) {
        TempDir tmp;
        fs::path dir = tmp / "work/templates" / orientation;
        cv::Mat almost = one_colour(30, 20, 200);
        // The picture is not strictly one colour any more, so a test for exactly zero variance
        // would miss it; it must still be marked as flat.
        almost.at<cv::Vec3b>(3, 3) = cv::Vec3b(201, 201, 201);  // one level off in one pixel
        write_png(dir / "close_ad_x.png", almost);
        write_png(dir / "deep/popup_ok_btn.png", one_colour(12, 12, 0));
        write_png(dir / "join_btn.png", striped(30, 20, 50));
        write_png(dir / "monster_pan.png", striped(5, 5, 10));  // keeps the fill-in quiet
        write_png(dir / "wide.png", striped(721, 10, 10));
        write_png(dir / "tall.png", striped(10, 721, 10));
        write_png(dir / "huge.png", striped(1281, 1281, 10));
        LogLines log;
        std::unique_ptr<Vision> v;
        auto out = stdout_lines([&] { v = std::make_unique<Vision>("templates/" + orientation, log.callback(), environment_in(tmp.path())); });
        const bool portrait = orientation == "portrait";
        // The limit depends on orientation. The 10x721 picture fits 720x1280 but not 1280x720, the
        // 721x10 one the other way round, and 1281x1281 fits neither. The flat popup_ok_btn comes
        // last because it lies in a subfolder.
        std::vector<std::string> kept = {"close_ad_x", "join_btn", "monster_pan", portrait ? "tall" : "wide",
                                         "popup_ok_btn"};
        EXPECT_EQ(v->templates.names(), kept) << orientation;
        EXPECT_TRUE(v->templates.is_flat("close_ad_x"));
        EXPECT_TRUE(v->templates.is_flat("popup_ok_btn"));
        EXPECT_FALSE(v->templates.is_flat("join_btn"));
        // Takes the folder as an argument because the warning names the one the file lies in, here
        // deep for popup_ok_btn, and not the root of the set.
        auto flat_line = [&](const std::string& file, const fs::path& in) {
            return "Warning: Template '" + file + "' in " + norm(in) +
                   " is flat (almost no variance): it matches anywhere, and popups are never closed by it.";
        };
        auto large_line = [&](const std::string& file, int w, int h) {
            return "Warning: Template '" + file + "' in " + norm(dir) + " is " + std::to_string(w) + "x" +
                   std::to_string(h) + ", larger than the " + (portrait ? "720x1280" : "1280x720") + " screen. Skipping.";
        };
        std::vector<std::string> expected = {"Loading templates strictly from " + norm(dir) + "...",
                                             flat_line("close_ad_x.png", dir), large_line("huge.png", 1281, 1281)};
        if (!portrait) expected.push_back(large_line("tall.png", 10, 721));
        if (portrait) expected.push_back(large_line("wide.png", 721, 10));
        expected.push_back(flat_line("popup_ok_btn.png", dir / "deep"));
        // The whole output is compared, so a fill-in line would fail it. Portrait has a monster of
        // its own, and in the landscape round there is no portrait folder to load from.
        EXPECT_EQ(out, expected) << orientation;

        // The scores stay OpenCV's: 1 at every position for one colour.
        cv::Mat screen = striped(portrait ? 720 : 1280, portrait ? 1280 : 720, 30);
        // The template is black and the screen's two shades are 130 and 30, so the perfect score
        // comes from the flatness and not from a real match.
        auto m = v->find_template(screen, "popup_ok_btn", 0.85);
        EXPECT_TRUE(m.point);
        EXPECT_EQ(m.confidence, 1.0);
    }
}

// The decoded pixels of one folder are capped: what comes past the cap is
// skipped, with one line.
TEST(VisionStore, AFolderIsDecodedUpToItsCap) {
    TempDir tmp;
    fs::path dir = tmp / "work/templates/portrait";
    // 720 x 1280 x 3 bytes each: 48 of them pass 128 MB.
    cv::Mat screen_sized = striped(720, 1280, 40);
    for (int i = 0; i < 50; ++i) {
        char name[32];
        // Two digits with a leading zero keep the sorted order equal to the numeric one, which the
        // name of the first skipped file depends on.
        std::snprintf(name, sizeof name, "monster_big_%02d.png", i);
        write_png(dir / name, screen_sized);
    }
    std::unique_ptr<Vision> v;
    auto out = stdout_lines([&] { v = std::make_unique<Vision>("templates/portrait", nullptr, environment_in(tmp.path())); });
    // One picture takes 2,764,800 bytes and the cap is 134,217,728, so the division gives 48.
    // Files 00 to 47 fit with 132,710,400 bytes; number 48 would go over and is the one named in
    // the warning.
    const size_t fit = (128u << 20) / (720u * 1280u * 3u);
    EXPECT_EQ(v->templates.size(), fit);
    char first_out[32];
    std::snprintf(first_out, sizeof first_out, "monster_big_%02zu.png", fit);
    const std::string line = "Warning: The templates reached 128 MB of pixels at '" + std::string(first_out) + "' in " +
                             norm(dir) + "; it and the rest are skipped.";
    EXPECT_EQ(std::count(out.begin(), out.end(), line), 1) << ::testing::PrintToString(out);
    // One warning in all: the skipped files after the first, here number 49, get no line of their
    // own.
    EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const std::string& l) { return l.starts_with("Warning"); }), 1);
}
