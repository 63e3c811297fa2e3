// warreport on a stored demo run (the emulator's record and the bot's log of
// scripts/demo-run with war.json and demo.json): the session's events are
// judged by what the emulator saw the bot do, whatever the bot's log holds.
#include "core/subprocess.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace talmyr;
using talmyr::testing::TempDir;

const std::string kData = std::string(TALMYR_SOURCE_DIR) + "/tests/tools/data/";

std::vector<std::string> lines_of_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string without(const std::vector<std::string>& lines, const std::string& text) {
    std::string out;
    for (const auto& l : lines)
        if (text.empty() || l.find(text) == std::string::npos) out += l + "\n";
    return out;
}

TEST(WarReportSession, TheSessionIsJudgedByTheRecordNotByTheLog) {
    const auto record = lines_of_file(kData + "demo_devsim.log");
    const auto log = lines_of_file(kData + "demo_bot.log");
    ASSERT_GT(record.size(), 100u);
    ASSERT_GT(log.size(), 50u);
    struct Row {
        const char* why;
        std::string record_drop, log_drop;  // lines holding these are left out ("": none)
        int exit_code;
        const char* text;
    };
    const Row rows[] = {
        {"the stored run", "", "", 0, "expected: popup, network, relaunch -> OK"},
        // A device error ended the pass of the relaunch's City View wait: the
        // game was up and the next pass marched, but its line never came.
        {"no relaunch line in the log", "", "Game successfully relaunched", 0, "expected: popup, network, relaunch -> OK"},
        // The notice came and went while the bot looked at it elsewhere than in its network wait.
        {"no network line in the log", "", "Network loading detected", 0, "expected: popup, network, relaunch -> OK"},
        {"the popup never tapped away, the log saying it was", "event overlay advert hidden by tap", "", 1,
         "NOT AS EXPECTED (missing: popup)"},
        {"the notice never waited out, the log saying it was seen", "event overlay offline hidden after", "", 1,
         "NOT AS EXPECTED (missing: network)"},
        {"the game never started again, the log saying it was", "event game started by launch", "", 1,
         "NOT AS EXPECTED (missing: relaunch)"},
    };
    for (const Row& r : rows) {
        TempDir dir("war_report_session");
        const auto devsim_log = dir.write("devsim.log", without(record, r.record_drop));
        const auto bot_log = dir.write("bot.log", without(log, r.log_drop));
        ProcessOptions o;
        o.timeout = std::chrono::seconds(60);
        ProcessResult p = run_process({std::string(TALMYR_BINARY_DIR) + "/tools/warreport/warreport", "report",
                                       "--scenario", std::string(TALMYR_SOURCE_DIR) + "/scripts/demo-data/war.json",
                                       "--settings", std::string(TALMYR_SOURCE_DIR) + "/scripts/demo-data/demo.json",
                                       "--devsim-log", devsim_log.string(), "--bot-log", bot_log.string()},
                                      o);
        EXPECT_EQ(p.exit_code, r.exit_code) << r.why << "\n" << p.output;
        EXPECT_THAT(p.output, ::testing::HasSubstr("11 of 11 rallies handled as expected.")) << r.why;
        EXPECT_THAT(p.output, ::testing::HasSubstr(r.text)) << r.why;
    }
}

}  // namespace
