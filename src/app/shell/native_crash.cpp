/*
 * Records crashes that no handler caught, by two routes. A terminate handler covers C++ errors: it
 * builds a report with ordinary strings, passes it to record_crash and exits. On Windows a
 * top-level exception filter covers native faults: it formats the report into fixed buffers and
 * writes the log and the crash file through system calls. install_crash_hooks prepares the paths
 * and the header for that filter, so the diagnostic paths have to be set before it is called. Each
 * route has an atomic guard against being entered again while it is reporting.
 */
#include "app/shell/native_crash.h"

#include "app/shell/crash_report.h"
#include "app/shell/startup_log.h"

#include <atomic>
#include <cstdlib>
#include <exception>

#ifdef _WIN32
#include "core/utf8.h"

#include <windows.h>
#endif

namespace talmyr {

namespace {

// Appends to a fixed buffer, keeping room for the final NUL.
struct Out {
    // The buffer belongs to the caller. `size` must be at least 1 and `len` stays below it, since
    // each method ends by writing a NUL at buf[len].
    char* buf;
    size_t size;
    size_t len = 0;

    // Text that does not fit is cut without notice: with a size of 8, "abcdefghij" is stored as
    // "abcdefg" and a NUL.
    void text(const char* s) {
        while (*s && len + 1 < size) buf[len++] = *s++;
        buf[len] = '\0';
    }
    // 0x and `digits` upper-case hex digits (more when the value needs them).
    void hex(uint64_t value, int digits) {
        // A 64-bit value has at most 16 hex digits, so `digits` may not exceed the 17 places here.
        char tmp[17];
        int n = 0;
        // Digits come out lowest first and are copied back in reverse: 0x1F with 8 digits is
        // collected as F, 1 and six zeros, and written as 0x0000001F.
        do {
            tmp[n++] = "0123456789ABCDEF"[value & 0xF];
            value >>= 4;
        } while (value != 0 || n < digits);
        text("0x");
        while (n > 0 && len + 1 < size) buf[len++] = tmp[--n];
        buf[len] = '\0';
    }
    void dec(uint64_t value) {
        // The largest 64-bit value has 20 decimal digits. The loop body runs once even for 0,
        // which gives "0".
        char tmp[21];
        int n = 0;
        do {
            tmp[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0 && len + 1 < size) buf[len++] = tmp[--n];
        buf[len] = '\0';
    }
};

struct CodeName {
    uint32_t code;
    const char* name;
};

// The codes Windows' headers name EXCEPTION_*, and the two a C++ program
// meets besides (a stack buffer check, a C runtime's invalid argument).
constexpr CodeName kExceptionNames[] = {
    {0xC0000005u, "EXCEPTION_ACCESS_VIOLATION"},
    {0x80000002u, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {0x80000003u, "EXCEPTION_BREAKPOINT"},
    {0x80000004u, "EXCEPTION_SINGLE_STEP"},
    {0xC000008Cu, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008Du, "EXCEPTION_FLT_DENORMAL_OPERAND"},
    {0xC000008Eu, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
    {0xC000008Fu, "EXCEPTION_FLT_INEXACT_RESULT"},
    {0xC0000090u, "EXCEPTION_FLT_INVALID_OPERATION"},
    {0xC0000091u, "EXCEPTION_FLT_OVERFLOW"},
    {0xC0000092u, "EXCEPTION_FLT_STACK_CHECK"},
    {0xC0000093u, "EXCEPTION_FLT_UNDERFLOW"},
    {0xC0000094u, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    {0xC0000095u, "EXCEPTION_INT_OVERFLOW"},
    {0xC0000096u, "EXCEPTION_PRIV_INSTRUCTION"},
    {0xC0000006u, "EXCEPTION_IN_PAGE_ERROR"},
    {0xC000001Du, "EXCEPTION_ILLEGAL_INSTRUCTION"},
    {0xC0000025u, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
    {0xC00000FDu, "EXCEPTION_STACK_OVERFLOW"},
    {0xC0000026u, "EXCEPTION_INVALID_DISPOSITION"},
    {0x80000001u, "EXCEPTION_GUARD_PAGE"},
    {0xC0000008u, "EXCEPTION_INVALID_HANDLE"},
    {0xC0000409u, "STATUS_STACK_BUFFER_OVERRUN"},
    {0xC0000417u, "STATUS_INVALID_CRUNTIME_PARAMETER"},
};

// Null for other values makes format_native_crash leave out the part about the accessed address.
const char* access_word(int access) {
    switch (access) {
        case 0: return "reading";
        case 1: return "writing";
        case 8: return "executing";
        default: return nullptr;
    }
}

}  // namespace

// Returns a pointer to a string literal, so the lookup allocates nothing and the result stays
// valid during a crash. Unknown codes give null, and the report then says "NativeException".
const char* native_exception_name(uint32_t code) {
    for (const CodeName& entry : kExceptionNames)
        if (entry.code == code) return entry.name;
    return nullptr;
}

// Returns the length without the final NUL. Code 0xC0000005 at 0x7FF612341234 in a module
// "bot.exe" loaded at 0x7FF612340000, reading address 0, gives "EXCEPTION_ACCESS_VIOLATION:
// exception 0xC0000005 at 0x00007FF612341234 in bot.exe+0x1234 (reading address
// 0x0000000000000000)". A report longer than the buffer loses its end.
size_t format_native_crash(char* out, size_t size, const NativeCrash& crash, const char* step) {
    // Out needs room for at least the NUL, so an empty buffer is not touched.
    if (size == 0) return 0;
    Out o{out, size};
    o.buf[0] = '\0';
    o.text("Traceback (most recent call last):\n  During the start-up step: ");
    o.text(step && *step ? step : "(none)");
    o.text("\n  In thread ");
    o.dec(crash.thread_id);
    o.text("\n");
    const char* name = native_exception_name(crash.code);
    o.text(name ? name : "NativeException");
    o.text(": exception ");
    o.hex(crash.code, 8);
    o.text(" at ");
    o.hex(crash.address, 16);
    // The base must not lie above the address, or the unsigned subtraction below would wrap round.
    // The offset stays the same when the module is loaded at another base, which makes reports
    // from different runs comparable.
    if (crash.module && *crash.module && crash.address >= crash.module_base) {
        o.text(" in ");
        o.text(crash.module);
        o.text("+");
        o.hex(crash.address - crash.module_base, 1);
    } else {
        o.text(" in no loaded module");
    }
    if (const char* word = access_word(crash.access)) {
        o.text(" (");
        o.text(word);
        o.text(" address ");
        o.hex(crash.access_address, 16);
        o.text(")");
    }
    o.text("\n");
    return o.len;
}

namespace {

// A terminate handler takes no arguments, so what the report needs is kept here from installation
// on.
std::string g_executable;
std::vector<std::string> g_args;
std::atomic<bool> g_terminating{false};

// A terminate is an uncaught error of its own: the report names the error in
// flight, when there is one.
[[noreturn]] void on_terminate() {
    // exchange returns the previous value, so the first entry goes on and a later one ends the
    // process without another report.
    if (g_terminating.exchange(true)) std::_Exit(1);  // a failure inside this report
    // Null when std::terminate was reached without an exception, as when a joinable std::thread is
    // destroyed.
    std::exception_ptr error = std::current_exception();
    char step[kStartupStepChars];
    copy_last_startup_step(step, sizeof step);
    std::string report = error ? error_report(error, step)
                               : std::string("Traceback (most recent call last):\n  During the start-up step: ") +
                                     (*step ? step : "(none)") +
                                     "\nstd::terminate: called without an active exception\n";
    record_crash(report, g_executable, g_args);
    // Ends the process without running destructors or atexit handlers, which could trip over
    // whatever state the error left behind.
    std::_Exit(1);
}

#ifdef _WIN32

// Everything the filter needs is made ready at installation: a crash may
// come from a broken heap or a thread that holds a lock.
constexpr size_t kPathChars = 4096;
// An empty string here means there is no usable path; write_crash_file and log_entry then return
// without writing.
wchar_t g_crash_file[kPathChars];
wchar_t g_log_file[kPathChars];
char g_header[8192];
size_t g_header_len = 0;
char g_report[8192];
// One UTF-16 unit takes at most 3 bytes in UTF-8, so the longest accepted path, 4095 units, needs
// 12285 of these 12288 bytes.
char g_module[kPathChars * 3];
wchar_t g_module_wide[kPathChars];
LPTOP_LEVEL_EXCEPTION_FILTER g_previous = nullptr;
// 0 stands for no crash so far; Windows gives no thread that id.
std::atomic<DWORD> g_crashing_thread{0};

// The wide form of a UTF-8 path into a fixed buffer; "" when it does not fit.
void wide_path_into(wchar_t* out, size_t size, const std::string& path) {
    out[0] = L'\0';
    if (path.empty()) return;
    // The temporary strings are allocated at installation, so the filter itself only reads the
    // fixed copy.
    std::wstring wide = utf8_to_path(path).wstring();
    if (wide.size() >= size) return;
    wide.copy(out, wide.size());
    out[wide.size()] = L'\0';
}

// Writes `text` with each line end as CR LF: the shell's text files are in
// text mode on Windows. False when a write fails.
bool write_text(HANDLE file, const char* text, size_t size) {
    char chunk[512];
    size_t used = 0;
    auto flush = [&]() {
        DWORD written = 0;
        // A write that stores fewer bytes than asked counts as failed; an empty chunk counts as
        // written.
        bool ok = used == 0 || (WriteFile(file, chunk, static_cast<DWORD>(used), &written, nullptr) && written == used);
        used = 0;
        return ok;
    };
    for (size_t i = 0; i < size; ++i) {
        // One input character can add two bytes. At 510 used bytes a line end still fills the
        // chunk exactly to 512; at 511 the chunk is written out first.
        if (used + 2 > sizeof chunk && !flush()) return false;
        if (text[i] == '\n') chunk[used++] = '\r';
        chunk[used++] = text[i];
    }
    return flush();
}

size_t length(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// One start-up log entry, as write_startup_log writes it: "[stamp] " and the
// two parts of the message, then a line end.
void log_entry(const char* message, const char* more = "") {
    if (!g_log_file[0]) return;
    // FILE_APPEND_DATA puts each write at the end of the file without a seek. OPEN_ALWAYS creates
    // the log if it is missing, and the share flags allow other handles to have it open for
    // reading or writing.
    HANDLE file = CreateFileW(g_log_file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    SYSTEMTIME t;
    GetLocalTime(&t);
    char stamp[32];
    Out o{stamp, sizeof stamp};
    // Pads to two digits, so 7 becomes "07". The whole stamp takes 22 characters of the 32.
    auto two = [&](unsigned v) {
        char d[3] = {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10), '\0'};
        o.text(d);
    };
    o.text("[");
    o.dec(t.wYear);
    o.text("-");
    two(t.wMonth);
    o.text("-");
    two(t.wDay);
    o.text(" ");
    two(t.wHour);
    o.text(":");
    two(t.wMinute);
    o.text(":");
    two(t.wSecond);
    o.text("] ");
    // The chain stops at the first part that fails, so no later part is written after a gap.
    write_text(file, stamp, o.len) && write_text(file, message, length(message)) &&
        write_text(file, more, length(more)) && write_text(file, "\n", 1);
    CloseHandle(file);
}

// "Failed to write crash_report.txt: " and the system's message of the error.
void log_write_failure(DWORD error) {
    wchar_t wide[512];
    // System messages may contain placeholders such as %1; with no arguments to fill them, they
    // have to be left as they are.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, wide,
                             static_cast<DWORD>(sizeof wide / sizeof wide[0]), nullptr);
    while (n > 0 && (wide[n - 1] == L'\r' || wide[n - 1] == L'\n' || wide[n - 1] == L' ')) --n;
    // At most 511 wide characters give 1533 bytes, and the prefix with the longest error number
    // takes 22, so message and NUL fit in 1600.
    char message[1600];
    Out o{message, sizeof message};
    o.text("[WinError ");
    o.dec(error);
    o.text("] ");
    // The text is converted straight into place behind the prefix, with one byte kept for the NUL.
    // If there is no message or the conversion fails, the prefix with the number remains.
    int bytes = n ? WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), message + o.len,
                                        static_cast<int>(sizeof message - o.len - 1), nullptr, nullptr)
                  : 0;
    message[o.len + (bytes > 0 ? bytes : 0)] = '\0';
    log_entry("Failed to write crash_report.txt: ", message);
}

void write_crash_file(size_t report_len) {
    if (!g_crash_file[0]) return;
    // CREATE_ALWAYS empties an existing file, so the file holds one report at a time.
    HANDLE file = CreateFileW(g_crash_file, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        log_write_failure(GetLastError());
        return;
    }
    bool ok = write_text(file, g_header, g_header_len) && write_text(file, g_report, report_len);
    // Read before CloseHandle, which may replace the thread's last error.
    DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok) log_write_failure(error);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
    const DWORD self = GetCurrentThreadId();
    DWORD first = 0;
    // Succeeds for the first thread that crashes. On failure `first` receives the id already
    // stored, which tells a fault within this report (the same id) from a crash on another thread.
    if (!g_crashing_thread.compare_exchange_strong(first, self)) {
        // A crash inside this report goes on as it would have; a second
        // thread's waits for the first thread's report to end the process.
        if (first != self) Sleep(INFINITE);
        return g_previous ? g_previous(info) : EXCEPTION_CONTINUE_SEARCH;
    }
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    NativeCrash crash;
    crash.code = record->ExceptionCode;
    crash.address = reinterpret_cast<uint64_t>(record->ExceptionAddress);
    crash.thread_id = self;
    HMODULE module = nullptr;
    // Looks up the module that contains the faulting address. The reference count is left
    // unchanged, so there is nothing to release. If no module contains it, crash.module is not set
    // here.
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(record->ExceptionAddress), &module)) {
        DWORD n = GetModuleFileNameW(module, g_module_wide, kPathChars);
        // A result equal to kPathChars means that the path was cut. It is treated like a failure:
        // g_module becomes empty, and the report says "in no loaded module".
        int bytes = n > 0 && n < kPathChars
                        ? WideCharToMultiByte(CP_UTF8, 0, g_module_wide, static_cast<int>(n), g_module,
                                              static_cast<int>(sizeof g_module - 1), nullptr, nullptr)
                        : 0;
        g_module[bytes > 0 ? bytes : 0] = '\0';
        crash.module = g_module;
        // On Windows a module handle is the address at which the module is loaded.
        crash.module_base = reinterpret_cast<uint64_t>(module);
    }
    // For these two codes Windows passes the kind of access as the first parameter and the address
    // concerned as the second.
    if ((crash.code == EXCEPTION_ACCESS_VIOLATION || crash.code == EXCEPTION_IN_PAGE_ERROR) &&
        record->NumberParameters >= 2) {
        crash.access = static_cast<int>(record->ExceptionInformation[0]);
        crash.access_address = record->ExceptionInformation[1];
    }
    char step[kStartupStepChars];
    copy_last_startup_step(step, sizeof step);
    size_t report_len = format_native_crash(g_report, sizeof g_report, crash, step);
    log_entry("!!! UNCAUGHT EXCEPTION DETECTED !!!");
    // Written between the two log entries, as in record_crash, so a failure to write the file is
    // logged before the traceback.
    write_crash_file(report_len);
    log_entry("Traceback:\n", g_report);
    // The filter does not end the process itself; the earlier filter or the system's own handling
    // decides what follows.
    return g_previous ? g_previous(info) : EXCEPTION_CONTINUE_SEARCH;
}

#endif

}  // namespace

// The native filter keeps the paths as they are at this call, while record_crash reads them at the
// time of the error. A program that wants its own terminate handler has to set it after this call,
// which replaces the current one.
void install_crash_hooks(const std::string& executable, const std::vector<std::string>& args) {
    g_executable = executable;
    g_args = args;
#ifdef _WIN32
    const DiagnosticPaths& paths = diagnostic_paths();
    wide_path_into(g_crash_file, kPathChars, paths.crash_file);
    wide_path_into(g_log_file, kPathChars, paths.log_file);
    // With an empty report the text ends in the blank line after the arguments, so
    // write_crash_file can put g_report straight behind it.
    std::string header = crash_report_text(executable, args, "");
    if (header.size() >= sizeof g_header) header.resize(sizeof g_header - 1);  // arguments beyond it are cut
    header.copy(g_header, header.size());
    g_header[header.size()] = '\0';
    g_header_len = header.size();
    LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(on_unhandled_exception);
    if (previous != on_unhandled_exception) g_previous = previous;  // installed twice: never its own successor
#endif
    std::set_terminate(on_terminate);
}

}  // namespace talmyr
