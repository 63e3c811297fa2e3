// The outer frame of every command-line tool: whatever error escapes the
// tool's body (bad input, no memory, a library's exception) ends it with one
// line on standard error and exit status 2, never with an abort.
#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

// Outside text as an error line may show it: at most `max_len` bytes, every
// byte outside printable ASCII as '?'. (The tools that link no device code
// have no other helper for it.)
inline std::string tool_quote(std::string_view text, size_t max_len = 300) {
    std::string out(text.substr(0, max_len));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
    if (text.size() > max_len) out += "...";
    return out;
}

template <typename Body>
int run_tool(const char* name, Body&& body) noexcept {
    try {
        try {
            return body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", name, tool_quote(e.what()).c_str());
        } catch (...) {
            std::fprintf(stderr, "%s: unknown error\n", name);
        }
    } catch (...) {
        // Even the line could not be made (no memory): the status still says it.
    }
    return 2;
}
