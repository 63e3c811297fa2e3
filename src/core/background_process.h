// A program started from an argument list (no shell) that runs on beside
// the caller until it ends or is stopped: a local service a tool or a test
// talks to while it runs. run_process (core/subprocess.h) is for programs
// run to their end.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talmyr {

struct BackgroundOptions {
    std::string stdout_file;  // created or truncated; empty: discarded
    std::string stderr_file;  // created or truncated; empty: discarded
};

class BackgroundProcess {
public:
    // Starts argv[0] (a path, or a name looked up on PATH) with argv[1..],
    // standard input empty. Null with `error` set when it cannot start (also
    // when an output file cannot be made). No console window on Windows.
    static std::unique_ptr<BackgroundProcess> start(const std::vector<std::string>& argv,
                                                    const BackgroundOptions& options, std::string* error);
    // Stops the program if it still runs.
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // Its exit code once it has ended by itself within `limit`; nullopt while
    // it still runs. A program ended by a signal gives 128 + the signal.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit);
    bool running() { return !wait_for_exit(std::chrono::milliseconds(0)); }
    // Ends it at once (SIGKILL; TerminateProcess) and waits for its end.
    void stop();
    // False where the system gives no handle of the program: wine starting a
    // Linux program. Such a program can be neither watched nor stopped from
    // here (running() stays true, stop() does nothing) and must end by itself;
    // wine hands it neither standard output nor error either.
    bool watched() const;

private:
    BackgroundProcess() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace talmyr
