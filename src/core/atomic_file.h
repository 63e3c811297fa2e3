// Whole-file replacement that never leaves a torn file behind: the bytes go to
// a temporary file in the same folder, which is then renamed over the target.
#pragma once

#include <string>
#include <string_view>

namespace talmyr {

// Writes `bytes` as the new content of `path`. The content is first written
// and flushed to disk in "<path>.tmp" and then renamed over `path`, so at any
// moment `path` holds either its old or its new content, whole. A symbolic link
// at `path` is followed (its target is replaced). An existing file keeps its
// permission bits. Returns false and sets `error` when anything fails; the
// target is then unchanged and the temporary file removed.
bool write_file_atomically(const std::string& path, std::string_view bytes, std::string* error);

}  // namespace talmyr
