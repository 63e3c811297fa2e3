// UTF-8 decoding shared by the text escapers.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace talmyr {

// Decodes the code point that starts at s[i] and moves i past it. For a byte
// that does not start a valid sequence (truncated, overlong, a surrogate,
// beyond U+10FFFF) it returns false, leaves *cp unset and moves i by one byte.
// Requires i < s.size().
bool next_utf8(std::string_view s, size_t& i, char32_t* cp);

// Outside text made safe for one log or error line: printable UTF-8 stays as
// it is; control characters (C0, DEL, C1, the Unicode line and paragraph
// separators) and bytes that are not UTF-8 become \xNN or \uNNNN, so the text
// can never start a line of its own. Cut after `max_chars` characters, with
// "..." appended.
std::string printable_text(std::string_view s, size_t max_chars = 200);

// Paths as the program's UTF-8 text and back. On Windows a narrow string
// taken as a path is read in the ANSI code page, which cannot name every
// folder; these go through the wide path instead. Elsewhere they change
// nothing.
std::string path_to_utf8(const std::filesystem::path& p);
std::filesystem::path utf8_to_path(const std::string& text);

// std::fopen of a path, through the wide path on Windows for the same reason.
std::FILE* open_path(const std::filesystem::path& p, const char* mode);

}  // namespace talmyr
