// Runs the built devicectl as a user would and reads what it prints.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/socket.h"
#include "core/subprocess.h"
#include "support/accepting_listener.h"

using namespace talmyr;

namespace {

const std::string kDevicectl = std::string(TALMYR_BINARY_DIR) + "/tools/devicectl/devicectl";

// The lowest port of their brands, so their numbers do not depend on what else listens.
constexpr int kMumuPort = 7555;
constexpr int kWsaPort = 58526;

// Holds both ports open for as long as it lives, so one object serves both scans. Members are
// initialised in the order declared, so why_not has to stay last: it reads the two listeners.
struct TwoEmulators {
    talmyr::testing::AcceptingListener mumu{kMumuPort}, wsa{kWsaPort};
    std::string why_not = !mumu.valid() ? mumu.error() : wsa.error();
};

// Standard error is not merged in, because the --json output is parsed whole and a stray log line
// would break it.
ProcessResult run_devicectl(std::vector<std::string> args) {
    args.insert(args.begin(), kDevicectl);
    ProcessOptions options;
    options.timeout = std::chrono::milliseconds(20000);
    return run_process(args, options);
}

}  // namespace

// One test: two tests binding the same ports would only skip each other under ctest -j.
TEST(DevicectlScan, PrintsTheEmulatorsFoundAsATableOrJson) {
    TwoEmulators emulators;
    if (!emulators.why_not.empty()) GTEST_SKIP() << "candidate port in use here: " << emulators.why_not;
    ProcessResult r = run_devicectl({"scan"});
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0);
    std::vector<std::string> lines;
    size_t start = 0;
    // Collects only lines that end in a newline, so an unfinished last line would be left out.
    for (size_t nl; (nl = r.output.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(r.output.substr(start, nl - start));
    ASSERT_FALSE(lines.empty()) << r.output;
    EXPECT_EQ(lines[0].rfind("instance_id", 0), 0u) << r.output;
    // The space after the id keeps "MuMuPlayer_Instance_1" from matching a row for
    // "MuMuPlayer_Instance_10". A missing row gives an empty string, which fails the checks on its
    // cells.
    auto row_of = [&](const std::string& id) -> std::string {
        for (const auto& l : lines)
            if (l.rfind(id + " ", 0) == 0) return l;
        return "";
    };
    std::string mumu = row_of("MuMuPlayer_Instance_1");
    // The cells are checked one at a time because their padding depends on the widest entry in
    // each column. This address is one character shorter than the one on port 58526, so a space
    // must follow it.
    EXPECT_NE(mumu.find("  MuMu Player  "), std::string::npos) << r.output;
    EXPECT_NE(mumu.find("  127.0.0.1:7555 "), std::string::npos) << r.output;
    EXPECT_NE(mumu.find("  online"), std::string::npos) << r.output;
    std::string wsa = row_of("WindowsSubsystemforAndroid_Instance_1");
    EXPECT_NE(wsa.find("  Windows Subsystem for Android  127.0.0.1:58526  online"), std::string::npos) << r.output;

    ProcessResult j = run_devicectl({"scan", "--json"});
    ASSERT_TRUE(j.started) << j.error;
    EXPECT_EQ(j.exit_code, 0);
    auto records = nlohmann::json::parse(j.output);
    ASSERT_TRUE(records.is_array());
    // Whole objects are compared, so a missing, extra or changed key in a record fails the search
    // below.
    auto expected_mumu = nlohmann::json{{"instance_id", "MuMuPlayer_Instance_1"},
                                        {"emulator_brand", "MuMu Player"},
                                        {"adb_address", "127.0.0.1:7555"},
                                        {"status", "online"}};
    auto expected_wsa = nlohmann::json{{"instance_id", "WindowsSubsystemforAndroid_Instance_1"},
                                       {"emulator_brand", "Windows Subsystem for Android"},
                                       {"adb_address", "127.0.0.1:58526"},
                                       {"status", "online"}};
    // Looks for the two records anywhere in the list, since other emulators running on the machine
    // may be listed too.
    EXPECT_NE(std::find(records.begin(), records.end(), expected_mumu), records.end()) << j.output;
    EXPECT_NE(std::find(records.begin(), records.end(), expected_wsa), records.end()) << j.output;

    ProcessResult bad = run_devicectl({"scan", "--bogus"});
    EXPECT_EQ(bad.exit_code, 2);
}
