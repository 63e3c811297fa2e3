/*
 * Runs real child processes, reads the live process and port tables, and parses a BlueStacks
 * configuration written to a scratch folder. The process and port tests compare the answers with
 * what the test knows of itself: its own pid and a listener it holds open. The configuration tests
 * steer the lookup through the ProgramData environment variable, which the whole process shares,
 * so a guard object puts the earlier value back.
 */
#include "device/host_inventory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>

#include "core/socket.h"

// The Linux side of the host layer, against this machine's /proc.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

using namespace talmyr;
namespace fs = std::filesystem;

namespace {

// A fresh folder under the system temp folder, removed at the end.
struct TempDir {
    fs::path path;
    TempDir() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("inventory_test_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~TempDir() {
        // The error_code overload reports a failed removal here instead of throwing, since an
        // exception leaving a destructor would end the test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void write_file(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the data is in the file before
    // the caller reads it.
    std::ofstream(p, std::ios::binary) << data;
}

// Sets ProgramData for one test and restores the previous state after it.
struct ProgramDataVar {
    // Empty means the variable was not set, which differs from set to an empty string; the
    // destructor picks setenv or unsetenv by it.
    std::optional<std::string> saved;
    ProgramDataVar() {
        if (const char* v = std::getenv("ProgramData")) saved = v;
    }
    ~ProgramDataVar() {
        if (saved)
            setenv("ProgramData", saved->c_str(), 1);
        else
            unsetenv("ProgramData");
    }
};

}  // namespace

TEST(RunHostTool, OutputOnlyFromAToolThatSucceeds) {
    TempDir dir;
    write_file(dir.path / "a.txt", "printed\n");
    // The arguments reach the tool as they stand: no shell expands $HOME or strips the quotes, and
    // echo joins the two with a space.
    EXPECT_EQ(run_host_tool({"/bin/echo", "a, \"b\"", "$HOME"}), "a, \"b\" $HOME\n");
    // Success without output is an empty string, kept apart from the nullopt of a failure.
    EXPECT_EQ(run_host_tool({"true"}), "");
    EXPECT_EQ(run_host_tool({"false"}), std::nullopt);
    // Prints a line and then fails on the missing file: the output does not count.
    EXPECT_EQ(run_host_tool({"cat", (dir.path / "a.txt").string(), (dir.path / "missing").string()}), std::nullopt);
    EXPECT_EQ(run_host_tool({(dir.path / "no-such-tool").string()}), std::nullopt);
    EXPECT_EQ(run_host_tool({}), std::nullopt);
}

TEST(RunHostTool, AToolThatHangsCountsAsEmptyAfterTheTimeOut) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(run_host_tool({"sleep", "30"}, std::chrono::milliseconds(200)), std::nullopt);
    // The bound leaves a slow machine ample room over the 200 ms limit, yet stays below the 30 s
    // that waiting for the child would take.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

TEST(GetRunningProcesses, ListsThisProcessUnderItsProgramName) {
    PidToName processes = get_running_processes();
    auto self = processes.find(static_cast<ProcessId>(getpid()));
    ASSERT_NE(self, processes.end());
    // The test binary must be built under this name. At 26 characters it is longer than the 15
    // that Linux keeps in /proc/<pid>/comm, so a name cut to that length fails here.
    EXPECT_EQ(self->second, "device_host_inventory_test");
    EXPECT_TRUE(processes.count(1));
    for (const auto& [pid, name] : processes) {
        EXPECT_FALSE(name.empty()) << pid;
        for (char c : name) EXPECT_FALSE(c >= 'A' && c <= 'Z') << name;
    }
}

TEST(GetNetstatListeningPorts, FindsOurListenerWithOurProcessId) {
    std::string err;
    // Port 0 lets the system choose a free port. The listener has to stay open until the table has
    // been read.
    TcpListener listener = TcpListener::listen_on(0, &err);
    ASSERT_TRUE(listener.valid()) << err;
    int closed_port = pick_free_port();
    PortToPid ports = get_netstat_listening_ports();
    auto mine = ports.find(listener.port());
    ASSERT_NE(mine, ports.end());
    EXPECT_EQ(mine->second, static_cast<ProcessId>(getpid()));
    if (closed_port != listener.port()) {
        EXPECT_FALSE(ports.count(closed_port));
    }
    for (const auto& [port, pid] : ports) EXPECT_TRUE(is_valid_port(port));
}

TEST(BlueStacksConfig, PathComesFromProgramData) {
    ProgramDataVar restore;
    unsetenv("ProgramData");
    EXPECT_EQ(bluestacks_config_path(), std::nullopt);
    EXPECT_TRUE(parse_bluestacks_config().empty());
    setenv("ProgramData", "", 1);
    EXPECT_EQ(bluestacks_config_path(), std::nullopt);
    setenv("ProgramData", "/data/pd", 1);
    EXPECT_EQ(bluestacks_config_path(), fs::path("/data/pd/BlueStacks_nxt/bluestacks.conf"));
}

TEST(BlueStacksConfig, ReadsTheFileAndAnswersEmptyWhenItIsNotAFile) {
    ProgramDataVar restore;
    TempDir dir;
    setenv("ProgramData", dir.path.c_str(), 1);
    fs::path conf = dir.path / "BlueStacks_nxt" / "bluestacks.conf";

    EXPECT_TRUE(parse_bluestacks_config().empty());  // missing

    write_file(conf,
               "bst.instance.Pie64.display_name=\"Main Instance\"\n"
               "bst.instance.Pie64.status.adb_port=\"5555\"\n"
               "bst.instance.Pie64_1.status.adb_port=\"5565\"\n");
    // Pie64_1 has no display_name line, so its name is made from "BlueStacks " and the instance's
    // key.
    EXPECT_EQ(parse_bluestacks_config(), (BlueStacksInstances{{5555, "Main Instance"}, {5565, "BlueStacks Pie64_1"}}));

    fs::remove(conf);
    fs::create_directories(conf);  // a folder where the file belongs
    EXPECT_TRUE(parse_bluestacks_config().empty());
    // The path must be free again, because mkfifo fails on an existing entry.
    fs::remove(conf);

    // A FIFO would block a reader forever; it must be refused, not read.
    ASSERT_EQ(mkfifo(conf.c_str(), 0600), 0);
    EXPECT_TRUE(parse_bluestacks_config().empty());
}

#endif
