/*
 * Runs a child process, feeds it stdin, collects its output up to a limit and ends it when the
 * time-out passes. The Windows and POSIX halves follow the same path: create pipes, start the
 * child, close the child's pipe ends on our side, write and close stdin, then read until the
 * output ends or the deadline comes. Failures to start are reported in the result, not thrown. On
 * Windows a job object lets the time-out reach the child's descendants; on POSIX a process group
 * does. The elevated variant goes through the Windows shell and captures no output.
 */
#include "core/subprocess.h"

#include "core/utf8.h"

#include <chrono>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <vector>
#else
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace talmyr {

// Follows the usual Windows parsing rules, where backslashes are literal unless a double quote
// comes after them. An empty argument must become a pair of quotes, or it would vanish from the
// command line.
std::string quote_windows_arg(const std::string& arg) {
    // Backslashes alone need no quoting: C:\tools\adb.exe passes unchanged.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else if (c == '"') {
            // The pending backslashes are doubled and one more escapes the quote, so one backslash
            // before a quote becomes three.
            out.append(backslashes * 2 + 1, '\\');
            out.push_back('"');
            backslashes = 0;
        } else {
            out.append(backslashes, '\\');
            out.push_back(c);
            backslashes = 0;
        }
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

#ifdef _WIN32

namespace {

// argv[first..] as one Windows command line; the last argument as it
// stands when `last_verbatim` (see ProcessOptions::last_arg_verbatim).
std::string command_line(const std::vector<std::string>& argv, size_t first, bool last_verbatim) {
    std::string line;
    for (size_t i = first; i < argv.size(); ++i) {
        if (i > first) line.push_back(' ');
        // The test i > 0 keeps the program name quoted even when it is the only element.
        const bool verbatim = last_verbatim && i > 0 && i + 1 == argv.size();
        line += verbatim ? argv[i] : quote_windows_arg(argv[i]);
    }
    return line;
}

// Closes a handle when it goes out of scope.
struct Handle {
    // Null means that there is nothing to close. CreateFileW reports failure with
    // INVALID_HANDLE_VALUE instead, so the constructor maps that to null and one test covers both.
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
    // A copy would close the same handle twice.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        if (h) CloseHandle(h);
        h = nullptr;
    }
    explicit operator bool() const { return h != nullptr; }
};

// After the child has exited, output may still come from a process it left
// behind holding the pipe; that much longer it is read, never past the
// deadline.
constexpr DWORD kDrainAfterExitMs = 1000;

// Appends what the pipe holds now without blocking; false once the pipe is
// closed at the other end (or broken).
bool drain_pipe(HANDLE pipe, std::string& output, size_t max_output) {
    for (;;) {
        DWORD available = 0;
        // Peeking never waits for data, and reading no more than the peek reported lets ReadFile
        // return at once.
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) return true;
        char buf[65536];
        DWORD n = 0;
        DWORD want = available < sizeof(buf) ? available : static_cast<DWORD>(sizeof(buf));
        if (!ReadFile(pipe, buf, want, &n, nullptr) || n == 0) return false;
        // Bytes over the limit are still read and then dropped, so the child doesn't stall on a
        // full pipe. With a limit of 100 and 90 held, a read of 30 adds 10.
        if (output.size() < max_output) output.append(buf, std::min<size_t>(n, max_output - output.size()));
    }
}

// linux_program_under_wine with the caller's answer to whether `program` is
// a path (else a name looked up on PATH).
bool linux_program_under_wine_at(const std::string& program, bool has_path) {
    // Only wine's ntdll exports this function. The answer can't change while the process runs, so
    // it is looked up once.
    static const bool wine = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version");
    }();
    if (!wine) return false;
    std::wstring path;
    if (has_path) {
        path = utf8_to_wide(program);
        // A Linux path as it stands ("/usr/bin/adb") in wine's own spelling.
        using ToDos = WCHAR*(CDECL*)(const char*);
        auto to_dos = reinterpret_cast<ToDos>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
        if (program[0] == '/' && to_dos) {
            if (WCHAR* dos = to_dos(program.c_str())) {
                path = dos;
                // The string was allocated on the process heap by wine, and the caller has to
                // release it.
                HeapFree(GetProcessHeap(), 0, dos);
            }
        }
    } else {
        WCHAR found[MAX_PATH];
        DWORD n = SearchPathW(nullptr, utf8_to_wide(program).c_str(), L".exe", MAX_PATH, found, nullptr);
        // When the buffer is too small, SearchPathW returns the size it needs and found holds no
        // usable path.
        if (n == 0 || n >= MAX_PATH) return false;
        path = found;
    }
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr));
    char head[4] = {};
    DWORD got = 0;
    if (!file || !ReadFile(file.h, head, sizeof(head), &got, nullptr)) return false;
    // Native Linux programs start with the four ELF bytes and scripts with "#!". Checking got
    // keeps a shorter file from matching on the zeros head was filled with.
    return (got == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) || (got >= 2 && head[0] == '#' && head[1] == '!');
}

}  // namespace

// A slash, backslash or colon makes it a path; a bare name is searched for instead. run_process
// applies the same test.
bool linux_program_under_wine(const std::string& program) {
    return !program.empty() &&
           linux_program_under_wine_at(program, program.find_first_of("\\/:") != std::string::npos);
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    if (argv.empty()) {
        result.error = "empty command";
        return result;
    }
    const std::string cmdline = command_line(argv, 0, options.last_arg_verbatim);
    // The child's ends are inheritable, ours are not; the attribute list below
    // hands the child exactly its three standard handles and nothing else the
    // process happens to hold as inheritable.
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE raw_out_read = nullptr, raw_out_write = nullptr, raw_in_read = nullptr, raw_in_write = nullptr;
    if (!CreatePipe(&raw_out_read, &raw_out_write, &sa, 0)) {
        result.error = "cannot create a pipe (error " + std::to_string(GetLastError()) + ")";
        return result;
    }
    Handle out_read(raw_out_read), out_write(raw_out_write);
    if (!CreatePipe(&raw_in_read, &raw_in_write, &sa, 0)) {
        result.error = "cannot create a pipe (error " + std::to_string(GetLastError()) + ")";
        return result;
    }
    Handle in_read(raw_in_read), in_write(raw_in_write);
    // If the child inherited our end of its stdin pipe, that pipe would stay open in the child
    // itself and it would never see the end of its input.
    SetHandleInformation(out_read.h, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(in_write.h, HANDLE_FLAG_INHERIT, 0);
    // Takes the child's stderr when it isn't merged into the output.
    Handle nul(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));

    HANDLE inherited[3];
    DWORD inherited_count = 0;
    inherited[inherited_count++] = in_read.h;
    inherited[inherited_count++] = out_write.h;
    if (!options.merge_stderr && nul) inherited[inherited_count++] = nul.h;
    SIZE_T list_size = 0;
    // This first call is meant to fail: it only reports how much memory the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    // The list lives in this buffer and points to the inherited array, so both must last until
    // CreateProcessW has returned.
    std::vector<char> list_memory(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    bool have_list = InitializeProcThreadAttributeList(attributes, 1, 0, &list_size) &&
                     UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                               inherited_count * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in_read.h;
    si.StartupInfo.hStdOutput = out_write.h;
    si.StartupInfo.hStdError = options.merge_stderr ? out_write.h : nul.h;
    si.lpAttributeList = have_list ? attributes : nullptr;
    PROCESS_INFORMATION pi{};
    std::wstring app = utf8_to_wide(argv[0]);
    // CreateProcessW may write to the command line, so it needs a modifiable buffer of its own.
    std::wstring cmd = utf8_to_wide(cmdline);
    // With a path, exactly that file is started. Without one the application name is null, and
    // Windows takes the first word of the command line and searches for it.
    bool has_path = argv[0].find_first_of("\\/:") != std::string::npos;
    const bool linux_child = linux_program_under_wine_at(argv[0], has_path);
    // Suspended until it sits in its job, so nothing it starts escapes the job.
    DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0);
    BOOL ok = CreateProcessW(has_path ? app.c_str() : nullptr, cmd.data(), nullptr, nullptr, TRUE, flags, nullptr,
                             nullptr, &si.StartupInfo, &pi);
    // Saved at once, because the cleanup calls that follow may overwrite the last error.
    DWORD start_error = GetLastError();
    if (have_list) DeleteProcThreadAttributeList(attributes);
    // While we hold a write end, the pipe would never report that the other side has closed, and
    // draining couldn't tell that the output is over.
    out_write.reset();
    in_read.reset();
    nul.reset();
    if (!ok) {
        result.error = "cannot start '" + argv[0] + "' (error " + std::to_string(start_error) + ")";
        result.start_error = start_error;
        return result;
    }
    if (linux_child) {
        // Nothing to wait on, read or end (see linux_program_under_wine).
        result.started = true;
        return result;
    }
    Handle process(pi.hProcess), thread(pi.hThread);
    // The job holds the child and everything it starts, so a time-out ends
    // them all. Where the child cannot be put in a job (an outer job that
    // forbids it), the time-out ends the child alone.
    Handle job(CreateJobObjectW(nullptr, nullptr));
    // An empty job handle is the signal to the time-out code below to end the child alone.
    if (job && !AssignProcessToJobObject(job.h, process.h)) job.reset();
    ResumeThread(thread.h);
    result.started = true;

    if (!options.stdin_data.empty()) {
        DWORD written = 0;
        WriteFile(in_write.h, options.stdin_data.data(), static_cast<DWORD>(options.stdin_data.size()), &written,
                  nullptr);
    }
    // Closing our end gives the child the end of its input. It happens without stdin data too, so
    // a child that reads stdin doesn't hang.
    in_write.reset();

    // One loop reads the pipe and watches the child and the deadline, so no
    // read ever blocks past it.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(options.timeout.count());
    ULONGLONG exited_at = 0;
    bool pipe_open = true;
    for (;;) {
        if (pipe_open) pipe_open = drain_pipe(out_read.h, result.output, options.max_output);
        ULONGLONG now = GetTickCount64();
        // The first sight of the exit is recorded and kept, since the draining time counts from
        // it.
        if (!exited_at && WaitForSingleObject(process.h, 0) == WAIT_OBJECT_0) exited_at = now;
        // An exit at 5000 ms with the pipe still held open elsewhere is read until 6000 ms; if the
        // pipe has closed, the loop ends at once.
        if (exited_at && (!pipe_open || now >= exited_at + kDrainAfterExitMs)) break;
        // Only a child that is still running counts as timed out. One that has exited and is
        // merely being drained ends at the later deadline test, without the flag.
        if (!exited_at && now >= deadline) {
            if (job)
                TerminateJobObject(job.h, 1);
            else
                TerminateProcess(process.h, 1);
            // Termination is only requested above and completes later. This gives it up to five
            // seconds, so that the last output and the exit code can be collected.
            WaitForSingleObject(process.h, 5000);
            if (pipe_open) drain_pipe(out_read.h, result.output, options.max_output);
            result.timed_out = true;
            break;
        }
        if (exited_at && now >= deadline) break;
        // Wakes at once when the child exits; otherwise looks at the pipe again.
        WaitForSingleObject(process.h, exited_at ? 10 : 5);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    // The code is unsigned in Windows, so a crash such as 0xC0000005 comes out as a negative
    // number.
    result.exit_code = static_cast<int>(code);
    return result;
}

// Only the time-out and last_arg_verbatim are used from the options: a program started through the
// shell gets no pipes, so there is neither stdin data nor output.
ProcessResult run_process_elevated(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    if (argv.empty()) {
        result.error = "empty command";
        return result;
    }
    const std::wstring file = utf8_to_wide(argv[0]);
    // Starts at element 1, because the shell takes the program separately in lpFile.
    const std::wstring parameters = utf8_to_wide(command_line(argv, 1, options.last_arg_verbatim));
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // The flags ask for a process handle to wait on, for the launch to be finished before the call
    // returns, and for no error dialogs.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    // A declined consent prompt ends here as well, with ERROR_CANCELLED in start_error.
    if (!ShellExecuteExW(&info)) {
        result.start_error = GetLastError();
        result.error = "cannot start '" + argv[0] + "' as administrator (error " + std::to_string(result.start_error) + ")";
        return result;
    }
    result.started = true;
    if (!info.hProcess) return result;  // handed to a running process: nothing to wait on
    Handle process(info.hProcess);
    // INFINITE is the largest DWORD and means waiting for ever, so longer time-outs are capped one
    // below it.
    const DWORD wait = static_cast<DWORD>(std::min<long long>(options.timeout.count(), INFINITE - 1));
    if (WaitForSingleObject(process.h, wait) != WAIT_OBJECT_0) {
        TerminateProcess(process.h, 1);  // may be refused: it runs with more rights than ours
        result.timed_out = true;
        return result;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    result.exit_code = static_cast<int>(code);
    return result;
}

#else

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    if (argv.empty()) {
        result.error = "empty command";
        return result;
    }
    int out_pipe[2], in_pipe[2];
    // Close-on-exec keeps these descriptors out of children that other threads start. The dup2
    // actions below make copies without that flag, so the child still gets its standard streams.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        result.error = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    if (pipe2(in_pipe, O_CLOEXEC) != 0) {
        result.error = std::string("pipe: ") + std::strerror(errno);
        close(out_pipe[0]);
        close(out_pipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    if (options.merge_stderr)
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own process group, so a time-out can end the child and what it started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose number is the child's pid, which is what kill(-pid) relies
    // on later.
    posix_spawnattr_setpgroup(&attr, 0);

    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the spawn call. The cast is needed
    // only because the interface takes char*; the strings aren't changed.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // Searches PATH when the name has no slash. The error is the return value, not errno, and so
    // goes straight to strerror below.
    int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // As long as this process holds a write end, read can never report the end of the output.
    close(out_pipe[1]);
    close(in_pipe[0]);
    if (rc != 0) {
        result.error = "cannot start '" + argv[0] + "': " + std::strerror(rc);
        result.start_error = static_cast<unsigned long>(rc);
        close(out_pipe[0]);
        close(in_pipe[1]);
        return result;
    }
    result.started = true;
    if (!options.stdin_data.empty()) {
        // A child that closes stdin early would otherwise end this process with SIGPIPE. Ignored,
        // the write fails and the loop stops. The setting is process-wide and stays in force
        // afterwards.
        signal(SIGPIPE, SIG_IGN);
        size_t off = 0;
        while (off < options.stdin_data.size()) {
            ssize_t n = write(in_pipe[1], options.stdin_data.data() + off, options.stdin_data.size() - off);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
    }
    close(in_pipe[1]);

    auto deadline = std::chrono::steady_clock::now() + options.timeout;
    char buf[65536];
    bool open = true;
    // The output ends when the last holder of the write end closes it, which may be a process the
    // child started rather than the child itself.
    while (open) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            break;
        }
        pollfd p{out_pipe[0], POLLIN, 0};
        // Waiting at most a second at a time keeps the value within int for long time-outs. An
        // empty wait just leads back to the deadline check.
        int r = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        ssize_t n = read(out_pipe[0], buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            open = false;
            break;
        }
        // Output beyond the limit is read but not kept, so the child can go on writing.
        if (result.output.size() < options.max_output)
            result.output.append(buf, std::min<size_t>(static_cast<size_t>(n), options.max_output - result.output.size()));
    }
    close(out_pipe[0]);
    int status = 0;
    if (result.timed_out) {
        // A negative pid addresses the whole process group, so processes the child started are
        // ended too, unless they have moved to another group.
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        // Collects the ended child, which would otherwise stay behind as a zombie.
        waitpid(pid, &status, 0);
        return result;
    }
    // Output closed; the child may still be running (it closed stdout). Wait out the rest.
    for (;;) {
        // WNOHANG returns at once when the child is still running, so the deadline can be checked
        // between the short sleeps.
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.timed_out = true;
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A signal is reported the way shells do it: SIGKILL, number 9, gives 137.
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exit_code = 128 + WTERMSIG(status);
    return result;
}

// Fails without starting anything; the test for an empty argv only keeps argv[0] from being read
// when it doesn't exist.
ProcessResult run_process_elevated(const std::vector<std::string>& argv, const ProcessOptions&) {
    ProcessResult result;
    result.error = "cannot start '" + (argv.empty() ? std::string() : argv[0]) +
                   "' as administrator: not supported here";
    return result;
}

#endif

}  // namespace talmyr
