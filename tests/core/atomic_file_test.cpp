#include "core/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("atomic_file_test_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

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
    ASSERT_TRUE(talmyr::write_file_atomically(target.string(), "first, longer content", &error)) << error;
    ASSERT_TRUE(talmyr::write_file_atomically(target.string(), "second", &error)) << error;
    EXPECT_EQ(read(target), "second");
    EXPECT_FALSE(fs::exists(dir_ / "config.json.tmp"));
}

TEST_F(AtomicFileTest, KeepsThePermissionBitsOfTheFileItReplaces) {
    fs::path target = dir_ / "config.json";
    std::ofstream(target) << "old";
    ::chmod(target.c_str(), 0600);
    std::string error;
    ASSERT_TRUE(talmyr::write_file_atomically(target.string(), "new", &error)) << error;
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicFileTest, WritesThroughASymbolicLink) {
    fs::path real = dir_ / "real.json";
    fs::path link = dir_ / "config.json";
    std::ofstream(real) << "old";
    fs::create_symlink(real, link);
    std::string error;
    ASSERT_TRUE(talmyr::write_file_atomically(link.string(), "new", &error)) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read(real), "new");
}

TEST_F(AtomicFileTest, AFailedWriteLeavesTheOldContent) {
    fs::path target = dir_ / "config.json";
    std::ofstream(target) << "old";
    fs::create_directory(dir_ / "config.json.tmp");  // the temporary file cannot be made
    std::string error;
    EXPECT_FALSE(talmyr::write_file_atomically(target.string(), "new", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(read(target), "old");
    std::string missing_dir_error;
    EXPECT_FALSE(talmyr::write_file_atomically((dir_ / "no" / "such" / "file").string(), "x", &missing_dir_error));
    EXPECT_FALSE(missing_dir_error.empty());
}

// A writer killed at any moment leaves the old or the new content, whole.
TEST_F(AtomicFileTest, AKilledWriterNeverLeavesATornFile) {
    fs::path target = dir_ / "config.json";
    const std::string a(3 << 20, 'a');
    const std::string b(2 << 20, 'b');
    std::string error;
    ASSERT_TRUE(talmyr::write_file_atomically(target.string(), a, &error));
    for (int round = 0; round < 12; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            for (long n = 0;; ++n) {
                talmyr::write_file_atomically(target.string(), n % 2 ? a : b, nullptr);
                if (n == 1) (void)!::write(ready[1], "r", 1);
            }
        }
        ::close(ready[1]);
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);  // the child is in its write loop
        ::close(ready[0]);
        ::usleep(static_cast<useconds_t>(500 + 1700 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        std::string now = read(target);
        EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    }
}
