// The word table of the OCR engine and the keyword search over it. Pure
// functions, so the matching rules are tested without an engine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talmyr {

// One row of Tesseract's TSV output (page, block, paragraph, line or word).
struct OcrWordRow {
    std::string text;                 // recognised text, empty for non-word rows
    std::optional<std::string> conf;  // the conf cell as written; absent when the row is short
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// Reads Tesseract TSV: tab-separated level, page, block, paragraph, line,
// word, left, top, width, height, conf, text. A header line starting with
// "level" is skipped; so are rows without the four box numbers.
std::vector<OcrWordRow> parse_tesseract_tsv(std::string_view tsv);

// A conf cell as an integer with the fraction dropped ("96.57" -> 96, "-1" ->
// -1); nothing when it is not a number.
std::optional<int> parse_confidence(std::string_view cell);

// Text helpers on UTF-8, counting characters, not bytes.
std::string strip_white_space(std::string_view text);   // every Unicode white space at both ends
std::string lower_text(std::string_view text);          // lower case, any script
std::string letters_and_digits(std::string_view text);  // only letters and digits, any script
size_t character_count(std::string_view text);

struct KeywordHit {
    std::string keyword;  // as the caller gave it
    std::string word;     // the recognised word, trimmed and lower-cased
    int x = 0;            // box centre in input pixels (the OCR image was twice the size)
    int y = 0;
    int confidence = 0;
};

// The first row (in engine order) whose word matches a keyword (in caller
// order). A row matches when its confidence is at least threshold_conf and
// its letters-and-digits form equals the trimmed, lower-cased keyword, or has
// at least 3 characters and contains it or is contained in it.
std::optional<KeywordHit> find_keyword(const std::vector<OcrWordRow>& rows, const std::vector<std::string>& keywords,
                                       int threshold_conf);

}  // namespace talmyr
