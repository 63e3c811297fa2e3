// UTF-8 decoding shared by the text escapers.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// Paths as the program's UTF-8 text and back: the one way text becomes a path
// and a path text. On Windows a narrow string taken as a path (by
// std::filesystem::path, a narrow "A" call, fopen or ifstream) is read in the
// ANSI code page, which cannot name every folder; these go through the wide
// path instead. Bytes that are not UTF-8 become U+FFFD, never an exception.
// Elsewhere they change nothing.
std::string path_to_utf8(const std::filesystem::path& p);
std::filesystem::path utf8_to_path(const std::string& text);

// The UTF-8 text of `folder`/`name`, both UTF-8 text.
std::string utf8_path_join(const std::string& folder, const std::string& name);

// std::fopen of a path, through the wide path on Windows for the same reason.
std::FILE* open_path(const std::filesystem::path& p, const char* mode);

// The UTF-8 text of an environment variable, "" when it is unset. On Windows
// it is read from the wide environment: the narrow one is in the ANSI code
// page, so a user or folder name outside it would come out garbled.
std::string environment_text(const char* name);

// The program's arguments as UTF-8 text, with an argc/argv view of them that
// lives as long as this object. On Windows they are taken from the wide
// command line, as main's narrow argv is in the ANSI code page; elsewhere they
// are argv's own bytes.
class Utf8Arguments {
public:
    Utf8Arguments(int argc, char** argv);
    Utf8Arguments(const Utf8Arguments&) = delete;
    Utf8Arguments& operator=(const Utf8Arguments&) = delete;
    int argc() const { return static_cast<int>(text_.size()); }
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> text_;
    std::vector<char*> pointers_;  // into text_, ending with a null pointer
};

#ifdef _WIN32
// UTF-8 text as the wide text of Windows' "W" calls, and back.
std::wstring utf8_to_wide(std::string_view text);
std::string wide_to_utf8(std::wstring_view text);
#endif

}  // namespace talmyr
