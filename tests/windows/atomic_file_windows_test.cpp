// The Win32 side of whole-file writes, bounded reads, the aside rename and the
// write probe, on the real file API (under wine here).
#include "core/atomic_file.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace talmyr;

namespace {

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct AtomicFileWindows : ::testing::Test {
    void SetUp() override {
        dir = fs::temp_directory_path() / ("atomic_win_" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string at(const std::string& name) const {
        auto u8 = (dir / name).u8string();
        return std::string(u8.begin(), u8.end());
    }
    fs::path dir;
};

}  // namespace

TEST_F(AtomicFileWindows, WritesReplacesKeepsAndLeavesNoTemporaryFile) {
    std::string error;
    ASSERT_TRUE(write_file_atomically(at("config.json"), "first, longer", &error)) << error;
    ASSERT_TRUE(write_file_atomically(at("config.json"), "second", &error)) << error;
    EXPECT_EQ(read(dir / "config.json"), "second");
    EXPECT_FALSE(write_file_atomically(at("config.json"), "third", &error, Existing::Keep));
    EXPECT_EQ(read(dir / "config.json"), "second");
    auto when = fs::file_time_type::clock::now() - std::chrono::hours(30);
    ASSERT_TRUE(write_file_atomically(at("new.json"), "kept", &error, Existing::Keep, when)) << error;
    // The file system may keep whole seconds only.
    EXPECT_LT(std::chrono::abs(fs::last_write_time(dir / "new.json") - when), std::chrono::seconds(2));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    fs::create_directory(dir / "folder");
    EXPECT_FALSE(write_file_atomically(at("folder"), "x", &error));
    EXPECT_EQ(entry_at(at("folder")), Entry::Folder);
}

TEST_F(AtomicFileWindows, ReadsOnlyRegularFilesWithinTheCap) {
    std::ofstream(dir / "file", std::ios::binary) << "0123456789";
    fs::create_directory(dir / "folder");
    EXPECT_EQ(read_regular_file(at("file"), 10).bytes, "0123456789");
    EXPECT_EQ(read_regular_file(at("file"), 9).status, FileRead::TooLarge);
    EXPECT_EQ(read_regular_file(at("missing"), 9).status, FileRead::Missing);
    EXPECT_EQ(read_regular_file(at("folder"), 9).status, FileRead::NotAFile);
}

TEST_F(AtomicFileWindows, RenamesWithoutReplacingAndProbes) {
    std::ofstream(dir / "a") << "a";
    std::ofstream(dir / "b") << "b";
    std::string error;
    EXPECT_FALSE(rename_without_replacing(at("a"), at("b"), &error));
    EXPECT_EQ(read(dir / "b"), "b");
    EXPECT_TRUE(rename_without_replacing(at("a"), at("c"), &error)) << error;
    EXPECT_EQ(read(dir / "c"), "a");
    EXPECT_TRUE(folder_write_probe(at(""), ".write_test"));
    EXPECT_FALSE(folder_write_probe(at("missing"), ".write_test"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// What saves cut short left beside a settings file in a folder whose name is
// not ASCII: the files of the save's naming go, everything else stays.
TEST_F(AtomicFileWindows, LeftoverTemporaryFilesAreRemovedInAnyFolder) {
    const fs::path folder = dir / fs::path(u8"Jörg 玩家");
    fs::create_directories(folder);
    auto in_folder = [&](const std::string& name) {
        auto u8 = (folder / fs::path(std::u8string(name.begin(), name.end()))).u8string();
        return std::string(u8.begin(), u8.end());
    };
    std::string error;
    ASSERT_TRUE(write_file_atomically(in_folder("config.json"), "{}", &error)) << error;
    for (const char* name : {"config.json.0123456789abcdef.tmp", "config.json.fedcba9876543210.tmp"})
        ASSERT_TRUE(write_file_atomically(in_folder(name), "stale", &error)) << error;
    // Names differ here in more than case: the file system does not tell case apart.
    for (const char* name : {"config.json.ABCDEF0123456789.tmp", "other.json.0123456789abcdef.tmp"})
        ASSERT_TRUE(write_file_atomically(in_folder(name), "mine", &error)) << error;
    fs::create_directories(folder / "config.json.aaaaaaaaaaaaaaaa.tmp");
    EXPECT_EQ(remove_leftover_temporaries(in_folder("config.json"), &error), 2u) << error;
    EXPECT_EQ(entry_at(in_folder("config.json.0123456789abcdef.tmp")), Entry::Missing);
    EXPECT_EQ(entry_at(in_folder("config.json.fedcba9876543210.tmp")), Entry::Missing);
    EXPECT_EQ(entry_at(in_folder("config.json.ABCDEF0123456789.tmp")), Entry::RegularFile);
    EXPECT_EQ(entry_at(in_folder("other.json.0123456789abcdef.tmp")), Entry::RegularFile);
    EXPECT_EQ(entry_at(in_folder("config.json.aaaaaaaaaaaaaaaa.tmp")), Entry::Folder);
    EXPECT_EQ(read(folder / "config.json"), "{}");
}
