#include "core/utf8.h"

#include <cstring>

namespace talmyr {

bool next_utf8(std::string_view s, size_t& i, char32_t* cp) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return false;
    }
    char32_t v = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            ++i;
            return false;
        }
        v = (v << 6) | (b(i + k) & 0x3F);
    }
    static const char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if ((len > 1 && v < min_for_len[len]) || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
        ++i;
        return false;
    }
    i += len;
    *cp = v;
    return true;
}

std::string printable_text(std::string_view s, size_t max_chars) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    size_t chars = 0;
    for (size_t i = 0; i < s.size();) {
        if (chars++ == max_chars) {
            out += "...";
            break;
        }
        size_t start = i;
        char32_t cp = 0;
        if (!next_utf8(s, i, &cp)) {
            auto c = static_cast<unsigned char>(s[start]);
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else if (cp < 0x20 || cp == 0x7F) {
            out += "\\x";
            out += hex[cp >> 4];
            out += hex[cp & 0xF];
        } else if ((cp >= 0x80 && cp < 0xA0) || cp == 0x2028 || cp == 0x2029) {
            out += "\\u";
            for (int k = 3; k >= 0; --k) out += hex[(cp >> (4 * k)) & 0xF];
        } else {
            out.append(s.substr(start, i - start));
        }
    }
    return out;
}

std::string path_to_utf8(const std::filesystem::path& p) {
#ifdef _WIN32
    auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
#else
    return p.string();
#endif
}

std::filesystem::path utf8_to_path(const std::string& text) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(text);
#endif
}

std::FILE* open_path(const std::filesystem::path& p, const char* mode) {
#ifdef _WIN32
    const std::wstring wide_mode(mode, mode + std::strlen(mode));
    return _wfopen(p.c_str(), wide_mode.c_str());
#else
    return std::fopen(p.c_str(), mode);
#endif
}

}  // namespace talmyr
