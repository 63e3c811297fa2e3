// UTF-8 decoding shared by the text escapers.
#pragma once

#include <cstddef>
#include <string_view>

namespace talmyr {

// Decodes the code point that starts at s[i] and moves i past it. For a byte
// that does not start a valid sequence (truncated, overlong, a surrogate,
// beyond U+10FFFF) it returns false, leaves *cp unset and moves i by one byte.
// Requires i < s.size().
bool next_utf8(std::string_view s, size_t& i, char32_t* cp);

}  // namespace talmyr
