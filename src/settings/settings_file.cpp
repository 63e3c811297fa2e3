#include "settings/settings_file.h"

#include "core/atomic_file.h"
#include "core/local_time.h"
#include "settings/py_json.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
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

std::string read_whole_file(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) throw std::runtime_error("cannot read " + path.string() + ": Is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    return buf.str();
}

std::string local_stamp() {
    std::tm tm = local_time_now();
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// Copies an unusable settings file aside; returns the copy's path or sets error.
std::string keep_broken_copy(const fs::path& path, std::string* error) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return {};
    std::string base = path.string() + ".broken-" + local_stamp();
    fs::path target = base;
    for (int n = 1; fs::exists(target, ec); ++n) target = base + "-" + std::to_string(n);
    fs::copy_file(path, target, fs::copy_options::none, ec);
    if (ec) {
        *error = ec.message();
        return {};
    }
    return target.string();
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
    fs::path p(path);
    std::error_code ec;
    if (!fs::exists(p, ec)) {
        result.settings = fresh_settings(defaults);
        return result;
    }
    try {
        Json data = Json::parse(read_whole_file(p));
        complete_settings(data, defaults);
        result.settings = std::move(data);
        return result;
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    result.kept_copy = keep_broken_copy(p, &result.copy_error);
    result.settings = fresh_settings(defaults);
    return result;
}

std::string settings_file_bytes(const Json& settings) { return dump_py_json(settings, "\r\n", 4); }

bool write_settings_file(const std::string& path, const Json& settings, std::string* error) {
    return write_file_atomically(path, settings_file_bytes(settings), error);
}

}  // namespace talmyr
