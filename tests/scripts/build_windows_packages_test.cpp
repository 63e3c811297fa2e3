// scripts/build-windows installs what its program folder and zip need (zip,
// Debian's English OCR data, mingw-w64, wine: scripts/install-deps --windows)
// before anything else, so that a bare machine does not stop at the end of
// the long library build for want of them. Debian's package tools are
// stand-ins here that record what they were asked and refuse to install, so
// the run stops at the install and nothing on the machine changes.
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace talmyr::testing;
namespace fs = std::filesystem;

namespace {

constexpr unsigned long long kMemory = 1ull << 30;
constexpr auto kTime = std::chrono::seconds(120);

// dpkg-query -W -f=... PACKAGE: every package installed but those listed in ../missing.
constexpr const char* kDpkgQuery = R"(#!/bin/sh
for p in $(cat "$(dirname "$0")/../missing"); do [ "$p" = "$3" ] && exit 1; done
printf 'install ok installed'
)";
// Records each call; "update" succeeds, anything else (install, source) fails.
constexpr const char* kAptGet = R"(#!/bin/sh
echo "$*" >>"$(dirname "$0")/../apt-get.calls"
[ "$1" = update ]
)";
// One version of every source package (whose fetch then fails at apt-get).
constexpr const char* kAptCache = "#!/bin/sh\necho 'Version: 1.0'\n";
// Runs the command as this user: the stand-ins above are what it reaches.
constexpr const char* kSudo = "#!/bin/sh\nexec \"$@\"\n";

}  // namespace

TEST(BuildWindowsPackages, InstallsWhatIsMissingBeforeTheLibraryBuild) {
    struct Row {
        const char* why;
        std::string missing;   // the packages the machine lacks
        std::string installs;  // what apt-get is asked to install, in install-deps' order
    };
    const std::vector<Row> rows = {
        {"the zip program alone", "zip", "zip"},
        {"the OCR data alone (named by two lists, asked for once)", "tesseract-ocr-eng", "tesseract-ocr-eng"},
        {"both, and wine", "zip wine tesseract-ocr-eng", "tesseract-ocr-eng wine zip"},
    };
    for (const Row& row : rows) {
        TempDir tmp("talmyr_build_windows");
        const std::vector<std::pair<std::string, const char*>> tools = {
            {"dpkg-query", kDpkgQuery}, {"apt-get", kAptGet}, {"apt-cache", kAptCache}, {"sudo", kSudo}};
        for (const auto& [name, text] : tools) {
            fs::permissions(tmp.write("bin/" + name, text), fs::perms::owner_all);
        }
        tmp.write("missing", row.missing);
        ChildOptions options;
        options.env["PATH"] = (tmp / "bin").string() + ":" + std::getenv("PATH");
        options.env["TALMYR_WINDOWS_DEPS_CACHE"] = (tmp / "deps").string();
        BoundedRun r = run_bounded({std::string(TALMYR_SOURCE_DIR) + "/scripts/build-windows", "--build",
                                    (tmp / "windows-build").string()},
                                   kMemory, kTime, options);
        ASSERT_TRUE(r.exit_code) << row.why;
        EXPECT_NE(*r.exit_code, 0) << row.why;
        EXPECT_NE(r.out.find("Installing: " + row.installs + "\n"), std::string::npos) << row.why << "\n" << r.out;
        EXPECT_EQ(read_file(tmp / "apt-get.calls"),
                  "update -q\ninstall -y -q --no-install-recommends " + row.installs + "\n")
            << row.why;
        // The failed install ended the run: the libraries and the programs were not begun.
        EXPECT_EQ(r.err.find("windows-deps:"), std::string::npos) << row.why << "\n" << r.err;
        EXPECT_FALSE(fs::exists(tmp / "windows-build")) << row.why;
    }
}
