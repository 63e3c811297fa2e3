// The report of a native crash (an access violation or another structured
// exception that no code handles, in any thread) and of std::terminate: the
// same crash_report.txt and start-up log entries as an uncaught error, with
// the exception's code, address and module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talmyr {

// What the system tells of a native crash.
struct NativeCrash {
    uint32_t code = 0;             // the exception code (0xC0000005, ...)
    uint64_t address = 0;          // where it arose
    const char* module = "";       // UTF-8 path of the module holding `address`; "" when none
    uint64_t module_base = 0;      // that module's load address
    int access = -1;               // access violations: 0 read, 1 write, 8 execute; else -1
    uint64_t access_address = 0;   // the address that could not be accessed
    uint32_t thread_id = 0;
};

// The name of a Windows exception code ("EXCEPTION_ACCESS_VIOLATION"), or
// nullptr for a code without one.
const char* native_exception_name(uint32_t code);

// The error report of a native crash, as error_report() shapes one: the
// header, the start-up step and the thread, and as its last line
// "<name>: exception 0x<code> at 0x<address> in <module>+0x<offset>" with the
// access that failed. Written into `out` without allocation (a crash may come
// from a broken heap), cut to fit and always NUL-terminated; returns its length.
size_t format_native_crash(char* out, size_t size, const NativeCrash& crash, const char* step);

// Installs the crash hooks for the rest of the process: on Windows the
// unhandled-exception filter, which writes the report of a native crash into
// diagnostic_paths() (fixed before this call) and then leaves the crash to
// the filter that was there before; everywhere a std::terminate handler that
// records the crash as an uncaught error (record_crash) and ends the process
// with exit status 1. The window replaces the terminate handler with its own,
// which also shows the error box.
void install_crash_hooks(const std::string& executable, const std::vector<std::string>& args);

}  // namespace talmyr
