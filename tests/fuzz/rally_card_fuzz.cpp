// The rally card's text readers on any OCR text (the first byte picks the
// monster whose rows the power readers use): levels within their range,
// every reader done in bounded time and stack.
#include "managers/rally_card.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace talmyr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const kMonsters[] = {"lava_turtle", "golem", "witch", "warlord", "ymir", "sphinx",
                                            "pan", "hydra", "knight_bayard", "cerberus", "viking", "boss_3"};
    const std::string_view monster = kMonsters[data[0] % (sizeof kMonsters / sizeof kMonsters[0])];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const LogCallback quiet = [](const std::string&) {};

    if (auto level = level_from_text(text, 8); level && (*level < 1 || *level > 8)) std::abort();
    (void)level_from_title(monster, text);
    (void)monster_from_ocr_text(lower_ascii(text));
    (void)monster_from_template(text, MonsterFilters{});
    for (const auto& number : power_number_texts(text)) (void)parse_power_number(number);
    (void)level_from_card_power(text, monster, quiet);
    const size_t half = text.size() / 2;
    (void)level_from_power_area_text(text.substr(0, half), text.substr(half), monster, quiet);
    (void)combine_card_lines(text.substr(0, half), text.substr(half));
    return 0;
}
