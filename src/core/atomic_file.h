// Files the program rewrites or reads as a whole, handled so that nothing
// planted in a folder can redirect them: whole-file replacement that never
// leaves a torn file behind, bounded reads of regular files only, a moving
// aside that never replaces anything, and a write probe for a folder.
//
// Temporary and probe files are created exclusively (O_EXCL / CREATE_NEW),
// under names with 64 random bits, and never through a symbolic link.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace talmyr {

enum class Existing {
    Replace,  // an existing file at the path is replaced
    Keep,     // an existing file (or link, or anything) at the path makes the write fail
};

// Writes `bytes` as the new content of `path`. The content is first written
// and flushed to disk in a new temporary file "<name>.<16 hex digits>.tmp" in
// the same folder and then renamed onto `path`, so at any moment `path` holds
// either its old or its new content, whole. A symbolic link (or a folder) at
// `path` is refused: nothing is written through a link. An existing file keeps
// its permission bits. `modified`, when set, becomes the new file's
// modification time. Returns false and sets `error` when anything fails; the
// target is then unchanged and the temporary file removed.
bool write_file_atomically(const std::string& path, std::string_view bytes, std::string* error,
                           Existing existing = Existing::Replace,
                           std::optional<std::filesystem::file_time_type> modified = std::nullopt);

// What lies at a path, without following a link.
enum class Entry { Missing, RegularFile, Folder, Link, Other, Unknown };
Entry entry_at(const std::string& path);

struct FileRead {
    enum Status {
        Ok,           // `bytes` holds the whole file
        Missing,      // nothing at the path
        NotAFile,     // a folder, a link (never followed), a device or pipe
        TooLarge,     // a regular file larger than the cap; nothing was read
        Failed,       // it could not be opened or read
    } status = Failed;
    std::string bytes;
    std::string error;  // why, for every status but Ok and Missing
};

// Reads the regular file at `path` whole, at most `max_bytes` of it. Opens
// without following a link and without blocking on a pipe.
FileRead read_regular_file(const std::string& path, size_t max_bytes);

// Renames `from` to `to` unless something exists at `to` (nothing is ever
// replaced). A link at `from` is moved as the link. False with `error` set on failure.
bool rename_without_replacing(const std::string& from, const std::string& to, std::string* error);

// Whether files can be made in `folder`: a new probe file "<stem>-<16 hex
// digits>" is created exclusively, the four characters "test" written, the
// file closed and deleted. False when any step fails; a probe that was created
// but could not be deleted stays.
bool folder_write_probe(const std::string& folder, std::string_view stem);

// Removes what write_file_atomically left beside `path` when its process
// ended in the middle of a write: the regular files in path's folder named
// "<name of path>.<16 hex digits>.tmp", the digits lower-case as it writes
// them. Links (never followed), folders, other names and other folders stay.
// At most 10000 entries of the folder are looked at. Only while nothing else
// writes `path`. Returns how many were removed; `error` (when given) is set to
// the first failure, and left alone when there was none.
size_t remove_leftover_temporaries(const std::string& path, std::string* error = nullptr);

}  // namespace talmyr
