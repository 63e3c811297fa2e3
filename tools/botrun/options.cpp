/*
 * Turns botrun's argument list into an Options record in one pass, without touching a file or the
 * device. Each known option takes the argument after it as its value. The first mistake ends the
 * parse with a message in `error`, while a help request ends it with no message. The settings file
 * is asked for only after the loop, so the options may come in any order.
 */
#include "options.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace botrun {

namespace {
constexpr double kMaxSeconds = 1e9;  // some 31 years
}  // namespace

const char* const kUsage =
    "usage: botrun --settings FILE.json [--seconds N] [--templates DIR] [--seed N]\n"
    "  Builds one bot from the named settings in FILE.json, runs it and prints\n"
    "  every log line. It stops after N seconds, on Ctrl+C, or when the bot ends.\n"
    "  --templates DIR  folder holding portrait/ and landscape/ (default: templates)\n"
    "  --seed N         seed of the bot's random choices, for repeatable runs\n";

std::optional<Options> parse_options(const std::vector<std::string>& args, std::string* error) {
    Options o;
    error->clear();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") return std::nullopt;
        bool takes_value = a == "--settings" || a == "--seconds" || a == "--templates" || a == "--seed";
        if (!takes_value) {
            *error = "unknown argument: " + a.substr(0, 40);
            return std::nullopt;
        }
        if (i + 1 >= args.size()) {
            *error = a + " needs a value";
            return std::nullopt;
        }
        // Moves past the value as well, whatever it looks like: `--settings --seed` names a file
        // called --seed.
        const std::string& v = args[++i];
        if (a == "--settings") {
            o.settings_file = v;
        } else if (a == "--templates") {
            o.templates = v;
        } else if (a == "--seconds") {
            double s = 0;
            // from_chars stops at the first character that does not fit and still reports success,
            // so the end pointer is compared too: `5s` reads 5 and is refused.
            auto r = std::from_chars(v.data(), v.data() + v.size(), s);
            // Bounded, so the deadline computed from it cannot overflow the clock.
            if (r.ec != std::errc() || r.ptr != v.data() + v.size() || !std::isfinite(s) || s < 0 || s > kMaxSeconds) {
                *error = "--seconds needs a number of seconds from 0 to " + std::to_string(int64_t(kMaxSeconds)) +
                         ", not " + v.substr(0, 40);
                return std::nullopt;
            }
            o.seconds = s;
        } else {
            unsigned long long n = 0;
            // An unsigned parse takes no minus sign, and a number too large for the type gives an
            // error instead of wrapping round.
            auto r = std::from_chars(v.data(), v.data() + v.size(), n);
            if (r.ec != std::errc() || r.ptr != v.data() + v.size()) {
                *error = "--seed needs a whole number, not " + v.substr(0, 40);
                return std::nullopt;
            }
            o.seed = n;
        }
    }
    if (o.settings_file.empty()) {
        *error = "--settings FILE.json is required";
        return std::nullopt;
    }
    return o;
}

}  // namespace botrun
