// The headless runner's settings text on any bytes: settings or one
// invalid_argument with a short message.
#include "controller/bot_settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

using namespace talmyr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        BotSettings s = bot_settings_from_text(std::string_view(reinterpret_cast<const char*>(data), size));
        // What was read writes out and reads back alike.
        if (bot_settings_to_json(bot_settings_from_json(bot_settings_to_json(s))) != bot_settings_to_json(s))
            std::abort();
    } catch (const std::invalid_argument& e) {
        if (std::strlen(e.what()) > 600) std::abort();
    }
    return 0;
}
