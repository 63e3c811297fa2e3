/*
 * Works out the single-instance lock's port from the environment, and the already-running box's
 * texts in two steps: the language value read from a settings file is the code that then picks the
 * text table.
 */
#include "app/shell/single_instance.h"

#include "core/atomic_file.h"
#include "core/py_format.h"
#include "settings/py_json.h"
#include "settings/settings_file.h"

#include <cstdlib>

namespace talmyr {

int instance_port() {
    if (const char* v = std::getenv("TALMYR_INSTANCE_PORT")) {
        auto port = py::parse_int(v);
        // Checked before the narrowing cast, so "70000" gives 54129; 0 is refused because binding
        // it would let the system pick a free port and copies would never collide.
        if (port && *port > 0 && *port < 65536) return static_cast<int>(*port);
    }
    return 54129;
}

nlohmann::ordered_json already_running_language(const std::string& config_path) {
    try {
        FileRead file = read_regular_file(config_path, kMaxSettingsFileBytes);
        if (file.status != FileRead::Ok) return "en";
        auto data = parse_json_bounded(file.bytes);
        if (!data.is_object()) return "en";
        auto it = data.find("language");
        // Passed on with whatever JSON type it has: {"language": 5} yields the number 5, not "en".
        return it == data.end() ? nlohmann::ordered_json("en") : *it;
    } catch (...) {
        return "en";
    }
}

MessageTexts already_running_texts(const Translations& translations, const nlohmann::ordered_json& code) {
    const TextTable& t = table_for(translations, code);
    // Each text has its own English default, so one missing key doesn't discard the other's
    // translation.
    return {lenient_text(t, "already_running_title", "Application Already Running"),
            lenient_text(t, "already_running",
                         "The bot is already running. You can only open one instance of this application at a time.")};
}

}  // namespace talmyr
