// Small text helpers every layer uses, and the one shape of a log receiver.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace talmyr {

// Receives one finished log line.
using LogCallback = std::function<void(const std::string&)>;

// `s` with the ASCII letters A-Z lowered; every other byte kept as it is, so
// the result does not depend on the C locale the program runs under.
inline std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The blanks trim() takes away: space, tab, line feed, carriage return,
// vertical tab and form feed.
inline constexpr std::string_view kAsciiBlanks = " \t\n\r\v\f";

inline bool is_ascii_blank(char c) { return kAsciiBlanks.find(c) != std::string_view::npos; }

// `s` without leading and trailing blanks (kAsciiBlanks); empty when it holds
// nothing else.
inline std::string_view trim(std::string_view s) {
    const size_t b = s.find_first_not_of(kAsciiBlanks);
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(kAsciiBlanks);
    return s.substr(b, e - b + 1);
}

// The first word of a text split at blanks, as Python's text.split()[0];
// empty when the text holds no word.
inline std::string_view first_word(std::string_view text) {
    text = trim(text);
    size_t end = 0;
    while (end < text.size() && !is_ascii_blank(text[end])) ++end;
    return text.substr(0, end);
}

}  // namespace talmyr
