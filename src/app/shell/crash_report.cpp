/*
 * Turns an uncaught error into readable text and stores it. An exception pointer becomes a line of
 * type and message, then a report that names the start-up step; record_crash puts system,
 * executable and arguments before that report, writes the crash file, logs the outcome and returns
 * the text for an error box. The other functions only build strings. record_crash takes its file
 * paths from diagnostic_paths(), so these have to be set before it runs.
 */
#include "app/shell/crash_report.h"

#include "app/shell/startup_log.h"
#include "core/py_format.h"
#include "core/utf8.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <typeinfo>

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

namespace talmyr {

namespace {

std::string demangle(const char* name) {
#if defined(__GNUC__)
    int status = 0;
    // The demangled name is allocated with malloc, hence std::free as the deleter. A name that
    // cannot be demangled is returned as it came.
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    if (status == 0 && out) return out.get();
#endif
    return name;
}

// Byte offset where the last `count` code points of `s` begin.
size_t tail_start(const std::string& s, size_t count) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < s.size();) {
        starts.push_back(i);
        char32_t cp;
        next_utf8(s, i, &cp);
    }
    // For "aéb" the starts are 0, 1 and 3, so a count of 2 gives offset 1 and a cut never falls
    // inside a multi-byte character.
    return starts.size() <= count ? 0 : starts[starts.size() - count];
}

}  // namespace

const char* platform_name() {
#if defined(_WIN32)
    return "win32";
#elif defined(__APPLE__)
    return "darwin";
#else
    return "linux";
#endif
}

std::string describe_exception(std::exception_ptr error) {
    if (!error) return "UnknownError: no error";
    try {
        // An exception_ptr cannot be inspected directly; rethrowing it lets the handlers below see
        // the object.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // std::exception is polymorphic, so typeid gives the thrown type and not the base class.
        return demangle(typeid(e).name()) + ": " + e.what();
    } catch (...) {
#if defined(__GNUC__)
        // Reached for thrown values of other types: a thrown int gives "int: (not a
        // std::exception)".
        if (const std::type_info* type = abi::__cxa_current_exception_type())
            return demangle(type->name()) + ": (not a std::exception)";
#endif
        return "UnknownError: (not a std::exception)";
    }
}

std::string error_report(std::exception_ptr error, std::string_view during_step) {
    std::string report = "Traceback (most recent call last):\n";
    report += "  During the start-up step: ";
    report += during_step.empty() ? std::string_view("(none)") : during_step;
    report += '\n';
    report += describe_exception(error);
    report += '\n';
    return report;
}

std::string chained_report(const std::string& first, const std::string& second) {
    return first + "\nDuring handling of the above exception, another exception occurred:\n\n" + second;
}

std::string arguments_list(const std::vector<std::string>& args) { return py::str_list(args); }

std::string crash_report_text(const std::string& executable, const std::vector<std::string>& args,
                              const std::string& report) {
    return std::string("=== CRASH REPORT ===\n") + "System: " + platform_name() + "\n" + "Executable: " + executable +
           "\n" + "Arguments: " + arguments_list(args) + "\n\n" + report;
}

std::string crash_box_text(const std::string& report, const std::string& crash_file_name,
                           const std::string& log_file_name) {
    // The end of the report is kept because its last line holds the error's type and message; of
    // 1000 characters the first 200 are dropped.
    return "The application crashed with the following error:\n\n" + report.substr(tail_start(report, 800)) +
           "\n\nDetails have been saved to '" + crash_file_name + "' and '" + log_file_name + "'.";
}

std::string record_crash(const std::string& report, const std::string& executable,
                         const std::vector<std::string>& args) {
    const DiagnosticPaths& paths = diagnostic_paths();
    write_startup_log("!!! UNCAUGHT EXCEPTION DETECTED !!!");
    std::string content = crash_report_text(executable, args, report);
    std::FILE* f = open_utf8_file(paths.crash_file, "w");
    if (!f) {
        write_startup_log(std::string("Failed to write crash_report.txt: ") + std::strerror(errno));
    } else {
        bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
        // Saved before fclose, which may set errno itself.
        int err = errno;
        // fclose writes out what is still buffered, so a full disk may show only here. It stands
        // left of && so that the file is closed after a failed write too.
        ok = std::fclose(f) == 0 && ok;
        if (!ok) write_startup_log(std::string("Failed to write crash_report.txt: ") + std::strerror(err ? err : errno));
    }
    // Logged whether or not the file could be written, so the log can still hold the report when
    // the file does not.
    write_startup_log("Traceback:\n" + report);
    namespace fs = std::filesystem;
    return crash_box_text(report, fs::path(paths.crash_file).filename().string(),
                          fs::path(paths.log_file).filename().string());
}

}  // namespace talmyr
