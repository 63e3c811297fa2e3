// Reading config.json into one ordered settings tree completed from the
// default record, and writing the whole tree back.
#pragma once

#include "settings/account_record.h"

#include <optional>
#include <string>
#include <vector>

namespace talmyr {

// Python's truth value of a JSON value: null, false, 0, "", [] and {} are false.
bool json_falsy(const Json& v);

// The tree of a first start: language "en", current_instance "Instance 1" and
// that one account holding a copy of `default_record`.
Json fresh_settings(const Json& default_record);

// Completes a parsed file in place: an empty or absent "instances" becomes
// one account "Instance 1"; every record gets the default keys it lacks (maps
// as copies, added at the end, present keys untouched); a current_instance
// that names no account becomes the first account's name. Throws
// std::runtime_error for a tree of the wrong shape (top level, instances or a
// record that is not an object).
void complete_settings(Json& data, const Json& default_record);

// A settings file larger than this is refused unread (a file of a thousand
// accounts is a few megabytes).
constexpr size_t kMaxSettingsFileBytes = 64u << 20;

struct SettingsReadResult {
    Json settings;                     // always a usable tree
    std::optional<std::string> error;  // why an existing file was not used (printable, short)
    std::string kept_copy;             // where the unusable file was copied, if it was
    std::string moved_to;              // where it was renamed to when it could not be copied
    std::string copy_error;            // why it could be neither copied nor moved aside
    // The path must not be written in this run: what lies there was not read
    // and is not kept elsewhere (a link, a folder, a pipe, or a file that could
    // be neither copied nor moved aside).
    bool path_refused = false;
};

// Reads the settings file at `path`. No file: the fresh tree, silently. A file
// that cannot be read, is larger than kMaxSettingsFileBytes, is not UTF-8 JSON
// (parse_json_bounded) or has the wrong shape: the fresh tree and the error; a
// regular file that failed is first copied beside itself as
// "<name>.broken-<YYYYmmdd-HHMMSS>" (a numbered suffix when that exists) or,
// when it cannot be copied, renamed to that name, so the next write loses
// nothing; when neither works the path is refused. A link (never followed), a
// folder or another non-file at `path` is refused and left alone. A
// byte-order mark is accepted.
SettingsReadResult read_settings_file(const std::string& path, const std::vector<std::string>& monsters,
                                      const std::vector<std::string>& event_monsters);

// The bytes of config.json for a tree: the layout of dump_py_json with
// four-blank indent and CR LF line ends.
std::string settings_file_bytes(const Json& settings);

// Writes the whole tree to `path` through a temporary file in the same folder;
// `path` keeps its old content when this fails (false, `error` set), also for
// a tree too deep to write, for a tree whose file would be larger than
// kMaxSettingsFileBytes (`too_large` set: no other path would do better) and
// for a link at `path`, which is never written through.
bool write_settings_file(const std::string& path, const Json& settings, std::string* error,
                         bool* too_large = nullptr);

}  // namespace talmyr
