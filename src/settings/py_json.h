// JSON text in the exact layout of Python's json.dump(obj, f, indent=4) with
// its default ensure_ascii, the form config.json has always had on disk.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace talmyr {

// Nesting deeper than this is refused by the reader and the writer: a settings
// tree needs four levels, and every copy, comparison and dump of a tree
// recurses once per level.
constexpr int kMaxJsonDepth = 64;

// Parses JSON text (a leading byte-order mark allowed). What Python's json
// module reads, this reads alike, with three refusals: nesting deeper than
// kMaxJsonDepth, numbers beyond the range of a double (1e400) and lone
// surrogate escapes ("\ud800"), which a UTF-8 tree cannot hold. Throws
// std::runtime_error whose message is printable and at most a few hundred
// characters long, whatever the text.
nlohmann::ordered_json parse_json_bounded(std::string_view text);

// Serialises `value`: `indent` blanks per level, one member or element per
// line, "," after all but the last, ": " between key and value, "{}" and "[]"
// for empty containers, members in their stored order. Strings are pure ASCII:
// quote, backslash, \b \f \n \r \t escaped by name, other characters below
// 0x20, DEL and everything beyond ASCII as \u with four lower-case hex digits
// (a surrogate pair beyond U+FFFF); the slash is not escaped. A byte that is not
// UTF-8 is written as \ufffd. Integers in decimal; floats as Python's repr
// ("3.0", "0.1", "1e+16"); a non-finite float (which JSON cannot hold) as null.
// `newline` separates the lines; nothing follows the last one. Throws
// std::length_error for a value nested deeper than kMaxJsonDepth.
std::string dump_py_json(const nlohmann::ordered_json& value, std::string_view newline = "\n", int indent = 4);

// A JSON string literal in the same ASCII-only form.
std::string py_json_string(std::string_view utf8);

}  // namespace talmyr
