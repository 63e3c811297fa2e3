// The licence check of the Windows program folder (scripts/windows-licences):
// every archive on the programs' link lines belongs to a row of the table,
// every library used or always present has a text in the folder, and the
// build is refused with one line naming what is missing otherwise.
#include "core/subprocess.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

using namespace talmyr;
using talmyr::testing::TempDir;

namespace {

// The path comes from a compile-time macro, so the tests run the script of this source tree
// itself, whatever folder they are started from as long as the macro is absolute.
const std::string kScript = std::string(TALMYR_SOURCE_DIR) + "/scripts/windows-licences";

// A small world: a table, a build folder with a link line, the prefix's
// archives, and the licence folder.
struct LicenceWorld {
    // Everything the script reads or writes in a test lies under this folder, and each test, or
    // each row of a looped test, makes its own world. A file removed or added for one case can
    // therefore not change the result of the next.
    TempDir dir{"talmyr_licences"};

    // The archives hold a plain word and still pass, so the check goes by file names and not by
    // contents. The texts under licences/ end in CR LF because the check demands it. The one under
    // texts/ has no line end at all: it is a source for the copy, which has to add it.
    LicenceWorld() {
        dir.write("prefix/lib/libfoo.a", "archive");
        dir.write("prefix/lib/libbar2.a", "archive");
        dir.write("prefix/lib/objects-Release/plugin_init.obj", "object");
        dir.write("build/src/libtalmyr_core.a", "our own");
        dir.write("licences/foo/COPYING.txt", "Foo licence\r\n");
        dir.write("licences/bar/LICENSE.txt", "Bar licence\r\n");
        dir.write("licences/hdr/LICENSE.MIT.txt", "Header-only licence\r\n");
        dir.write("texts/bar-LICENSE", "Bar licence from the source");
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    // The table's rows after its head.
    std::string table(const std::string& rows) const {
        return dir.write("table.txt", "# folder | library | licence | linked | texts\n" + rows).string();
    }

    std::string default_table() const {
        return table("foo | Foo | MIT | libfoo.a */objects-*/* | /nowhere/COPYING\n"
                     "bar | Bar 2 | BSD-3-Clause | libbar*.a | " + path("texts/bar-LICENSE") + "\n"
                     "hdr | Header-only | MIT | - | /nowhere/LICENSE.MIT\n");
    }

    // One link command as the build runs it, from inside the build folder.
    std::string link_line(const std::string& line) const {
        // Like the table, this is one fixed file, so a second call replaces the first line. What
        // comes back is the file's path, which is what check() takes, not the command itself.
        return dir.write("build/links/app.txt", line + "\n").string();
    }

    std::string default_link_line() const {
        // Relative paths count from the build folder, so src/libtalmyr_core.a is the project's own
        // archive there; no row claims it and the check must still pass. -lbar2 has to be resolved
        // to libbar2.a through the -L folder before libbar*.a can match it.
        return link_line("linker -O2 -static src/app/main.cpp.obj -o app.exe "
                         "src/libtalmyr_core.a " + path("prefix/lib/libfoo.a") + " -L" + path("prefix/lib") +
                         " -lbar2 " + path("prefix/lib/objects-Release/plugin_init.obj"));
    }

    // With standard error merged into the output, one comparison covers both streams: an empty
    // output means the script printed nothing at all, and an exact match means it printed that one
    // line and no more.
    ProcessResult check(const std::string& table, const std::vector<std::string>& lines) const {
        std::vector<std::string> argv = {kScript, "check", table, path("licences"), path("build")};
        argv.insert(argv.end(), lines.begin(), lines.end());
        ProcessOptions o;
        o.merge_stderr = true;
        return run_process(argv, o);
    }
};

}  // namespace

TEST(WindowsLicences, EveryLinkedLibraryWithItsTextPasses) {
    LicenceWorld w;
    ProcessResult r = w.check(w.default_table(), {w.default_link_line()});
    // If the script never ran, its exit code and output say nothing about the table, so the test
    // stops here and shows why the start failed.
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, "");
}

TEST(WindowsLicences, AnArchiveNoRowClaimsIsRefusedByName) {
    LicenceWorld w;
    // The archive has to exist for -lnew to be found in the -L folder. The refusal is then
    // expected to name the full path found, not the "-lnew" of the link line.
    w.dir.write("prefix/lib/libnew.a", "archive");
    ProcessResult r = w.check(w.default_table(),
                              {w.link_line("linker -o app.exe " + w.path("prefix/lib/libfoo.a") + " -L" +
                                           w.path("prefix/lib") + " -lnew")});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_EQ(r.output, "windows-licences: " + w.path("prefix/lib/libnew.a") +
                            " is linked into the programs but has no row in " + w.path("table.txt") + "\n");
}

TEST(WindowsLicences, ALibraryWithoutTextInTheFolderIsRefusedByName) {
    struct Case {
        const char* what;
        const char* remove;   // the licence file taken away
        const char* library;  // the library the refusal names
    };
    // One case for each way a row comes into use. The always-present library is refused without a
    // word on the link line, since the "-" in its row is enough.
    const Case cases[] = {
        {"an archive on the link line", "licences/foo/COPYING.txt", "Foo"},
        {"an archive found through -L and -l", "licences/bar/LICENSE.txt", "Bar 2"},
        {"a library that is always in the programs", "licences/hdr/LICENSE.MIT.txt", "Header-only"},
    };
    for (const Case& c : cases) {
        // A fresh world for each case keeps exactly one text missing, so the single line of output
        // can only be about that library.
        LicenceWorld w;
        std::filesystem::remove(w.dir / c.remove);
        ProcessResult r = w.check(w.default_table(), {w.default_link_line()});
        EXPECT_EQ(r.exit_code, 1) << c.what << ": " << r.output;
        // The folder is the table's first column, taken here from the removed file's path:
        // "licences/foo/COPYING.txt" has the parent "licences/foo", whose last part is "foo".
        const std::string folder = std::filesystem::path(c.remove).parent_path().filename().string();
        EXPECT_EQ(r.output, std::string("windows-licences: no licence text for ") + c.library + " in " +
                                w.path("licences") + "/" + folder + "/\n")
            << c.what;
    }
}

TEST(WindowsLicences, AnEmptyTextCountsAsNone) {
    LicenceWorld w;
    // The file keeps its name and loses its content, so a check that only asked whether a .txt
    // file exists would pass here.
    w.dir.write("licences/foo/COPYING.txt", "");
    ProcessResult r = w.check(w.default_table(), {w.default_link_line()});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("no licence text for Foo"), std::string::npos) << r.output;
}

TEST(WindowsLicences, ARowThatIsNotUsedNeedsNoText) {
    LicenceWorld w;
    // The row "gone" has neither an archive on the link line nor a folder under licences/, and
    // must not be asked for a text. The header-only row is left out too while its folder stays, so
    // a folder without a row is no fault either.
    std::string table = w.table("foo | Foo | MIT | libfoo.a */objects-*/* | /nowhere/COPYING\n"
                                "bar | Bar 2 | BSD-3-Clause | libbar*.a | /nowhere/LICENSE\n"
                                "gone | Not linked | MIT | libgone.a | /nowhere/LICENSE\n");
    ProcessResult r = w.check(table, {w.default_link_line()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(WindowsLicences, AResponseFileIsReadForItsArchives) {
    LicenceWorld w;
    w.dir.write("prefix/lib/libnew.a", "archive");
    // The line below names the response file as @app.rsp, relative to the build folder, which is
    // why it is written there. libfoo.a has a row and libnew.a has none, so the refusal proves
    // that the script reads past the first entry.
    w.dir.write("build/app.rsp", w.path("prefix/lib/libfoo.a") + "\n" + w.path("prefix/lib/libnew.a") + "\n");
    ProcessResult r = w.check(w.default_table(), {w.link_line("linker -o app.exe @app.rsp")});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find(w.path("prefix/lib/libnew.a") + " is linked into the programs but has no row"),
              std::string::npos)
        << r.output;
}

// The compiler driver links its runtime without naming it on the line: what
// the linker command it would run holds counts too.
TEST(WindowsLicences, WhatTheCompilerAddsUnnamedIsChecked) {
    LicenceWorld w;
    w.dir.write("runtime/libcxxrt.a", "archive");
    w.dir.write("runtime/crtbegin.o", "object");
    // A shell script plays the driver: whatever its arguments, it prints a linker command to
    // standard error, where GCC prints its own. The library stands there in quotes as "-lcxxrt"
    // and has to be resolved through the -L in the same line; the plug-in option only contains
    // that text.
    const std::string driver =
        w.dir.write("bin/cross-g++", "#!/bin/sh\n"
                                     "echo 'Using built-in specs.' >&2\n"
                                     "echo ' /opt/cc/collect2 \"-plugin-opt=-pass-through=-lcxxrt\" -L" +
                                         w.path("runtime") + " probe.o \"-lcxxrt\" " + w.path("runtime/crtbegin.o") +
                                         "' >&2\n")
            .string();
    // A newly written file carries no execute permission, and the driver must be started for its
    // linker command to be seen.
    std::filesystem::permissions(driver, std::filesystem::perms::owner_all);
    const std::string line = w.link_line(driver + " -static main.obj -o app.exe " + w.path("prefix/lib/libfoo.a"));
    const std::string rows = "foo | Foo | MIT | libfoo.a | /nowhere/COPYING\n";
    // Three runs on the same link line follow, each removing the cause of the refusal before it:
    // first no row, then a row without a text, then both. crtbegin.o has no row in this run
    // either, yet the one line expected is about the archive.
    ProcessResult r = w.check(w.table(rows), {line});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_EQ(r.output, "windows-licences: " + w.path("runtime/libcxxrt.a") +
                            " is linked into the programs but has no row in " + w.path("table.txt") + "\n");

    r = w.check(w.table(rows + "cxx | C++ runtime | MIT | libcxxrt.a crtbegin.o | /nowhere/LICENSE\n"), {line});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_EQ(r.output, "windows-licences: no licence text for C++ runtime in " + w.path("licences") + "/cxx/\n");

    w.dir.write("licences/cxx/LICENSE.txt", "C++ runtime licence\r\n");
    r = w.check(w.table(rows + "cxx | C++ runtime | MIT | libcxxrt.a crtbegin.o | /nowhere/LICENSE\n"), {line});
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(WindowsLicences, CopyTakesEachTextAndRefusesAMissingOneByLibrary) {
    LicenceWorld w;
    std::string good = w.table("bar | Bar 2 | BSD-3-Clause | libbar*.a | " + w.path("texts/bar-LICENSE") + "\n");
    ProcessOptions o;
    o.merge_stderr = true;
    const std::string dest = w.path("out/licences");
    // The arguments after the table are the prefix, the source packages, the destination and a
    // work folder. Nothing here creates the sources folder: a text given by an absolute path does
    // not need it.
    ProcessResult r = run_process({kScript, "copy", good, w.path("prefix"), w.path("sources"), dest, w.path("work")}, o);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(talmyr::testing::read_file(w.dir / "out/licences/bar/bar-LICENSE.txt"), "Bar licence from the source\r\n");

    // The first text exists and the second does not, so one good text must not hide the missing
    // one. The destination still holds the previous run's copy, which means the script also has to
    // cope with a folder already filled.
    std::string missing = w.table("bar | Bar 2 | BSD-3-Clause | libbar*.a | " + w.path("texts/bar-LICENSE") +
                                  " " + w.path("texts/gone") + "\n");
    r = run_process({kScript, "copy", missing, w.path("prefix"), w.path("sources"), dest, w.path("work")}, o);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_EQ(r.output, "windows-licences: Bar 2: no licence text " + w.path("texts/gone") + "\n");

    // Windows' file names ignore case: two texts whose names differ only in
    // case are one file there, so the table must name one of them.
    w.dir.write("texts/COPYRIGHT", "upstream");
    // The second text lies in a folder of its own, so both files can exist even where the test's
    // own file system ignores case.
    w.dir.write("texts/debian/copyright", "packaging");
    std::string clash = w.table("bar | Bar 2 | BSD-3-Clause | libbar*.a | " + w.path("texts/COPYRIGHT") + " " +
                                w.path("texts/debian/copyright") + "\n");
    r = run_process({kScript, "copy", clash, w.path("prefix"), w.path("sources"), dest, w.path("work")}, o);
    // Exit code 2 marks a table that has to be corrected, as a malformed row does; 1 is for a
    // missing text or an archive without a row.
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_EQ(r.output, "windows-licences: Bar 2: two texts named copyright.txt (name one with =NAME)\n");
    std::string named = w.table("bar | Bar 2 | BSD-3-Clause | libbar*.a | " + w.path("texts/COPYRIGHT") + " " +
                                w.path("texts/debian/copyright") + "=debian-copyright\n");
    r = run_process({kScript, "copy", named, w.path("prefix"), w.path("sources"), dest, w.path("work")}, o);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(talmyr::testing::read_file(w.dir / "out/licences/bar/COPYRIGHT.txt"), "upstream\r\n");
    EXPECT_EQ(talmyr::testing::read_file(w.dir / "out/licences/bar/debian-copyright.txt"), "packaging\r\n");

    // A text written as package:file is looked for in the sources folder, so here the missing
    // package is reported rather than a missing file.
    std::string no_source = w.table("bar | Bar 2 | BSD-3-Clause | libbar*.a | barsrc:LICENSE\n");
    r = run_process({kScript, "copy", no_source, w.path("prefix"), w.path("sources"), dest, w.path("work")}, o);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_EQ(r.output, "windows-licences: Bar 2: no source package barsrc in " + w.path("sources") + "\n");
}

TEST(WindowsLicences, AMalformedRowIsAnError) {
    LicenceWorld w;
    ProcessResult r = w.check(w.table("foo | Foo | MIT | libfoo.a\n"), {w.default_link_line()});
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_EQ(r.output, "windows-licences: " + w.path("table.txt") + ":2: a row has five columns, none empty\n");
}

// Windows opens a licence text with a double click only by a .txt name, and
// Notepad shows its lines apart only with CR LF: the copy makes both of every
// text, whatever the source package had, and the check refuses a folder
// holding a text that is not so.
TEST(WindowsLicences, TextsAreCopiedAsTxtWithCrLfAndCheckedSo) {
    LicenceWorld w;
    // Each text starts from another state: LF only, no end on the last line, already CR LF under
    // an upper-case .TXT, and both kinds mixed. The last two would show a CR doubled by a blind
    // replacement of LF.
    w.dir.write("texts/LICENSE", "line one\nline two\n");
    w.dir.write("texts/LICENSE.md", "# heading\n\nno line end at the close");
    w.dir.write("texts/FTL.TXT", "already\r\ncr lf\r\n");
    w.dir.write("texts/COPYING", "mixed\r\nends\n");
    const std::string table = w.table("bar | Bar 2 | BSD-3-Clause | libbar*.a | " + w.path("texts/LICENSE") + " " +
                                      w.path("texts/LICENSE.md") + " " + w.path("texts/FTL.TXT") + " " +
                                      w.path("texts/COPYING") + "=notice\n");
    ProcessOptions o;
    o.merge_stderr = true;
    ProcessResult r = run_process(
        {kScript, "copy", table, w.path("prefix"), w.path("sources"), w.path("out"), w.path("work")}, o);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    struct Copied {
        const char* name;
        const char* text;
    } copied[] = {
        {"LICENSE.txt", "line one\r\nline two\r\n"},
        {"LICENSE.md.txt", "# heading\r\n\r\nno line end at the close\r\n"},
        {"FTL.TXT", "already\r\ncr lf\r\n"},
        {"notice.txt", "mixed\r\nends\r\n"},
    };
    for (const Copied& c : copied) EXPECT_EQ(talmyr::testing::read_file(w.dir / "out/bar" / c.name), c.text) << c.name;
    // The count catches a file left beside the expected ones, such as LICENSE.md next to
    // LICENSE.md.txt.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(w.dir / "out/bar"), {}), 4);

    struct Refused {
        const char* what;
        const char* file;
        const char* text;
        const char* fault;
    } refused[] = {
        {"a name without .txt", "licences/bar/COPYING", "text\r\n", "a licence text's name must end in .txt"},
        {"a line ended by LF alone", "licences/bar/NOTICE.txt", "one\r\ntwo\n", "a licence text's lines must end in CR LF"},
        {"a file of another library's folder", "licences/hdr/README.txt", "unix\n",
         "a licence text's lines must end in CR LF"},
    };
    // The world passes without the added file, so that file alone causes each refusal.
    // "one\r\ntwo\n" begins with a correct line, so every line has to be looked at, and README.txt
    // shows that files beside the required text are checked as well.
    for (const Refused& c : refused) {
        LicenceWorld fresh;
        fresh.dir.write(c.file, c.text);
        ProcessResult check = fresh.check(fresh.default_table(), {fresh.default_link_line()});
        EXPECT_EQ(check.exit_code, 1) << c.what << ": " << check.output;
        EXPECT_EQ(check.output, "windows-licences: " + fresh.path(c.file) + ": " + c.fault + "\n") << c.what;
    }
}
