// Reading a settings file of many accounts: the tree builder of the settings
// reader against nlohmann's own builder (the reference, which looks every
// key up by a scan of its object), on files of records without keys, as a
// user's file of many accounts may be. Prints both times and their ratio per
// size; the reader's time should grow with the file, the reference's with its
// square.
#include <chrono>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "settings/py_json.h"

namespace {

std::string accounts_file(int accounts) {
    std::string text = "{\"instances\": {";
    for (int n = 1; n <= accounts; ++n) text += (n > 1 ? ", \"Account " : "\"Account ") + std::to_string(n) + "\": {}";
    return text + "}}";
}

template <class F>
double seconds_of(F&& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    std::printf("%10s %12s %12s %8s\n", "accounts", "reader s", "reference s", "ratio");
    for (int accounts : {1000, 10000, 30000, 100000}) {
        const std::string text = accounts_file(accounts);
        size_t a = 0, b = 0;
        double ours = seconds_of([&] { a = talmyr::parse_json_bounded(text)["instances"].size(); });
        double reference = seconds_of([&] { b = nlohmann::ordered_json::parse(text)["instances"].size(); });
        if (a != b || a != static_cast<size_t>(accounts)) {
            std::fprintf(stderr, "the two trees differ\n");
            return 1;
        }
        std::printf("%10d %12.4f %12.4f %8.1f\n", accounts, ours, reference, reference / ours);
    }
    return 0;
}
