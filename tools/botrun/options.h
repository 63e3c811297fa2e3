// Command line of botrun, parsed apart from any I/O.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace botrun {

struct Options {
    std::string settings_file;
    std::optional<double> seconds;       // stop the bot after this long
    std::string templates = "templates"; // folder holding portrait/ and landscape/
    std::optional<unsigned long long> seed;
};

// Parses argv[1..]. On a mistake returns nothing and sets `error`; "--help"
// gives nothing with `error` empty.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string* error);

extern const char* const kUsage;

}  // namespace botrun
