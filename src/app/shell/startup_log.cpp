#include "app/shell/startup_log.h"

#include "core/local_time.h"
#include "core/utf8.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace talmyr {

namespace {

DiagnosticPaths g_paths;
std::mutex g_step_mutex;
std::string g_last_step;
// A lock-free copy of g_last_step's start for the crash report; a reader
// racing a writer may see a mix of two steps, never a torn byte.
std::atomic<char> g_step_copy[kStartupStepChars] = {};

}  // namespace

std::FILE* open_utf8_file(const std::string& path, const char* mode) { return open_path(utf8_to_path(path), mode); }

DiagnosticPaths diagnostic_paths_in(const std::string& log_dir) {
    auto in = [&](const char* name) { return utf8_path_join(log_dir, name); };
    return {log_dir, in("startup_log.txt"), in("crash_report.txt"), in("Tobrenix_Talmyr_Bot.out.txt"),
            in("Tobrenix_Talmyr_Bot.err.txt")};
}

void set_diagnostic_paths(const DiagnosticPaths& paths) { g_paths = paths; }
const DiagnosticPaths& diagnostic_paths() { return g_paths; }

std::string startup_log_entry(const std::tm& local_time, std::string_view message) {
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local_time);
    std::string entry = "[";
    entry += stamp;
    entry += "] ";
    entry += message;
    entry += '\n';
    return entry;
}

void write_startup_log(std::string_view message) {
    {
        std::lock_guard<std::mutex> lock(g_step_mutex);
        g_last_step.assign(message);
        size_t n = message.size() < kStartupStepChars - 1 ? message.size() : kStartupStepChars - 1;
        for (size_t i = 0; i < n; ++i) g_step_copy[i].store(message[i], std::memory_order_relaxed);
        g_step_copy[n].store('\0', std::memory_order_release);
    }
    try {
        std::string entry = startup_log_entry(local_time_now(), message);
        std::FILE* f = open_utf8_file(g_paths.log_file, "a");
        if (!f) return;
        bool ok = std::fwrite(entry.data(), 1, entry.size(), f) == entry.size();
        ok = std::fclose(f) == 0 && ok;
        if (!ok) return;
        std::fwrite(message.data(), 1, message.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    } catch (...) {
    }
}

std::string last_startup_step() {
    std::lock_guard<std::mutex> lock(g_step_mutex);
    return g_last_step;
}

void copy_last_startup_step(char* out, size_t size) {
    if (size == 0) return;
    size_t i = 0;
    for (; i + 1 < size && i < kStartupStepChars; ++i) {
        char c = g_step_copy[i].load(std::memory_order_acquire);
        if (c == '\0') break;
        out[i] = c;
    }
    out[i] = '\0';
}

#ifdef _WIN32

void write_stderr_from_signal_handler(const char* text, size_t size) { _write(2, text, static_cast<unsigned>(size)); }

void Logger::write(std::string_view message) const {
    if (terminal >= 0) _write(terminal, message.data(), static_cast<unsigned>(message.size()));
    if (std::FILE* f = open_utf8_file(filename, "ab")) {
        std::fwrite(message.data(), 1, message.size(), f);
        std::fclose(f);
    }
}

namespace {

// One replaced standard stream: its CRT descriptor and its Win32 standard
// handle now lead into a pipe whose reader hands every chunk to the Logger.
struct Tee {
    int fd = -1;         // 1 or 2
    DWORD std_id = 0;    // STD_OUTPUT_HANDLE or STD_ERROR_HANDLE
    int saved = -1;      // the original stream, or -1 (a window program has none)
    HANDLE saved_handle = nullptr;
    int pipe_read = -1;
    Logger logger{"", -1};
    std::atomic<bool> stopping{false};
    std::thread reader;
};

std::mutex g_tee_mutex;
std::vector<Tee*> g_tees;

// Copies what the pipe holds; false once it is closed.
bool drain(Tee* tee) {
    HANDLE pipe = reinterpret_cast<HANDLE>(_get_osfhandle(tee->pipe_read));
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) return true;
        char buf[8192];
        DWORD n = 0;
        if (!ReadFile(pipe, buf, available < sizeof buf ? available : static_cast<DWORD>(sizeof buf), &n, nullptr) ||
            n == 0)
            return false;
        tee->logger.write(std::string_view(buf, n));
    }
}

// Polls rather than blocks in a read: a child process may hold the pipe
// open, and the stop must not wait for it.
void pump(Tee* tee) {
    while (!tee->stopping.load()) {
        if (!drain(tee)) return;
        Sleep(10);
    }
}

bool install_one(int fd, DWORD std_id, const std::string& file) {
    int p[2];
    if (_pipe(p, 65536, _O_BINARY | _O_NOINHERIT) != 0) return false;
    auto* tee = new Tee;
    tee->fd = fd;
    tee->std_id = std_id;
    tee->saved = _dup(fd);
    tee->saved_handle = GetStdHandle(std_id);
    tee->pipe_read = p[0];
    tee->logger = Logger(file, tee->saved);
    if (_dup2(p[1], fd) != 0) {
        _close(p[0]);
        _close(p[1]);
        if (tee->saved >= 0) _close(tee->saved);
        delete tee;
        return false;
    }
    _close(p[1]);
    // Win32 writers (and child processes started with the standard handles)
    // use the handle, not the CRT descriptor.
    SetStdHandle(std_id, reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
    tee->reader = std::thread(pump, tee);
    g_tees.push_back(tee);
    return true;
}

}  // namespace

bool install_output_copies(const std::string& stdout_file, const std::string& stderr_file) {
    std::lock_guard<std::mutex> lock(g_tee_mutex);
    if (!g_tees.empty()) return true;
    std::fflush(stdout);
    std::fflush(stderr);
    bool ok = install_one(1, STD_OUTPUT_HANDLE, stdout_file);
    ok = install_one(2, STD_ERROR_HANDLE, stderr_file) && ok;
    std::setvbuf(stdout, nullptr, _IONBF, 0);  // the CRT has no line buffering
    std::atexit(stop_output_copies);
    return ok;
}

void stop_output_copies() {
    std::lock_guard<std::mutex> lock(g_tee_mutex);
    std::fflush(stdout);
    std::fflush(stderr);
    for (Tee* tee : g_tees) {
        if (tee->saved >= 0) {
            _dup2(tee->saved, tee->fd);
        } else {
            int null_fd = _open("NUL", _O_WRONLY);
            if (null_fd >= 0) {
                _dup2(null_fd, tee->fd);
                _close(null_fd);
            }
        }
        SetStdHandle(tee->std_id, tee->saved_handle);
        tee->stopping = true;
        if (tee->reader.joinable()) tee->reader.join();
        drain(tee);
        _close(tee->pipe_read);
        if (tee->saved >= 0) _close(tee->saved);
        delete tee;
    }
    g_tees.clear();
}

#else

namespace {

// Writes as much of `data` as the descriptor takes; errors end it silently.
void write_all(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

void Logger::write(std::string_view message) const {
    if (terminal >= 0) write_all(terminal, message);
    int fd = ::open(filename.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    write_all(fd, message);
    ::close(fd);
}

namespace {

// One replaced standard stream: its descriptor now leads into a pipe whose
// reader hands every chunk to the Logger.
struct Tee {
    int fd = -1;        // 1 or 2
    int saved = -1;     // the original stream, or -1
    int pipe_read = -1;
    int wake_read = -1;
    int wake_write = -1;
    Logger logger{"", -1};
    std::thread reader;
};

std::mutex g_tee_mutex;
std::vector<Tee*> g_tees;

// What a signal handler needs of the error tee, set before it exists.
volatile int g_signal_stderr_fd = -1;
char g_signal_stderr_copy[4096] = {};

void pump(Tee* tee) {
    char buf[8192];
    for (;;) {
        pollfd fds[2] = {{tee->pipe_read, POLLIN, 0}, {tee->wake_read, POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (fds[1].revents & POLLIN)) return;
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            ssize_t n = ::read(tee->pipe_read, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            tee->logger.write(std::string_view(buf, static_cast<size_t>(n)));
        }
    }
}

bool install_one(int fd, const std::string& file) {
    int p[2];
    int w[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    if (::pipe2(w, O_CLOEXEC) != 0) {
        ::close(p[0]);
        ::close(p[1]);
        return false;
    }
    auto* tee = new Tee;
    tee->fd = fd;
    tee->saved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    tee->pipe_read = p[0];
    tee->wake_read = w[0];
    tee->wake_write = w[1];
    tee->logger = Logger(file, tee->saved);
    if (::dup2(p[1], fd) < 0) {
        for (int x : {p[0], p[1], w[0], w[1], tee->saved})
            if (x >= 0) ::close(x);
        delete tee;
        return false;
    }
    ::close(p[1]);
    if (fd == 2 && file.size() < sizeof g_signal_stderr_copy) {
        std::memcpy(g_signal_stderr_copy, file.c_str(), file.size() + 1);
        g_signal_stderr_fd = tee->saved;
    }
    tee->reader = std::thread(pump, tee);
    g_tees.push_back(tee);
    return true;
}

}  // namespace

void write_stderr_from_signal_handler(const char* text, size_t size) {
    if (g_signal_stderr_copy[0] == '\0') {
        write_all(2, std::string_view(text, size));
        return;
    }
    if (g_signal_stderr_fd >= 0) write_all(g_signal_stderr_fd, std::string_view(text, size));
    int fd = ::open(g_signal_stderr_copy, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
        write_all(fd, std::string_view(text, size));
        ::close(fd);
    }
}

bool install_output_copies(const std::string& stdout_file, const std::string& stderr_file) {
    std::lock_guard<std::mutex> lock(g_tee_mutex);
    if (!g_tees.empty()) return true;
    std::fflush(stdout);
    std::fflush(stderr);
    bool ok = install_one(1, stdout_file);
    ok = install_one(2, stderr_file) && ok;
    // A pipe would make stdout fully buffered; keep lines flowing to the copy.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::atexit(stop_output_copies);
    return ok;
}

void stop_output_copies() {
    std::lock_guard<std::mutex> lock(g_tee_mutex);
    std::fflush(stdout);
    std::fflush(stderr);
    for (Tee* tee : g_tees) {
        // Our descriptor stops feeding the pipe; a child process may still
        // hold it, so the reader is woken rather than waited for to see its end.
        if (tee->saved >= 0) {
            ::dup2(tee->saved, tee->fd);
        } else {
            int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (null_fd >= 0) {
                ::dup2(null_fd, tee->fd);
                ::close(null_fd);
            }
        }
        ssize_t ignored = ::write(tee->wake_write, "x", 1);
        (void)ignored;
        if (tee->reader.joinable()) tee->reader.join();
        ::fcntl(tee->pipe_read, F_SETFL, ::fcntl(tee->pipe_read, F_GETFL) | O_NONBLOCK);
        char buf[8192];
        ssize_t n;
        while ((n = ::read(tee->pipe_read, buf, sizeof buf)) > 0)
            tee->logger.write(std::string_view(buf, static_cast<size_t>(n)));
        for (int x : {tee->pipe_read, tee->wake_read, tee->wake_write, tee->saved})
            if (x >= 0) ::close(x);
        delete tee;
    }
    g_tees.clear();
}

#endif

}  // namespace talmyr
