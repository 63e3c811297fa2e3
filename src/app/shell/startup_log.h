// The start-up log ("startup_log.txt") and the copies of standard output and
// standard error beside the program. Nothing here ever reports an error: a
// failed write is simply lost.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

namespace talmyr {

// The log folder and the diagnostic files in it, fixed once at start-up.
struct DiagnosticPaths {
    std::string log_dir;
    std::string log_file;         // startup_log.txt
    std::string crash_file;       // crash_report.txt
    std::string stdout_log_file;  // Tobrenix_Talmyr_Bot.out.txt
    std::string stderr_log_file;  // Tobrenix_Talmyr_Bot.err.txt
};

// The four files inside `log_dir`.
DiagnosticPaths diagnostic_paths_in(const std::string& log_dir);

// Sets the paths that write_startup_log, the output copies and the crash
// report use. Called once by the start-up, before any of them.
void set_diagnostic_paths(const DiagnosticPaths& paths);
const DiagnosticPaths& diagnostic_paths();

// One entry of the start-up log: "[YYYY-mm-dd HH:MM:SS] " + message + "\n".
// A message of several lines stays as it is (only its first line is stamped).
std::string startup_log_entry(const std::tm& local_time, std::string_view message);

// Appends one time-stamped entry to the start-up log, then writes the message
// and a line end to standard output. When the log cannot be written, nothing
// reaches standard output either. Never fails.
void write_startup_log(std::string_view message);

// The message of the last write_startup_log call (what the start-up was doing).
std::string last_startup_step();

// The same message, its first kStartupStepChars - 1 bytes, copied into `out`
// (NUL-terminated) without locks or allocation: for a crashing thread, which
// may hold the log's lock or have broken the heap.
inline constexpr size_t kStartupStepChars = 256;
void copy_last_startup_step(char* out, size_t size);

// The stream tee: everything written goes to the replaced stream (when there
// is one) and is appended to the copy file, which is opened and closed at every
// write, so the file is complete at any moment. Errors of either side are
// ignored and never disturb the other side.
class Logger {
public:
    // `terminal` is the descriptor of the replaced stream, -1 when absent.
    Logger(std::string filename, int terminal) : filename(std::move(filename)), terminal(terminal) {}

    void write(std::string_view message) const;
    // Nothing is buffered here; the copy file is not touched.
    void flush() const {}

    std::string filename;
    int terminal;
};

// Makes everything that the process and its libraries write to standard output
// and standard error pass through a Logger over each file (descriptor-level,
// so C, C++ and Qt output alike). Returns false where this is not supported.
bool install_output_copies(const std::string& stdout_file, const std::string& stderr_file);

// Puts the original streams back and copies what is still in transit. Safe to
// call when nothing was installed, and more than once.
void stop_output_copies();

// Writes `text` to the original standard error and appends it to the error
// copy, without locks or allocation: safe inside a signal handler.
void write_stderr_from_signal_handler(const char* text, size_t size);

// Opens a file by its UTF-8 path with a C stdio mode ("a", "w", "r").
std::FILE* open_utf8_file(const std::string& path, const char* mode);

}  // namespace talmyr
