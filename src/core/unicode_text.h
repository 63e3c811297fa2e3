// Lower case and letters-or-digits by the Unicode Character Database, from
// a table compiled in (unicode_tables.inc), so the answers are the same on
// every platform and in every locale, for every code point up to U+10FFFF.
#pragma once

namespace talmyr {

// The simple lower-case mapping (one code point to one); the code point
// itself when it has none.
char32_t unicode_lower(char32_t c);

// True for letters and digits: general categories L* and N*.
bool unicode_letter_or_digit(char32_t c);

}  // namespace talmyr
