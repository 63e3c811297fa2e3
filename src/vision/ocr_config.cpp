/*
 * Turns a command-line style string of OCR options into an OcrOptions. The string is first cut
 * into words with shell-like quoting; the words are then read in order, with a value taken from
 * the same word or the next. An unsupported or malformed option throws std::invalid_argument
 * instead of being ignored.
 */
#include "vision/ocr_config.h"

#include <charconv>
#include <stdexcept>

namespace talmyr {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int parse_int_option(std::string_view name, std::string_view value) {
    int out = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
    // from_chars stops at the first character that does not fit, so the pointer must reach the
    // end: "6x" is refused, as are an empty value, a leading blank or plus sign, and a number too
    // large for int.
    if (ec != std::errc() || ptr != value.data() + value.size())
        throw std::invalid_argument("bad value '" + std::string(value) + "' for option " + std::string(name));
    return out;
}

}  // namespace

std::vector<std::string> split_option_words(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    // Kept apart from `current` so that a pair of empty quotes still yields an empty word.
    bool in_word = false;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (is_blank(c)) {
            if (in_word) words.push_back(std::move(current));
            current.clear();
            in_word = false;
            ++i;
        } else if (c == '\'') {
            size_t end = text.find('\'', i + 1);
            if (end == std::string_view::npos) throw std::invalid_argument("unclosed quote in OCR options");
            // Appends without ending the word, so a='x y'z becomes the single word a=x yz.
            // Backslashes have no meaning between single quotes.
            current.append(text.substr(i + 1, end - i - 1));
            in_word = true;
            i = end + 1;
        } else if (c == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                char d = text[i];
                if (d == '"') { closed = true; ++i; break; }
                // Between double quotes a backslash escapes only a double quote or another
                // backslash; before other characters it stays in the text.
                if (d == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
                    current += text[i + 1];
                    i += 2;
                    continue;
                }
                current += d;
                ++i;
            }
            if (!closed) throw std::invalid_argument("unclosed quote in OCR options");
            in_word = true;
        } else if (c == '\\') {
            if (i + 1 >= text.size()) throw std::invalid_argument("trailing backslash in OCR options");
            // Outside quotes the next character is taken literally, even a blank or a quote.
            current += text[i + 1];
            in_word = true;
            i += 2;
        } else {
            current += c;
            in_word = true;
            ++i;
        }
    }
    if (in_word) words.push_back(std::move(current));
    return words;
}

OcrOptions parse_ocr_config(std::string_view config) {
    OcrOptions options;
    std::vector<std::string> words = split_option_words(config);
    // Advances the caller's index, so the loop does not read the value again as an option.
    auto value_after = [&](size_t& i) -> const std::string& {
        if (i + 1 >= words.size()) throw std::invalid_argument("option " + words[i] + " needs a value");
        return words[++i];
    };
    auto add_variable = [&](const std::string& assignment) {
        // The first equals sign divides name and value: a=b=c sets a to "b=c", and a= sets an
        // empty value.
        size_t eq = assignment.find('=');
        if (eq == std::string::npos || eq == 0)
            throw std::invalid_argument("bad variable setting '" + assignment + "'");
        options.variables.emplace_back(assignment.substr(0, eq), assignment.substr(eq + 1));
    };
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--psm") {
            options.psm = parse_int_option(w, value_after(i));
        } else if (w.rfind("--psm=", 0) == 0) {
            options.psm = parse_int_option("--psm", std::string_view(w).substr(6));
        } else if (w == "-c") {
            add_variable(value_after(i));
        } else if (w.size() > 2 && w.rfind("-c", 0) == 0) {
            add_variable(w.substr(2));
        } else if (w == "--dpi") {
            const std::string& v = value_after(i);
            // Called only for its check; the variable keeps the text as given.
            parse_int_option(w, v);
            options.variables.emplace_back("user_defined_dpi", v);
        } else if (w == "--oem") {
            // The value must be a number but is not stored.
            parse_int_option(w, value_after(i));
        } else if (w == "-l") {
            const std::string& lang = value_after(i);
            if (lang != "eng") throw std::invalid_argument("language '" + lang + "' is not available");
        } else {
            throw std::invalid_argument("unsupported OCR option '" + w + "'");
        }
    }
    // Runs after the loop, when a later --psm has already replaced an earlier one. Without the
    // option psm stays unset and is not tested.
    if (options.psm && (*options.psm < 0 || *options.psm > 13))
        throw std::invalid_argument("page segmentation mode " + std::to_string(*options.psm) + " is out of range");
    return options;
}

}  // namespace talmyr
