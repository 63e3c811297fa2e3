#include "core/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <cstdio>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace talmyr {

namespace {

void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// The file that a write to `path` should replace: the target of a link.
fs::path replacement_target(const std::string& path) {
    std::error_code ec;
#ifdef _WIN32
    fs::path p(std::u8string(path.begin(), path.end()));
#else
    fs::path p(path);
#endif
    if (fs::is_symlink(fs::symlink_status(p, ec))) {
        fs::path target = fs::canonical(p, ec);
        if (!ec) return target;
    }
    return p;
}

}  // namespace

#ifdef _WIN32

bool write_file_atomically(const std::string& path, std::string_view bytes, std::string* error) {
    fs::path target = replacement_target(path);
    fs::path tmp = target;
    tmp += ".tmp";
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_error(error, "cannot create " + tmp.string() + ": error " + std::to_string(GetLastError()));
        return false;
    }
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        ok = WriteFile(h, bytes.data() + done, chunk, &written, nullptr) && written > 0;
        done += written;
    }
    ok = ok && FlushFileBuffers(h);
    DWORD code = ok ? 0 : GetLastError();
    CloseHandle(h);
    if (ok && !MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        code = GetLastError();
    }
    if (!ok) {
        DeleteFileW(tmp.c_str());
        set_error(error, "cannot write " + target.string() + ": error " + std::to_string(code));
    }
    return ok;
}

#else

bool write_file_atomically(const std::string& path, std::string_view bytes, std::string* error) {
    fs::path target = replacement_target(path);
    std::string tmp = target.string() + ".tmp";
    mode_t mode = 0666;  // narrowed by the umask, as for any new file
    struct stat st{};
    bool keep_mode = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        set_error(error, "cannot create " + tmp + ": " + std::strerror(errno));
        return false;
    }
    auto fail = [&](const std::string& what) {
        int e = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        set_error(error, what + ": " + std::strerror(e));
        return false;
    };
    if (keep_mode && ::fchmod(fd, st.st_mode & 07777) != 0) return fail("cannot set the mode of " + tmp);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("cannot write " + tmp);
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return fail("cannot flush " + tmp);
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        set_error(error, "cannot close " + tmp + ": " + std::strerror(e));
        return false;
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        set_error(error, "cannot replace " + target.string() + ": " + std::strerror(e));
        return false;
    }
    return true;
}

#endif

}  // namespace talmyr
