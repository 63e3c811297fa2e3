// The single-instance lock and the message shown when another copy holds it.
#pragma once

#include "settings/text_table.h"

#include <nlohmann/json.hpp>

#include <string>

namespace talmyr {

// The lock's port on 127.0.0.1: 54129, or TALMYR_INSTANCE_PORT when that holds
// a port number (tests run copies side by side on ports of their own).
int instance_port();

// The stored language for the already-running message: the top-level
// "language" of the config.json at `config_path` (the working directory's),
// "en" when the key is missing or the file cannot be opened, read or parsed or
// holds no object.
nlohmann::ordered_json already_running_language(const std::string& config_path);

struct MessageTexts {
    std::string title;
    std::string message;
};

// Title and message of the already-running box in that language; a language
// without the two texts (or without a table) gives the English ones.
MessageTexts already_running_texts(const Translations& translations, const nlohmann::ordered_json& code);

}  // namespace talmyr
