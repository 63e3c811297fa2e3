// Child processes started from an argument list, never through a shell.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace talmyr {

struct ProcessResult {
    bool started = false;    // false: the program could not be started (see error)
    bool timed_out = false;  // killed after the time-out
    int exit_code = -1;      // exit status when it ended by itself
    std::string output;      // standard output (and standard error when merged)
    std::string error;       // why it could not be started, or empty
    unsigned long start_error = 0;  // the system's error number when it could not be started (GetLastError, errno)
};

struct ProcessOptions {
    std::chrono::milliseconds timeout{10000};
    bool merge_stderr = false;          // standard error into `output`; else discarded
    size_t max_output = 64u << 20;      // output beyond this is read and dropped
    std::string stdin_data;             // written to the child's standard input
    // Windows: the last argument goes on the command line as it stands, never
    // quoted (for programs that read the rest of the line themselves, as an
    // NSIS installer reads /D=<folder>). POSIX passes every argument as is.
    bool last_arg_verbatim = false;
};

// Runs argv[0] (a path, or a name looked up on PATH) with the arguments argv[1..],
// waits up to options.timeout, kills it after that. No console window on Windows.
// Under wine a Linux program (an ELF file or a script) is started and left
// alone: wine tells nothing about it, so the call returns once it started,
// with no output, no standard input and exit_code -1.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Windows: runs argv[0] as administrator, Windows asking the user once for
// consent (ShellExecuteExW with "runas"), with the arguments of the command
// line run_process would build; waits up to options.timeout and then ends it
// when it may. Nothing is read from it or written to it. A refusal by the user
// is start_error ERROR_CANCELLED (1223). Elsewhere: not started, "not
// supported here".
ProcessResult run_process_elevated(const std::vector<std::string>& argv, const ProcessOptions& options = {});

#ifdef _WIN32
// True when `program` (argv[0]: a path, or a name looked up on PATH) is a
// Linux program (an ELF file or a script) and this process runs under wine.
// wine starts such a program but answers with no handles for it: the
// process information it hands back holds whatever its stack held, which can
// be handles of ours (a socket, an event). Such a child can only be started
// and left alone: nothing of what CreateProcess returned is used or closed.
bool linux_program_under_wine(const std::string& program);
#endif

// Quotes one argument for a Windows command line (CommandLineToArgvW rules).
// Exposed for tests; unused on POSIX.
std::string quote_windows_arg(const std::string& arg);

}  // namespace talmyr
