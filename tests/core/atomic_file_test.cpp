/*
 * Checks that files are replaced whole or not at all, that links and folders in the way are
 * refused, and that failed or killed writes do no harm to the old content. Each test works in a
 * fresh folder of its own, plants files, links, pipes or leftovers there, calls the file functions
 * and then looks at both the contents and the list of entries, since a stray temporary file is a
 * failure too. Some tests fork a writer and kill it in mid-loop. Those that need an unprivileged
 * user or a small disk are skipped where the machine cannot provide one.
 */
#include "core/atomic_file.h"

#include "support/small_disk.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Gives each test an empty folder and removes it afterwards. Tests count the entries in it, so
// nothing else may be put there.
class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time in separate
        // processes out of each other's folders.
        dir_ = fs::temp_directory_path() / ("atomic_file_test_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder left by a run that crashed could bear the same name
        // and upset the entry counts.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Reads the bytes unchanged. A file that cannot be opened gives an empty string, so the checks
    // compare with content that is not empty.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
};

}  // namespace

TEST_F(AtomicFileTest, ReplacesTheWholeContentAndLeavesNoTemporaryFile) {
    fs::path target = dir_ / "config.json";
    std::string error;
    // The first content is longer on purpose: writing over it in place without cutting it off
    // would leave "second longer content".
    ASSERT_TRUE(talmyr::write_file_atomically(target.string(), "first, longer content", &error)) << error;
    ASSERT_TRUE(talmyr::write_file_atomically(target.string(), "second", &error)) << error;
    EXPECT_EQ(read(target), "second");
    // One entry means the target alone is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, KeepsThePermissionBitsOfTheFileItReplaces) {
    fs::path target = dir_ / "config.json";
    // The stream is a temporary object, closed at the end of the statement, so the old content is
    // on file before the mode changes.
    std::ofstream(target) << "old";
    ::chmod(target.c_str(), 0600);
    std::string error;
    ASSERT_TRUE(talmyr::write_file_atomically(target.string(), "new", &error)) << error;
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions. 0600 is narrower
    // than the usual mode of a new file, so a replacement made with default permissions would fail
    // here.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Nothing is ever written through a link or onto a folder: the thing at the
// path and whatever a link names stay as they are.
TEST_F(AtomicFileTest, ALinkOrFolderAtThePathIsRefusedAndLeftAlone) {
    fs::path real = dir_ / "real.json";
    std::ofstream(real) << "old";
    struct Case {
        const char* why;
        // Puts the obstacle at the path it is given; `entry` is what must be found there both
        // before and after the refused write.
        std::function<void(const fs::path&)> plant;
        talmyr::Entry entry;
    } cases[] = {
        {"link to a file", [&](const fs::path& p) { fs::create_symlink(real, p); }, talmyr::Entry::Link},
        {"dangling link", [&](const fs::path& p) { fs::create_symlink(dir_ / "nowhere.json", p); }, talmyr::Entry::Link},
        {"link to a folder", [&](const fs::path& p) { fs::create_directory_symlink(dir_, p); }, talmyr::Entry::Link},
        {"folder", [&](const fs::path& p) { fs::create_directory(p); }, talmyr::Entry::Folder},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new name for each case, config0.json to config3.json, so one obstacle does not stand
        // in the way of the next.
        fs::path target = dir_ / ("config" + std::to_string(n++) + ".json");
        c.plant(target);
        EXPECT_EQ(talmyr::entry_at(target.string()), c.entry) << c.why;
        std::string error;
        EXPECT_FALSE(talmyr::write_file_atomically(target.string(), "new", &error)) << c.why;
        // The message has to name the path, so that a user can tell which file was refused.
        EXPECT_NE(error.find(target.string()), std::string::npos) << error;
        EXPECT_EQ(talmyr::entry_at(target.string()), c.entry) << c.why;
        EXPECT_EQ(read(real), "old") << c.why;
        // A write through the dangling link would have created its target.
        EXPECT_FALSE(fs::exists(dir_ / "nowhere.json")) << c.why;
    }
    // Only what was planted: no temporary file left.
    for (const auto& e : fs::directory_iterator(dir_)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    // The real file and the four planted entries make five.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 5);
}

// A link planted under a name a writer could guess does not redirect the write.
TEST_F(AtomicFileTest, APlantedLinkAtAGuessableTemporaryNameIsNeverFollowed) {
    fs::path victim = dir_ / "victim.txt";
    std::ofstream(victim) << "precious";
    fs::path target = dir_ / "config.json";
    std::ofstream(target) << "old";
    // The link has the target's name with a plain ".tmp" added. A writer that opened that fixed
    // name would overwrite the victim.
    fs::create_symlink(victim, dir_ / "config.json.tmp");
    std::string error;
    ASSERT_TRUE(talmyr::write_file_atomically(target.string(), "new", &error)) << error;
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(read(victim), "precious");
    // The link itself must survive as well: the writer neither uses nor clears away a name that is
    // not its own.
    EXPECT_TRUE(fs::is_symlink(dir_ / "config.json.tmp"));
}

TEST_F(AtomicFileTest, AFailedWriteLeavesTheOldContent) {
    // A name so long that the temporary name beside it cannot be made.
    fs::path target = dir_ / (std::string(250, 'c') + ".json");
    // 250 letters and ".json" make 255 bytes, the longest file name common Linux file systems
    // take. The file itself can be made, but any suffix for a temporary name goes over the limit.
    std::ofstream(target) << "old";
    std::string error;
    EXPECT_FALSE(talmyr::write_file_atomically(target.string(), "new", &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
    EXPECT_EQ(read(target), "old");
    std::string missing_dir_error;
    // Missing parent folders are not created for the caller; the write fails with a message.
    EXPECT_FALSE(talmyr::write_file_atomically((dir_ / "no" / "such" / "file").string(), "x", &missing_dir_error));
    EXPECT_FALSE(missing_dir_error.empty());
}

TEST_F(AtomicFileTest, KeepingAnExistingFileNeverReplacesItAndSetsTheTimeOfANewOne) {
    fs::path target = dir_ / "config.json";
    // Fifty hours back, so the time asked for cannot be mistaken for the moment the file was made.
    auto when = fs::file_time_type::clock::now() - std::chrono::hours(50);
    std::string error;
    // With nothing at the path, Keep writes the file as usual and gives it the time passed in.
    ASSERT_TRUE(talmyr::write_file_atomically(target.string(), "first", &error, talmyr::Existing::Keep, when)) << error;
    EXPECT_EQ(read(target), "first");
    EXPECT_EQ(fs::last_write_time(target), when);
    // Finding a file already there is reported as false, not as a quiet success, so the caller can
    // tell that its content was not stored.
    EXPECT_FALSE(talmyr::write_file_atomically(target.string(), "second", &error, talmyr::Existing::Keep));
    EXPECT_EQ(read(target), "first");
    // A dangling link also counts as something at the path. A check that followed links would see
    // nothing there and might create the link's target.
    fs::create_symlink(dir_ / "nowhere", dir_ / "link.json");
    EXPECT_FALSE(talmyr::write_file_atomically((dir_ / "link.json").string(), "x", &error, talmyr::Existing::Keep));
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(AtomicFileTest, RenameWithoutReplacing) {
    std::ofstream(dir_ / "a") << "a";
    std::ofstream(dir_ / "b") << "b";
    std::string error;
    // A plain POSIX rename would silently replace "b"; here both files must keep their content.
    EXPECT_FALSE(talmyr::rename_without_replacing((dir_ / "a").string(), (dir_ / "b").string(), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(read(dir_ / "a"), "a");
    EXPECT_EQ(read(dir_ / "b"), "b");
    EXPECT_TRUE(talmyr::rename_without_replacing((dir_ / "a").string(), (dir_ / "c").string(), &error)) << error;
    EXPECT_FALSE(fs::exists(dir_ / "a"));
    EXPECT_EQ(read(dir_ / "c"), "a");
}

// Every kind of thing at a path, read with a cap: only a regular file within
// the cap gives bytes, and nothing blocks or follows a link.
TEST_F(AtomicFileTest, ReadRegularFileTable) {
    std::ofstream(dir_ / "file") << "0123456789";
    std::ofstream(dir_ / "empty");
    fs::create_symlink(dir_ / "file", dir_ / "link");
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    fs::create_directory(dir_ / "folder");
    // Opening a pipe for reading normally blocks until a writer comes, and none does here, so a
    // reader that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    // A regular file used as if it were a folder: "blocker/below" cannot exist, and that counts as
    // Missing, not as a failed read.
    std::ofstream(dir_ / "blocker") << "";
    struct Case {
        const char* name;
        // The cap is inclusive: ten bytes pass with a cap of 10. With 9 the result is TooLarge and
        // no bytes at all, not the first nine.
        size_t cap;
        talmyr::FileRead::Status status;
        const char* bytes;
    } cases[] = {
        {"file", 10, talmyr::FileRead::Ok, "0123456789"},
        {"file", 9, talmyr::FileRead::TooLarge, ""},
        {"empty", 0, talmyr::FileRead::Ok, ""},
        {"missing", 10, talmyr::FileRead::Missing, ""},
        {"blocker/below", 10, talmyr::FileRead::Missing, ""},
        {"link", 10, talmyr::FileRead::NotAFile, ""},
        {"dangling", 10, talmyr::FileRead::NotAFile, ""},
        {"folder", 10, talmyr::FileRead::NotAFile, ""},
        {"pipe", 10, talmyr::FileRead::NotAFile, ""},
    };
    for (const auto& c : cases) {
        auto r = talmyr::read_regular_file((dir_ / c.name).string(), c.cap);
        EXPECT_EQ(r.status, c.status) << c.name << " " << r.error;
        EXPECT_EQ(r.bytes, c.bytes) << c.name;
        // Missing comes without an error text, like Ok, since an absent file is an ordinary
        // answer; the other outcomes must explain themselves.
        EXPECT_EQ(r.error.empty(), c.status == talmyr::FileRead::Ok || c.status == talmyr::FileRead::Missing) << c.name;
    }
}

TEST_F(AtomicFileTest, AnUnreadableFileIsAFailedReadForAnUnprivilegedUser) {
    std::ofstream(dir_ / "secret") << "x";
    ::chmod((dir_ / "secret").c_str(), 0);
    // Root can read a file whatever its mode, so the read has to run as another user. The lambda's
    // result comes back as a status, 0 for the expected failure; an empty status means it could
    // not be run that way.
    auto status = talmyr::testing::run_unprivileged([&] {
        auto r = talmyr::read_regular_file((dir_ / "secret").string(), 100);
        return r.status == talmyr::FileRead::Failed && r.error.find("Permission denied") != std::string::npos ? 0 : 1;
    });
    if (!status) GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(*status, 0);
}

TEST_F(AtomicFileTest, TheWriteProbeLeavesNothingAndIgnoresPlantedNames) {
    fs::create_directory(dir_ / ".write_test");  // a stale or planted probe name
    // The link dangles, so a probe that wrote through it would give itself away by creating
    // "victim".
    fs::create_symlink(dir_ / "victim", dir_ / ".write_test-0");
    EXPECT_TRUE(talmyr::folder_write_probe(dir_.string(), ".write_test"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".write_test", ".write_test-0"}));
    EXPECT_FALSE(fs::exists(dir_ / "victim"));
    // A path that is a file, or is not there at all, is no folder to write in, and the probe has
    // to say no to both.
    std::ofstream(dir_ / "file") << "";
    EXPECT_FALSE(talmyr::folder_write_probe((dir_ / "file").string(), ".write_test"));
    EXPECT_FALSE(talmyr::folder_write_probe((dir_ / "missing").string(), ".write_test"));
}

// On a full disk the probe file can be made but not written: it is removed
// all the same, and a write keeps the old content.
TEST_F(AtomicFileTest, OnAFullDiskTheProbeFailsAndLeavesNothing) {
    talmyr::testing::SmallDisk disk(dir_ / "disk");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const std::string file = (disk.path() / "config.json").string();
    // The old content is stored while there is still room. The error pointer may be null when the
    // caller does not want the text.
    ASSERT_TRUE(talmyr::write_file_atomically(file, "old", nullptr));
    disk.fill();
    EXPECT_FALSE(talmyr::folder_write_probe(disk.path().string(), ".write_test"));
    std::string error;
    // 100000 bytes, so the write needs new space that the filled disk cannot give.
    EXPECT_FALSE(talmyr::write_file_atomically(file, std::string(100000, 'n'), &error));
    EXPECT_FALSE(error.empty());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(disk.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // Just the filler and the old file: neither the probe nor the failed write has left its
    // temporary file behind.
    EXPECT_EQ(names, (std::vector<std::string>{".filler", "config.json"}));
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    // With room again the probe succeeds, which shows that it was the lack of space that made it
    // fail.
    disk.make_room();
    EXPECT_TRUE(talmyr::folder_write_probe(disk.path().string(), ".write_test"));
}

// A writer killed at any moment leaves the old or the new content, whole. What
// a kill can leave behind is its own temporary file, under a fresh name, never
// a link, and never in the way of the next write.
TEST_F(AtomicFileTest, AKilledWriterNeverLeavesATornFile) {
    fs::path target = dir_ / "config.json";
    fs::path victim = dir_ / "victim.txt";
    std::ofstream(victim) << "precious";
    fs::create_symlink(victim, dir_ / "config.json.tmp");  // the name writers once used
    // The two contents differ in both length and letter, 3 MiB of 'a' and 2 MiB of 'b', so a
    // cut-off or mixed file equals neither. Their size also makes a write last long enough for a
    // kill to land inside it.
    const std::string a(3 << 20, 'a');
    const std::string b(2 << 20, 'b');
    std::string error;
    ASSERT_TRUE(talmyr::write_file_atomically(target.string(), a, &error));
    // The wait before each kill grows from 500 to 19200 microseconds over the twelve rounds, so
    // that the kills fall at different points of a write.
    for (int round = 0; round < 12; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            // The loop has no end, so the child never returns into the test framework; only the
            // kill stops it.
            for (long n = 0;; ++n) {
                talmyr::write_file_atomically(target.string(), n % 2 ? a : b, nullptr);
                // Signals after the second write, when both contents have been written once. The
                // odd cast drops a result the compiler would otherwise warn about.
                if (n == 1) (void)!::write(ready[1], "r", 1);
            }
        }
        ::close(ready[1]);
        char c;
        // The parent has closed its own writing end, so if the child dies early the read returns 0
        // and the test fails at once instead of hanging.
        ASSERT_EQ(::read(ready[0], &c, 1), 1);  // the child is in its write loop
        ::close(ready[0]);
        ::usleep(static_cast<useconds_t>(500 + 1700 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // The child has been waited for, so nothing is writing while the file is read.
        std::string now = read(target);
        EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    }
    // A temporary name is the target's name, a dot, 16 lowercase hex digits and ".tmp".
    const std::regex temporary(R"(config\.json\.[0-9a-f]{16}\.tmp)");
    size_t leftovers = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
        std::string name = e.path().filename().string();
        if (name == "config.json" || name == "victim.txt" || name == "config.json.tmp") continue;
        EXPECT_TRUE(std::regex_match(name, temporary)) << name;
        // symlink_status looks at the entry itself, so a link to a regular file would not pass as
        // one.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(e.path()))) << name;
        ++leftovers;
    }
    EXPECT_LE(leftovers, 12u);  // at most one per kill
    EXPECT_EQ(read(victim), "precious");
    // A last write must succeed with the leftovers of the earlier rounds still lying beside the
    // target.
    ASSERT_TRUE(talmyr::write_file_atomically(target.string(), "after", &error)) << error;
    EXPECT_EQ(read(target), "after");
}

TEST_F(AtomicFileTest, LeftoverTemporaryFilesOfThePathAreRemovedAndNothingElse) {
    fs::path target = dir_ / "config.json";
    std::ofstream(target) << "{}";
    std::ofstream(dir_ / "victim.txt") << "precious";
    fs::create_directories(dir_ / "sub");
    struct Case {
        const char* name;
        enum { File, Folder, Link } kind;
        // Whether the entry should be gone afterwards. True only for regular files beside the
        // target with exactly 16 lowercase hex digits in the name.
        bool removed;
    };
    const Case cases[] = {
        {"config.json.0123456789abcdef.tmp", Case::File, true},
        {"config.json.ffffffffffffffff.tmp", Case::File, true},
        {"config.json.fedcba9876543210.tmp", Case::Folder, false},   // a folder of that name
        {"config.json.00000000000000aa.tmp", Case::Link, false},     // a link, never followed
        {"config.json.0123456789ABCDEF.tmp", Case::File, false},     // not how the digits are written
        {"config.json.0123456789abcde.tmp", Case::File, false},      // 15 digits
        {"config.json.0123456789abcdef0.tmp", Case::File, false},    // 17 digits
        {"config.json.0123456789abcdeg.tmp", Case::File, false},
        {"config.json.0123456789abcdef.tmp.bak", Case::File, false},
        {"config.json.tmp", Case::File, false},
        {"config.json.broken-20260101-120000", Case::File, false},
        {"xconfig.json.0123456789abcdef.tmp", Case::File, false},
        {"other.json.0123456789abcdef.tmp", Case::File, false},     // another file's
        {"config.jsonX0123456789abcdef.tmp", Case::File, false},
        {"sub/config.json.0123456789abcdef.tmp", Case::File, false},  // not beside the file
    };
    for (const auto& c : cases) {
        const fs::path p = dir_ / c.name;
        // The folder gets something inside, so its content can be checked as well as the folder
        // itself.
        if (c.kind == Case::Folder) fs::create_directories(p / "inside");
        else if (c.kind == Case::Link) fs::create_symlink(dir_ / "victim.txt", p);
        else std::ofstream(p) << std::string(1000, 'x');
    }
    std::string error;
    // Two of the rows are marked as removed, and the count must agree with them.
    EXPECT_EQ(talmyr::remove_leftover_temporaries(target.string(), &error), 2u);
    EXPECT_EQ(error, "");
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(fs::symlink_status(dir_ / c.name)), !c.removed) << c.name;
    EXPECT_TRUE(fs::exists(dir_ / "config.json.fedcba9876543210.tmp" / "inside"));
    EXPECT_EQ(read(target), "{}");
    EXPECT_EQ(read(dir_ / "victim.txt"), "precious");
    // A second start finds nothing more to remove.
    EXPECT_EQ(talmyr::remove_leftover_temporaries(target.string(), &error), 0u);
}

TEST_F(AtomicFileTest, WhatAKilledWriterLeftIsRemovedAndTheFileStaysWhole) {
    fs::path target = dir_ / "config.json";
    const std::string content(2 << 20, 'c');
    std::string error;
    ASSERT_TRUE(talmyr::write_file_atomically(target.string(), content, &error)) << error;
    size_t leftovers = 0;
    // Whether a kill lands inside a write is a matter of timing, so up to 20 rounds are tried,
    // with waits from 3000 to 16300 microseconds, until one leaves something behind.
    for (int round = 0; round < 20 && leftovers == 0; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            for (;;) talmyr::write_file_atomically(target.string(), content, nullptr);
        ::usleep(static_cast<useconds_t>(3000 + 700 * round));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The entries in the folder less the target itself.
        leftovers = static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())) - 1;
    }
    // Having no leftover is luck, not an error, but then there is nothing to clean up and the test
    // would prove nothing.
    if (leftovers == 0) GTEST_SKIP() << "no kill landed inside a write";
    EXPECT_EQ(talmyr::remove_leftover_temporaries(target.string(), &error), leftovers);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    EXPECT_EQ(read(target), content);
}

TEST_F(AtomicFileTest, AFolderThatCannotBeListedIsReported) {
    std::string error;
    // A count of 0 also means "nothing to remove", so only the error text tells the caller that
    // the folder could not be listed.
    EXPECT_EQ(talmyr::remove_leftover_temporaries((dir_ / "missing" / "config.json").string(), &error), 0u);
    EXPECT_NE(error.find("cannot list " + (dir_ / "missing").string()), std::string::npos) << error;
}
