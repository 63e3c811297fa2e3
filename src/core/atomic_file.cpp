/*
 * Replaces, reads, renames and cleans up whole files, with a Windows and a POSIX body for the
 * system-dependent operations and shared helpers for names and refusals. A write first asks
 * refusal(), then fills and flushes a newly created file beside the target, and only then renames
 * it onto the target. A read decides on the opened handle, not on the path alone, whether the file
 * may be read. remove_leftover_temporaries finds what an interrupted write left by its name, so
 * temporary_beside and is_temporary_name_of must agree on the format. The counter in unique_suffix
 * is the one state that calls share.
 */
#include "core/atomic_file.h"

#include "core/utf8.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace talmyr {

namespace {

// Attempts at a fresh temporary name before giving up (a clash of 64 random
// bits means something is wrong with the folder, not bad luck).
constexpr int kNameAttempts = 16;
// Hex digits of a temporary or probe name's unique part.
constexpr size_t kUniqueDigits = 16;
// Entries of a folder looked at for leftover temporary files; a folder with
// more is not one the program keeps its files in.
constexpr size_t kMaxFolderEntriesLooked = 10000;

// A null `error` means the caller wants no text, so the functions below pass theirs on unchecked.
void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

fs::path native(const std::string& path) { return utf8_to_path(path); }

// 16 hex digits, different for every call in every process.
std::string unique_suffix() {
    // Separates two calls that read the same clock tick; atomic because threads may ask for names
    // at the same time.
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t v = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        std::random_device rd;
        // Each draw gives 32 bits, so two of them cover the upper and lower half of v. A throw
        // leaves v as the plain clock reading.
        v ^= (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    } catch (...) {
        // the clock, the process and the counter still separate the names
    }
#ifdef _WIN32
    // The shift puts the low 20 bits of the process id at the top, where a clock reading changes
    // slowest.
    v ^= static_cast<std::uint64_t>(GetCurrentProcessId()) << 44;
#else
    v ^= static_cast<std::uint64_t>(::getpid()) << 44;
#endif
    // The factor is odd, so different counts give different products modulo 2^64, and small counts
    // reach the high bits too. The + 1 keeps the first call from multiplying by 0, which would
    // change nothing.
    v ^= (counter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15ull;
    static const char hex[] = "0123456789abcdef";
    std::string out(kUniqueDigits, '0');
    // Fills from the last digit backwards, four bits at a time: v = 0x2a gives fourteen zeros and
    // then "2a". The width is therefore fixed, which is_temporary_name_of relies on.
    for (size_t k = kUniqueDigits; k-- > 0; v >>= 4) out[k] = hex[v & 0xF];
    return out;
}

constexpr std::string_view kTemporaryEnd = ".tmp";

// "<folder>/<name of path>.<unique>.tmp"
fs::path temporary_beside(const fs::path& target) {
    // The temporary file must be in the target's own folder: a rename replaces in one step only
    // within one file system. "conf/a.json" becomes "conf/a.json.0123456789abcdef.tmp", for
    // example.
    const std::string end = "." + unique_suffix() + std::string(kTemporaryEnd);
    return target.parent_path() / (target.filename().native() + native(end).native());
}

// Whether `name` is one temporary_beside makes for a target named `target`.
bool is_temporary_name_of(std::string_view target, std::string_view name) {
    // For the target "a.json" this is 6 + 1 + 16 + 4 = 27. Because the length must match exactly,
    // the target "a" (length 22) does not claim the temporaries of "a.json".
    const size_t length = target.size() + 1 + kUniqueDigits + kTemporaryEnd.size();
    // The length is compared first; it keeps the index into `name` and the substr below within
    // bounds.
    if (name.size() != length || !name.starts_with(target) || !name.ends_with(kTemporaryEnd) ||
        name[target.size()] != '.')
        return false;
    const std::string_view digits = name.substr(target.size() + 1, kUniqueDigits);
    // Upper-case digits are turned down because unique_suffix writes none; such a file came from
    // elsewhere.
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Why a write to `path` is refused before anything is created, or "".
std::string refusal(const std::string& path, Existing existing) {
    // Unknown is handled like an existing file: Keep refuses, since something may be there, while
    // Replace goes on and lets the create or rename report the real error. This is an early answer
    // only; under Keep the final rename still fails if a file has appeared since.
    switch (entry_at(path)) {
        case Entry::Link: return path + " is a symbolic link; it is not written through";
        case Entry::Folder: return path + " is a folder";
        case Entry::Other: return path + " is not a regular file";
        case Entry::RegularFile:
        case Entry::Unknown:
            return existing == Existing::Keep ? path + " exists already" : std::string();
        case Entry::Missing: return {};
    }
    return {};
}

}  // namespace

#ifdef _WIN32

namespace {

std::string win_error(DWORD code) { return "error " + std::to_string(code); }

}  // namespace

Entry entry_at(const std::string& path) {
    // Gives the attributes of a link itself, not of what it points to.
    DWORD attrs = GetFileAttributesW(native(path).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        DWORD e = GetLastError();
        // Only these two codes show that nothing is there. Others, such as a denied access, become
        // Unknown, so that a caller does not take the name for free.
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? Entry::Missing : Entry::Unknown;
    }
    // Tested before the folder bit, because a link to a folder carries both attributes and would
    // pass as a Folder.
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return Entry::Link;
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return Entry::Folder;
    if (attrs & FILE_ATTRIBUTE_DEVICE) return Entry::Other;
    return Entry::RegularFile;
}

bool write_file_atomically(const std::string& path, std::string_view bytes, std::string* error, Existing existing,
                           std::optional<fs::file_time_type> modified) {
    if (std::string why = refusal(path, existing); !why.empty()) {
        set_error(error, why);
        return false;
    }
    fs::path target = native(path);
    fs::path tmp;
    HANDLE h = INVALID_HANDLE_VALUE;
    // Only a name clash is worth another round with a new name; any other error would come back,
    // so it ends the loop at once.
    for (int attempt = 0; attempt < kNameAttempts && h == INVALID_HANDLE_VALUE; ++attempt) {
        tmp = temporary_beside(target);
        // CREATE_NEW fails on an existing name, and share mode 0 keeps others from opening the
        // half-written file.
        h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        set_error(error, "cannot create " + path_to_utf8(tmp) + ": " + win_error(GetLastError()));
        return false;
    }
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        // WriteFile takes a 32-bit length, so the content goes out in pieces of at most 1 MiB; 2.5
        // MiB take three calls.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        // A call that succeeds but writes nothing counts as a failure; otherwise the loop would
        // never end.
        ok = WriteFile(h, bytes.data() + done, chunk, &written, nullptr) && written > 0;
        done += written;
    }
    // Flushed before the move, so that the target's name is not given to content the disk does not
    // hold yet.
    ok = ok && FlushFileBuffers(h);
    // Taken before CloseHandle, which may overwrite the last error.
    DWORD code = ok ? 0 : GetLastError();
    CloseHandle(h);
    // Set after the close: with share mode 0 the file could not be opened a second time, and a
    // later write would change the time again.
    if (ok && modified) {
        std::error_code ec;
        fs::last_write_time(tmp, *modified, ec);
    }
    // Without the replace flag the move fails on an existing target, which enforces Keep at the
    // last moment as well.
    DWORD flags = MOVEFILE_WRITE_THROUGH | (existing == Existing::Replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (ok && !MoveFileExW(tmp.c_str(), target.c_str(), flags)) {
        ok = false;
        code = GetLastError();
    }
    // One way out for a failed write, flush or move: the temporary file goes and the target was
    // not touched.
    if (!ok) {
        DeleteFileW(tmp.c_str());
        set_error(error, "cannot write " + path + ": " + win_error(code));
    }
    return ok;
}

FileRead read_regular_file(const std::string& path, size_t max_bytes) {
    // The status starts as Failed, so the returns below that set only `error` report a failure.
    FileRead r;
    // Sorts out the clear cases with their own messages. RegularFile and Unknown go on to the
    // open, which gives the real reason if it fails.
    switch (entry_at(path)) {
        case Entry::Missing: r.status = FileRead::Missing; return r;
        case Entry::Link: r.status = FileRead::NotAFile; r.error = path + " is a symbolic link; it is not followed"; return r;
        case Entry::Folder: r.status = FileRead::NotAFile; r.error = path + " is a folder"; return r;
        case Entry::Other: r.status = FileRead::NotAFile; r.error = path + " is not a regular file"; return r;
        default: break;
    }
    // The reparse flag opens a link itself, so one put here after entry_at is caught by the
    // attribute test below. Full sharing lets other programs write, rename or delete the file
    // during the read.
    HANDLE h = CreateFileW(native(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        r.error = "cannot open " + path + ": " + win_error(GetLastError());
        return r;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        CloseHandle(h);
        r.status = FileRead::NotAFile;
        r.error = path + " is not a regular file";
        return r;
    }
    // A file of exactly max_bytes is accepted. The comparison is made in 64 bits before the size
    // is narrowed to size_t for the resize.
    if (!GetFileSizeEx(h, &size) || static_cast<unsigned long long>(size.QuadPart) > max_bytes) {
        CloseHandle(h);
        r.status = FileRead::TooLarge;
        r.error = path + " is larger than " + std::to_string(max_bytes) + " bytes";
        return r;
    }
    r.bytes.resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    while (done < r.bytes.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(r.bytes.size() - done, 1u << 20));
        DWORD got = 0;
        if (!ReadFile(h, r.bytes.data() + done, chunk, &got, nullptr)) {
            r.error = "cannot read " + path + ": " + win_error(GetLastError());
            CloseHandle(h);
            r.bytes.clear();
            return r;
        }
        // The file became shorter since its size was taken; the resize below cuts the buffer to
        // what was really read.
        if (got == 0) break;
        done += got;
    }
    r.bytes.resize(done);
    CloseHandle(h);
    r.status = FileRead::Ok;
    return r;
}

bool rename_without_replacing(const std::string& from, const std::string& to, std::string* error) {
    // Neither replacing nor copying is allowed by the flags, so an existing `to` fails, and so
    // does a `to` on another volume.
    if (MoveFileExW(native(from).c_str(), native(to).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    set_error(error, "cannot rename " + from + " to " + to + ": " + win_error(GetLastError()));
    return false;
}

bool folder_write_probe(const std::string& folder, std::string_view stem) {
    fs::path probe;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < kNameAttempts && h == INVALID_HANDLE_VALUE; ++attempt) {
        probe = native(folder) / native(std::string(stem) + "-" + unique_suffix());
        h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(h, "test", 4, &written, nullptr) && written == 4;
    // CloseHandle stands first so that it runs even after a failed write; behind `ok &&` it would
    // be skipped.
    ok = CloseHandle(h) && ok;
    // Removed whether or not the write went through (a full disk).
    return DeleteFileW(probe.c_str()) && ok;
}

#else

Entry entry_at(const std::string& path) {
    struct stat st{};
    // lstat describes a link itself. ENOTDIR means a part of the path above is no folder, as in
    // "a.txt/b", so nothing can be there.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? Entry::Missing : Entry::Unknown;
    if (S_ISLNK(st.st_mode)) return Entry::Link;
    if (S_ISDIR(st.st_mode)) return Entry::Folder;
    if (S_ISREG(st.st_mode)) return Entry::RegularFile;
    return Entry::Other;
}

namespace {

// A new file, never through a link: the fd, or -1 with errno set.
int create_exclusive(const std::string& path, mode_t mode) {
    // O_EXCL refuses any existing name, a dangling link included; O_CLOEXEC keeps the descriptor
    // out of programs started meanwhile.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

// write() may take less than it is given, so each round goes on at `done`. An interrupted call is
// repeated; a result of 0 is a failure, as it would loop forever.
bool write_all(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool write_file_atomically(const std::string& path, std::string_view bytes, std::string* error, Existing existing,
                           std::optional<fs::file_time_type> modified) {
    if (std::string why = refusal(path, existing); !why.empty()) {
        set_error(error, why);
        return false;
    }
    struct stat st{};
    // The old mode is looked up before the temporary file exists, since that file starts with a
    // mode of its own. Without an old file the umask alone decides.
    bool keep_mode = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        tmp = temporary_beside(fs::path(path)).string();
        fd = create_exclusive(tmp, 0666);  // narrowed by the umask, as for any new file
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        set_error(error, "cannot create " + tmp + ": " + std::strerror(errno));
        return false;
    }
    // `e` is errno, taken before anything else can change it.
    auto fail = [&](const char* what, int e) {
        // `fd` is captured by reference: after the close further down it is -1, so a failure
        // reported then does not close the number twice.
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        set_error(error, std::string(what) + " " + tmp + ": " + std::strerror(e));
        return false;
    };
    // Done before the first byte is written: with a 0600 target and a umask of 022 the temporary
    // starts as 0644, and its content would be readable by others. The mask drops the file type
    // bits from st_mode.
    if (keep_mode && ::fchmod(fd, st.st_mode & 07777) != 0) return fail("cannot set the mode of", errno);
    if (!write_all(fd, bytes)) return fail("cannot write", errno);
    // Without the flush, a crash soon after the rename could leave the target's name on an empty
    // or partial file.
    if (::fsync(fd) != 0) return fail("cannot flush", errno);
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail("cannot close", errno);
    if (modified) {
        std::error_code ec;
        fs::last_write_time(tmp, *modified, ec);
    }
    // A plain rename() replaces silently, so Keep needs the variant that fails on an existing
    // name.
    if (existing == Existing::Keep) {
        std::string why;
        if (!rename_without_replacing(tmp, path, &why)) {
            ::unlink(tmp.c_str());
            set_error(error, why);
            return false;
        }
        return true;
    }
    // Swaps the name in one step. If a link has appeared at the path since the check, the link
    // itself is replaced, not the file it points to.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        set_error(error, "cannot replace " + path + ": " + std::strerror(e));
        return false;
    }
    return true;
}

FileRead read_regular_file(const std::string& path, size_t max_bytes) {
    FileRead r;
    // O_NONBLOCK: a pipe named like the file must not hang the reader.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        if (e == ENOENT || e == ENOTDIR) {
            r.status = FileRead::Missing;
        } else if (e == ELOOP) {
            // With O_NOFOLLOW, ELOOP stands for a link in the last part of the path; links among
            // the folders above are still followed.
            r.status = FileRead::NotAFile;
            r.error = path + " is a symbolic link; it is not followed";
        } else {
            r.error = "cannot open " + path + ": " + std::strerror(e);
        }
        return r;
    }
    struct stat st{};
    // Asked of the descriptor, so the answer holds for the very file that is read. A folder can be
    // opened for reading and is caught only here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        r.status = FileRead::NotAFile;
        r.error = S_ISDIR(st.st_mode) ? path + " is a folder" : path + " is not a regular file";
        return r;
    }
    auto too_large = [&] {
        ::close(fd);
        r.bytes.clear();
        r.status = FileRead::TooLarge;
        r.error = path + " is larger than " + std::to_string(max_bytes) + " bytes";
        return r;
    };
    if (static_cast<unsigned long long>(st.st_size) > max_bytes) return too_large();
    r.bytes.resize(static_cast<size_t>(st.st_size) + 1);  // one more: a file that grew shows it
    size_t done = 0;
    for (;;) {
        // The buffer is full but the end has not been seen, so it grows, to max_bytes + 1 at most.
        // With a cap of 100 and a reported size of 0 it goes from 1 to min(1 * 2 + 4096, 101) =
        // 101 bytes; filling those proves the file too large.
        if (done == r.bytes.size()) {
            if (done > max_bytes) return too_large();
            r.bytes.resize(std::min(done * 2 + 4096, max_bytes + 1));
        }
        ssize_t n = ::read(fd, r.bytes.data() + done, r.bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            r.bytes.clear();
            r.error = "cannot read " + path + ": " + std::strerror(e);
            return r;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done > max_bytes) return too_large();
    r.bytes.resize(done);
    r.status = FileRead::Ok;
    return r;
}

bool rename_without_replacing(const std::string& from, const std::string& to, std::string* error) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    int e = errno;
    // These two codes say that the flag or the call is not supported. Any other, such as EEXIST,
    // is the final answer.
    if (e == EINVAL || e == ENOSYS) {
        // A file system without the flag: a hard link fails on an existing name too.
        if (::link(from.c_str(), to.c_str()) == 0) {
            // For a moment both names lead to the file. If the old one cannot be removed, the new
            // one is taken back, so a failure leaves `from` as it was.
            if (::unlink(from.c_str()) == 0) return true;
            e = errno;
            ::unlink(to.c_str());
        } else {
            e = errno;
        }
    }
    set_error(error, "cannot rename " + from + " to " + to + ": " + std::strerror(e));
    return false;
}

bool folder_write_probe(const std::string& folder, std::string_view stem) {
    std::string probe;
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        probe = (fs::path(folder) / (std::string(stem) + "-" + unique_suffix())).string();
        fd = create_exclusive(probe, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    bool ok = write_all(fd, "test");
    // The close comes first so that it also runs after a failed write; its own result counts
    // because some file systems report a write error only then.
    ok = ::close(fd) == 0 && ok;
    // Removed whether or not the write went through (a full disk).
    return ::unlink(probe.c_str()) == 0 && ok;
}

#endif

size_t remove_leftover_temporaries(const std::string& path, std::string* error) {
    const fs::path target = native(path);
    const std::string target_name = path_to_utf8(target.filename());
    fs::path folder = target.parent_path();
    // A bare file name has an empty parent path, which cannot be listed; "." is the folder it
    // means.
    if (folder.empty()) folder = ".";
    std::string first_failure;
    size_t removed = 0, looked = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // Ends on an error, at the end of the folder or at the limit, which counts every entry and not
    // just matching ones. increment(ec) reports a failure in `ec` where ++ would throw.
    for (; !ec && it != fs::directory_iterator() && looked < kMaxFolderEntriesLooked; it.increment(ec), ++looked) {
        const fs::path entry = it->path();
        // The name is tested first because it needs no system call, unlike entry_at.
        if (!is_temporary_name_of(target_name, path_to_utf8(entry.filename()))) continue;
        // Only a file of its own: a link (never followed), a folder or anything else keeps its name.
        if (entry_at(path_to_utf8(entry)) != Entry::RegularFile) continue;
#ifdef _WIN32
        const bool gone = DeleteFileW(entry.c_str());
        const std::string why = gone ? std::string() : win_error(GetLastError());
#else
        const bool gone = ::unlink(entry.c_str()) == 0;
        const std::string why = gone ? std::string() : std::strerror(errno);
#endif
        // A file that cannot be removed does not stop the others; only the first reason is kept.
        if (gone) ++removed;
        else if (first_failure.empty()) first_failure = "cannot remove " + path_to_utf8(entry) + ": " + why;
    }
    // A listing that broke off is reported only if no removal failed before it.
    if (ec && first_failure.empty()) first_failure = "cannot list " + path_to_utf8(folder) + ": " + ec.message();
    if (!first_failure.empty()) set_error(error, first_failure);
    return removed;
}

}  // namespace talmyr
