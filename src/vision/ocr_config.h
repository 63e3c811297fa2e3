// Tesseract command-line options, as callers of read_text write them, turned
// into what the in-process engine needs. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talmyr {

// Splits like a POSIX shell word splitter without any expansion: white space
// separates words, '...' keeps everything literally, "..." keeps everything
// but lets a backslash escape " and \, and a backslash outside quotes escapes
// the next character. Throws std::invalid_argument on an unclosed quote or a
// trailing backslash.
std::vector<std::string> split_option_words(std::string_view text);

struct OcrOptions {
    std::optional<int> psm;                                       // --psm N
    std::vector<std::pair<std::string, std::string>> variables;   // -c name=value, in order
};

// Reads "--psm N" (also "--psm=N"), "-c name=value" (also "-cname=value"),
// "--dpi N" (the variable user_defined_dpi), "-l eng" and "--oem N" (the
// in-process engine is started once with English and its default engine
// mode, so these are accepted and have no further effect). Anything else
// throws std::invalid_argument naming the word.
OcrOptions parse_ocr_config(std::string_view config);

}  // namespace talmyr
