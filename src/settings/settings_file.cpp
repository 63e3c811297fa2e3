#include "settings/settings_file.h"

#include "core/atomic_file.h"
#include "core/local_time.h"
#include "core/utf8.h"
#include "settings/py_json.h"

#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace talmyr {

bool json_falsy(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return true;
        case Json::value_t::boolean: return !v.get<bool>();
        case Json::value_t::number_integer: return v.get<std::int64_t>() == 0;
        case Json::value_t::number_unsigned: return v.get<std::uint64_t>() == 0;
        case Json::value_t::number_float: return v.get<double>() == 0.0;
        case Json::value_t::string: return v.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return v.empty();
        default: return false;
    }
}

namespace {

std::string local_stamp() {
    std::tm tm = local_time_now();
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// Keeps the bytes of an unusable regular file before any write can replace
// them: a copy beside it, or, when it cannot be copied (unreadable, say), the
// file itself renamed to the copy's name. Nothing existing is ever replaced.
void keep_aside(const std::string& path, SettingsReadResult& result) {
    std::string base = path + ".broken-" + local_stamp();
    std::string target = base;
    for (int n = 1; entry_at(target) != Entry::Missing; ++n) target = base + "-" + std::to_string(n);
    std::error_code ec;
    if (fs::copy_file(utf8_to_path(path), utf8_to_path(target), fs::copy_options::none, ec)) {
        result.kept_copy = target;
        return;
    }
    const std::string copy_error = ec.message();
    // The name was free a moment ago: a file there now is the start of the failed copy.
    if (entry_at(target) == Entry::RegularFile) fs::remove(utf8_to_path(target), ec);
    std::string rename_error;
    if (rename_without_replacing(path, target, &rename_error)) {
        result.moved_to = target;
        return;
    }
    result.copy_error = "cannot copy it (" + copy_error + ") nor rename it (" + rename_error + ")";
    result.path_refused = true;
}

}  // namespace

Json fresh_settings(const Json& default_record) {
    Json tree = Json::object();
    tree["language"] = "en";
    tree["current_instance"] = "Instance 1";
    tree["instances"] = Json::object();
    tree["instances"]["Instance 1"] = default_record;
    return tree;
}

void complete_settings(Json& data, const Json& default_record) {
    if (!data.is_object()) throw std::runtime_error("the settings file does not hold a JSON object");
    if (!data.contains("instances") || json_falsy(data["instances"])) {
        Json instances = Json::object();
        instances["Instance 1"] = default_record;
        data["instances"] = instances;
    }
    Json& instances = data["instances"];
    if (!instances.is_object()) throw std::runtime_error("'instances' is not a JSON object");
    for (auto it = instances.begin(); it != instances.end(); ++it) {
        Json& record = it.value();
        if (!record.is_object()) throw std::runtime_error("the record of account '" + it.key() + "' is not a JSON object");
        for (auto d = default_record.begin(); d != default_record.end(); ++d)
            if (!record.contains(d.key())) record[d.key()] = d.value();  // a copy, maps included
    }
    bool names_account = data.contains("current_instance") && data["current_instance"].is_string() &&
                         instances.contains(data["current_instance"].get<std::string>());
    if (!names_account) data["current_instance"] = instances.begin().key();
}

SettingsReadResult read_settings_file(const std::string& path, const std::vector<std::string>& monsters,
                                      const std::vector<std::string>& event_monsters) {
    SettingsReadResult result;
    Json defaults = default_instance(monsters, event_monsters);
    FileRead file = read_regular_file(path, kMaxSettingsFileBytes);
    switch (file.status) {
        case FileRead::Missing: break;
        case FileRead::NotAFile:
            result.error = file.error;
            result.path_refused = true;
            break;
        case FileRead::TooLarge:
        case FileRead::Failed:
            result.error = file.error;
            keep_aside(path, result);
            break;
        case FileRead::Ok:
            try {
                Json data = parse_json_bounded(file.bytes);
                complete_settings(data, defaults);
                result.settings = std::move(data);
                return result;
            } catch (const std::exception& e) {
                result.error = e.what();
            }
            keep_aside(path, result);
            break;
    }
    if (result.error) result.error = printable_text(*result.error, 400);
    result.settings = fresh_settings(defaults);
    return result;
}

std::string settings_file_bytes(const Json& settings) { return dump_py_json(settings, "\r\n", 4); }

bool write_settings_file(const std::string& path, const Json& settings, std::string* error, bool* too_large) {
    if (too_large) *too_large = false;
    std::string bytes;
    try {
        bytes = settings_file_bytes(settings);
    } catch (const std::length_error& e) {
        if (error) *error = e.what();
        return false;
    }
    // The next start would refuse such a file and begin with defaults.
    if (bytes.size() > kMaxSettingsFileBytes) {
        if (error)
            *error = "the settings would take " + std::to_string(bytes.size()) + " bytes, more than the " +
                     std::to_string(kMaxSettingsFileBytes) + " a settings file may hold";
        if (too_large) *too_large = true;
        return false;
    }
    return write_file_atomically(path, bytes, error);
}

}  // namespace talmyr
