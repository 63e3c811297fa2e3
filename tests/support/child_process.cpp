/*
 * Starts a program with a prepared environment and redirected standard streams, then polls for its
 * end. The constructor takes one of two routes: posix_spawn normally, or fork and execve when an
 * address-space limit is asked for. Either way pid_ holds the child, and status_ stays empty until
 * wait_for_exit has reaped it; signal and the destructor check both before they touch the process.
 * run_bounded builds on this by sending output into a temporary folder and reading it back once
 * the child is gone.
 */
#include "support/child_process.h"

#include "support/temp_dir.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/resource.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace talmyr::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // Splits at the first '=', so "A=b=c" gives name A and value "b=c".
        size_t eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : options.env) {
        if (value) env[name] = *value;
        else env.erase(name);
    }
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp, args;
    // envp and args hold pointers into env_strings and argv_copy, so neither vector may change
    // from here until the child has started.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    auto out = [](const std::string& f) { return f.empty() ? std::string("/dev/null") : f; };
    posix_spawn_file_actions_addopen(&actions, 1, out(options.stdout_file).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, out(options.stderr_file).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so relative output paths resolve against this
    // process's directory, not the child's cwd. The fork route keeps the same order.
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    pid_t pid = -1;
    if (options.memory_limit) {
        // posix_spawn cannot set a limit: fork, and only async-signal-safe
        // calls in the child (everything was prepared above).
        posix_spawn_file_actions_destroy(&actions);
        std::string out_path = out(options.stdout_file), err_path = out(options.stderr_file);
        // Soft and hard limit are equal, so an unprivileged child cannot raise its own cap.
        struct rlimit limit = {static_cast<rlim_t>(*options.memory_limit), static_cast<rlim_t>(*options.memory_limit)};
        pid = ::fork();
        if (pid < 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(errno));
        if (pid == 0) {
            int in_fd = ::open("/dev/null", O_RDONLY);
            int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // _exit skips exit handlers and stdio flushing, which would otherwise run on the
            // copies inherited from the parent. Failures after the fork reach the caller as exit
            // code 127, not as an exception.
            if (in_fd < 0 || out_fd < 0 || err_fd < 0) ::_exit(127);
            ::dup2(in_fd, 0);
            ::dup2(out_fd, 1);
            ::dup2(err_fd, 2);
            if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        pid_ = pid;
        return;
    }
    int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so the message is built from rc and not from
    // errno.
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    pid_ = pid;
}

BoundedRun run_bounded(const std::vector<std::string>& argv, unsigned long long memory,
                       std::chrono::milliseconds limit, ChildOptions options) {
    TempDir folder("talmyr_bounded");
    // Replaces any output files and memory limit the caller set; env and cwd pass through
    // unchanged.
    options.stdout_file = (folder.path() / "out").string();
    options.stderr_file = (folder.path() / "err").string();
    options.memory_limit = memory;
    BoundedRun run;
    {
        ChildProcess child(argv, options);
        run.exit_code = child.wait_for_exit(limit);
    }  // killed here when it did not end
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // Read only after the block above has ended the child, so it is no longer writing to these
    // files.
    run.out = slurp(options.stdout_file);
    run.err = slurp(options.stderr_file);
    return run;
}

ChildProcess::~ChildProcess() {
    // Once status_ is set the child is reaped and its pid may belong to another process, so it
    // must not be signalled. A pid of -1 would make kill address every process it may reach.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void ChildProcess::signal(int sig) {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds limit) {
    if (status_) return status_;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Exit code 3 is stored as 3; an end by SIGKILL (9) is stored as -1009, outside the
            // range of real exit codes.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
            return status_;
        }
        // Checked after waitpid, so even a zero limit looks at the child once.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace talmyr::testing
