/*
 * Starts a program with its input empty and its output going to files or nowhere, and keeps what
 * is needed to ask for its end or force it. start() opens the three standard streams itself, hands
 * them to the child and closes its own copies whether or not the start worked. From then on the
 * state is in Impl: wait_for_exit and stop both record the exit code there, and once it is set
 * they no longer touch the process. The destructor calls stop, so the child does not outlive its
 * object where the system gave a way to end it.
 */
#include "core/background_process.h"

#include "core/subprocess.h"
#include "core/utf8.h"

#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves this declaration to the program; it is passed on so that the child gets the
// caller's environment.
extern char** environ;
#endif

namespace talmyr {

#ifdef _WIN32

struct BackgroundProcess::Impl {
    HANDLE process = nullptr;  // null: the system gave none (see the header)
    // Set once the end has been seen; later calls answer from it.
    std::optional<int> exit_code;
    ~Impl() {
        if (process) CloseHandle(process);
    }
};

namespace {

// An inheritable handle for the child's output, or for reading NUL.
HANDLE open_for_child(const std::string& file, bool for_reading, SECURITY_ATTRIBUTES* sa) {
    // An empty name means the null device. It must be opened as existing, while a real file is
    // created or emptied. Sharing lets the caller read the output while the child still writes.
    const std::wstring name = file.empty() ? std::wstring(L"NUL") : utf8_to_wide(file);
    return CreateFileW(name.c_str(), for_reading ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       sa, file.empty() ? OPEN_EXISTING : CREATE_ALWAYS, 0, nullptr);
}

}  // namespace

std::unique_ptr<BackgroundProcess> BackgroundProcess::start(const std::vector<std::string>& argv,
                                                            const BackgroundOptions& options, std::string* error) {
    if (argv.empty()) {
        *error = "empty command";
        return nullptr;
    }
    std::string cmdline;
    // Windows passes one string, not a list, so each argument is quoted for the child to split it
    // back into the same pieces.
    for (size_t i = 0; i < argv.size(); ++i) cmdline += (i ? " " : "") + quote_windows_arg(argv[i]);
    // TRUE makes the handles inheritable; the child could not use them as its standard streams
    // otherwise.
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE handles[3] = {open_for_child("", true, &sa), open_for_child(options.stdout_file, false, &sa),
                         open_for_child(options.stderr_file, false, &sa)};
    auto close_all = [&] {
        for (HANDLE h : handles)
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    };
    for (HANDLE h : handles)
        if (h == INVALID_HANDLE_VALUE) {
            *error = "cannot open the output files of '" + argv[0] + "' (error " + std::to_string(GetLastError()) + ")";
            close_all();
            return nullptr;
        }
    // Exactly these three handles are inherited, nothing else the process holds.
    SIZE_T list_size = 0;
    // This first call only asks for the size: it fails by design and fills list_size. The second
    // one sets up the list in the memory obtained.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<char> list_memory(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    const bool have_list = InitializeProcThreadAttributeList(attributes, 1, 0, &list_size) &&
                           UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                                     sizeof handles, nullptr, nullptr);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = handles[0];
    si.StartupInfo.hStdOutput = handles[1];
    si.StartupInfo.hStdError = handles[2];
    si.lpAttributeList = have_list ? attributes : nullptr;
    PROCESS_INFORMATION pi{};
    std::wstring app = utf8_to_wide(argv[0]);
    // CreateProcessW may write into the command line, so it gets a buffer of its own through
    // data().
    std::wstring cmd = utf8_to_wide(cmdline);
    // "bin/tool" is passed as the exact program to run; for a bare "tool" the name stays null and
    // Windows searches for it from the command line.
    const bool has_path = argv[0].find_first_of("\\/:") != std::string::npos;
    const bool linux_child = linux_program_under_wine(argv[0]);
    // The flag and lpAttributeList go together: without a list both are left out.
    const DWORD flags = CREATE_NO_WINDOW | (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const BOOL ok = CreateProcessW(has_path ? app.c_str() : nullptr, cmd.data(), nullptr, nullptr, TRUE, flags,
                                   nullptr, nullptr, &si.StartupInfo, &pi);
    // Saved at once, because the clean-up calls below may change the last error.
    const DWORD start_error = GetLastError();
    if (have_list) DeleteProcThreadAttributeList(attributes);
    // The child has its own copies by now, so these can go after a success as well as after a
    // failure.
    close_all();
    if (!ok) {
        *error = "cannot start '" + argv[0] + "' (error " + std::to_string(start_error) + ")";
        return nullptr;
    }
    std::unique_ptr<BackgroundProcess> p(new BackgroundProcess());
    p->impl_ = std::make_unique<Impl>();
    // What wine hands back for a Linux program may be stale values, even a
    // process id, and its handles can be ours (a listening socket): none of
    // it is used or closed. Windows gives no process the id 0.
    if (linux_child || pi.dwProcessId == 0) return p;
    CloseHandle(pi.hThread);
    p->impl_->process = pi.hProcess;
    return p;
}

bool BackgroundProcess::watched() const { return impl_->process != nullptr; }

std::optional<int> BackgroundProcess::wait_for_exit(std::chrono::milliseconds limit) {
    // Without a handle there is nothing to wait for, so the empty exit_code is returned at once,
    // whatever the limit.
    if (impl_->exit_code || !impl_->process) return impl_->exit_code;
    if (WaitForSingleObject(impl_->process, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(impl_->process, &code);
    impl_->exit_code = static_cast<int>(code);
    return impl_->exit_code;
}

void BackgroundProcess::stop() {
    if (impl_->exit_code || !impl_->process) return;
    // Only asks for the end and returns before it has happened, hence the wait of up to 5 seconds.
    // The last call then stores the code, which is 1 if the termination took effect.
    TerminateProcess(impl_->process, 1);
    WaitForSingleObject(impl_->process, 5000);
    wait_for_exit(std::chrono::milliseconds(0));
}

#else

struct BackgroundProcess::Impl {
    pid_t pid = -1;
    std::optional<int> exit_code;
};

std::unique_ptr<BackgroundProcess> BackgroundProcess::start(const std::vector<std::string>& argv,
                                                            const BackgroundOptions& options, std::string* error) {
    if (argv.empty()) {
        *error = "empty command";
        return nullptr;
    }
    auto out = [](const std::string& f) { return f.empty() ? std::string("/dev/null") : f; };
    // Opened here, so a file that cannot be made is this call's error.
    const int fds[3] = {::open("/dev/null", O_RDONLY | O_CLOEXEC),
                        ::open(out(options.stdout_file).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644),
                        ::open(out(options.stderr_file).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    auto close_all = [&] {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    };
    for (int fd : fds)
        if (fd < 0) {
            *error = "cannot open the output files of '" + argv[0] + "': " + std::strerror(errno);
            close_all();
            return nullptr;
        }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies at 0, 1 and 2 lose the close-on-exec flag, so the child keeps them while the
    // originals close when it starts.
    for (int i = 0; i < 3; ++i) posix_spawn_file_actions_adddup2(&actions, fds[i], i);
    std::vector<char*> args;
    // The pointers refer to the strings in `argv`, which outlive the call; the list must end with
    // a null pointer.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // The error comes back as the result and not in errno, which is why the message below uses rc.
    const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close_all();
    if (rc != 0) {
        *error = "cannot start '" + argv[0] + "': " + std::strerror(rc);
        return nullptr;
    }
    std::unique_ptr<BackgroundProcess> p(new BackgroundProcess());
    p->impl_ = std::make_unique<Impl>();
    p->impl_->pid = pid;
    return p;
}

bool BackgroundProcess::watched() const { return true; }

std::optional<int> BackgroundProcess::wait_for_exit(std::chrono::milliseconds limit) {
    if (impl_->exit_code) return impl_->exit_code;
    // waitpid has no time limit, so the child is polled every 10 ms. A limit of 0 gives a single
    // check; one of 25 ms checks at about 0, 10, 20 and 30 ms.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(impl_->pid, &status, WNOHANG);
        if (r == impl_->pid) {
            // waitpid gives the status only once, so it is stored. An exit with 3 gives 3; an end
            // by SIGKILL gives 128 + 9 = 137.
            impl_->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return impl_->exit_code;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void BackgroundProcess::stop() {
    // Once the child has been collected, the system may give its id to another process, and a kill
    // would hit that one.
    if (impl_->exit_code) return;
    ::kill(impl_->pid, SIGKILL);
    int status = 0;
    // Waits without a limit, so that no zombie is left; a signal to the caller only restarts the
    // wait.
    while (::waitpid(impl_->pid, &status, 0) < 0 && errno == EINTR) {
    }
    impl_->exit_code = 128 + SIGKILL;
}

#endif

// Defined here because destroying impl_ needs the complete Impl, which the header only declares.
BackgroundProcess::~BackgroundProcess() {
    if (impl_) stop();
}

}  // namespace talmyr
