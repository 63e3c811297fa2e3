// Texts of an uncaught error: the error report, the crash report file, the
// error box, and the hook's steps that need no window.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace talmyr {

// The platform's name as the start-up log and the crash report give it
// ("win32", "linux", "darwin").
const char* platform_name();

// "<type>: <message>" of an exception ("std::runtime_error: boom").
std::string describe_exception(std::exception_ptr error);

// The error report: a header, the step during which the error arose, and as
// its last line the error's type and message; ends with a line end.
std::string error_report(std::exception_ptr error, std::string_view during_step);

// The report of an error raised while the report `first` was being handled.
std::string chained_report(const std::string& first, const std::string& second);

// The arguments in list notation: ['C:\\Bots\\bot.exe', '-x'].
std::string arguments_list(const std::vector<std::string>& args);

// Content of crash_report.txt: the header lines, an empty line, the report.
std::string crash_report_text(const std::string& executable, const std::vector<std::string>& args,
                              const std::string& report);

// Text of the error box: the last 800 characters (code points) of the report
// and the names of the two files that hold the details.
std::string crash_box_text(const std::string& report, const std::string& crash_file_name,
                           const std::string& log_file_name);

inline constexpr const char* kCrashBoxTitle = "Application Error";

// The hook's steps up to the box: the start-up log entries and the report
// file (failures to write it are logged). Returns the box text.
std::string record_crash(const std::string& report, const std::string& executable,
                         const std::vector<std::string>& args);

}  // namespace talmyr
