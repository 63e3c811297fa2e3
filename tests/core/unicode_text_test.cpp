/*
 * Checks two lookups on single code points: the lower-case mapping and whether a character is a
 * letter or digit. The rows pick the places where a table or a range rule can slip, such as
 * exceptions within a range, range ends and code points beyond U+FFFF.
 */
#include "core/unicode_text.h"

#include <gtest/gtest.h>

namespace talmyr {
namespace {

TEST(UnicodeText, LowerCase) {
    // The mapping is one code point to one code point, so U+0130 becomes a plain i without a
    // combining dot. The distance varies: U+00C4 moves up by 0x20, U+0100 by 1, and U+0178 moves
    // down to U+00FF. U+00D7 lies among capitals that shift by 0x20 but must stay as it is.
    struct Case { char32_t in, out; const char* why; };
    const Case cases[] = {
        {U'A', U'a', "ASCII"},
        {U'a', U'a', "already lower"},
        {U'7', U'7', "no case"},
        {0x00C4, 0x00E4, "Latin-1 umlaut"},
        {0x00D7, 0x00D7, "the multiplication sign inside the Latin-1 capitals"},
        {0x0100, 0x0101, "first of the Latin Extended pairs"},
        {0x0101, 0x0101, "its lower half stays"},
        {0x0130, U'i', "dotted capital I: the simple mapping"},
        {0x0178, 0x00FF, "Y with diaeresis maps back into Latin-1"},
        {0x03A3, 0x03C3, "Greek sigma"},
        {0x03A9, 0x03C9, "Greek omega"},
        {0x2126, 0x03C9, "the ohm sign"},
        {0x042F, 0x044F, "Cyrillic"},
        {0x1C90, 0x10D0, "Georgian Mtavruli (Unicode 11)"},
        {0x10400, 0x10428, "Deseret, beyond U+FFFF"},
        {0x1E900, 0x1E922, "Adlam, beyond U+FFFF"},
        {0x4E2D, 0x4E2D, "CJK has no case"},
        {0x10FFFF, 0x10FFFF, "the last code point"},
    };
    for (const Case& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.why;
}

TEST(UnicodeText, LettersAndDigits) {
    // Digits count in any script, as U+0663 shows, while currency signs, spaces and emoji do not.
    // U+9FFF checks that the end of a range is included.
    struct Case { char32_t c; bool expected; const char* why; };
    const Case cases[] = {
        {U'z', true, "ASCII letter"},
        {U'_', false, "ASCII punctuation"},
        {0x00E9, true, "Latin-1 letter"},
        {0x00A0, false, "no-break space"},
        {0x0663, true, "Arabic-Indic digit"},
        {0x20AC, false, "euro sign"},
        {0x4E2D, true, "CJK ideograph inside a range of the table"},
        {0x9FFF, true, "the last of that range"},
        {0x1D7CE, true, "mathematical digit, beyond U+FFFF"},
        {0x10428, true, "Deseret letter, beyond U+FFFF"},
        {0x1F600, false, "emoji"},
        {0x10FFFF, false, "private use"},
    };
    for (const Case& c : cases) EXPECT_EQ(unicode_letter_or_digit(c.c), c.expected) << c.why;
}

}  // namespace
}  // namespace talmyr
