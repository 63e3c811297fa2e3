// A program started in the background from an argument list (no shell), for
// tests that watch a whole program run: environment changes, a working
// directory, standard input from /dev/null and output into files.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talmyr::testing {

struct ChildOptions {
    // Variables to set (a value) or remove (nullopt) on top of this process's environment.
    std::map<std::string, std::optional<std::string>> env;
    std::string cwd;          // empty: this process's
    std::string stdout_file;  // empty: /dev/null
    std::string stderr_file;  // empty: /dev/null
    // The child's address space in bytes (setrlimit RLIMIT_AS in the child).
    std::optional<unsigned long long> memory_limit;
};

class ChildProcess {
public:
    // Starts argv[0] (a path) with argv; throws std::runtime_error when it cannot start.
    ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options);
    // Kills the child if it still runs and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    void signal(int sig);
    // The exit code once the child has ended by itself within `limit`
    // (-1000 - signal number when a signal ended it); nullopt when it still runs.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit);

private:
    int pid_ = -1;
    std::optional<int> status_;
};

// What a program run to its end within bounds gave.
struct BoundedRun {
    std::optional<int> exit_code;  // nullopt: still running at the time limit (then killed)
    std::string out;               // standard output
    std::string err;               // standard error
};

// Runs the program with its address space capped at `memory` bytes and its
// standard input empty, and waits up to `limit` for it to end.
BoundedRun run_bounded(const std::vector<std::string>& argv, unsigned long long memory,
                       std::chrono::milliseconds limit, ChildOptions options = {});

// Polls `condition` every 20 ms until it holds or `limit` has passed; returns
// whether it held. A guard against hanging, not a measure of speed.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit);

}  // namespace talmyr::testing
