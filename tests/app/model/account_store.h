// A settings store without a window, read from a config.json written by the
// test: the shown account's variables, the file's records and what the store
// logs.
#pragma once

#include "app/model/app_core.h"
#include "app/shell/translations.h"

#include "support/temp_dir.h"

#include <string>
#include <vector>

namespace talmyr::testing {

class AccountStore : public AppCore {
public:
    // `config` is the whole file's text.
    AccountStore(const TempDir& dir, const std::string& config) : AppCore(TRANSLATIONS) {
        dir.write("config.json", config);
        settings_path = (dir / "config.json").string();
        settings = load_settings();
        set_language(settings.contains("language") ? settings["language"] : Json("en"));
        setup_vars();
    }
    // One account "A" with this record.
    static std::string one_account(const std::string& record) { return R"({"instances": {"A": )" + record + "}}"; }

    BooleanVar& join(const std::string& id) { return *find_bool_var("monster_" + id + "_var"); }
    BooleanVar& skip(const std::string& m, int n) {
        return *find_bool_var("monster_" + m + "_skip_lvl" + std::to_string(n) + "_var");
    }
    Json file() const { return Json::parse(read_file(settings_path)); }
    Json stored(const std::string& account = "A") const { return file()["instances"][account]; }

    void log(const std::string& message) override { logs.push_back(message); }
    std::vector<std::string> logs;
};

}  // namespace talmyr::testing
