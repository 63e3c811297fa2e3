// The pure parts of OCR: option words, the TSV word table and the keyword rules.
#include "vision/ocr_config.h"
#include "vision/ocr_words.h"

#include <gtest/gtest.h>

using namespace talmyr;

// Quotes group and vanish, and a backslash takes the next character literally, also inside double
// quotes. Single quotes keep double quotes as they are. An empty pair of quotes gives one empty
// word, while empty input gives none. "$" and ";" are ordinary characters.
TEST(OcrOptionWords, SplitLikeAShellWithoutExpansion) {
    struct Case { const char* in; std::vector<std::string> out; };
    const Case cases[] = {
        {"--psm 11", {"--psm", "11"}},
        {"  --psm\t6  -c a=b ", {"--psm", "6", "-c", "a=b"}},
        {"--psm 6 -c tessedit_char_whitelist=0123456789:;.. ", {"--psm", "6", "-c", "tessedit_char_whitelist=0123456789:;.."}},
        {"-c tessedit_char_whitelist=0123456789.kmKMkinrDoQsS|! ", {"-c", "tessedit_char_whitelist=0123456789.kmKMkinrDoQsS|!"}},
        {"-c \"x=a b\"", {"-c", "x=a b"}},
        {"-c 'x=a \"b\"'", {"-c", "x=a \"b\""}},
        {"-c x=\"a\\\"b\"", {"-c", "x=a\"b"}},
        {"a\\ b", {"a b"}},
        {"''", {""}},
        {"$HOME;rm", {"$HOME;rm"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_option_words(c.in), c.out) << c.in;
    // An unclosed quote or a backslash with nothing after it is an error, not a word cut short.
    for (const char* bad : {"'open", "\"open", "end\\"}) EXPECT_THROW(split_option_words(bad), std::invalid_argument) << bad;
}

TEST(OcrOptions, ParseWhatCallersPass) {
    OcrOptions a = parse_ocr_config("--psm 7 -c tessedit_char_whitelist=0123456789.kmKMkinrDoQsS|! ");
    EXPECT_EQ(a.psm, 7);
    // Stops the test on failure, since element 0 is read next.
    ASSERT_EQ(a.variables.size(), 1u);
    EXPECT_EQ(a.variables[0], (std::pair<std::string, std::string>{"tessedit_char_whitelist", "0123456789.kmKMkinrDoQsS|!"}));

    // Values may be joined to the option or stand apart. --dpi becomes the variable
    // user_defined_dpi in its place in the order, whereas --oem 1 and -l eng are accepted without
    // adding a variable.
    OcrOptions b = parse_ocr_config("--psm=11 -cfoo=1 -c bar= --dpi 300 --oem 1 -l eng");
    EXPECT_EQ(b.psm, 11);
    std::vector<std::pair<std::string, std::string>> vars = {{"foo", "1"}, {"bar", ""}, {"user_defined_dpi", "300"}};
    EXPECT_EQ(b.variables, vars);

    // No mode given leaves psm empty rather than setting a default.
    EXPECT_FALSE(parse_ocr_config("").psm);
    EXPECT_EQ(parse_ocr_config("--psm 3 --psm 6").psm, 6);  // the last one counts, as on the command line

    // The name before "=" is required but the value is not: "-c =x" throws, while "-c bar=" above
    // gives an empty value. Any language other than eng shown here, a bare word and a mode of 14
    // or -1 are refused.
    for (const char* bad : {"--psm", "--psm x", "--psm 14", "--psm -1", "-c", "-c novalue", "-c =x", "-l deu",
                            "digits", "--user-words f", "--dpi abc"})
        EXPECT_THROW(parse_ocr_config(bad), std::invalid_argument) << bad;
}

// A row needs its numeric box fields: the one with "x" as left and the short one are dropped.
// Confidence stays text at this stage, so "bad" survives, and a row that ends after the height is
// kept without a confidence. Six lines after the header thus give four rows.
TEST(OcrWordTable, ParsesTesseractTsv) {
    std::string tsv =
        "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n"
        "1\t1\t0\t0\t0\t0\t0\t0\t600\t120\t-1\t\n"
        "5\t1\t1\t1\t1\t1\t101\t50\t41\t21\t96.571426\tConfirm\n"
        "5\t1\t1\t1\t1\t2\t10\t20\t30\t40\tbad\tX\n"
        "5\t1\t1\t1\t1\t3\t10\t20\t30\t40\n"
        "5\t1\t1\t1\t1\t4\tx\t20\t30\t40\t90\tskipped\n"
        "short\n";
    auto rows = parse_tesseract_tsv(tsv);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].conf, "-1");
    EXPECT_EQ(rows[0].text, "");
    EXPECT_EQ(rows[1].text, "Confirm");
    EXPECT_EQ(rows[1].left, 101);
    EXPECT_EQ(rows[1].height, 21);
    EXPECT_EQ(rows[2].conf, "bad");
    EXPECT_FALSE(rows[3].conf);
}

// The fraction is cut, not rounded, so 39.999 becomes 39 and misses a threshold of 40. The whole
// text must be a number: "12abc" gives no value, and neither does "nan".
TEST(OcrWordTable, ConfidenceDropsTheFraction) {
    struct Case { const char* in; std::optional<int> out; };
    const Case cases[] = {{"96.571426", 96}, {"40", 40}, {"39.999", 39}, {"-1", -1}, {"0.5", 0},
                          {"", std::nullopt}, {"abc", std::nullopt}, {"12abc", std::nullopt}, {"nan", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(parse_confidence(c.in), c.out) << c.in;
}

TEST(OcrText, UnicodeAwareHelpers) {
    EXPECT_EQ(strip_white_space("\n\t OK! \f\r\n"), "OK!");
    // The literal is split because a hex escape takes in every hex digit after it; unsplit, the
    // "a" would become part of \xA0. The same holds for the "\xFF" case below.
    EXPECT_EQ(strip_white_space("\xC2\xA0" "a b\xE3\x80\x80"), "a b");  // no-break and ideographic spaces
    EXPECT_EQ(lower_text("CONFIRM Ärger ΣΩ"), "confirm ärger σω");
    EXPECT_EQ(lower_text("\xF0\x90\x90\x80"), "\xF0\x90\x90\xA8");  // U+10400, beyond 16 bits
    EXPECT_EQ(letters_and_digits("o.k!-42 été"), "ok42été");
    // Three characters in five bytes, as each "é" takes two in UTF-8.
    EXPECT_EQ(character_count("été"), 3u);
    EXPECT_EQ(letters_and_digits("\xFF" "ab"), "ab");  // a stray byte is no letter
    EXPECT_EQ(letters_and_digits("\xF0\x9D\x9F\x8E!"), "\xF0\x9D\x9F\x8E");  // U+1D7CE, a digit
}

namespace {

// Builds a table row with confidence as text, the way the parser delivers it. The box defaults
// serve cases that look only at the words.
OcrWordRow word(const std::string& text, const std::string& conf, int left = 0, int top = 0, int w = 10, int h = 10) {
    OcrWordRow r;
    r.text = text;
    r.conf = conf;
    r.left = left;
    r.top = top;
    r.width = w;
    r.height = h;
    return r;
}

}  // namespace

// Words of three or more characters match when either text contains the other; shorter ones must
// be equal. The hit reports the keyword exactly as the caller wrote it, and the word in lower case
// with its punctuation.
TEST(OcrKeywords, MatchingRules) {
    struct Case {
        const char* what;
        std::vector<OcrWordRow> rows;
        std::vector<std::string> keywords;
        int threshold;
        std::optional<std::string> keyword;  // reported keyword, or no match
        std::string word;
    };
    // Empty text with confidence -1. The empty keyword and threshold 0 used with it are the
    // loosest settings in the table, and the row must still not match.
    const OcrWordRow page = word("", "-1");
    // Rows are the outer loop. With "cancel" before "confirm", the first word is tried against
    // "confirm", then fits "cancel", and the search ends before "can" or the second word is looked
    // at. "éé" has four bytes but two characters, so it falls under the equality rule.
    const std::vector<Case> cases = {
        {"case is ignored", {word("CONFIRM", "90")}, {"Confirm"}, 40, "Confirm", "confirm"},
        {"confidence equal to the threshold matches", {word("ok", "40")}, {"ok"}, 40, "ok", "ok"},
        {"confidence below the threshold is skipped", {word("ok", "39.9")}, {"ok"}, 40, std::nullopt, ""},
        {"non-word rows never match, even at threshold 0", {page}, {""}, 0, std::nullopt, ""},
        {"punctuation is dropped for comparing only", {word("OK!", "80")}, {"ok"}, 40, "ok", "ok!"},
        {"a long word contains a short keyword", {word("cannot", "80")}, {"no"}, 40, "no", "cannot"},
        {"a short word needs equality", {word("no", "80")}, {"none"}, 40, std::nullopt, ""},
        {"a word of three characters inside a keyword", {word("use", "80")}, {"use item"}, 40, "use item", "use"},
        {"a keyword empty after trimming matches a long word", {word("abc", "80")}, {"   "}, 40, "   ", "abc"},
        {"...but not a short one", {word("ab", "80")}, {"  "}, 40, std::nullopt, ""},
        {"keyword trimmed and lower-cased", {word("close", "80")}, {"  CLOSE "}, 40, "  CLOSE ", "close"},
        {"no keywords: no match", {word("close", "80")}, {}, 40, std::nullopt, ""},
        {"bad or missing confidence rows are skipped",
         {word("confirm", "x"), OcrWordRow{"confirm", std::nullopt, 0, 0, 1, 1}, word("confirm", "70", 8)},
         {"confirm"}, 40, "confirm", "confirm"},
        {"words lead, keywords follow in the caller's order",
         {word("cancel", "90"), word("confirm", "90")}, {"confirm", "cancel", "can"}, 40, "cancel", "cancel"},
        {"a word of punctuation only is skipped", {word("!!!", "90"), word("yes", "90")}, {""}, 40, "", "yes"},
        {"characters, not bytes, count toward three", {word("éé", "90")}, {"xééx"}, 40, std::nullopt, ""},
        {"three accented letters are long enough", {word("ééé", "90")}, {"xéééx"}, 40, "xéééx", "ééé"},
    };
    for (const Case& c : cases) {
        auto hit = find_keyword(c.rows, c.keywords, c.threshold);
        // Stops the test on a mismatch, so the optionals are read below only when both hold a
        // value.
        ASSERT_EQ(hit.has_value(), c.keyword.has_value()) << c.what;
        if (!hit) continue;
        EXPECT_EQ(hit->keyword, *c.keyword) << c.what;
        EXPECT_EQ(hit->word, c.word) << c.what;
    }
}

// The word table is in pixels of an image twice the input's size, so the centre is halved. Across,
// 101 plus half of 41 is about 121, which gives 60; down, 50 plus half of 21 is about 60, which
// gives 30. The confidence 77.9 is reported as 77.
TEST(OcrKeywords, BoxCentreInInputPixels) {
    auto hit = find_keyword({word("Confirm", "77.9", 101, 50, 41, 21)}, {"confirm"}, 40);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->x, 60);
    EXPECT_EQ(hit->y, 30);
    EXPECT_EQ(hit->confidence, 77);
}
