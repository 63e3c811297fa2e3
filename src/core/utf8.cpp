/*
 * Decodes UTF-8 strictly, escapes outside text for logs, and carries paths, environment values and
 * arguments between UTF-8 and the system's own encoding. The escaper relies on the decoder moving
 * at least one byte on failure, which keeps its loop going to the end. On Windows the path,
 * environment and argument functions pass through the two wide converters; elsewhere bytes go
 * through unchanged.
 */
#include "core/utf8.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace talmyr {

bool next_utf8(std::string_view s, size_t& i, char32_t* cp) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return false;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    // E2 82 AC starts with 0x2, grows to 0x82 and ends as 0x20AC.
    char32_t v = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            ++i;
            return false;
        }
        v = (v << 6) | (b(i + k) & 0x3F);
    }
    static const char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    // A value below the minimum for its length is overlong: C0 80 decodes to 0, under 0x80, and is
    // refused.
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
        // Tested before decoding, so text of exactly max_chars gets no dots: with a limit of 3,
        // "abc" stays and "abcd" becomes "abc...". An escape counts as one character, so the
        // result can be longer than the limit.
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

#ifdef _WIN32
std::wstring utf8_to_wide(std::string_view text) {
    if (text.empty()) return {};
    // The call takes an int length, so longer text is cut at INT_MAX. As the length is given
    // explicitly, the counts below include no terminating NUL.
    const int size = static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
    return wide;
}

std::string wide_to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), n, nullptr, nullptr);
    return utf8;
}
#endif

std::string path_to_utf8(const std::filesystem::path& p) {
#ifdef _WIN32
    return wide_to_utf8(p.native());
#else
    return p.string();
#endif
}

std::filesystem::path utf8_to_path(const std::string& text) {
#ifdef _WIN32
    return std::filesystem::path(utf8_to_wide(text));
#else
    return std::filesystem::path(text);
#endif
}

std::string utf8_path_join(const std::string& folder, const std::string& name) {
    return path_to_utf8(utf8_to_path(folder) / utf8_to_path(name));
}

std::FILE* open_path(const std::filesystem::path& p, const char* mode) {
#ifdef _WIN32
    const std::wstring wide_mode(mode, mode + std::strlen(mode));
    return _wfopen(p.c_str(), wide_mode.c_str());
#else
    return std::fopen(p.c_str(), mode);
#endif
}

std::string environment_text(const char* name) {
#ifdef _WIN32
    const std::wstring wide_name = utf8_to_wide(name);
    std::wstring value(256, L'\0');
    // On success n excludes the NUL, so it is below the buffer size. A value of 300 characters
    // returns 301 first, then 300 into the enlarged buffer. Looping covers a variable that grows
    // between two reads.
    for (;;) {
        const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) return {};  // unset, or set and empty
        if (n < value.size()) {
            value.resize(n);
            return wide_to_utf8(value);
        }
        value.resize(n);  // the size it needs, its terminating NUL included
    }
#else
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
#endif
}

Utf8Arguments::Utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
    int wide_count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &wide_count)) {
        for (int i = 0; i < wide_count; ++i) text_.push_back(wide_to_utf8(wide[i]));
        LocalFree(wide);
    }
    // The C runtime's own split when the system gives none, or splits otherwise (their quoting rules
    // differ in rare cases).
    if (text_.empty() || static_cast<int>(text_.size()) != argc) text_.assign(argv, argv + argc);
#else
    text_.assign(argv, argv + argc);
#endif
    // Pointers are taken only once text_ is complete, since a growing vector moves its strings and
    // would leave them dangling.
    for (std::string& t : text_) pointers_.push_back(t.data());
    pointers_.push_back(nullptr);
}

}  // namespace talmyr
