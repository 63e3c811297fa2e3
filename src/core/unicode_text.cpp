/*
 * Looks code points up by binary search in sorted tables of runs, one table for lower-casing and
 * one for letters and digits; a code point in no run has no mapping and is no letter or digit.
 */
#include "core/unicode_text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace talmyr {

namespace {

struct LowerRun {
    char32_t first;
    char32_t last;
    int32_t delta;
    uint8_t step;
};

struct CodeRange {
    char32_t first;
    char32_t last;
};

#include "core/unicode_tables.inc"

// The range whose `last` is the first at or past c.
template <class Range, size_t N>
const Range* range_for(const Range (&table)[N], char32_t c) {
    const Range* it = std::lower_bound(std::begin(table), std::end(table), c,
                                       [](const Range& r, char32_t v) { return r.last < v; });
    return it != std::end(table) && it->first <= c ? it : nullptr;
}

}  // namespace

char32_t unicode_lower(char32_t c) {
    const LowerRun* run = range_for(kLowerRuns, c);
    // In a run with first 0x100 and step 2, 0x102 is shifted by delta while 0x101 stays as it is.
    if (!run || (c - run->first) % run->step != 0) return c;
    return static_cast<char32_t>(static_cast<int32_t>(c) + run->delta);
}

bool unicode_letter_or_digit(char32_t c) {
    return range_for(kLetterOrDigitRanges, c) != nullptr;
}

}  // namespace talmyr
